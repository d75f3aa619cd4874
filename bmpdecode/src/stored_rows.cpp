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
std::uint32_t convert_rows(const Header& header, const Plan& plan, const RowContext& context,
                           const std::uint8_t* rows, std::uint32_t first, std::uint32_t count,
                           Pixel* pixels, std::size_t pitch) {
    std::uint32_t seen = 0;
    const std::size_t stride = static_cast<std::size_t>(header.row_stride);
    if (!plan.reorder_rows) {
        for (std::uint32_t i = 0; i < count; ++i) {
            seen |= plan.convert(rows + i * stride,
                                 row_at(pixels, pitch, picture_row(header, first + i)),
                                 header.width, context);
        }
        return seen;
    }
    const RowPath path = fastest_row_path();
    for (std::uint32_t i = 0; i < count; ++i) {
        Pixel* target = row_at(pixels, pitch, picture_row(header, first + i));
        Pixel* row = plan.stream_rows ? plan.row_buffer.get() : target;
        seen |= plan.convert(rows + i * stride, row, header.width, context);
        reorder_to_rgba8(row, header.width);
        if (plan.stream_rows) copy_pixels(path, true, target, row, header.width);
    }
    return seen;
}

}  // namespace

Result convert_stored_rows(Source* source, const std::uint8_t* data, const Header& header,
                           const Plan& plan, Pixel* pixels, std::size_t pitch) {
    Result status;
    const std::uint64_t stride = header.row_stride;
    // Blocks of about 128 KiB: read from a file, large enough that the reads
    // cost little per byte, small enough that the rows are still cached when
    // the conversion reads them.
    constexpr std::uint64_t kBlockBytes = 128 * 1024;
    const std::uint32_t rows_per_block =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kBlockBytes / stride, 1, header.height));
    std::unique_ptr<std::uint8_t[]> block;
    if (data == nullptr) {
        block.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rows_per_block * stride)]);
        if (block == nullptr) {
            return fail(status, Error::cannot_allocate, "cannot allocate %" PRIu64 " bytes of rows",
                        rows_per_block * stride);
        }
    }
    auto rows_from = [&](std::uint32_t first, std::uint32_t count) -> const std::uint8_t* {
        if (data != nullptr) return data + first * stride;
        source->read(header.pixel_offset + first * stride, block.get(),
                     static_cast<std::size_t>(count * stride));
        return block.get();
    };
    auto convert_block = [&](const RowContext& context, std::uint32_t first) {
        const std::uint32_t count = std::min(rows_per_block, header.height - first);
        return convert_rows(header, plan, context, rows_from(first, count), first, count, pixels, pitch);
    };

    // A 32-bit BI_RGB file whose fourth bytes are all 0 is opaque. Rows are
    // written opaque until one shows a fourth byte set; then the rows so far
    // are written again as stored, and the rest likewise. Most such files
    // are one pass either way: no alpha at all, or alpha in the first block.
    RowContext context = plan.context;
    bool opaque_so_far = plan.opaque_when_alpha_unused;
    // In the converter's own order: 0xAARRGGBB where its rows are reordered after it.
    if (opaque_so_far) context.set_bits = plan.reorder_rows ? kOpaque : plan.opaque;
    for (std::uint32_t first = 0; first < header.height; first += rows_per_block) {
        const std::uint32_t seen = convert_block(context, first);
        if (opaque_so_far && (seen & kOpaque) != 0) {
            opaque_so_far = false;
            context = plan.context;
            for (std::uint32_t again = 0; again <= first; again += rows_per_block) {
                convert_block(context, again);
            }
        }
    }
    if (plan.stream_rows) finish_streamed_runs();
    return status;
}

}  // namespace bmpdecode::detail
