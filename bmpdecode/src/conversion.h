// SPDX-License-Identifier: MIT
// What the conversion's files share: the plan chosen once per file from the
// layout table (layouts.cpp), the loop over stored rows (stored_rows.cpp)
// and the run-length streams (run_length.cpp). decode.cpp drives them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal.h"
#include "row_kernels.h"

namespace bmpdecode::detail {

inline constexpr Pixel kOpaque = 0xFF000000u;

// Pictures whose decoded size reaches this are written past the cache.
inline bool wants_streaming_stores(const Header& header) {
    return std::uint64_t{header.width} * header.height * sizeof(Pixel) >= kStreamingOutputBytes;
}

inline Pixel* row_at(Pixel* pixels, std::size_t pitch, std::uint64_t y) {
    return reinterpret_cast<Pixel*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
}

// ---- the output order ------------------------------------------------------

// Where each channel's byte lies in the 32-bit word written for a pixel.
// PixelOrder::rgba8 is defined in bytes, so its word depends on the machine.
struct Channels {
    std::uint32_t red, green, blue, alpha;  // left shifts
};
inline constexpr Channels kArgb32{16, 8, 0, 24};
inline constexpr Channels kRgba8 = std::endian::native == std::endian::big
                                       ? Channels{24, 16, 8, 0}
                                       : Channels{0, 8, 16, 24};

inline constexpr Channels channels_of(PixelOrder order) {
    return order == PixelOrder::rgba8 ? kRgba8 : kArgb32;
}

// An 0xAARRGGBB value in the word layout of `to`.
inline constexpr Pixel reorder(Pixel argb, Channels to) {
    return ((argb >> 16) & 0xFFu) << to.red | ((argb >> 8) & 0xFFu) << to.green |
           (argb & 0xFFu) << to.blue | (argb >> 24) << to.alpha;
}

// ---- what a row converter is given, worked out once per file --------------

struct FieldLayout {
    ChannelWidening red, green, blue, alpha;
};

struct RowContext {
    const Pixel* palette;
    const Pixel* table16;        // 65536 entries: 16-bit masked files without a vector form
    Fields16 fields16;           // 16-bit masked files with one
    const std::uint32_t* alpha;  // 256 entries: 32-bit masked fields
    ByteOrder order;             // 32-bit masks on whole bytes
    FieldLayout fields;          // 32-bit masks elsewhere
    Channels channels;           // the output order, for the loops that build pixels
    Pixel set_bits;              // 32-bit BI_RGB: ORed into each pixel, in the converter's own order
    bool stream;
};

// Converts one stored row of `width` pixels; returns the OR of the pixels
// written where the layout needs it (32-bit BI_RGB: is any alpha byte set?).
using RowConverter = std::uint32_t (*)(const std::uint8_t* source, Pixel* target,
                                       std::uint32_t width, const RowContext& context);

// Everything a file's conversion needs, chosen once: the row converter, its
// context and the tables it reads, all in the output order. Owns the 16-bit
// colour table.
//
// Tables (palettes, the 16-bit colour table) and the loops that assemble a
// pixel from its channels write the output order directly. The fixed-layout
// kernels (16-bit 5-5-5, 24- and 32-bit BI_RGB) write 0xAARRGGBB only; in
// another order their rows are reordered right after, while still in the
// cache (`reorder_rows`), built in `row_buffer` when the picture is written
// past the cache.
struct Plan {
    RowConverter convert = nullptr;
    RowPath path = ROW_PLAIN;  // the form convert runs; what code_path reports
    RowContext context{};
    bool opaque_when_alpha_unused = false;
    Pixel opaque = kOpaque;  // the alpha byte at 255, in the output order
    bool reorder_rows = false;
    bool stream_rows = false;  // with reorder_rows: copy each row past the cache
    std::uint32_t alpha_table[256] = {};
    Pixel palette[256] = {};
    std::unique_ptr<Pixel[]> table16;
    std::unique_ptr<Pixel[]> row_buffer;
};

// False, with the reason in `status`, when a table cannot be allocated.
// Without `build_tables` the plan only names its converter and path.
// `fresh_destination`: the rows go into memory no one has written yet (see
// unwritten_memory).
bool make_plan(const Header& header, PixelOrder order, Plan& plan, Result& status,
               bool build_tables = true, bool fresh_destination = false);

// True when neither the page of `one` nor that of `other` has been written
// yet, so that the kernel will hand each page out, cleared, on its first
// write: memory a program has just allocated for a large picture. False
// where this cannot be told (outside Linux).
bool unwritten_memory(const void* one, const void* other);

// Rewrites `count` pixels from 0xAARRGGBB into PixelOrder::rgba8.
void reorder_to_rgba8(Pixel* pixels, std::uint32_t count);

// Converts stored rows: all of them in memory at `data`, or, with `data`
// null, read from `source` a block at a time.
Result convert_stored_rows(Source* source, const std::uint8_t* data, const Header& header,
                           const Plan& plan, Pixel* pixels, std::size_t pitch);

// Decodes a run-length stream: in memory at `data`, or, with `data` null,
// read whole from `source` first.
Result convert_run_length(Source* source, const std::uint8_t* data, const Header& header,
                          const Plan& plan, Pixel* pixels, std::size_t pitch);

}  // namespace bmpdecode::detail
