// SPDX-License-Identifier: MIT
// Reading one BMP file into decoder_state through the bmpdecode library: the
// library checks the headers and reads the bytes; this file copies what it
// learned into the record's fields and owns the record's two blocks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/bitmap_decoder.h"

// The one instance. Only the two header records differ from zero at start:
// a state that never read a file still describes a plain 32-bit BMP. Built at
// compile time, so the defaults hold before any other initialiser runs.
namespace {
constexpr DecoderState initial_decoder_state() {
    DecoderState state{};
    state.file_header.bfType = 0x4D42;
    state.file_header.bfOffBits = 54;
    state.info_header.biSize = 40;
    state.info_header.biPlanes = 1;
    state.info_header.biBitCount = 32;
    return state;
}
}  // namespace
constinit DecoderState decoder_state = initial_decoder_state();

namespace {

void copy_message(const bmpdecode::Result& status) {
    std::snprintf(decoder_state.refusal, kRefusalLength, "%s", status.message);
}

// Everything before the pixel data: headers, sizes, layout, palette, masks.
// Written as far as the library got, so a refused file leaves its headers
// behind as the record always has.
void copy_header(const bmpdecode::Header& header) {
    DecoderState& state = decoder_state;
    const bmpdecode::FileHeader& file = header.file;
    const bmpdecode::InfoHeader& info = header.info;
    state.file_header = {file.type, file.size, file.reserved1, file.reserved2, file.pixel_offset};
    state.info_header = {info.size,        info.width,     info.height,
                         info.planes,      info.bit_count, info.compression,
                         info.size_image,  info.x_pels_per_meter,
                         info.y_pels_per_meter, info.colours_used, info.colours_important};
    state.file_length = static_cast<uintptr_t>(header.file_size);
    state.data_size = static_cast<uintptr_t>(header.pixel_data_size);
    state.width = header.width;
    state.height = header.height;
    state.top_down = header.top_down ? FLAG_SET : FLAG_CLEAR;
    state.header_kind = static_cast<uint8_t>(header.kind);
    state.format = static_cast<FormatCode>(header.layout);
    state.has_masks = state.format <= FORMAT_LAST ? kFormatFacts[state.format].masks : FLAG_CLEAR;
    state.has_alpha_mask = header.has_alpha_mask ? FLAG_SET : FLAG_CLEAR;
    std::memcpy(state.file_masks, header.masks, sizeof(state.file_masks));

    state.palette_count = header.palette_count;
    for (size_t i = 0; i < kPaletteEntries; ++i) {
        state.palette_blue[i] = header.palette_entries[i][0];
        state.palette_green[i] = header.palette_entries[i][1];
        state.palette_red[i] = header.palette_entries[i][2];
        state.palette_reserved[i] = header.palette_entries[i][3];
        state.palette_argb[i] = header.palette[i];
    }
    if (state.has_masks != 0) analyse_channel_masks(header);
}

// Every field a read starts from, and the previous file's blocks given back.
void start_read() {
    DecoderState& state = decoder_state;
    if (state.loaded != 0) release_decoded_pixels();
    std::free(state.pixel_bytes);  // left behind only by a read that was never converted
    state.pixel_bytes = nullptr;
    state.refusal[0] = '\0';
    state.format = FORMAT_UNSUPPORTED;
    state.has_masks = FLAG_CLEAR;
    state.has_alpha_mask = FLAG_CLEAR;
    state.top_down = FLAG_CLEAR;
    state.header_kind = HEADER_WINDOWS;
    state.palette_count = 0;
    state.colour_profile.clear();
}

// The row tables of a picture the library accepted fit their bounds
// (kRowTableAllowanceBytes); false, with the reason written, otherwise.
bool row_tables_fit(const bmpdecode::Header& header) {
    const uint64_t table_bytes = uint64_t{header.height} * kRowTableBytesPerRow;
    const uint64_t picture_bytes = uint64_t{header.width} * header.height * sizeof(ArgbPixel);
    if (table_bytes <= std::max(picture_bytes, kRowTableAllowanceBytes)) return true;
    std::snprintf(decoder_state.refusal, kRefusalLength,
                  "%" PRIu32 " rows of %" PRIu32 " pixels need %" PRIu64
                  " bytes of row tables, more than the picture",
                  header.height, header.width, table_bytes);
    return false;
}

// Opens the file and fills the record from its headers; false, with the
// reason written, when it is refused.
bool open_and_copy_headers(bmpdecode::BitmapFile& source_file, const char* name) {
    DecoderState& state = decoder_state;
    const bmpdecode::Result status = source_file.open(name, kDecoderLimits);
    const bmpdecode::Error error = status.error;
    const bool headers_read = error != bmpdecode::Error::cannot_open &&
                              error != bmpdecode::Error::not_regular_file &&
                              !(error == bmpdecode::Error::too_short &&
                                source_file.header().file.type == 0);
    state.header = source_file.header();
    if (headers_read) copy_header(state.header);
    if (!status) {
        copy_message(status);
        return false;
    }
    if (!row_tables_fit(state.header)) {
        source_file.close();
        return false;
    }
    const bmpdecode::Result profile = source_file.read_colour_profile(state.colour_profile);
    if (!profile) {
        copy_message(profile);
        source_file.close();
        return false;
    }
    return true;
}

}  // namespace

// Reads: the file `name`. Writes: the headers, sizes, layout, palette, masks and
// their tables, pixel_bytes and argb_pixels, loaded and refusal. Releases the
// previous file's buffers first, so a refused file leaves nothing allocated.
void read_bitmap_file(const char* name) {
    DecoderState& state = decoder_state;
    start_read();
    bmpdecode::BitmapFile source_file;
    if (!open_and_copy_headers(source_file, name)) return;

    const uint64_t data_size = source_file.header().pixel_data_size;
    const uint64_t argb_bytes = uint64_t{state.width} * state.height * sizeof(ArgbPixel);
    state.pixel_bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(data_size)));
    state.argb_pixels = static_cast<ArgbPixel*>(std::malloc(static_cast<size_t>(argb_bytes)));
    if (state.pixel_bytes == nullptr || state.argb_pixels == nullptr) {
        std::free(state.pixel_bytes);
        std::free(state.argb_pixels);
        state.pixel_bytes = nullptr;
        state.argb_pixels = nullptr;
        state.colour_profile.clear();
        source_file.close();
        std::snprintf(state.refusal, kRefusalLength, "cannot allocate %" PRIu64 " + %" PRIu64 " bytes",
                      data_size, argb_bytes);
        return;
    }
    source_file.read_pixel_data(state.pixel_bytes, static_cast<size_t>(data_size));
    source_file.close();
    state.loaded = FLAG_SET;
}

bool read_bitmap_headers(bmpdecode::BitmapFile& source_file, const char* name) {
    start_read();
    return open_and_copy_headers(source_file, name);
}

bool decode_bitmap_into(bmpdecode::BitmapFile& source_file, ArgbPixel* pixels, size_t pitch_bytes,
                        size_t buffer_bytes) {
    DecoderState& state = decoder_state;
    bmpdecode::Result status;
    if (state.refusal[0] != '\0') return false;
    status = source_file.decode(pixels, pitch_bytes, buffer_bytes);
    source_file.close();
    if (!status) copy_message(status);
    return status.ok();
}

// Frees argb_pixels and clears loaded when a file is loaded; nothing otherwise.
// The row tables stay: they are replaced by the next decode.
void release_decoded_pixels() {
    DecoderState& state = decoder_state;
    if (state.loaded == 0) return;
    std::free(state.argb_pixels);
    state.argb_pixels = nullptr;
    state.loaded = FLAG_CLEAR;
}
