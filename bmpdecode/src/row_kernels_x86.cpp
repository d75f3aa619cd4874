// SPDX-License-Identifier: MIT
// The AVX2 forms of the row kernels: eight pixels per step (32 for the
// index bytes), the rule each follows being the plain loop in
// row_kernels.cpp. Built on x86 only.
#include "row_kernels_x86.h"

#ifdef ROW_KERNELS_X86
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace bmpdecode::detail::x86 {
namespace {

constexpr Pixel kOpaque = 0xFF000000u;

template <bool kStream>
BMP_AVX2 inline void store8(Pixel* target, __m256i pixels) {
    if constexpr (kStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(pixels));
        _mm_stream_si128(reinterpret_cast<__m128i*>(target + 4),
                         _mm256_extracti128_si256(pixels, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), pixels);
    }
}

}  // namespace

// Each source byte's eight bits pick between the two palette colours.
template <bool kStream>
BMP_AVX2 uint32_t mono1_avx2(const uint8_t* source, Pixel* target,
                             uint32_t width, const Pixel* palette, uint32_t&) {
    const __m256i colour0 = _mm256_set1_epi32(static_cast<int>(palette[0]));
    const __m256i colour1 = _mm256_set1_epi32(static_cast<int>(palette[1]));
    const __m256i bit_of_lane = _mm256_setr_epi32(128, 64, 32, 16, 8, 4, 2, 1);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i bits = _mm256_set1_epi32(*source++);
        const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(bits, bit_of_lane), bit_of_lane);
        store8<kStream>(target + x, _mm256_blendv_epi8(colour0, colour1, set));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

// Four source bytes give eight nibbles, high nibble first; the 16-entry
// palette is looked up as two halves of eight, chosen by the nibble's bit 3.
template <bool kStream>
BMP_AVX2 uint32_t pal4_avx2(const uint8_t* source, Pixel* target,
                            uint32_t width, const Pixel* palette, uint32_t&) {
    const __m256i low_half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(palette));
    const __m256i high_half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(palette + 8));
    const __m256i nibble_shift = _mm256_setr_epi32(4, 0, 12, 8, 20, 16, 28, 24);
    const __m256i nibble = _mm256_set1_epi32(0x0F);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        uint32_t word = 0;
        std::memcpy(&word, source, 4);
        source += 4;
        const __m256i index = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(word)), nibble_shift), nibble);
        const __m256i from_low = _mm256_permutevar8x32_epi32(low_half, index);
        const __m256i from_high = _mm256_permutevar8x32_epi32(high_half, index);
        const __m256i high = _mm256_slli_epi32(index, 28);  // bit 3 to the sign bit
        store8<kStream>(target + x,
                        _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(from_low),
                         _mm256_castsi256_ps(from_high),
                         _mm256_castsi256_ps(high))));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

// The 16 palette entries as four planes of 16 bytes, one per channel, so
// that a byte shuffle looks up 32 pixels' channel at once; a shuffle gives 0
// for an index with bit 7 set, which is what kIndexNone asks for. The four
// planes are woven back into pixels within each 128-bit lane (pixels 0-15
// in the low lane, 16-31 in the high), and the lanes put in order at the end.
template <bool kStream>
BMP_AVX2 uint32_t index16_avx2(const uint8_t* source, Pixel* target,
                               uint32_t width, const Pixel* palette,
                               uint32_t&) {
    alignas(16) uint8_t planes[4][16];
    for (int i = 0; i < 16; ++i) {
        for (int channel = 0; channel < 4; ++channel) {
            planes[channel][i] = static_cast<uint8_t>(palette[i] >> (8 * channel));
        }
    }
    const __m128i* plane = reinterpret_cast<const __m128i*>(planes);
    const __m256i blue = _mm256_broadcastsi128_si256(_mm_load_si128(plane));
    const __m256i green = _mm256_broadcastsi128_si256(_mm_load_si128(plane + 1));
    const __m256i red = _mm256_broadcastsi128_si256(_mm_load_si128(plane + 2));
    const __m256i alpha = _mm256_broadcastsi128_si256(_mm_load_si128(plane + 3));
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
        const __m256i b = _mm256_shuffle_epi8(blue, index);
        const __m256i g = _mm256_shuffle_epi8(green, index);
        const __m256i r = _mm256_shuffle_epi8(red, index);
        const __m256i a = _mm256_shuffle_epi8(alpha, index);
        const __m256i bg_low = _mm256_unpacklo_epi8(b, g);   // pixels 0-7 | 16-23
        const __m256i bg_high = _mm256_unpackhi_epi8(b, g);  // pixels 8-15 | 24-31
        const __m256i ra_low = _mm256_unpacklo_epi8(r, a);
        const __m256i ra_high = _mm256_unpackhi_epi8(r, a);
        const __m256i p0 = _mm256_unpacklo_epi16(bg_low, ra_low);    // 0-3 | 16-19
        const __m256i p1 = _mm256_unpackhi_epi16(bg_low, ra_low);    // 4-7 | 20-23
        const __m256i p2 = _mm256_unpacklo_epi16(bg_high, ra_high);  // 8-11 | 24-27
        const __m256i p3 = _mm256_unpackhi_epi16(bg_high, ra_high);  // 12-15 | 28-31
        store8<kStream>(target + x, _mm256_permute2x128_si256(p0, p1, 0x20));
        store8<kStream>(target + x + 8, _mm256_permute2x128_si256(p2, p3, 0x20));
        store8<kStream>(target + x + 16, _mm256_permute2x128_si256(p0, p1, 0x31));
        store8<kStream>(target + x + 24, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

// Table lookups: AVX2's gather is slower here than eight plain loads, so
// the loads stay scalar and only the stores go wide, past the cache. Without
// streaming this form gains nothing over the plain loop, which then runs.
BMP_AVX2 uint32_t pal8_stream_avx2(const uint8_t* source,
                                   Pixel* target, uint32_t width,
                                   const Pixel* palette, uint32_t&) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* s = source + x;
        const __m256i pixels = _mm256_setr_epi32(
            static_cast<int>(palette[s[0]]), static_cast<int>(palette[s[1]]),
            static_cast<int>(palette[s[2]]), static_cast<int>(palette[s[3]]),
            static_cast<int>(palette[s[4]]), static_cast<int>(palette[s[5]]),
            static_cast<int>(palette[s[6]]), static_cast<int>(palette[s[7]]));
        store8<true>(target + x, pixels);
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

BMP_AVX2 uint32_t lookup16_stream_avx2(const uint8_t* source,
                                       Pixel* target, uint32_t width,
                                       const Pixel* table, uint32_t&) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* s = source + 2 * x;
        auto at = [&](int k) {
            return static_cast<int>(table[s[2 * k] | uint32_t{s[2 * k + 1]} << 8]);
        };
        store8<true>(target + x,
                     _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

namespace {

// 5-5-5 widened by a shift, sixteen pixels a step worked out in the 16-bit
// lanes the values arrive in (half the instructions of widening each value
// to 32 bits first): blue and green make the low half of each word, red and
// alpha the high half, then two unpacks weave the halves into pixels. With
// kRedFirst red and blue trade places (R, G, B, A bytes).
template <bool kStream, bool kRedFirst>
BMP_AVX2 inline uint32_t rgb555_body(const uint8_t* source, Pixel* target, uint32_t width) {
    const __m256i low_byte = _mm256_set1_epi16(0x00F8);
    const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i alpha = _mm256_set1_epi16(static_cast<short>(0xFF00));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // Quarters 0, 2, 1, 3: the unpacks below work within 128-bit halves.
        const __m256i value = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * x)), 0xD8);
        const __m256i red = _mm256_and_si256(_mm256_srli_epi16(value, 7), low_byte);
        const __m256i green = _mm256_and_si256(_mm256_slli_epi16(value, 6), high_byte);
        const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(value, 3), low_byte);
        const __m256i low = _mm256_or_si256(kRedFirst ? red : blue, green);
        const __m256i high = _mm256_or_si256(kRedFirst ? blue : red, alpha);
        store8<kStream>(target + x, _mm256_unpacklo_epi16(low, high));
        store8<kStream>(target + x + 8, _mm256_unpackhi_epi16(low, high));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

}  // namespace

template <bool kStream>
BMP_AVX2 uint32_t rgb555_avx2(const uint8_t* source, Pixel* target,
                              uint32_t width, uint32_t&) {
    return rgb555_body<kStream, false>(source, target, width);
}

template <bool kStream>
BMP_AVX2 uint32_t rgb555_rgba8_avx2(const uint8_t* source, Pixel* target,
                                    uint32_t width, uint32_t&) {
    return rgb555_body<kStream, true>(source, target, width);
}

// 16-bit channel masks, sixteen pixels a step, worked out in the 16-bit lanes
// the values arrive in: the colours of bytes 0 and 1 make the low half of
// each pixel, that of byte 2 and alpha the high half, each channel shifted
// right, masked and shifted left into its byte of that half. Two unpacks then weave the halves into
// pixels. The alpha is as Fields16::alpha_form says.
namespace {

// The fields as both vector widths take them: the colours by byte place,
// bytes 0 and 1 making the low half and byte 2 the high half with alpha,
// each left shift counted within its half. direct: alpha's field goes to
// the high byte; narrow: to the high byte of an index whose low byte is
// 0x80, so that a byte shuffle looks it up there and gives 0 in the low
// byte; constant: alpha_constant is ORed in as it is.
struct HalfFields16 {
    Field16 byte[3];
    Field16 alpha;
    uint16_t alpha_constant;
};

HalfFields16 half_fields16(const Fields16& fields) {
    const Field16* colour[3] = {&fields.red, &fields.green, &fields.blue};
    std::sort(colour, colour + 3,
              [](const Field16* a, const Field16* b) { return a->left_shift < b->left_shift; });
    HalfFields16 half{{*colour[0], *colour[1], *colour[2]}, fields.alpha, 0};
    half.byte[2].left_shift -= 16;
    half.alpha.left_shift = 8;
    if (fields.alpha_form == Alpha16::constant) {
        half.alpha_constant = static_cast<uint16_t>(fields.alpha_table[0] >> 16);
    }
    return half;
}

struct Field16Vector {
    __m128i right, left;  // shift counts
    __m256i mask;
};

BMP_AVX2 inline Field16Vector field16_vector(const Field16& field) {
    return {_mm_cvtsi32_si128(static_cast<int>(field.right_shift)),
            _mm_cvtsi32_si128(static_cast<int>(field.left_shift)),
            _mm256_set1_epi16(static_cast<short>(field.mask))};
}

BMP_AVX2 inline __m256i take_field(__m256i values, const Field16Vector& field) {
    return _mm256_sll_epi16(_mm256_and_si256(_mm256_srl_epi16(values, field.right), field.mask),
                            field.left);
}

}  // namespace

template <bool kStream>
BMP_AVX2 uint32_t fields16_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                const Fields16* fields, uint32_t&) {
    const Alpha16 form = fields->alpha_form;
    if (form == Alpha16::scalar) return 0;
    const HalfFields16 half = half_fields16(*fields);
    const Field16Vector byte0 = field16_vector(half.byte[0]);
    const Field16Vector byte1 = field16_vector(half.byte[1]);
    const Field16Vector byte2 = field16_vector(half.byte[2]);
    const Field16Vector alpha = field16_vector(half.alpha);
    const __m256i alpha_constant = _mm256_set1_epi16(static_cast<short>(half.alpha_constant));
    const __m256i alpha_lookup = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(fields->alpha_bytes)));
    const __m256i index_low = _mm256_set1_epi16(0x0080);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        // Quarters 0, 2, 1, 3: the unpacks below work within 128-bit halves.
        const __m256i values = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * x)), 0xD8);
        const __m256i low = _mm256_or_si256(take_field(values, byte0), take_field(values, byte1));
        __m256i high = _mm256_or_si256(take_field(values, byte2), alpha_constant);
        if (form == Alpha16::direct) {
            high = _mm256_or_si256(high, take_field(values, alpha));
        } else if (form == Alpha16::narrow) {
            const __m256i index = _mm256_or_si256(take_field(values, alpha), index_low);
            high = _mm256_or_si256(high, _mm256_shuffle_epi8(alpha_lookup, index));
        }
        store8<kStream>(target + x, _mm256_unpacklo_epi16(low, high));
        store8<kStream>(target + x + 8, _mm256_unpackhi_epi16(low, high));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

// Each 128-bit half takes four pixels, twelve bytes, from a 16-byte load; the
// loop stops while at least two pixels (six bytes) remain, so the load never
// reaches past the last pixel's bytes. A byte shuffle puts each pixel's three
// bytes in place: blue, green, red for 0xAARRGGBB words, or, kRedFirst, red,
// green, blue (R, G, B, A bytes).
namespace {

template <bool kStream, bool kRedFirst>
BMP_AVX2 inline uint32_t rgb24_body(const uint8_t* source, Pixel* target, uint32_t width) {
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    const __m256i spread =
        kRedFirst ? _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                     2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                  : _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                     0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    uint32_t x = 0;
    for (; x + 10 <= width; x += 8) {
        const uint8_t* bytes = source + 3 * x;
        const __m256i raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12)), 1);
        store8<kStream>(target + x, _mm256_or_si256(_mm256_shuffle_epi8(raw, spread), opaque));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

}  // namespace

template <bool kStream>
BMP_AVX2 uint32_t rgb24_avx2(const uint8_t* source, Pixel* target,
                             uint32_t width, uint32_t&) {
    return rgb24_body<kStream, false>(source, target, width);
}

template <bool kStream>
BMP_AVX2 uint32_t rgb24_rgba8_avx2(const uint8_t* source, Pixel* target,
                                   uint32_t width, uint32_t&) {
    return rgb24_body<kStream, true>(source, target, width);
}

template <bool kStream>
BMP_AVX2 uint32_t rgb32_avx2(const uint8_t* source, Pixel* target,
                             uint32_t width, uint32_t set_bits, uint32_t& any) {
    __m256i seen = _mm256_setzero_si256();
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(set_bits));
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
        seen = _mm256_or_si256(seen, pixels);
        store8<kStream>(target + x, _mm256_or_si256(pixels, bits));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), seen);
    for (uint32_t lane : lanes) any |= lane;
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

template <bool kStream>
BMP_AVX2 uint32_t shuffle32_avx2(const uint8_t* source, Pixel* target,
                                 uint32_t width, ByteOrder order, uint32_t& any) {
    alignas(32) int8_t pattern[32];
    for (int pixel = 0; pixel < 8; ++pixel) {
        const int base = (pixel % 4) * 4;  // the shuffle works within each 16-byte half
        pattern[pixel * 4 + 0] = static_cast<int8_t>(base + order.blue);
        pattern[pixel * 4 + 1] = static_cast<int8_t>(base + order.green);
        pattern[pixel * 4 + 2] = static_cast<int8_t>(base + order.red);
        pattern[pixel * 4 + 3] = static_cast<int8_t>(base + order.alpha);
    }
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(order.opaque));
    __m256i seen = _mm256_setzero_si256();
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
        seen = _mm256_or_si256(seen, pixels);
        store8<kStream>(target + x, _mm256_or_si256(_mm256_shuffle_epi8(pixels, shuffle), opaque));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), seen);
    for (uint32_t lane : lanes) any |= lane;
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

BMP_AVX2 uint64_t fill_pair_avx2(bool stream, Pixel* target,
                                 uint64_t count, Pixel even,
                                 Pixel odd) {
    const int e = static_cast<int>(even);
    const int o = static_cast<int>(odd);
    const __m256i from_even = _mm256_setr_epi32(e, o, e, o, e, o, e, o);
    uint64_t i = 0;
    if (stream && count >= kStreamedRunPixels) {
        // Ordinary stores up to the first 64-byte line boundary, whole lines
        // streamed after it; the boundary may fall on an odd pixel, which
        // starts the pattern with the other colour. No fence here: the
        // caller fences once when the picture is done.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), from_even);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 8), from_even);
        i = ((64 - (reinterpret_cast<uintptr_t>(target) & 63u)) & 63u) / sizeof(Pixel);
        const __m256i pattern =
            (i & 1) == 0 ? from_even : _mm256_setr_epi32(o, e, o, e, o, e, o, e);
        for (; i + 16 <= count; i += 16) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(target + i), pattern);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(target + i + 8), pattern);
        }
    }
    // i moves in steps of 8 from here: its parity, and so the pattern, stays.
    const __m256i rest = (i & 1) == 0 ? from_even : _mm256_setr_epi32(o, e, o, e, o, e, o, e);
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), rest);
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return i;
}

BMP_AVX2 uint64_t copy_stream_avx2(Pixel* target, const Pixel* source,
                                   uint64_t count) {
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        store8<true>(target + i, pixels);
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return i;
}

void finish_streaming() { _mm_sfence(); }

// ---- AVX-512 with byte permutes ------------------------------------------
// GCC 12's AVX-512 intrinsics start from an undefined vector that its
// unoptimised builds then report as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Sixteen pixels, a whole line when streaming (the caller aligns the target).
template <bool kStream>
BMP_AVX512 inline void store16(Pixel* target, __m512i pixels) {
    if constexpr (kStream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(target), pixels);
    } else {
        _mm512_storeu_si512(target, pixels);
    }
}

// Where the four channel vectors must find each pixel's index: weaving
// them back into pixels works within 128-bit lanes, so lane L of the k-th
// result holds pixels 16k + 4L to 16k + 4L + 3.
BMP_AVX512 inline __m512i pixel_order() {
    alignas(64) uint8_t order[64];
    for (int j = 0; j < 64; ++j) {
        const int lane = j / 16, quarter = (j % 16) / 4, k = j % 4;
        order[j] = static_cast<uint8_t>(16 * quarter + 4 * lane + k);
    }
    return _mm512_load_si512(order);
}

// Blue, green, red and alpha bytes of 64 pixels (in pixel_order) to pixels.
template <bool kStream>
BMP_AVX512 inline void store_channels(Pixel* target, __m512i blue, __m512i green, __m512i red,
                                      __m512i alpha) {
    const __m512i bg_low = _mm512_unpacklo_epi8(blue, green);
    const __m512i bg_high = _mm512_unpackhi_epi8(blue, green);
    const __m512i ra_low = _mm512_unpacklo_epi8(red, alpha);
    const __m512i ra_high = _mm512_unpackhi_epi8(red, alpha);
    store16<kStream>(target, _mm512_unpacklo_epi16(bg_low, ra_low));
    store16<kStream>(target + 16, _mm512_unpackhi_epi16(bg_low, ra_low));
    store16<kStream>(target + 32, _mm512_unpacklo_epi16(bg_high, ra_high));
    store16<kStream>(target + 48, _mm512_unpackhi_epi16(bg_high, ra_high));
}

}  // namespace

// The palette as four planes of 256 bytes, one per channel, each in four
// registers of 64 entries; a two-table byte permute looks up 128 entries at
// once (index bits 0-6) and bit 7 picks between the two halves.
template <bool kStream>
BMP_AVX512 uint32_t pal8_avx512(const uint8_t* source, Pixel* target, uint32_t width,
                                const Pixel* palette, uint32_t&) {
    if (width < 64) return 0;
    alignas(64) uint8_t pick[64];  // from 32 entries (128 bytes), channel 0's byte of each
    for (int j = 0; j < 64; ++j) pick[j] = static_cast<uint8_t>((4 * j) & 127);
    const __m512i one = _mm512_set1_epi8(1);
    __m512i planes[4][4];  // [channel][64 entries]
    for (int group = 0; group < 4; ++group) {
        const Pixel* entries = palette + 64 * group;
        const __m512i e0 = _mm512_loadu_si512(entries);
        const __m512i e1 = _mm512_loadu_si512(entries + 16);
        const __m512i e2 = _mm512_loadu_si512(entries + 32);
        const __m512i e3 = _mm512_loadu_si512(entries + 48);
        __m512i byte = _mm512_load_si512(pick);
        for (int channel = 0; channel < 4; ++channel) {
            // Bytes 0-31 from entries 0-31, bytes 32-63 from entries 32-63.
            const __m512i low = _mm512_permutex2var_epi8(e0, byte, e1);
            const __m512i high = _mm512_permutex2var_epi8(e2, byte, e3);
            planes[channel][group] = _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, low, high);
            byte = _mm512_add_epi8(byte, one);
        }
    }
    const __m512i in_order = pixel_order();
    uint32_t x = 0;
    for (; x + 64 <= width; x += 64) {
        const __m512i index = _mm512_permutexvar_epi8(in_order, _mm512_loadu_si512(source + x));
        const __mmask64 upper = _mm512_movepi8_mask(index);
        __m512i channel[4];
        for (int c = 0; c < 4; ++c) {
            channel[c] = _mm512_mask_blend_epi8(
                upper, _mm512_permutex2var_epi8(planes[c][0], index, planes[c][1]),
                _mm512_permutex2var_epi8(planes[c][2], index, planes[c][3]));
        }
        store_channels<kStream>(target + x, channel[0], channel[1], channel[2], channel[3]);
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

// The AVX2 form's work on 32 pixels a step. The unpacks work within 128-bit
// lanes, so lane L takes the values of pixels 4L to 4L + 3 in its low
// quarter and 16 + 4L to 16 + 4L + 3 in its high quarter.
namespace {

struct Field16Vector512 {
    __m128i right, left;  // shift counts
    __m512i mask;
};

BMP_AVX512 inline Field16Vector512 field16_vector512(const Field16& field) {
    return {_mm_cvtsi32_si128(static_cast<int>(field.right_shift)),
            _mm_cvtsi32_si128(static_cast<int>(field.left_shift)),
            _mm512_set1_epi16(static_cast<short>(field.mask))};
}

BMP_AVX512 inline __m512i take_field512(__m512i values, const Field16Vector512& field) {
    return _mm512_sll_epi16(_mm512_and_si512(_mm512_srl_epi16(values, field.right), field.mask),
                            field.left);
}

}  // namespace

template <bool kStream>
BMP_AVX512 uint32_t fields16_avx512(const uint8_t* source, Pixel* target, uint32_t width,
                                    const Fields16* fields, uint32_t&) {
    const Alpha16 form = fields->alpha_form;
    if (form == Alpha16::scalar) return 0;
    const HalfFields16 half = half_fields16(*fields);
    const Field16Vector512 byte0 = field16_vector512(half.byte[0]);
    const Field16Vector512 byte1 = field16_vector512(half.byte[1]);
    const Field16Vector512 byte2 = field16_vector512(half.byte[2]);
    const Field16Vector512 alpha = field16_vector512(half.alpha);
    const __m512i alpha_constant = _mm512_set1_epi16(static_cast<short>(half.alpha_constant));
    const __m512i alpha_lookup = _mm512_broadcast_i32x4(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(fields->alpha_bytes)));
    const __m512i index_low = _mm512_set1_epi16(0x0080);
    const __m512i quarters = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m512i values = _mm512_permutexvar_epi64(
            quarters, _mm512_loadu_si512(source + 2 * size_t{x}));
        const __m512i low =
            _mm512_or_si512(take_field512(values, byte0), take_field512(values, byte1));
        __m512i high = _mm512_or_si512(take_field512(values, byte2), alpha_constant);
        if (form == Alpha16::direct) {
            high = _mm512_or_si512(high, take_field512(values, alpha));
        } else if (form == Alpha16::narrow) {
            const __m512i index = _mm512_or_si512(take_field512(values, alpha), index_low);
            high = _mm512_or_si512(high, _mm512_shuffle_epi8(alpha_lookup, index));
        }
        store16<kStream>(target + x, _mm512_unpacklo_epi16(low, high));
        store16<kStream>(target + x + 16, _mm512_unpackhi_epi16(low, high));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The forms row_kernels.cpp names, with and without streaming stores.
#define BMP_BOTH_STORES(name, ...)                                           \
    template uint32_t name<false>(const uint8_t*, Pixel*, uint32_t, __VA_ARGS__); \
    template uint32_t name<true>(const uint8_t*, Pixel*, uint32_t, __VA_ARGS__)
BMP_BOTH_STORES(mono1_avx2, const Pixel*, uint32_t&);
BMP_BOTH_STORES(pal4_avx2, const Pixel*, uint32_t&);
BMP_BOTH_STORES(pal8_avx512, const Pixel*, uint32_t&);
BMP_BOTH_STORES(index16_avx2, const Pixel*, uint32_t&);
BMP_BOTH_STORES(rgb555_avx2, uint32_t&);
BMP_BOTH_STORES(rgb555_rgba8_avx2, uint32_t&);
BMP_BOTH_STORES(fields16_avx2, const Fields16*, uint32_t&);
BMP_BOTH_STORES(fields16_avx512, const Fields16*, uint32_t&);
BMP_BOTH_STORES(rgb24_avx2, uint32_t&);
BMP_BOTH_STORES(rgb24_rgba8_avx2, uint32_t&);
BMP_BOTH_STORES(rgb32_avx2, uint32_t, uint32_t&);
BMP_BOTH_STORES(shuffle32_avx2, ByteOrder, uint32_t&);
#undef BMP_BOTH_STORES

}  // namespace bmpdecode::detail::x86
#endif
