// SPDX-License-Identifier: MIT
#include "row_kernels_wasm.h"

#include <cstring>

namespace bmpdecode::detail {

#ifdef __wasm_simd128__
namespace {

// The compiler's own 16-byte vector; the swizzle builtin takes signed bytes.
typedef signed char Bytes16 __attribute__((vector_size(16)));
typedef std::uint16_t Halves8 __attribute__((vector_size(16)));
typedef std::uint32_t Words4 __attribute__((vector_size(16)));

Bytes16 load16(const void* from) {
    Bytes16 value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

void store16(void* to, Bytes16 value) { std::memcpy(to, &value, sizeof value); }

// Sixteen palette entries split into four planes, byte k of every entry in
// plane k, so that one swizzle per plane looks up sixteen pixels.
struct Planes {
    Bytes16 byte[4];
};

Planes planes_of(const Pixel* palette) {
    Planes planes;
    for (int entry = 0; entry < 16; ++entry) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &palette[entry], sizeof bytes);
        for (int k = 0; k < 4; ++k) planes.byte[k][entry] = static_cast<signed char>(bytes[k]);
    }
    return planes;
}

// Looks up sixteen indices and stores the sixteen pixels at `target`. The
// swizzle gives 0 in every byte for a lane index of 16 or more.
void store_lookup16(const Planes& planes, Bytes16 index, Pixel* target) {
    const Bytes16 b0 = __builtin_wasm_swizzle_i8x16(planes.byte[0], index);
    const Bytes16 b1 = __builtin_wasm_swizzle_i8x16(planes.byte[1], index);
    const Bytes16 b2 = __builtin_wasm_swizzle_i8x16(planes.byte[2], index);
    const Bytes16 b3 = __builtin_wasm_swizzle_i8x16(planes.byte[3], index);
    // Bytes 0 and 1 of pixels 0 to 7, then 8 to 15; likewise 2 and 3.
    const Bytes16 low01 = __builtin_shufflevector(b0, b1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 high01 = __builtin_shufflevector(b0, b1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const Bytes16 low23 = __builtin_shufflevector(b2, b3, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 high23 = __builtin_shufflevector(b2, b3, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(target);
    store16(out, __builtin_shufflevector(low01, low23, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
    store16(out + 16, __builtin_shufflevector(low01, low23, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31));
    store16(out + 32, __builtin_shufflevector(high01, high23, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
    store16(out + 48, __builtin_shufflevector(high01, high23, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31));
}

}  // namespace

// Keeping bit 7 and the low four bits of each byte makes an unset pixel
// (bit 7) come out 0 in every byte, as the plain loop has it, and any other
// byte use its low nibble.
uint32_t index16_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette) {
    const Planes planes = planes_of(palette);
    const Bytes16 keep = Bytes16{} + static_cast<signed char>(kIndexNone | 0x0F);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) store_lookup16(planes, load16(source + x) & keep, target + x);
    return x;
}

// Two pixels a byte, the high nibble first: the nibbles of sixteen bytes are
// put in pixel order, two sets of sixteen indices for the same lookup as
// index16_wasm. A last step of sixteen pixels takes eight bytes, so that no
// byte past the row's is read.
uint32_t pal4_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette) {
    const Planes planes = planes_of(palette);
    const Bytes16 low_nibble = Bytes16{} + 0x0F;
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const Bytes16 pairs = load16(source + x / 2);
        const Bytes16 high = (pairs >> 4) & low_nibble;
        const Bytes16 low = pairs & low_nibble;
        store_lookup16(planes, __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), target + x);
        store_lookup16(planes, __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), target + x + 16);
    }
    if (x + 16 <= width) {
        Bytes16 pairs{};
        std::memcpy(&pairs, source + x / 2, 8);
        const Bytes16 high = (pairs >> 4) & low_nibble;
        const Bytes16 low = pairs & low_nibble;
        store_lookup16(planes, __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), target + x);
        x += 16;
    }
    return x;
}

// One bit a pixel, the most significant first. Each byte is spread over a
// vector and tested against the bit of each of four pixels; a clear bit
// keeps palette[0]'s byte, a set one takes palette[1]'s. (The test is for a
// clear bit: clang turns a test for a set one into a compare and a negation,
// which V8 makes three instructions.)
uint32_t mono1_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette) {
    const Pixel zero_words[4] = {palette[0], palette[0], palette[0], palette[0]};
    const Pixel one_words[4] = {palette[1], palette[1], palette[1], palette[1]};
    const Bytes16 zero = load16(zero_words);
    const Bytes16 one = load16(one_words);
    const Bytes16 first = {-128, -128, -128, -128, 0x40, 0x40, 0x40, 0x40, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10};
    const Bytes16 second = {8, 8, 8, 8, 4, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1};
    const uint32_t steps = width / 8;
    for (uint32_t step = 0; step < steps; ++step, target += 8) {
        const Bytes16 bits = Bytes16{} + static_cast<signed char>(source[step]);
        const Bytes16 clear_first = (bits & first) == Bytes16{};
        const Bytes16 clear_second = (bits & second) == Bytes16{};
        store16(target, (zero & clear_first) | (one & ~clear_first));
        store16(target + 4, (zero & clear_second) | (one & ~clear_second));
    }
    return steps * 8;
}

// A byte a pixel: WebAssembly has no gather, so four palette words are
// loaded into the lanes of one vector and stored together. Sixteen pixels a
// step from pointers that move, so that each byte's place is a constant
// offset in its load instruction.
uint32_t pal8_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette) {
    const uint32_t steps = width / 16;
    for (uint32_t step = 0; step < steps; ++step, source += 16, target += 16) {
        for (int k = 0; k < 16; k += 4) {
            const Words4 words = {palette[source[k]], palette[source[k + 1]],
                                  palette[source[k + 2]], palette[source[k + 3]]};
            std::memcpy(target + k, &words, sizeof words);
        }
    }
    return steps * 16;
}

// 16-bit 5-5-5 straight into R, G, B, A bytes: eight pixels give the low
// and the high halves of their words as two vectors of 16-bit lanes, which
// two shuffles interleave.
uint32_t rgb555_rgba_wasm(const uint8_t* source, Pixel* target, uint32_t width) {
    const Halves8 low5 = Halves8{} + 0x00F8;
    const Halves8 high5 = Halves8{} + 0xF800;
    const Halves8 alpha = Halves8{} + 0xFF00;
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        Halves8 value;
        std::memcpy(&value, source + 2 * std::size_t{x}, sizeof value);
        const Halves8 red_green = ((value >> 7) & low5) | ((value << 6) & high5);
        const Halves8 blue_alpha = ((value << 3) & low5) | alpha;
        const Halves8 first = __builtin_shufflevector(red_green, blue_alpha, 0, 8, 1, 9, 2, 10, 3, 11);
        const Halves8 second = __builtin_shufflevector(red_green, blue_alpha, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(target + x, &first, sizeof first);
        std::memcpy(target + x + 4, &second, sizeof second);
    }
    return x;
}

// Each 16-byte load holds four whole pixels (12 bytes) and the next 4 bytes,
// which the swizzle drops: a lane index of 0x80 gives 0, the alpha byte that
// the OR then sets. The loop stops while a load still ends inside the row,
// so that no byte past the plain loop's reach is read.
uint32_t rgb24_wasm(const uint8_t* source, Pixel* target, uint32_t width) {
    constexpr signed char kNone = -128;
    const Bytes16 spread = {0, 1, 2, kNone, 3, 4, 5, kNone, 6, 7, 8, kNone, 9, 10, 11, kNone};
    const Bytes16 opaque = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
    uint32_t x = 0;
    for (; std::uint64_t{x} * 3 + 16 <= std::uint64_t{width} * 3 && x + 4 <= width; x += 4) {
        store16(target + x, __builtin_wasm_swizzle_i8x16(load16(source + 3 * std::size_t{x}), spread) | opaque);
    }
    return x;
}

// One swizzle moves the four bytes of four pixels each to its place in the
// output word (WebAssembly is little-endian: byte 0 is blue's, byte 3 alpha's).
uint32_t shuffle32_wasm(const uint8_t* source, Pixel* target, uint32_t width, ByteOrder order,
                        uint32_t& seen) {
    Bytes16 pattern;
    for (int pixel = 0; pixel < 4; ++pixel) {
        pattern[4 * pixel + 0] = static_cast<signed char>(4 * pixel + order.blue);
        pattern[4 * pixel + 1] = static_cast<signed char>(4 * pixel + order.green);
        pattern[4 * pixel + 2] = static_cast<signed char>(4 * pixel + order.red);
        pattern[4 * pixel + 3] = static_cast<signed char>(4 * pixel + order.alpha);
    }
    const Pixel opaque_words[4] = {order.opaque, order.opaque, order.opaque, order.opaque};
    const Bytes16 opaque = load16(opaque_words);
    Bytes16 any{};
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const Bytes16 pixels = load16(source + 4 * std::size_t{x});
        any |= pixels;
        store16(target + x, __builtin_wasm_swizzle_i8x16(pixels, pattern) | opaque);
    }
    Pixel words[4];
    store16(words, any);
    seen |= words[0] | words[1] | words[2] | words[3];
    return x;
}
#endif

}  // namespace bmpdecode::detail
