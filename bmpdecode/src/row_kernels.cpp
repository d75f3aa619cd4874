#include "row_kernels.h"
#include "row_kernels_wasm.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ROW_KERNELS_X86 1
#include <immintrin.h>
#endif

namespace bmpdecode::detail {
namespace {

constexpr Pixel kOpaque = 0xFF000000u;

// ---- the plain loops: the rule each fast form must match ------------------

uint32_t mono1_plain(const uint8_t* source, Pixel* target, uint32_t width,
                 const Pixel* palette) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint32_t bits = *source++;
        for (uint32_t k = 0; k < 8; ++k) target[x + k] = palette[(bits >> (7 - k)) & 1u];
    }
    const uint32_t bits = x < width ? *source : 0;
    for (uint32_t k = 0; x < width; ++x, ++k) target[x] = palette[(bits >> (7 - k)) & 1u];
    return 0;
}

uint32_t pal4_plain(const uint8_t* source, Pixel* target, uint32_t width,
                const Pixel* palette) {
    uint32_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const uint32_t pair = *source++;
        target[x] = palette[pair >> 4];
        target[x + 1] = palette[pair & 0x0Fu];
    }
    if (x < width) target[x] = palette[*source >> 4];
    return 0;
}

uint32_t index16_plain(const uint8_t* source, Pixel* target, uint32_t width,
                       const Pixel* palette) {
    for (uint32_t x = 0; x < width; ++x) {
        target[x] = (source[x] & kIndexNone) != 0 ? 0 : palette[source[x] & 0x0Fu];
    }
    return 0;
}

uint32_t pal8_plain(const uint8_t* source, Pixel* target, uint32_t width,
                const Pixel* palette) {
    for (uint32_t x = 0; x < width; ++x) target[x] = palette[source[x]];
    return 0;
}

uint32_t lookup16_plain(const uint8_t* source, Pixel* target, uint32_t width,
                    const Pixel* table) {
    for (uint32_t x = 0; x < width; ++x) {
        target[x] = table[source[2 * x] | uint32_t{source[2 * x + 1]} << 8];
    }
    return 0;
}

uint32_t rgb555_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t value = source[2 * x] | uint32_t{source[2 * x + 1]} << 8;
        target[x] = kOpaque | ((value >> 10) & 0x1Fu) << 19 | ((value >> 5) & 0x1Fu) << 11 |
                    (value & 0x1Fu) << 3;
    }
    return 0;
}

uint32_t rgb24_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 3 * x;
        target[x] = kOpaque | uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
    }
    return 0;
}

uint32_t rgb32_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    uint32_t any = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 4 * x;
        target[x] = uint32_t{pixel[3]} << 24 | uint32_t{pixel[2]} << 16 |
                    uint32_t{pixel[1]} << 8 | pixel[0];
        any |= target[x];
    }
    return any;
}

uint32_t shuffle32_plain(const uint8_t* source, Pixel* target, uint32_t width, ByteOrder order) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 4 * x;
        target[x] = order.opaque | uint32_t{pixel[order.alpha]} << 24 |
                    uint32_t{pixel[order.red]} << 16 | uint32_t{pixel[order.green]} << 8 |
                    pixel[order.blue];
    }
    return 0;
}

#ifdef ROW_KERNELS_X86
// ---- AVX2 forms: eight pixels per step, the plain loop for the rest -------

// Streaming stores need 16-byte aligned targets; rows that are not get plain
// stores, with the same result.
template <bool kStream>
__attribute__((target("avx2"))) inline void store8(Pixel* target, __m256i pixels) {
    if constexpr (kStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(pixels));
        _mm_stream_si128(reinterpret_cast<__m128i*>(target + 4),
                         _mm256_extracti128_si256(pixels, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), pixels);
    }
}

bool can_stream(bool stream, const Pixel* target) {
    return stream && (reinterpret_cast<uintptr_t>(target) & 15u) == 0;
}

// Each source byte's eight bits pick between the two palette colours.
template <bool kStream>
__attribute__((target("avx2"))) uint32_t mono1_avx2(const uint8_t* source, Pixel* target,
                                                    uint32_t width, const Pixel* palette, uint32_t& /* seen: only the 32-bit copy reports it */) {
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
__attribute__((target("avx2"))) uint32_t pal4_avx2(const uint8_t* source, Pixel* target,
                                                   uint32_t width, const Pixel* palette, uint32_t& /* seen: only the 32-bit copy reports it */) {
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
__attribute__((target("avx2"))) uint32_t index16_avx2(const uint8_t* source, Pixel* target,
                                                      uint32_t width, const Pixel* palette,
                                                      uint32_t& /* seen: 32-bit copy only */) {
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
__attribute__((target("avx2"))) uint32_t pal8_stream_avx2(const uint8_t* source,
                                                          Pixel* target, uint32_t width,
                                                          const Pixel* palette, uint32_t& /* seen: only the 32-bit copy reports it */) {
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

__attribute__((target("avx2"))) uint32_t lookup16_stream_avx2(const uint8_t* source,
                                                              Pixel* target, uint32_t width,
                                                              const Pixel* table, uint32_t& /* seen: only the 32-bit copy reports it */) {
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

template <bool kStream>
__attribute__((target("avx2"))) uint32_t rgb555_avx2(const uint8_t* source, Pixel* target,
                                                     uint32_t width, uint32_t& /* seen: only the 32-bit copy reports it */) {
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    const __m256i red_field = _mm256_set1_epi32(0x1F << 19);
    const __m256i green_field = _mm256_set1_epi32(0x1F << 11);
    const __m256i blue_field = _mm256_set1_epi32(0x1F << 3);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i value = _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * x)));
        const __m256i red = _mm256_and_si256(_mm256_slli_epi32(value, 9), red_field);
        const __m256i green = _mm256_and_si256(_mm256_slli_epi32(value, 6), green_field);
        const __m256i blue = _mm256_and_si256(_mm256_slli_epi32(value, 3), blue_field);
        store8<kStream>(target + x,
                        _mm256_or_si256(_mm256_or_si256(opaque, red),
                                        _mm256_or_si256(green, blue)));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

// Each 128-bit half takes four pixels, twelve bytes, from a 16-byte load; the
// loop stops while at least two pixels (six bytes) remain, so the load never
// reaches past the last pixel's bytes.
template <bool kStream>
__attribute__((target("avx2"))) uint32_t rgb24_avx2(const uint8_t* source, Pixel* target,
                                                    uint32_t width, uint32_t& /* seen: only the 32-bit copy reports it */) {
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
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

template <bool kStream>
__attribute__((target("avx2"))) uint32_t rgb32_avx2(const uint8_t* source, Pixel* target,
                                                    uint32_t width, uint32_t& any) {
    __m256i seen = _mm256_setzero_si256();
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
        seen = _mm256_or_si256(seen, pixels);
        store8<kStream>(target + x, pixels);
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), seen);
    for (uint32_t lane : lanes) any |= lane;
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

template <bool kStream>
__attribute__((target("avx2"))) uint32_t shuffle32_avx2(const uint8_t* source, Pixel* target,
                                                        uint32_t width, ByteOrder order, uint32_t& /* seen: only the 32-bit copy reports it */) {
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
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
        store8<kStream>(target + x, _mm256_or_si256(_mm256_shuffle_epi8(pixels, shuffle), opaque));
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return x;
}

__attribute__((target("avx2"))) uint64_t fill_pair_avx2(bool stream, Pixel* target,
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

__attribute__((target("avx2"))) uint64_t copy_stream_avx2(Pixel* target, const Pixel* source,
                                                          uint64_t count) {
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        store8<true>(target + i, pixels);
    }
    _mm256_zeroupper();  // the plain tail and the caller may run legacy SSE code
    return i;
}

__attribute__((target("sse2"))) inline void finish_streaming() { _mm_sfence(); }
#endif

RowPath detect_row_path() {
#ifdef ROW_KERNELS_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ROW_AVX2;
#endif
    return ROW_PLAIN;
}

}  // namespace

void finish_streamed_runs() {
#ifdef ROW_KERNELS_X86
    finish_streaming();
#endif
}

RowPath fastest_row_path() {
    static const RowPath path = detect_row_path();
    return path;
}

bool row_path_available(RowPath path) { return path <= fastest_row_path(); }

const char* row_path_name(RowPath path) { return path == ROW_AVX2 ? "avx2" : "plain"; }

namespace {

// Every kernel runs its AVX2 body (when the path has one) over whole groups
// of pixels, then the plain loop from where the body stopped: the bytes of
// pixel x start at a whole byte for every x the bodies stop at (a multiple
// of 8 pixels). Streaming stores need a 16-byte aligned target; a body with
// no streaming form, or none without, leaves those rows to the plain loop.
template <unsigned kBitsPerPixel, auto kPlain, auto kAvx2Cached, auto kAvx2Streaming,
          typename... Extra>
uint32_t run_kernel(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                    uint32_t width, Extra... extra) {
    uint32_t done = 0;
    uint32_t seen = 0;
#ifdef ROW_KERNELS_X86
    if (path == ROW_AVX2) {
        if (can_stream(stream, target)) {
            if constexpr (kAvx2Streaming != nullptr) {
                done = kAvx2Streaming(source, target, width, extra..., seen);
                finish_streaming();
            }
        } else if constexpr (kAvx2Cached != nullptr) {
            done = kAvx2Cached(source, target, width, extra..., seen);
        }
    }
#else
    (void)path;
    (void)stream;
#endif
    return seen | kPlain(source + size_t{done} * kBitsPerPixel / 8, target + done, width - done,
                         extra...);
}

}  // namespace

void fill_pixel_pair(RowPath path, bool stream, Pixel* target, uint64_t count,
                     Pixel even, Pixel odd) {
    uint64_t done = 0;
#ifdef ROW_KERNELS_X86
    if (path == ROW_AVX2) done = fill_pair_avx2(stream, target, count, even, odd);
#else
    (void)path;
    (void)stream;
#endif
    // The tail goes on with the pattern by each pixel's own parity.
    for (uint64_t i = done; i < count; ++i) target[i] = (i & 1) == 0 ? even : odd;
}

void copy_pixels(RowPath path, bool stream, Pixel* target, const Pixel* source, uint64_t count) {
    uint64_t done = 0;
#ifdef ROW_KERNELS_X86
    if (path == ROW_AVX2 && can_stream(stream, target)) done = copy_stream_avx2(target, source, count);
#else
    (void)path;
    (void)stream;
#endif
    std::memcpy(target + done, source + done, (count - done) * sizeof(Pixel));
}

#ifdef ROW_KERNELS_X86
#define AVX2_BODY(name, stream) &name<stream>
#define AVX2_ONLY_STREAMING(name) &name
#define NO_BODY nullptr
#else
#define AVX2_BODY(name, stream) nullptr
#define AVX2_ONLY_STREAMING(name) nullptr
#define NO_BODY nullptr
#endif

void row_kernel_mono1(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                      uint32_t width, const Pixel* palette) {
    run_kernel<1, &mono1_plain, AVX2_BODY(mono1_avx2, false), AVX2_BODY(mono1_avx2, true)>(
        path, stream, source, target, width, palette);
}

void row_kernel_pal4(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                     uint32_t width, const Pixel* palette) {
    run_kernel<4, &pal4_plain, AVX2_BODY(pal4_avx2, false), AVX2_BODY(pal4_avx2, true)>(
        path, stream, source, target, width, palette);
}

void row_kernel_index16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                        uint32_t width, const Pixel* palette) {
#ifdef __wasm_simd128__
    const uint32_t done = index16_wasm(source, target, width, palette);
    source += done;
    target += done;
    width -= done;
#endif
    run_kernel<8, &index16_plain, AVX2_BODY(index16_avx2, false), AVX2_BODY(index16_avx2, true)>(
        path, stream, source, target, width, palette);
}

// Table lookups gain nothing from AVX2 without streaming stores.
void row_kernel_pal8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                     uint32_t width, const Pixel* palette) {
    run_kernel<8, &pal8_plain, NO_BODY, AVX2_ONLY_STREAMING(pal8_stream_avx2)>(
        path, stream, source, target, width, palette);
}

void row_kernel_lookup16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                         uint32_t width, const Pixel* table) {
    run_kernel<16, &lookup16_plain, NO_BODY, AVX2_ONLY_STREAMING(lookup16_stream_avx2)>(
        path, stream, source, target, width, table);
}

void row_kernel_rgb555(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                       uint32_t width) {
    run_kernel<16, &rgb555_plain, AVX2_BODY(rgb555_avx2, false), AVX2_BODY(rgb555_avx2, true)>(
        path, stream, source, target, width);
}

void row_kernel_rgb24(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                      uint32_t width) {
#ifdef __wasm_simd128__
    const uint32_t done = rgb24_wasm(source, target, width);
    source += 3 * size_t{done};
    target += done;
    width -= done;
#endif
    run_kernel<24, &rgb24_plain, AVX2_BODY(rgb24_avx2, false), AVX2_BODY(rgb24_avx2, true)>(
        path, stream, source, target, width);
}

uint32_t row_kernel_rgb32(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                          uint32_t width) {
    return run_kernel<32, &rgb32_plain, AVX2_BODY(rgb32_avx2, false), AVX2_BODY(rgb32_avx2, true)>(
        path, stream, source, target, width);
}

void row_kernel_shuffle32(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                          uint32_t width, ByteOrder order) {
    run_kernel<32, &shuffle32_plain, AVX2_BODY(shuffle32_avx2, false),
               AVX2_BODY(shuffle32_avx2, true)>(path, stream, source, target, width, order);
}

}  // namespace bmpdecode::detail
