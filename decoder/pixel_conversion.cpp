// SPDX-License-Identifier: MIT
// Conversion in the record: the row tables, the conversion of the stored
// bytes through the library, and the pixel queries.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "decoder/bitmap_decoder.h"

namespace {

// Gives back everything the record holds for a decode that cannot finish.
void abandon_decode(const char* reason) {
    DecoderState& state = decoder_state;
    std::free(state.pixel_bytes);
    state.pixel_bytes = nullptr;
    release_decoded_pixels();
    state.colour_profile.clear();
    std::snprintf(state.refusal, kRefusalLength, "%s", reason);
}

}  // namespace

const char* format_code_name(FormatCode format) {
    return format <= FORMAT_LAST ? kFormatFacts[format].name : kFormatFacts[0].name;
}

// Reads format, width, height, top_down and the two buffers; writes
// source_stride (not for RLE, which has no stored rows) and the three tables.
bool build_row_tables() {
    DecoderState& state = decoder_state;
    const FormatFacts& facts = kFormatFacts[state.format];
    const uint32_t width = state.width;
    const uint32_t height = state.height;
    if (facts.run_length == 0) state.source_stride = static_cast<intptr_t>(state.header.row_stride);
    const intptr_t stride = facts.run_length == 0 ? state.source_stride : 0;
    try {
        state.image_rows.assign(height, nullptr);
        state.target_rows.assign(height, nullptr);
        state.source_rows.assign(height, nullptr);
    } catch (const std::bad_alloc&) {
        std::vector<ArgbPixel*>().swap(state.image_rows);
        std::vector<ArgbPixel*>().swap(state.target_rows);
        std::vector<uint8_t*>().swap(state.source_rows);
        char reason[kRefusalLength];
        std::snprintf(reason, sizeof(reason), "cannot allocate row tables for %" PRIu32 " rows",
                      height);
        abandon_decode(reason);
        return false;
    }
    for (uint32_t i = 0; i < height; ++i) {
        state.image_rows[i] = state.argb_pixels + size_t{i} * width;
        state.source_rows[i] = state.pixel_bytes + static_cast<intptr_t>(i) * stride;
    }
    // Bottom-up files store the picture's last row first; top-down ones its first.
    for (uint32_t i = 0; i < height; ++i) {
        state.target_rows[i] = state.top_down != 0 ? state.image_rows[i]
                                                   : state.image_rows[height - 1 - i];
    }
    return true;
}

// Converts one stored row of `width` pixels. Does nothing for RLE layouts,
// whose rows exist only inside the stream.
void convert_row(const uint8_t* source_row, ArgbPixel* target_row) {
    const DecoderState& state = decoder_state;
    if (state.format > FORMAT_LAST || kFormatFacts[state.format].run_length != 0) return;
    bmpdecode::Header row = state.header;
    row.height = 1;
    row.top_down = true;
    const size_t stride = static_cast<size_t>(state.header.row_stride);
    row.pixel_data_size = stride;
    const size_t row_bytes = size_t{state.width} * sizeof(ArgbPixel);
    bmpdecode::convert_pixel_data(row, source_row, stride, target_row, row_bytes, row_bytes,
                                  kDecoderLimits);
}

// Converts the whole picture from pixel_bytes into argb_pixels.
bool convert_rows() {
    DecoderState& state = decoder_state;
    const size_t row_bytes = size_t{state.width} * sizeof(ArgbPixel);
    const bmpdecode::Result status = bmpdecode::convert_pixel_data(
        state.header, state.pixel_bytes, state.data_size, state.argb_pixels,
        row_bytes, row_bytes * state.height, kDecoderLimits);
    if (!status) abandon_decode(status.message);
    return status.ok();
}

// Reads the file and converts it; afterwards no raw pixel data is held.
void decode_bitmap(const char* name) {
    DecoderState& state = decoder_state;
    read_bitmap_file(name);
    if (state.loaded == 0) return;
    if (!build_row_tables()) return;
    if (!convert_rows()) return;
    std::free(state.pixel_bytes);
    state.pixel_bytes = nullptr;
}

ArgbPixel pixel_at(uint32_t x, uint32_t y) {
    DecoderState& state = decoder_state;
    // Addressed through argb_pixels rather than the row tables, so that a query
    // after a read that was never converted stays inside the buffer.
    const ArgbPixel pixel = state.loaded != 0 && y < state.height && x < state.width
                                ? state.argb_pixels[size_t{y} * state.width + x]
                                : 0;
    state.current_pixel = pixel;
    return pixel;
}

void pixel_at_unchecked(intptr_t x, intptr_t y) {
    decoder_state.current_pixel =
        decoder_state.argb_pixels[static_cast<size_t>(y) * decoder_state.width +
                                  static_cast<size_t>(x)];
}

ArgbPixel* decoded_pixels() { return decoder_state.argb_pixels; }
