// SPDX-License-Identifier: MIT
// The showcase's decoder record: one Windows BMP file at a time in a single
// module-level record, converted into top-down 32-bit ARGB.
//
// A thin adapter over the bmpdecode library, which does the reading, the
// checks and the conversion: this record keeps the shape the showcase, its
// tools and their tests rely on (the headers, the palette and mask tables,
// the row tables, the pixel queries). Operations report failure only through
// state: `loaded` stays clear and `refusal` says why. Nothing here prints
// anything. Images of the raster facility are made on the raster side
// (decoder/bitmap_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmpdecode/bmpdecode.h"

// One pixel, 0xAARRGGBB; the raster facility declares the same type.
using ArgbPixel = uint32_t;

// The published BMP records, little-endian and without gaps.
#pragma pack(push, 1)
struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER is 14 bytes packed");

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;
inline constexpr uint32_t BI_JPEG = 4;
inline constexpr uint32_t BI_PNG = 5;
inline constexpr uint32_t BI_ALPHABITFIELDS = 6;

// Classification of a file's pixel layout from (biBitCount, biCompression);
// the numbers are those of bmpdecode::Layout.
using FormatCode = uint8_t;
inline constexpr FormatCode FORMAT_UNSUPPORTED = 0;
inline constexpr FormatCode FORMAT_MONO1 = 1;
inline constexpr FormatCode FORMAT_PAL4 = 2;
inline constexpr FormatCode FORMAT_PAL8 = 3;
inline constexpr FormatCode FORMAT_RGB16 = 4;
inline constexpr FormatCode FORMAT_MASKED16 = 5;
inline constexpr FormatCode FORMAT_RGB24 = 6;
inline constexpr FormatCode FORMAT_RGB32 = 7;
inline constexpr FormatCode FORMAT_MASKED32 = 8;
inline constexpr FormatCode FORMAT_RLE4 = 9;
inline constexpr FormatCode FORMAT_RLE8 = 10;
inline constexpr FormatCode FORMAT_PAL2 = 11;
inline constexpr FormatCode FORMAT_RLE24 = 12;  // OS/2 2.x run-length 24-bit
// 16-bit fixed-point channels (2.13), linear light: blue, green, red, alpha.
inline constexpr FormatCode FORMAT_RGBA64 = 13;
inline constexpr FormatCode FORMAT_LAST = FORMAT_RGBA64;

// Printable name of a FormatCode ("FORMAT_RGB24"); "FORMAT_UNSUPPORTED" for
// anything out of range.
const char* format_code_name(FormatCode format);

// What each layout needs, indexed by FormatCode. The reader, the row-table
// builder and the tests take their figures from here, so a layout's bits per
// pixel are written down once.
struct FormatFacts {
    const char* name;
    uint8_t bits_per_pixel;  // 0 for FORMAT_UNSUPPORTED
    uint8_t palette;         // FLAG_SET: pixels index palette_argb
    uint8_t masks;           // FLAG_SET: channel masks follow the header
    uint8_t run_length;      // FLAG_SET: the data is an RLE stream, not rows
};
inline constexpr FormatFacts kFormatFacts[] = {
    {"FORMAT_UNSUPPORTED", 0, 0x00, 0x00, 0x00},
    {"FORMAT_MONO1", 1, 0xFF, 0x00, 0x00},
    {"FORMAT_PAL4", 4, 0xFF, 0x00, 0x00},
    {"FORMAT_PAL8", 8, 0xFF, 0x00, 0x00},
    {"FORMAT_RGB16", 16, 0x00, 0x00, 0x00},
    {"FORMAT_MASKED16", 16, 0x00, 0xFF, 0x00},
    {"FORMAT_RGB24", 24, 0x00, 0x00, 0x00},
    {"FORMAT_RGB32", 32, 0x00, 0x00, 0x00},
    {"FORMAT_MASKED32", 32, 0x00, 0xFF, 0x00},
    {"FORMAT_RLE4", 4, 0xFF, 0x00, 0xFF},
    {"FORMAT_RLE8", 8, 0xFF, 0x00, 0xFF},
    {"FORMAT_PAL2", 2, 0xFF, 0x00, 0x00},
    {"FORMAT_RLE24", 24, 0x00, 0x00, 0xFF},
    {"FORMAT_RGBA64", 64, 0x00, 0x00, 0x00},
};
static_assert(sizeof(kFormatFacts) / sizeof(kFormatFacts[0]) == FORMAT_LAST + 1,
              "one row of facts per FormatCode");

// Flags hold one of these two bytes; test them with != 0.
inline constexpr uint8_t FLAG_CLEAR = 0x00;
inline constexpr uint8_t FLAG_SET = 0xFF;

// Channel order of the four-entry mask, shift and scale arrays.
inline constexpr int CHANNEL_RED = 0;
inline constexpr int CHANNEL_GREEN = 1;
inline constexpr int CHANNEL_BLUE = 2;
inline constexpr int CHANNEL_ALPHA = 3;

inline constexpr uint8_t HEADER_WINDOWS = 0;
inline constexpr uint8_t HEADER_OS2_CORE = 1;
inline constexpr uint8_t HEADER_OS2_V2 = 2;

inline constexpr size_t kPaletteEntries = 256;
inline constexpr size_t kColourTable16Entries = 65536;
inline constexpr size_t kRefusalLength = 200;

// The largest picture the reader accepts, in pixels: 2^28 pixels are 1 GiB of
// ARGB. It also bounds every product of header numbers the reader forms, so
// none of them can overflow 64 bits.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds accept smaller pictures so that a few header bytes claiming a
// huge (valid) picture do not spend the fuzzer's time filling gigabytes.
inline constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 22;
#else
inline constexpr uint64_t kMaxBitmapPixels = bmpdecode::Limits{}.max_pixels;
#endif

// The three row tables hold one pointer per row each. For a picture a few
// pixels wide they would need many times the picture (1 x 2^28 pixels: 6 GiB
// of tables), so they may take no more than the picture itself or this
// allowance; a taller picture is refused before anything is allocated.
inline constexpr uint64_t kRowTableBytesPerRow = 3 * sizeof(void*);
inline constexpr uint64_t kRowTableAllowanceBytes = uint64_t{64} << 20;

// What the record asks of the library.
inline constexpr bmpdecode::Limits kDecoderLimits{kMaxBitmapPixels};

// The record is a published face, kept whole: every field and operation the
// decoder's description names is here and filled as it says, even where the
// showcase itself reads only a few of them (width, height, loaded,
// current_pixel) and the library has done the work.
struct DecoderState {
    // The last file's headers and raw masks: written by the reader.
    BITMAPFILEHEADER file_header;
    BITMAPINFOHEADER info_header;
    uint32_t file_masks[4];

    // Heap blocks. pixel_bytes: reader allocates, conversion frees.
    // argb_pixels: reader allocates, conversion fills, release_decoded_pixels frees.
    uint8_t* pixel_bytes;
    ArgbPixel* argb_pixels;

    // Sizes and the layout of the last file: written by the reader.
    uintptr_t file_length;
    uintptr_t data_size;
    uint8_t loaded;
    uint32_t width;
    uint32_t height;
    intptr_t source_stride;  // conversion writes it
    uint8_t has_masks;
    uint8_t has_alpha_mask;

    // Result of the last pixel query: conversion writes it, the showcase reads it.
    ArgbPixel current_pixel;

    // Palette as read and as opaque ARGB: written by the reader, read by conversion.
    uint32_t palette_red[kPaletteEntries];
    uint32_t palette_green[kPaletteEntries];
    uint32_t palette_blue[kPaletteEntries];
    uint32_t palette_reserved[kPaletteEntries];
    ArgbPixel palette_argb[kPaletteEntries];

    // Channel-mask analysis: written by the mask analysis, read by conversion.
    ArgbPixel colour_table16[kColourTable16Entries];
    uint32_t alpha_table[256];
    intptr_t channel_shift[4];
    intptr_t channel_scale[4];
    uint32_t channel_mask[4];

    FormatCode format;

    // Added beside the fields above; written by the reader (palette_count,
    // top_down) and the mask analysis (channel_width), read by conversion.
    // channel_shift holds a channel's lowest mask bit for both masked
    // layouts, channel_width the length of its run of mask bits, and
    // channel_scale 8 - width (negative: the field is narrowed).
    // colour_table16 holds what the library decodes each 16-bit value to,
    // and alpha_table, rebuilt only for 16-bit files with an alpha mask, the
    // alpha of each alpha field brought to 8 bits (widened or narrowed).
    uint32_t channel_width[4];
    uint32_t palette_count;  // palette entries read, 0 to 256
    uint8_t top_down;        // FLAG_SET when biHeight was negative
    // Which header the file has: HEADER_WINDOWS, HEADER_OS2_CORE (12 bytes,
    // 16-bit sizes, 3-byte palette entries) or HEADER_OS2_V2 (16 to 64
    // bytes). info_header holds an OS/2 header as the Windows fields it
    // matches, the ones past its stated size 0.
    uint8_t header_kind;

    // Row tables, made anew by every decode; they point into the two blocks.
    std::vector<ArgbPixel*> image_rows;
    std::vector<ArgbPixel*> target_rows;
    std::vector<uint8_t*> source_rows;

    // Why the last read was refused; empty after a successful decode.
    char refusal[kRefusalLength];

    // The ICC colour profile embedded in the last file, as stored; empty when
    // the file carries none. Written by the reader, read by tools that keep it.
    std::vector<uint8_t> colour_profile;

    // What the library learned from the last file's headers; the
    // conversion works from it.
    bmpdecode::Header header;
};

// The single instance. Zero at start except the two header defaults.
extern DecoderState decoder_state;

// Reading (bitmap_reader.cpp).
void read_bitmap_file(const char* name);
void release_decoded_pixels();

// Decoding into storage the caller owns, in two steps so that the caller can
// make that storage between them; the caller holds the open file from one
// step to the next. read_bitmap_headers releases the previous picture, opens
// `name` in `file` and reads and checks its headers into the record (sizes,
// layout, palette, masks, profile, refusal); loaded stays clear, as the
// record holds no picture of its own. decode_bitmap_into then converts the
// pixels into rows `pitch_bytes` apart and closes the file; false, with
// refusal written, when the headers were refused or the buffer cannot hold
// the picture.
bool read_bitmap_headers(bmpdecode::BitmapFile& file, const char* name);
bool decode_bitmap_into(bmpdecode::BitmapFile& file, ArgbPixel* pixels, size_t pitch_bytes,
                        size_t buffer_bytes);

// Channel masks (channel_masks.cpp).
void analyse_mask16(uint32_t& mask, intptr_t& shift, intptr_t& scale, intptr_t max_scale);
void analyse_mask32(uint32_t& mask, intptr_t& byte_index);
// Fills colour_table16 with the library's colour of every 16-bit value of
// the last file (`header`), and alpha_table when it has an alpha mask.
void build_colour_table16();
// Fills channel_shift, channel_width, channel_scale, channel_mask (shifted
// down) and, for FORMAT_MASKED16, the two tables from the library's analysis
// of the last file's masks.
void analyse_channel_masks(const bmpdecode::Header& header);

// Conversion and the pixel queries (pixel_conversion.cpp).
void decode_bitmap(const char* name);
ArgbPixel pixel_at(uint32_t x, uint32_t y);
void pixel_at_unchecked(intptr_t x, intptr_t y);
ArgbPixel* decoded_pixels();
// build_row_tables and convert_rows return false, with `refusal` written and
// nothing left loaded, when memory runs out.
bool build_row_tables();
bool convert_rows();
// One stored row of `width` pixels of the last file's layout, converted on
// its own; nothing for run-length layouts, whose rows exist only inside the
// stream. convert_rows converts the whole picture at once instead.
void convert_row(const uint8_t* source_row, ArgbPixel* target_row);
