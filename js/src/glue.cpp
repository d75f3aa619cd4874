// SPDX-License-Identifier: MIT
// The WebAssembly face of bmpdecode for the JavaScript package. The file's
// bytes stay in JavaScript: the library reads them through an imported
// function, headers a few bytes at a time and stored rows a block at a time,
// so the module's memory holds the decoded picture and little else. A
// memory made for one picture can then be handed out as the picture's
// pixels without a copy.
//
// One call at a time: the facts and the last failure live in statics here,
// which a single-threaded module may keep (the library itself keeps none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../../bmpdecode/src/internal.h"
#include "bmpdecode/bmpdecode.h"

namespace {

using bmpdecode::Header;
using bmpdecode::Limits;
using bmpdecode::Result;

// Copies `count` bytes of the input from `offset` to `destination`; bytes
// past the end of the input come back as 0.
extern "C" __attribute__((import_module("env"), import_name("read_input"))) void
read_input(double offset, std::uint8_t* destination, std::size_t count);

class InputSource final : public bmpdecode::detail::Source {
public:
    explicit InputSource(double size) : size_(static_cast<std::uint64_t>(size)) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, void* destination, std::size_t count) override {
        read_input(static_cast<double>(offset), static_cast<std::uint8_t*>(destination), count);
    }
    const std::uint8_t* view(std::uint64_t, std::uint64_t) const override { return nullptr; }

private:
    std::uint64_t size_;
};

// The facts inspect() hands to JavaScript, as doubles so that 64-bit sizes
// and offsets arrive whole. The indices are mirrored in the package's JS.
enum Fact : int {
    FACT_WIDTH,
    FACT_HEIGHT,
    FACT_TOP_DOWN,
    FACT_LAYOUT,
    FACT_BIT_COUNT,
    FACT_COMPRESSION,
    FACT_HEADER_KIND,
    FACT_INFO_SIZE,
    FACT_FILE_SIZE,
    FACT_PIXEL_OFFSET,
    FACT_PIXEL_DATA_SIZE,
    FACT_PALETTE_COUNT,
    FACT_MASK_RED,
    FACT_MASK_GREEN,
    FACT_MASK_BLUE,
    FACT_MASK_ALPHA,
    FACT_HAS_ALPHA_MASK,
    FACT_PROFILE_OFFSET,
    FACT_PROFILE_SIZE,
    FACT_COUNT
};

Header last_header;
Result last_status;
double facts[FACT_COUNT];

Limits limits_of(double max_pixels) {
    Limits limits;
    limits.max_pixels = static_cast<std::uint64_t>(max_pixels);
    return limits;
}

void record_facts(const Header& header) {
    facts[FACT_WIDTH] = header.width;
    facts[FACT_HEIGHT] = header.height;
    facts[FACT_TOP_DOWN] = header.top_down ? 1 : 0;
    facts[FACT_LAYOUT] = static_cast<double>(header.layout);
    facts[FACT_BIT_COUNT] = header.info.bit_count;
    facts[FACT_COMPRESSION] = header.info.compression;
    facts[FACT_HEADER_KIND] = static_cast<double>(header.kind);
    facts[FACT_INFO_SIZE] = header.info.size;
    facts[FACT_FILE_SIZE] = static_cast<double>(header.file_size);
    facts[FACT_PIXEL_OFFSET] = static_cast<double>(header.pixel_offset);
    facts[FACT_PIXEL_DATA_SIZE] = static_cast<double>(header.pixel_data_size);
    facts[FACT_PALETTE_COUNT] = header.palette_count;
    for (int c = 0; c < 4; ++c) facts[FACT_MASK_RED + c] = header.masks[c];
    facts[FACT_HAS_ALPHA_MASK] = header.has_alpha_mask ? 1 : 0;
    facts[FACT_PROFILE_OFFSET] = static_cast<double>(header.profile_offset);
    facts[FACT_PROFILE_SIZE] = static_cast<double>(header.profile_size);
}

}  // namespace

extern "C" {

// Reads and checks the headers of an input of `size` bytes; the error code
// (0 when the file is one the library decodes). Facts and palette describe
// what was read either way.
__attribute__((export_name("inspect"))) int inspect(double size, double max_pixels) {
    InputSource source(size);
    last_header = Header{};
    last_status = bmpdecode::detail::inspect_source(source, last_header, limits_of(max_pixels));
    record_facts(last_header);
    return static_cast<int>(last_status.error);
}

// Decodes the input into RGBA bytes allocated here; their address, or 0 on
// failure (error() and message() tell why). The facts describe the headers
// either way.
__attribute__((export_name("decode"))) std::uint8_t* decode(double size, double max_pixels) {
    InputSource source(size);
    Header header;
    last_status = bmpdecode::detail::inspect_source(source, header, limits_of(max_pixels));
    record_facts(header);
    if (!last_status) return nullptr;
    const std::size_t bytes = std::size_t{header.width} * header.height * 4;
    auto* rgba = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (rgba == nullptr) {
        bmpdecode::detail::fail(last_status, bmpdecode::Error::cannot_allocate,
                                "cannot allocate %zu bytes for the picture", bytes);
        return nullptr;
    }
    last_status = bmpdecode::detail::decode_source(source, header, rgba, std::size_t{header.width} * 4,
                                                   bytes, bmpdecode::PixelOrder::rgba8);
    if (!last_status) {
        std::free(rgba);
        return nullptr;
    }
    return rgba;
}

__attribute__((export_name("release"))) void release(void* pixels) { std::free(pixels); }

__attribute__((export_name("error"))) int error() { return static_cast<int>(last_status.error); }
__attribute__((export_name("message"))) const char* message() { return last_status.message; }
__attribute__((export_name("error_name"))) const char* error_name(int code) {
    return bmpdecode::error_name(static_cast<bmpdecode::Error>(code));
}
__attribute__((export_name("layout_name"))) const char* layout_name(int layout) {
    return bmpdecode::layout_name(static_cast<bmpdecode::Layout>(layout));
}
__attribute__((export_name("compression_name"))) const char* compression_name(double code) {
    return bmpdecode::compression_name(static_cast<std::uint32_t>(code));
}
__attribute__((export_name("facts"))) const double* facts_address() { return facts; }
// The palette of the last inspect() as opaque 0xAARRGGBB values.
__attribute__((export_name("palette"))) const bmpdecode::Pixel* palette() {
    return last_header.palette;
}

}  // extern "C"
