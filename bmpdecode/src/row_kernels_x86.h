// SPDX-License-Identifier: MIT
// The x86 forms of the row kernels, compiled for AVX2 (and AVX-512) function by function
// (the build itself assumes only the x86-64 baseline) and called only where
// the CPU has it. Each body converts whole groups of pixels and returns how
// many it did; the plain loop does the rest. The declarations carry the same
// target attribute as the definitions: without it GCC would take them for
// other versions of the function.
#pragma once

#include "row_kernels.h"

// 64-bit x86 only: GCC for 32-bit Windows refuses to inline the AVX2
// intrinsics into these kernels whatever their target attribute says, and the
// 32-bit programs are not where the speed is wanted.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ROW_KERNELS_X86 1

#define BMP_AVX2 __attribute__((target("avx2")))
#define BMP_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

namespace bmpdecode::detail::x86 {

// Streaming stores need 16-byte aligned targets; rows that are not get plain
// stores, with the same result.
inline bool can_stream(bool stream, const Pixel* target) {
    return stream && (reinterpret_cast<uintptr_t>(target) & 15u) == 0;
}

// `seen` is reported only by the 32-bit copy: the OR of the pixels written.
template <bool kStream>
BMP_AVX2 uint32_t mono1_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                             const Pixel* palette, uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t pal4_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                            const Pixel* palette, uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t index16_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                               const Pixel* palette, uint32_t& seen);
BMP_AVX2 uint32_t pal8_stream_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                   const Pixel* palette, uint32_t& seen);
// 64 pixels a step; the palette is taken apart into byte planes per call.
// The streaming forms need a 64-byte aligned target.
template <bool kStream>
BMP_AVX512 uint32_t pal8_avx512(const uint8_t* source, Pixel* target, uint32_t width,
                                const Pixel* palette, uint32_t& seen);
BMP_AVX2 uint32_t lookup16_stream_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                       const Pixel* table, uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t rgb555_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                              uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t rgb555_rgba8_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                    uint32_t& seen);
// Rows whose alpha has no vector form (Fields16::alpha_form) are left whole
// to the plain loop.
template <bool kStream>
BMP_AVX2 uint32_t fields16_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                const Fields16* fields, uint32_t& seen);
// 32 pixels a step; the streaming form needs a 64-byte aligned target.
template <bool kStream>
BMP_AVX512 uint32_t fields16_avx512(const uint8_t* source, Pixel* target, uint32_t width,
                                    const Fields16* fields, uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t rgb24_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                             uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t rgb24_rgba8_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                   uint32_t& seen);
// set_bits is ORed into every pixel written; seen gathers the pixels as stored.
template <bool kStream>
BMP_AVX2 uint32_t rgb32_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                             uint32_t set_bits, uint32_t& seen);
template <bool kStream>
BMP_AVX2 uint32_t shuffle32_avx2(const uint8_t* source, Pixel* target, uint32_t width,
                                 ByteOrder order, uint32_t& seen);

BMP_AVX2 uint64_t fill_pair_avx2(bool stream, Pixel* target, uint64_t count, Pixel even,
                                 Pixel odd);
BMP_AVX2 uint64_t copy_stream_avx2(Pixel* target, const Pixel* source, uint64_t count);

// The fence after streaming stores.
void finish_streaming();

}  // namespace bmpdecode::detail::x86
#endif
