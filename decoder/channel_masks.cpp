// Channel masks in the record: the two analyses of a single mask, and the
// record's tables filled from the library's analysis of a file's masks.
//
// Every masked file is analysed afresh: shifts, widths and tables never keep
// a value from an earlier file, so what a file shows depends on it alone.
#include "bmpdecode/src/internal.h"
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

// Reads channel_shift, channel_width and alpha_table; writes every entry of
// colour_table16, 0 included: a 16-bit value of 0 is black, opaque unless the
// file's alpha field says otherwise.
void build_colour_table16() {
    DecoderState& state = decoder_state;
    uint8_t shift[4];
    uint8_t width[4];
    for (int c = 0; c < 4; ++c) {
        shift[c] = static_cast<uint8_t>(state.channel_shift[c]);
        width[c] = static_cast<uint8_t>(state.channel_width[c]);
    }
    bmpdecode::detail::build_colour_table16(shift, width, state.alpha_table, state.colour_table16);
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
    bmpdecode::detail::build_alpha_table(header.channel_width[CHANNEL_ALPHA],
                                         header.has_alpha_mask, state.alpha_table);
    if (state.format == FORMAT_MASKED16) build_colour_table16();
}
