// SPDX-License-Identifier: MIT
// Stored rows: one converter per file, one loop over the rows, reading from
// memory in place or from a file a block of rows at a time.
#include <algorithm>
#include <cinttypes>
#include <new>

#include "conversion.h"

namespace bmpdecode::detail {
namespace {

// Picture row of stored row i.
std::uint64_t picture_row(const Header& header, std::uint64_t stored) {
    return header.top_down ? stored : header.height - 1 - stored;
}

// The one row loop: `count` stored rows from `first` on, `rows` pointing at
// the first of them.
std::uint32_t convert_rows(const Header& header, const Plan& plan, const std::uint8_t* rows,
                           std::uint32_t first, std::uint32_t count, Pixel* pixels,
                           std::size_t pitch) {
    std::uint32_t seen = 0;
    const std::size_t stride = static_cast<std::size_t>(header.row_stride);
    if (!plan.reorder_rows) {
        for (std::uint32_t i = 0; i < count; ++i) {
            seen |= plan.convert(rows + i * stride,
                                 row_at(pixels, pitch, picture_row(header, first + i)),
                                 header.width, plan.context);
        }
        return seen;
    }
    const RowPath path = fastest_row_path();
    for (std::uint32_t i = 0; i < count; ++i) {
        Pixel* target = row_at(pixels, pitch, picture_row(header, first + i));
        Pixel* row = plan.stream_rows ? plan.row_buffer.get() : target;
        seen |= plan.convert(rows + i * stride, row, header.width, plan.context);
        reorder_to_rgba8(row, header.width);
        if (plan.stream_rows) copy_pixels(path, true, target, row, header.width);
    }
    return seen;
}

void finish_rows(const Header& header, const Plan& plan, std::uint32_t seen, Pixel* pixels,
                 std::size_t pitch) {
    // `seen` is the converter's own output, 0xAARRGGBB; what is written
    // is in the output order.
    if (!plan.opaque_when_alpha_unused || (seen & kOpaque) != 0) return;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        Pixel* row = row_at(pixels, pitch, y);
        for (std::uint32_t x = 0; x < header.width; ++x) row[x] |= plan.opaque;
    }
}

}  // namespace

Result convert_stored_rows(Source* source, const std::uint8_t* data, const Header& header,
                           const Plan& plan, Pixel* pixels, std::size_t pitch) {
    Result status;
    std::uint32_t seen = 0;
    if (data != nullptr) {
        seen = convert_rows(header, plan, data, 0, header.height, pixels, pitch);
    } else {
        // Blocks of about 128 KiB: large enough that the reads cost little
        // per byte, small enough that the rows are still cached when the
        // conversion reads them.
        constexpr std::uint64_t kBlockBytes = 128 * 1024;
        const std::uint64_t stride = header.row_stride;
        const std::uint32_t rows_per_block = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(kBlockBytes / stride, 1, header.height));
        std::unique_ptr<std::uint8_t[]> block(
            new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rows_per_block * stride)]);
        if (block == nullptr) {
            return fail(status, Error::cannot_allocate, "cannot allocate %" PRIu64 " bytes of rows",
                        rows_per_block * stride);
        }
        for (std::uint32_t first = 0; first < header.height; first += rows_per_block) {
            const std::uint32_t count = std::min(rows_per_block, header.height - first);
            source->read(header.pixel_offset + first * stride, block.get(),
                         static_cast<std::size_t>(count * stride));
            seen |= convert_rows(header, plan, block.get(), first, count, pixels, pitch);
        }
    }
    if (plan.stream_rows) finish_streamed_runs();
    finish_rows(header, plan, seen, pixels, pitch);
    return status;
}

}  // namespace bmpdecode::detail
