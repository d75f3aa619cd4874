// SPDX-License-Identifier: MIT
// Row kernels for WebAssembly with 128-bit SIMD, which the x86 paths do not
// cover. Each converts the leading whole groups of a row with exactly the
// result of the plain loop and returns how many pixels it did; the caller's
// plain loop does the rest. Built to nothing elsewhere.
#pragma once

#include <cstdint>

#include "row_kernels.h"

namespace bmpdecode::detail {

#ifdef __wasm_simd128__
// row_kernel_mono1's rule, eight pixels a step.
uint32_t mono1_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette);
// row_kernel_pal4's rule, thirty-two pixels a step and sixteen in the last.
uint32_t pal4_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette);
// row_kernel_pal8's rule, sixteen pixels a step.
uint32_t pal8_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette);
// row_kernel_rgb555's rule with the pixels written as R, G, B, A bytes
// (PixelOrder::rgba8) instead of 0xAARRGGBB words, eight pixels a step.
uint32_t rgb555_rgba_wasm(const uint8_t* source, Pixel* target, uint32_t width);
// row_kernel_index16's rule, sixteen pixels a step.
uint32_t index16_wasm(const uint8_t* source, Pixel* target, uint32_t width, const Pixel* palette);
// row_kernel_rgb24's rule, four pixels a step.
uint32_t rgb24_wasm(const uint8_t* source, Pixel* target, uint32_t width);
// row_kernel_shuffle32's rule, four pixels a step; ORs the stored words into seen.
uint32_t shuffle32_wasm(const uint8_t* source, Pixel* target, uint32_t width, ByteOrder order,
                        uint32_t& seen);
#endif

}  // namespace bmpdecode::detail
