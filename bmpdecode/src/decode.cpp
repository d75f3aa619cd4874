// SPDX-License-Identifier: MIT
// The public entry points over bytes in memory, and the driver every decode
// goes through: the buffer check, the plan, stored rows or a run-length
// stream; and the one decode into an Image.
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <new>

#include "conversion.h"

namespace bmpdecode::detail {

// Returns true only when the page under each of the two addresses is not resident in memory, which
// the decode takes to mean nothing has written there yet. Off Linux the answer is always false, so
// rows are never treated as fresh.
bool unwritten_memory(const void* one, const void* other) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const void* address : {one, other}) {
        // Rounds down to the start of the page, since mincore wants a page-aligned address. For
        // example, with 4096-byte pages, 0x12345 becomes 0x12000. This relies on the page size
        // being a power of two.
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
        unsigned char resident = 0;
        // An address mincore cannot tell about counts as written: the rows
        // then go out with streaming stores, as they would anywhere else.
        if (mincore(reinterpret_cast<void*>(start), page, &resident) != 0) return false;
        // Bit 0 of mincore's result byte is set when the page is resident. Such a page has already
        // been touched, so the rows are not fresh.
        if ((resident & 1) != 0) return false;
    }
    return true;
#else
    (void)one;
    (void)other;
    return false;
#endif
}

namespace {

// Checks that a caller's buffer can take every row at the given pitch. The last row starts at
// (height-1)*pitch and needs row_bytes after it. The test divides instead of multiplying so the
// product cannot overflow. For example, with row_bytes 40, pitch 48 and height 3, (buffer-40)/48
// must be at least 2, so the buffer needs at least 136 bytes. The earlier `buffer_bytes >=
// row_bytes` test keeps the subtraction from wrapping.
Result check_buffer(const Header& header, const void* pixels, std::size_t pitch,
                    std::size_t buffer_bytes) {
    Result status;
    const std::uint64_t row_bytes = std::uint64_t{header.width} * sizeof(Pixel);
    const bool aligned = reinterpret_cast<std::uintptr_t>(pixels) % alignof(Pixel) == 0;
    const bool fits = pixels != nullptr && aligned && pitch % sizeof(Pixel) == 0 &&
                      pitch >= row_bytes &&
                      buffer_bytes >= row_bytes &&
                      header.height - 1 <= (buffer_bytes - row_bytes) / pitch;
    // A misaligned pointer gets its own message. A null pointer falls through to the general size
    // message.
    if (pixels != nullptr && !aligned) {
        fail(status, Error::bad_buffer, "the buffer does not start on a 4-byte boundary");
    } else if (!fits) {
        fail(status, Error::bad_buffer,
             "a buffer of %" PRIu64 " bytes with a pitch of %" PRIu64 " cannot hold %" PRIu32
             " x %" PRIu32 " pixels",
             std::uint64_t{buffer_bytes}, std::uint64_t{pitch}, header.width, header.height);
    }
    return status;
}

}  // namespace

// Every decode into a caller's buffer runs through here in a fixed order. First the buffer is
// checked, then the pixel order, then a plan is built, and only then are the pixel bytes touched.
// The layout alone decides between run-length and stored-row conversion.
Result decode_source(Source& source, const Header& header, void* buffer, std::size_t pitch_bytes,
                     std::size_t buffer_bytes, PixelOrder order) {
    Result status = check_buffer(header, buffer, pitch_bytes, buffer_bytes);
    if (!status) return status;
    if (order != PixelOrder::argb32 && order != PixelOrder::rgba8) {
        return fail(status, Error::bad_buffer, "no pixel order %u", static_cast<unsigned>(order));
    }
    Plan plan;
    // Two rows, not the first: an allocator keeps its own record of a large
    // block just before it, on the block's first page.
    Pixel* const rows = static_cast<Pixel*>(buffer);
    // Streaming stores are chosen only when the layout wants them and both sampled rows are still
    // unwritten. When the height is 1, both samples are row 0.
    const bool fresh = wants_streaming_stores(header) &&
                       unwritten_memory(row_at(rows, pitch_bytes, header.height / 2),
                                        row_at(rows, pitch_bytes, header.height - 1));
    if (!make_plan(header, order, plan, status, true, fresh)) return status;
    // The pixel data in place where the source can show it; read otherwise.
    const std::uint8_t* data = source.view(header.pixel_offset, header.pixel_data_size);
    // Exactly one of `data` and `reader` is non-null. The converters take bytes from the view when
    // there is one, and otherwise read them through the source.
    Source* reader = data == nullptr ? &source : nullptr;
    Pixel* pixels = static_cast<Pixel*>(buffer);
    if (is_run_length(header.layout)) {
        return convert_run_length(reader, data, header, plan, pixels, pitch_bytes);
    }
    return convert_stored_rows(reader, data, header, plan, pixels, pitch_bytes);
}

// Leaves `profile` empty on an allocation failure. A profile size of 0 gives an empty vector and
// no read at all.
Result read_colour_profile(Source& source, const Header& header, std::vector<std::uint8_t>& profile) {
    Result status;
    profile.clear();
    try {
        profile.resize(static_cast<std::size_t>(header.profile_size));
    } catch (const std::bad_alloc&) {
        return fail(status, Error::cannot_allocate,
                    "cannot allocate %" PRIu64 " bytes for the colour profile", header.profile_size);
    }
    if (!profile.empty()) source.read(header.profile_offset, profile.data(), profile.size());
    return status;
}

// Decodes into packed rows: the pitch is exactly width times the pixel size, and the buffer is
// width*height pixels. The image is reset at the start and again on any failure, so a caller never
// sees a half-filled Image. Width and height are set only after both the pixels and the profile
// succeed.
Result decode_image(Source& source, const Header& header, Image& image) {
    image = Image{};
    Result status;
    const std::size_t count = std::size_t{header.width} * header.height;
    try {
        image.pixels.resize(count);
    } catch (const std::bad_alloc&) {
        return fail(status, Error::cannot_allocate, "cannot allocate %" PRIu64 " bytes for the picture",
                    std::uint64_t{count} * sizeof(Pixel));
    }
    status = decode_source(source, header, image.pixels.data(),
                           std::size_t{header.width} * sizeof(Pixel), count * sizeof(Pixel),
                           PixelOrder::argb32);
    // The profile is read only once the pixels have decoded.
    if (status) status = read_colour_profile(source, header, image.colour_profile);
    if (!status) {
        image = Image{};
        return status;
    }
    image.width = header.width;
    image.height = header.height;
    return status;
}

}  // namespace bmpdecode::detail

namespace bmpdecode {

using detail::fail;

// The error's numeric value is used as the index into this list, so the names must follow the
// enumerators' order. Values past the end give "unknown".
const char* error_name(Error error) {
    static constexpr const char* kNames[] = {
        "none",          "cannot_open",        "not_regular_file", "too_short",
        "not_bmp",       "bad_dimensions",     "too_many_pixels",  "unsupported_layout",
        "not_decoded",   "top_down_rle",       "bad_mask",
        "bad_pixel_offset",   "short_pixel_data", "too_large_for_build", "cannot_allocate",
        "bad_buffer"};
    const auto index = static_cast<std::size_t>(error);
    return index < std::size(kNames) ? kNames[index] : "unknown";
}

Result inspect(const std::uint8_t* bytes, std::size_t size, Header& header, const Limits& limits) {
    // A null pointer is given a size of 0, so the source never reports bytes it cannot show.
    detail::MemorySource source(bytes, bytes != nullptr ? size : 0);
    return detail::inspect_source(source, header, limits);
}

// The header is parsed from the same bytes and then decoded at once, so the caller never handles
// it between the two steps.
Result decode(const std::uint8_t* bytes, std::size_t size, void* pixels, std::size_t pitch_bytes,
              std::size_t buffer_bytes, const Limits& limits, PixelOrder order) {
    detail::MemorySource source(bytes, bytes != nullptr ? size : 0);
    Header header;
    Result status = detail::inspect_source(source, header, limits);
    if (!status) return status;
    return detail::decode_source(source, header, pixels, pitch_bytes, buffer_bytes, order);
}

Result decode(const std::uint8_t* bytes, std::size_t size, Image& image, const Limits& limits) {
    image = Image{};
    detail::MemorySource source(bytes, bytes != nullptr ? size : 0);
    Header header;
    const Result status = detail::inspect_source(source, header, limits);
    if (!status) return status;
    return detail::decode_image(source, header, image);
}

// Decodes pixel data that has already been separated from its file, using a header the caller
// hands back. The fields the converters depend on are rebuilt or checked here: stride, offset,
// data size and masks.
Result convert_pixel_data(const Header& given, const std::uint8_t* data, std::size_t size,
                          void* pixels, std::size_t pitch_bytes, std::size_t buffer_bytes,
                          const Limits& limits, PixelOrder order) {
    Result status;
    // Trust nothing the caller could have changed: the figures the loops
    // rely on are checked again against the data at hand.
    const bool run_length = detail::is_run_length(given.layout);
    if (given.width == 0 || given.height == 0 ||
        std::uint64_t{given.width} * given.height > limits.max_pixels ||
        given.palette_count > 256) {
        return fail(status, Error::bad_dimensions, "the header describes no picture to decode");
    }
    if (detail::bits_per_pixel(given.layout) == 0) {
        return fail(status, Error::unsupported_layout, "the header describes no layout to decode");
    }
    Header header = given;
    header.row_stride = detail::row_stride(header.layout, header.width);
    // The data handed in begins at the pixels themselves, so its offset is 0.
    header.pixel_offset = 0;
    // The declared size is clamped to the bytes actually given. For example, if the header claims
    // 5000 and 4000 bytes arrive, 4000 is used.
    header.pixel_data_size = std::min<std::uint64_t>(header.pixel_data_size, size);
    // Run-length data has no length fixed by its rows, so only stored rows are held to stride
    // times height. For example, a stride of 12 and a height of 100 needs 1200 bytes.
    if (!run_length && header.pixel_data_size < header.row_stride * header.height) {
        return fail(status, Error::short_pixel_data,
                    "pixel data holds %" PRIu64 " bytes, rows need %" PRIu64, std::uint64_t{size},
                    header.row_stride * header.height);
    }
    if (header.layout == Layout::masked16 || header.layout == Layout::masked32) {
        // When the header has no alpha mask, 0 is passed in its place.
        std::uint32_t masks[4] = {header.masks[0], header.masks[1], header.masks[2],
                                  header.has_alpha_mask ? header.masks[3] : 0};
        if (!detail::analyse_masks(masks, header.channel_shift, header.channel_width, status)) {
            return status;
        }
    }
    // The source spans only the clamped pixel data, which matches the offset of 0 set above.
    detail::MemorySource source(data, static_cast<std::size_t>(header.pixel_data_size));
    return detail::decode_source(source, header, pixels, pitch_bytes, buffer_bytes, order);
}

}  // namespace bmpdecode
