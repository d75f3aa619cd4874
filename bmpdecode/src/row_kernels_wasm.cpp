// SPDX-License-Identifier: MIT
#include "row_kernels_wasm.h"

#include <cstring>

namespace bmpdecode::detail {

#ifdef __wasm_simd128__
namespace {

// The compiler's own 16-byte vector; the swizzle builtin takes signed bytes.
typedef signed char Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const void* from) {
    Bytes16 value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

void store16(void* to, Bytes16 value) { std::memcpy(to, &value, sizeof value); }

}  // namespace

// The 16 palette entries are split into four planes, byte k of every entry
// in plane k, so that one swizzle per plane looks up sixteen pixels. The
// swizzle gives 0 for a lane index of 16 or more: keeping bit 7 and the low
// four bits of each byte makes an unset pixel (bit 7) come out 0 in every
// byte, as the plain loop has it, and any other byte use its low nibble.
uint32_t index16_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette) {
    Bytes16 plane[4];
    for (int entry = 0; entry < 16; ++entry) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &palette[entry], sizeof bytes);
        for (int k = 0; k < 4; ++k) plane[k][entry] = static_cast<signed char>(bytes[k]);
    }
    const Bytes16 keep = Bytes16{} + static_cast<signed char>(kIndexNone | 0x0F);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const Bytes16 index = load16(source + x) & keep;
        const Bytes16 b0 = __builtin_wasm_swizzle_i8x16(plane[0], index);
        const Bytes16 b1 = __builtin_wasm_swizzle_i8x16(plane[1], index);
        const Bytes16 b2 = __builtin_wasm_swizzle_i8x16(plane[2], index);
        const Bytes16 b3 = __builtin_wasm_swizzle_i8x16(plane[3], index);
        // Bytes 0 and 1 of pixels 0 to 7, then 8 to 15; likewise 2 and 3.
        const Bytes16 low01 = __builtin_shufflevector(b0, b1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes16 high01 = __builtin_shufflevector(b0, b1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const Bytes16 low23 = __builtin_shufflevector(b2, b3, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes16 high23 = __builtin_shufflevector(b2, b3, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(target + x);
        store16(out, __builtin_shufflevector(low01, low23, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
        store16(out + 16, __builtin_shufflevector(low01, low23, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31));
        store16(out + 32, __builtin_shufflevector(high01, high23, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
        store16(out + 48, __builtin_shufflevector(high01, high23, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31));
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
