// SPDX-License-Identifier: MIT
// Fast forms of the row conversion loops. Each kernel converts one stored row
// of `width` pixels into ARGB with exactly the result of the plain loop it
// stands for, and reads no byte the plain loop would not read. The path is
// chosen once per process by CPU features: the build assumes only the x86-64
// baseline, and the AVX2 forms (row_kernels_x86.cpp) run where the CPU has
// AVX2. Where it also has AVX-512 with byte permutes (F, BW and VBMI), the
// 8-bit palette lookup, the 16-bit channel masks and the RLE4 stream
// (run_length_x86.cpp) run their AVX-512 forms and the rest their AVX2 forms.
// Other CPUs run the plain loops, which every build has.
//
// `stream` asks for stores that bypass the cache: worth it only when the
// whole picture is far larger than the cache, as the caller knows and a row
// does not.
#pragma once

#include <cstddef>
#include <cstdint>


namespace bmpdecode::detail {

using Pixel = uint32_t;  // 0xAARRGGBB

// Each path includes the ones before it.
enum RowPath : uint8_t { ROW_PLAIN = 0, ROW_AVX2 = 1, ROW_AVX512 = 2 };

RowPath fastest_row_path();
bool row_path_available(RowPath path);
const char* row_path_name(RowPath path);

// Pictures whose decoded size reaches this many bytes are written with
// streaming stores.
inline constexpr size_t kStreamingOutputBytes = size_t{16} << 20;

// 1 bit per pixel, most significant bit first; palette has two entries.
void row_kernel_mono1(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                      uint32_t width, const Pixel* palette);
// 4 bits per pixel, high nibble first; palette has 16 entries.
void row_kernel_pal4(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                     uint32_t width, const Pixel* palette);
// One byte per pixel, an index into the 256-entry palette.
void row_kernel_pal8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                     uint32_t width, const Pixel* palette);
// Two bytes per pixel, a little-endian index into the 65536-entry table.
void row_kernel_lookup16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                         uint32_t width, const Pixel* table);
// 16-bit channel masks worked out pixel by pixel, without a table. Each
// colour channel is ((value >> right_shift) & mask) << left_shift, the
// channel's byte place included in left_shift (the three colours in bytes 0
// to 2, any order; the vector forms take alpha in byte 3); the alpha is
// alpha_table[((value >> right_shift) & mask) << left_shift], whose 256
// entries hold bits 24 to 31 only. describe_alpha16 works out how the vector
// forms take the alpha; with Alpha16::scalar the plain loop does the row.
struct Field16 {
    uint32_t right_shift, mask, left_shift;
};
enum class Alpha16 : uint8_t {
    scalar,    // no vector form: fields of 5 to 7 bits
    constant,  // no alpha field: alpha_table[0] for every pixel
    narrow,    // up to 4 bits: alpha_bytes[field]
    direct,    // 8 bits taken as they are
};
struct Fields16 {
    Field16 red, green, blue, alpha;
    const Pixel* alpha_table;
    Alpha16 alpha_form;
    uint8_t alpha_bytes[16];
};
void describe_alpha16(Fields16& fields);
void row_kernel_fields16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                         uint32_t width, const Fields16& fields);
// 16-bit BI_RGB, 5-5-5 with bit 15 unused, channels widened by a plain shift.
void row_kernel_rgb555(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                       uint32_t width);
// 3 bytes blue, green, red; alpha 0xFF.
void row_kernel_rgb24(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                      uint32_t width);
// The same two rules with each pixel written as R, G, B, A bytes
// (PixelOrder::rgba8) instead of an 0xAARRGGBB word.
void row_kernel_rgb555_rgba8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                             uint32_t width);
void row_kernel_rgb24_rgba8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                            uint32_t width);
// 4 bytes stored as the little-endian ARGB value itself, with set_bits ORed
// into each. Returns the OR of every pixel as stored, so the caller learns
// whether any alpha byte is set without reading the picture again.
uint32_t row_kernel_rgb32(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                          uint32_t width, uint32_t set_bits);

// Whole-byte channel positions (0 to 3) within a 4-byte pixel; `opaque` is
// ORed into every pixel (0xFF000000 when the file has no alpha mask).
struct ByteOrder {
    uint32_t red, green, blue, alpha;
    Pixel opaque;
};
// Returns the OR of the stored words (little-endian), as row_kernel_rgb32 does.
uint32_t row_kernel_shuffle32(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                              uint32_t width, ByteOrder order);

// One byte per pixel: an index into the first 16 palette entries, or, with
// bit 7 set (kIndexNone), a pixel a run-length stream never set, which comes
// out 0. Other bits of such a byte do not matter; a byte without bit 7 uses
// its low four bits.
inline constexpr uint8_t kIndexNone = 0x80;
void row_kernel_index16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                        uint32_t width, const Pixel* palette);

// Run-length fill: pixel i of the count gets `even` for even i and `odd` for
// odd i (RLE8 runs pass the same colour twice; RLE4 runs alternate).
// With `stream`, runs of kStreamedRunPixels or more write their whole cache
// lines past the cache and leave the fence to finish_streamed_runs, which the
// caller runs once after the last run.
inline constexpr uint64_t kStreamedRunPixels = 64;
void fill_pixel_pair(RowPath path, bool stream, Pixel* target, uint64_t count,
                     Pixel even, Pixel odd);
void finish_streamed_runs();

// Copies `count` pixels; with `stream`, past the cache where the target is
// 16-byte aligned (the fence again left to finish_streamed_runs).
void copy_pixels(RowPath path, bool stream, Pixel* target, const Pixel* source, uint64_t count);

}  // namespace bmpdecode::detail
