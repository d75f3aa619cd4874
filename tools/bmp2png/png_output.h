// SPDX-License-Identifier: MIT
// Encodes decoded pictures as the smallest lossless PNG layout that holds
// them exactly, through libpng, into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/graphics.h"

enum class PngLayout : uint8_t { Palette, Grey, GreyAlpha, Rgb, Rgba };

struct PngChoice {
    PngLayout layout = PngLayout::Rgba;
    uint8_t bit_depth = 8;            // 1, 2, 4 or 8
    std::vector<ArgbPixel> palette;   // Palette only: entries with alpha < 255 first
    size_t translucent_entries = 0;   // leading palette entries that need tRNS
};

// Picks the layout for width x height top-down ARGB pixels:
// - at most 256 distinct colours (alpha included): a palette of 1, 2, 4 or 8
//   bits per index, with tRNS for the entries that are not opaque;
// - every pixel grey and opaque: grey, at the lowest depth that holds every
//   level exactly (when that is no deeper than the palette would be);
// - every pixel grey: grey with alpha; every alpha 255: RGB; else RGBA.
PngChoice choose_png_layout(const ArgbPixel* pixels, uint32_t width, uint32_t height);

// "palette 4-bit", "RGB 8-bit": for -v lines.
std::string describe_png_choice(const PngChoice& choice);

struct EncodedPng {
    std::vector<uint8_t> bytes;
    PngChoice choice;
    // Set when a colour profile was given but libpng refused it: the PNG is
    // written without iCCP and this says why, in one line.
    std::string profile_warning;
};

// Encodes the pixels (straight alpha) in the layout choose_png_layout picks,
// with the ICC profile as iCCP when one is given and libpng takes it. False
// with a one-line reason in error when libpng fails.
bool encode_png(const ArgbPixel* pixels, uint32_t width, uint32_t height, const std::vector<uint8_t>& icc_profile,
                EncodedPng& encoded, std::string& error);
