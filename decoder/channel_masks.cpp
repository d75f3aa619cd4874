// SPDX-License-Identifier: MIT
// Channel masks in the record: the two analyses of a single mask, and the
// record's tables filled from the library's analysis of a file's masks.
//
// Every masked file is analysed afresh: shifts, widths and the colour table
// never keep a value from an earlier file, so what a file shows depends on it
// alone. Both tables come from the library's own conversion, through its
// public face.
#include <array>

#include "decoder/bitmap_decoder.h"

// Finds the lowest set bit of mask (at most bit 15) and the left shift that
// brings the field's top bit to bit 7, trying scales 0 to max_scale. shift and
// scale are written only when found; mask is left shifted down.
void analyse_mask16(uint32_t& mask, intptr_t& shift, intptr_t& scale, intptr_t max_scale) {
    for (intptr_t i = 0; i < 16; ++i) {
        if ((mask & 1u) != 0) {
            shift = i;
            break;
        }
        mask >>= 1;
    }
    uint32_t probe = mask;
    for (intptr_t j = 0; j <= max_scale; ++j) {
        if ((probe & 0x80u) != 0) {
            scale = j;
            return;
        }
        probe <<= 1;
    }
}

// Finds the lowest byte of mask that is 0xFF and writes its index; byte_index
// keeps its value when there is none. mask is left shifted down.
void analyse_mask32(uint32_t& mask, intptr_t& byte_index) {
    for (intptr_t i = 0; i < 4; ++i) {
        if ((mask & 0xFFu) == 0xFFu) {
            byte_index = i;
            return;
        }
        mask >>= 8;
    }
}

namespace {

// Every 16-bit value once, little-endian: one row of a 16-bit masked picture
// whose decoded pixels are the colour table itself.
constexpr std::array<uint8_t, 2 * kColourTable16Entries> kEveryValue16 = [] {
    std::array<uint8_t, 2 * kColourTable16Entries> bytes{};
    for (size_t value = 0; value < kColourTable16Entries; ++value) {
        bytes[2 * value] = static_cast<uint8_t>(value);
        bytes[2 * value + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}();

}  // namespace

// Reads the last file's header; writes every entry of colour_table16 with the
// colour the library decodes that value to, so that the table and the
// decoded pictures cannot disagree, and alpha_table from it for a file with
// an alpha mask. Leaves both as they were when the masks are refused.
void build_colour_table16() {
    DecoderState& state = decoder_state;
    bmpdecode::Header every_value = state.header;
    every_value.layout = bmpdecode::Layout::masked16;
    every_value.width = kColourTable16Entries;
    every_value.height = 1;
    every_value.top_down = true;
    every_value.pixel_data_size = kEveryValue16.size();
    const size_t table_bytes = sizeof(state.colour_table16);
    const bmpdecode::Result status =
        bmpdecode::convert_pixel_data(every_value, kEveryValue16.data(), kEveryValue16.size(),
                                      state.colour_table16, table_bytes, table_bytes, kDecoderLimits);
    if (!status || !state.header.has_alpha_mask) return;
    // Alpha field value v, brought to 8 bits, is index k: the table's entry
    // for v alone carries its alpha.
    const uint32_t shift = state.header.channel_shift[CHANNEL_ALPHA];
    const uint32_t width = state.header.channel_width[CHANNEL_ALPHA];
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t field = width <= 8 ? k >> (8 - width) : k << (width - 8);
        state.alpha_table[k] = state.colour_table16[(field << shift) & 0xFFFFu] & 0xFF000000u;
    }
}

// The record's view of the library's analysis: channel_shift holds a
// channel's lowest mask bit for both masked layouts, channel_width the length
// of its run, channel_scale 8 - width (negative: the field is narrowed).
void analyse_channel_masks(const bmpdecode::Header& header) {
    DecoderState& state = decoder_state;
    for (int c = 0; c < 4; ++c) {
        const uint32_t mask = c == CHANNEL_ALPHA && !header.has_alpha_mask ? 0 : header.masks[c];
        state.channel_shift[c] = header.channel_shift[c];
        state.channel_width[c] = header.channel_width[c];
        state.channel_scale[c] = 8 - static_cast<intptr_t>(header.channel_width[c]);
        state.channel_mask[c] = mask >> header.channel_shift[c];
    }
    if (state.format == FORMAT_MASKED16) build_colour_table16();
}
