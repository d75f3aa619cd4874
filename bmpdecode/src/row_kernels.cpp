// SPDX-License-Identifier: MIT
// The row kernels' plain loops, which every build has and which are the rule
// for the fast forms, and the choice of form per call.
#include "row_kernels.h"
#include "row_kernels_wasm.h"

#include <cstring>
#include <type_traits>

#include "row_kernels_x86.h"

namespace bmpdecode::detail {
namespace {

// The alpha byte at the top of a 0xAARRGGBB word, ORed into pixels whose stored form has no alpha,
// so they come out fully opaque.
constexpr Pixel kOpaque = 0xFF000000u;

// ---- the plain loops: the rule each fast form must match ------------------

uint32_t mono1_plain(const uint8_t* source, Pixel* target, uint32_t width,
                 const Pixel* palette) {
    // Each full source byte gives 8 pixels, its most significant bit leftmost, so only palette
    // entries 0 and 1 are read.
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint32_t bits = *source++;
        for (uint32_t k = 0; k < 8; ++k) target[x + k] = palette[(bits >> (7 - k)) & 1u];
    }
    // The last partial byte is read only when pixels remain, so a width that is a multiple of 8
    // reads nothing past the row's bytes. Width 10: one byte in the loop, then bits 7 and 6 of the
    // second byte for x = 8 and 9.
    const uint32_t bits = x < width ? *source : 0;
    for (uint32_t k = 0; x < width; ++x, ++k) target[x] = palette[(bits >> (7 - k)) & 1u];
    // Paletted rows have no stored bits to report, so this returns 0.
    return 0;
}

uint32_t pal4_plain(const uint8_t* source, Pixel* target, uint32_t width,
                const Pixel* palette) {
    uint32_t x = 0;
    // Two pixels a byte, the high nibble first, so palette entries 0 to 15 may be read.
    for (; x + 2 <= width; x += 2) {
        const uint32_t pair = *source++;
        target[x] = palette[pair >> 4];
        target[x + 1] = palette[pair & 0x0Fu];
    }
    // An odd width uses only the high nibble of the last byte.
    if (x < width) target[x] = palette[*source >> 4];
    return 0;
}

uint32_t index16_plain(const uint8_t* source, Pixel* target, uint32_t width,
                       const Pixel* palette) {
    for (uint32_t x = 0; x < width; ++x) {
        // One index a byte: any index sharing a bit with kIndexNone comes out as the pixel 0, and
        // any other picks the palette entry of its low nibble.
        target[x] = (source[x] & kIndexNone) != 0 ? 0 : palette[source[x] & 0x0Fu];
    }
    return 0;
}

uint32_t pal8_plain(const uint8_t* source, Pixel* target, uint32_t width,
                const Pixel* palette) {
    // Any byte value may index the palette, so it must hold 256 readable entries.
    for (uint32_t x = 0; x < width; ++x) target[x] = palette[source[x]];
    return 0;
}

uint32_t lookup16_plain(const uint8_t* source, Pixel* target, uint32_t width,
                    const Pixel* table) {
    for (uint32_t x = 0; x < width; ++x) {
        // Two little-endian bytes form the index, so the table must span 65536 entries.
        target[x] = table[source[2 * x] | uint32_t{source[2 * x + 1]} << 8];
    }
    return 0;
}

uint32_t rgb555_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t value = source[2 * x] | uint32_t{source[2 * x + 1]} << 8;
        // Each 5-bit field goes to the top of its 8-bit channel and bit 15 is ignored: 0x7FFF
        // gives 0xFFF8F8F8, the low 3 bits of each channel staying 0.
        target[x] = kOpaque | ((value >> 10) & 0x1Fu) << 19 | ((value >> 5) & 0x1Fu) << 11 |
                    (value & 0x1Fu) << 3;
    }
    return 0;
}

uint32_t rgb24_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 3 * x;
        // Stored bytes are blue, green, red; they become the number 0xFFRRGGBB.
        target[x] = kOpaque | uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
    }
    return 0;
}

// R, G, B, A bytes, whatever the machine's byte order.
inline Pixel rgba8_word(uint32_t red, uint32_t green, uint32_t blue) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                              static_cast<uint8_t>(blue), 0xFF};
    Pixel word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

uint32_t rgb555_rgba8_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t value = source[2 * x] | uint32_t{source[2 * x + 1]} << 8;
        // The same 5-bit expansion as rgb555_plain, but laid out as the bytes R, G, B, 255 in
        // memory.
        target[x] = rgba8_word(((value >> 10) & 0x1Fu) << 3, ((value >> 5) & 0x1Fu) << 3,
                               (value & 0x1Fu) << 3);
    }
    return 0;
}

uint32_t rgb24_rgba8_plain(const uint8_t* source, Pixel* target, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 3 * x;
        target[x] = rgba8_word(pixel[2], pixel[1], pixel[0]);
    }
    return 0;
}

uint32_t rgb32_plain(const uint8_t* source, Pixel* target, uint32_t width, uint32_t set_bits) {
    // any ORs every stored word unaltered, before set_bits, so the caller learns which bits any
    // pixel of the row had: a nonzero top byte in the result means some pixel stored one there.
    uint32_t any = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 4 * x;
        const uint32_t stored = uint32_t{pixel[3]} << 24 | uint32_t{pixel[2]} << 16 |
                                uint32_t{pixel[1]} << 8 | pixel[0];
        any |= stored;
        // Bits in set_bits are 1 in every target pixel whatever the source holds.
        target[x] = stored | set_bits;
    }
    return any;
}

uint32_t fields16_plain(const uint8_t* source, Pixel* target, uint32_t width,
                        const Fields16* fields) {
    // Fields are copied to locals once per row. Red, green and blue are each shifted down, masked,
    // shifted up into place and ORed; alpha instead indexes alpha_table, whose entry is ORed in
    // whole, so it may add bits below the alpha byte, which describe_alpha16 checks for.
    const Field16 r = fields->red, g = fields->green, b = fields->blue, a = fields->alpha;
    const Pixel* alpha_table = fields->alpha_table;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t value = source[2 * x] | uint32_t{source[2 * x + 1]} << 8;
        target[x] = ((value >> r.right_shift) & r.mask) << r.left_shift |
                    ((value >> g.right_shift) & g.mask) << g.left_shift |
                    ((value >> b.right_shift) & b.mask) << b.left_shift |
                    alpha_table[((value >> a.right_shift) & a.mask) << a.left_shift];
    }
    return 0;
}

uint32_t shuffle32_plain(const uint8_t* source, Pixel* target, uint32_t width, ByteOrder order) {
    uint32_t any = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = source + 4 * x;
        // The seen bits come from the word in stored byte order, before the shuffle, so they match
        // what rgb32_plain reports.
        any |= uint32_t{pixel[3]} << 24 | uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
        // order names which stored byte feeds each channel; order.opaque is ORed over the result.
        target[x] = order.opaque | uint32_t{pixel[order.alpha]} << 24 |
                    uint32_t{pixel[order.red]} << 16 | uint32_t{pixel[order.green]} << 8 |
                    pixel[order.blue];
    }
    return any;
}


RowPath detect_row_path() {
#ifdef ROW_KERNELS_X86
    // __builtin_cpu_supports reads CPU data that __builtin_cpu_init fills in; calling it first
    // lets the queries below work even before static constructors have run.
    __builtin_cpu_init();
    // Without AVX2 no fast path is used, even if AVX-512 features were reported.
    if (!__builtin_cpu_supports("avx2")) return ROW_PLAIN;
    // AVX-512 needs all three of F, BW and VBMI; one missing drops the choice to AVX2.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
        return ROW_AVX512;
    }
    return ROW_AVX2;
#endif
    // Reached only in builds without ROW_KERNELS_X86.
    return ROW_PLAIN;
}

}  // namespace

void finish_streamed_runs() {
#ifdef ROW_KERNELS_X86
    // Without the x86 kernels this does nothing.
    x86::finish_streaming();
#endif
}

RowPath fastest_row_path() {
    // A function-local static: detection runs once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const RowPath path = detect_row_path();
    return path;
}

// Relies on the paths being ordered plain < AVX2 < AVX-512, as the >= tests below also do: a path
// is usable when it is no faster than the one the CPU supports.
bool row_path_available(RowPath path) { return path <= fastest_row_path(); }

const char* row_path_name(RowPath path) {
    // Any other value, ROW_PLAIN included, is named portable.
    switch (path) {
        case ROW_AVX512: return "avx512";
        case ROW_AVX2: return "avx2";
        default: return "portable";
    }
}

void describe_alpha16(Fields16& fields) {
    const Field16& alpha = fields.alpha;
    // alpha_bytes is cleared first so entries past the mask read as 0 in the narrow form, and stay
    // 0 in the other forms.
    std::memset(fields.alpha_bytes, 0, sizeof fields.alpha_bytes);
    bool only_alpha_bits = true;
    bool identity = true;
    // Scans all 256 table entries: only_alpha_bits holds when none sets a bit below the top byte,
    // identity when entry k is exactly k in the top byte.
    for (uint32_t k = 0; k < 256; ++k) {
        only_alpha_bits = only_alpha_bits && (fields.alpha_table[k] & 0x00FFFFFFu) == 0;
        identity = identity && fields.alpha_table[k] == k << 24;
    }
    // A table that writes color bits can only be applied per pixel, whatever the field looks like.
    if (!only_alpha_bits) {
        fields.alpha_form = Alpha16::scalar;
    } else if (alpha.mask == 0) {
        fields.alpha_form = Alpha16::constant;
    } else if (alpha.mask <= 15 && (alpha.mask << alpha.left_shift) <= 255) {
        fields.alpha_form = Alpha16::narrow;
        for (uint32_t k = 0; k <= alpha.mask; ++k) {
            fields.alpha_bytes[k] = static_cast<uint8_t>(fields.alpha_table[k << alpha.left_shift] >> 24);
        }
    } else if (alpha.mask == 0xFF && alpha.left_shift == 0 && identity) {
        fields.alpha_form = Alpha16::direct;
    } else {
        // Other wide fields, or an 8-bit field the table alters, fall back to the per-pixel
        // lookup.
        fields.alpha_form = Alpha16::scalar;
    }
}

namespace {

// Every kernel runs its AVX2 body (when the path has one) over whole groups
// of pixels, then the plain loop from where the body stopped: the bytes of
// pixel x start at a whole byte for every x the bodies stop at (a multiple
// of 8 pixels). Streaming stores need a 16-byte aligned target; a body with
// no streaming form, or none without, leaves those rows to the plain loop.
// Told by its type: the address of a body defined in another file is no
// constant that a sanitizer build lets GCC compare with null.
#ifdef ROW_KERNELS_X86
template <auto kBody>
inline constexpr bool kNoBody = std::is_same_v<decltype(kBody), std::nullptr_t>;
#endif

template <unsigned kBitsPerPixel, auto kPlain, auto kAvx2Cached, auto kAvx2Streaming,
          typename... Extra>
uint32_t run_kernel(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                    uint32_t width, Extra... extra) {
    // done is how many pixels the AVX2 body finished; seen collects the bits it reports, as the
    // plain loops return theirs.
    uint32_t done = 0;
    uint32_t seen = 0;
#ifdef ROW_KERNELS_X86
    if (path >= ROW_AVX2) {
        // When can_stream says yes but the kernel has no streaming body, done stays 0 and the
        // plain loop does the whole row.
        if (x86::can_stream(stream, target)) {
            if constexpr (!kNoBody<kAvx2Streaming>) {
                done = kAvx2Streaming(source, target, width, extra..., seen);
                // The streaming stores are ended before the plain loop writes the tail with
                // ordinary stores.
                x86::finish_streaming();
            }
        } else if constexpr (!kNoBody<kAvx2Cached>) {
            done = kAvx2Cached(source, target, width, extra..., seen);
        }
    }
#else
    (void)path;
    (void)stream;
#endif
    // done is a multiple of 8 pixels, so done * kBitsPerPixel / 8 is a whole byte offset: 24
    // pixels of 4 bits start 12 bytes in.
    return seen | kPlain(source + size_t{done} * kBitsPerPixel / 8, target + done, width - done,
                         extra...);
}

}  // namespace

void fill_pixel_pair(RowPath path, bool stream, Pixel* target, uint64_t count,
                     Pixel even, Pixel odd) {
    uint64_t done = 0;
#ifdef ROW_KERNELS_X86
    // The x86 helper gets the stream flag itself and returns how many pixels it set.
    if (path >= ROW_AVX2) done = x86::fill_pair_avx2(stream, target, count, even, odd);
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
    // Only a streaming copy has an AVX2 form; otherwise memcpy copies all count pixels.
    if (path >= ROW_AVX2 && x86::can_stream(stream, target)) {
        done = x86::copy_stream_avx2(target, source, count);
    }
#else
    (void)path;
    (void)stream;
#endif
    std::memcpy(target + done, source + done, (count - done) * sizeof(Pixel));
}

#ifdef ROW_KERNELS_X86
// Names the instance of an x86 body template for its cached (false) or streaming (true) form.
#define AVX2_BODY(name, stream) &x86::name<stream>
#define AVX2_ONLY_STREAMING(name) &x86::name
#define NO_BODY nullptr
#else
// Without the x86 kernels every body is null, and run_kernel never reads them there.
#define AVX2_BODY(name, stream) nullptr
#define AVX2_ONLY_STREAMING(name) nullptr
#define NO_BODY nullptr
#endif

void row_kernel_mono1(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                      uint32_t width, const Pixel* palette) {
#ifdef __wasm_simd128__
    // The wasm body returns the pixels it did; source moves on one byte per 8 of them and
    // run_kernel's plain loop takes the rest.
    const uint32_t done = mono1_wasm(source, target, width, palette);
    source += done / 8;
    target += done;
    width -= done;
#endif
    run_kernel<1, &mono1_plain, AVX2_BODY(mono1_avx2, false), AVX2_BODY(mono1_avx2, true)>(
        path, stream, source, target, width, palette);
}

void row_kernel_pal4(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                     uint32_t width, const Pixel* palette) {
#ifdef __wasm_simd128__
    // Two pixels a source byte.
    const uint32_t done = pal4_wasm(source, target, width, palette);
    source += done / 2;
    target += done;
    width -= done;
#endif
    run_kernel<4, &pal4_plain, AVX2_BODY(pal4_avx2, false), AVX2_BODY(pal4_avx2, true)>(
        path, stream, source, target, width, palette);
}

#ifdef ROW_KERNELS_X86
// The AVX-512 bodies write whole 64-byte lines, past the cache when
// streaming: the plain loop takes the pixels before the target's first line
// boundary, then the body, then the plain loop again.
template <unsigned kBitsPerPixel, auto kPlain, auto kCached, auto kStreaming, typename... Extra>
void run_avx512_kernel(bool stream, const uint8_t* source, Pixel* target, uint32_t width,
                       Extra... extra) {
    const bool streaming = x86::can_stream(stream, target);
    uint32_t head = 0;
    if (streaming) {
        // Pixels up to the next 64-byte boundary: a target 40 bytes past one needs (64 - 40) / 4 =
        // 6 pixels, and an aligned one gives (64 & 63) = 0. Capped at width for short rows.
        const uint32_t to_line = ((64 - (reinterpret_cast<uintptr_t>(target) & 63u)) & 63u) / 4;
        head = to_line < width ? to_line : width;
        kPlain(source, target, head, extra...);
    }
    // Where the body starts reading, head pixels into the source.
    const uint8_t* body = source + size_t{head} * kBitsPerPixel / 8;
    uint32_t seen = 0;
    const uint32_t done =
        head + (streaming ? kStreaming(body, target + head, width - head, extra..., seen)
                          : kCached(body, target + head, width - head, extra..., seen));
    // Streaming is ended before the ordinary stores of the tail.
    if (streaming) x86::finish_streaming();
    kPlain(source + size_t{done} * kBitsPerPixel / 8, target + done, width - done, extra...);
}
#endif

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

// Table lookups gain nothing from AVX2 without streaming stores; AVX-512's
// byte permutes look 64 pixels up at once.
void row_kernel_pal8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                     uint32_t width, const Pixel* palette) {
#ifdef ROW_KERNELS_X86
    // The AVX-512 bodies take both cached and streaming rows, so this path ends here.
    if (path >= ROW_AVX512) {
        run_avx512_kernel<8, &pal8_plain, &x86::pal8_avx512<false>, &x86::pal8_avx512<true>>(
            stream, source, target, width, palette);
        return;
    }
#endif
#ifdef __wasm_simd128__
    const uint32_t done = pal8_wasm(source, target, width, palette);
    source += done;
    target += done;
    width -= done;
#endif
    // With no cached AVX2 body, rows that do not stream go wholly to the plain loop.
    run_kernel<8, &pal8_plain, NO_BODY, AVX2_ONLY_STREAMING(pal8_stream_avx2)>(
        path, stream, source, target, width, palette);
}

void row_kernel_lookup16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                         uint32_t width, const Pixel* table) {
    // As with pal8, only rows that stream use AVX2.
    run_kernel<16, &lookup16_plain, NO_BODY, AVX2_ONLY_STREAMING(lookup16_stream_avx2)>(
        path, stream, source, target, width, table);
}

void row_kernel_rgb555(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                       uint32_t width) {
    run_kernel<16, &rgb555_plain, AVX2_BODY(rgb555_avx2, false), AVX2_BODY(rgb555_avx2, true)>(
        path, stream, source, target, width);
}

void row_kernel_rgb555_rgba8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                             uint32_t width) {
#ifdef __wasm_simd128__
    // Two source bytes a pixel.
    const uint32_t done = rgb555_rgba_wasm(source, target, width);
    source += 2 * size_t{done};
    target += done;
    width -= done;
#endif
    run_kernel<16, &rgb555_rgba8_plain, AVX2_BODY(rgb555_rgba8_avx2, false),
               AVX2_BODY(rgb555_rgba8_avx2, true)>(path, stream, source, target, width);
}

void row_kernel_fields16(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                         uint32_t width, const Fields16& fields) {
#ifdef ROW_KERNELS_X86
    if (path >= ROW_AVX512) {
        // The plain and AVX-512 kernels take the fields by pointer, so their address is passed.
        run_avx512_kernel<16, &fields16_plain, &x86::fields16_avx512<false>,
                          &x86::fields16_avx512<true>>(stream, source, target, width, &fields);
        return;
    }
#endif
    run_kernel<16, &fields16_plain, AVX2_BODY(fields16_avx2, false),
               AVX2_BODY(fields16_avx2, true)>(path, stream, source, target, width, &fields);
}

void row_kernel_rgb24(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                      uint32_t width) {
#ifdef __wasm_simd128__
    const uint32_t done = rgb24_wasm(source, target, width);
    // Three source bytes a pixel.
    source += 3 * size_t{done};
    target += done;
    width -= done;
#endif
    run_kernel<24, &rgb24_plain, AVX2_BODY(rgb24_avx2, false), AVX2_BODY(rgb24_avx2, true)>(
        path, stream, source, target, width);
}

void row_kernel_rgb24_rgba8(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                            uint32_t width) {
    run_kernel<24, &rgb24_rgba8_plain, AVX2_BODY(rgb24_rgba8_avx2, false),
               AVX2_BODY(rgb24_rgba8_avx2, true)>(path, stream, source, target, width);
}

uint32_t row_kernel_rgb32(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                          uint32_t width, uint32_t set_bits) {
    // The OR of every stored word of the row, from whichever bodies ran.
    return run_kernel<32, &rgb32_plain, AVX2_BODY(rgb32_avx2, false), AVX2_BODY(rgb32_avx2, true)>(
        path, stream, source, target, width, set_bits);
}

uint32_t row_kernel_shuffle32(RowPath path, bool stream, const uint8_t* source, Pixel* target,
                              uint32_t width, ByteOrder order) {
    // seen gathers what the wasm body saw; it is ORed with run_kernel's result so the value
    // returned covers the whole row.
    uint32_t seen = 0;
#ifdef __wasm_simd128__
    const uint32_t done = shuffle32_wasm(source, target, width, order, seen);
    source += 4 * size_t{done};
    target += done;
    width -= done;
#endif
    return seen | run_kernel<32, &shuffle32_plain, AVX2_BODY(shuffle32_avx2, false),
               AVX2_BODY(shuffle32_avx2, true)>(path, stream, source, target, width, order);
}

}  // namespace bmpdecode::detail
