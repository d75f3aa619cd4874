// What the conversion's files share: the plan chosen once per file from the
// layout table (layouts.cpp), the loop over stored rows (stored_rows.cpp)
// and the run-length streams (run_length.cpp). decode.cpp drives them.
#pragma once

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

// ---- what a row converter is given, worked out once per file --------------

struct FieldLayout {
    ChannelWidening red, green, blue, alpha;
};

struct RowContext {
    const Pixel* palette;
    const Pixel* table16;        // 65536 entries: 16-bit masked files
    const std::uint32_t* alpha;  // 256 entries: 32-bit masked fields
    ByteOrder order;             // 32-bit masks on whole bytes
    FieldLayout fields;          // 32-bit masks elsewhere
    bool stream;
};

// Converts one stored row of `width` pixels; returns the OR of the pixels
// written where the layout needs it (32-bit BI_RGB: is any alpha byte set?).
using RowConverter = std::uint32_t (*)(const std::uint8_t* source, Pixel* target,
                                       std::uint32_t width, const RowContext& context);

// Everything a file's conversion needs, chosen once: the row converter, its
// context and the tables it reads. Owns the 16-bit colour table.
struct Plan {
    RowConverter convert = nullptr;
    RowContext context{};
    bool opaque_when_alpha_unused = false;
    std::uint32_t alpha_table[256] = {};
    std::unique_ptr<Pixel[]> table16;
};

// False, with the reason in `status`, when a table cannot be allocated.
bool make_plan(const Header& header, Plan& plan, Result& status);

// Converts stored rows: all of them in memory at `data`, or, with `data`
// null, read from `source` a block at a time.
Result convert_stored_rows(Source* source, const std::uint8_t* data, const Header& header,
                           const Plan& plan, Pixel* pixels, std::size_t pitch);

// Decodes a run-length stream: in memory at `data`, or, with `data` null,
// read whole from `source` first.
Result convert_run_length(Source* source, const std::uint8_t* data, const Header& header,
                          Pixel* pixels, std::size_t pitch);

}  // namespace bmpdecode::detail
