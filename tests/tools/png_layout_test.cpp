// SPDX-License-Identifier: MIT
// bmp2png's choice of PNG layout at the edges of each rule: colour counts one
// either side of every palette depth and of the palette itself, grey
// pictures against pictures with one channel off grey, alpha at either end
// of the palette, and grey with alpha. Every PNG is read back through
// libpng (not through anything of ours) and must give the input's ARGB
// exactly; a wrong layout choice that still round-trips is caught by the
// colour type and bit depth each row states.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/bmp2png/png_output.h"

namespace {

struct Decoded {
    bool ok = false;
    int colour_type = -1;
    int bit_depth = 0;
    int palette_entries = 0;
    int trns_entries = 0;
    std::vector<uint32_t> argb;  // 0xAARRGGBB, top row first
};

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t offset;
};

void read_from_memory(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->offset + length > reader->bytes->size()) png_error(png, "read past the end");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

// The header chunks through libpng's plain interface; the pixels through its
// simplified one, which expands palettes, tRNS, grey and low depths to
// 8-bit BGRA (no gAMA, sRGB or iCCP is written, so no colour conversion).
Decoded decode_with_libpng(const std::vector<uint8_t>& bytes) {
    Decoded result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    volatile bool good = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, read_from_memory);
        png_read_info(png, info);
        result.colour_type = png_get_color_type(png, info);
        result.bit_depth = png_get_bit_depth(png, info);
        png_colorp palette = nullptr;
        if (png_get_PLTE(png, info, &palette, &result.palette_entries) == 0) result.palette_entries = 0;
        png_bytep alphas = nullptr;
        if (png_get_tRNS(png, info, &alphas, &result.trns_entries, nullptr) == 0) result.trns_entries = 0;
        good = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!good) return result;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return result;
    // 0xAARRGGBB words in the machine's byte order.
    image.format = std::endian::native == std::endian::big ? PNG_FORMAT_ARGB : PNG_FORMAT_BGRA;
    result.argb.resize(static_cast<size_t>(image.width) * image.height);
    result.ok = png_image_finish_read(&image, nullptr, result.argb.data(), 0, nullptr) != 0;
    return result;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The first pixel that differs, or "" when all agree.
std::string first_difference(const std::vector<uint32_t>& have, const std::vector<uint32_t>& want, uint32_t width) {
    if (have.size() != want.size()) {
        return "have " + std::to_string(have.size()) + " pixels, want " + std::to_string(want.size());
    }
    size_t wrong = 0;
    size_t first = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (have[i] == want[i]) continue;
        if (wrong++ == 0) first = i;
    }
    if (wrong == 0) return "";
    return std::to_string(wrong) + " of " + std::to_string(want.size()) + " pixels wrong; at (" +
           std::to_string(first % width) + ", " + std::to_string(first / width) + ") have " + hex(have[first]) +
           ", want " + hex(want[first]);
}

// `count` distinct opaque colours that are not grey, spread over all three
// channels.
std::vector<uint32_t> colours(uint32_t count, uint32_t alpha = 0xFF) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(alpha << 24 | ((i * 37 + 1) & 0xFF) << 16 | (i & 0xFF) << 8 | ((i >> 8) + 7));
    return out;
}

// `count` distinct grey levels, `step` apart from 0.
std::vector<uint32_t> greys(uint32_t count, uint32_t step, uint32_t first = 0, uint32_t alpha = 0xFF) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(alpha << 24 | (first + i * step) * 0x010101u);
    return out;
}

std::vector<uint32_t> with(std::vector<uint32_t> base, std::initializer_list<uint32_t> extra) {
    base.insert(base.end(), extra);
    return base;
}

// Lays the colours out over a picture `width` wide, each at least once, in
// an order that changes from row to row so that no filter sees plain
// repetition.
std::vector<uint32_t> picture_of(const std::vector<uint32_t>& palette, uint32_t width, uint32_t height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = palette[(i * 7 + i / width) % palette.size()];
    for (size_t i = 0; i < palette.size(); ++i) pixels[i] = palette[i];
    return pixels;
}

struct LayoutRow {
    std::string name;
    std::vector<uint32_t> palette;  // the distinct colours, each used
    int colour_type;
    int bit_depth;
    int trns_entries;
};

void expect_layout(const LayoutRow& row, uint32_t width) {
    const uint32_t height = static_cast<uint32_t>((row.palette.size() + width - 1) / width) + 2;
    const std::vector<uint32_t> pixels = picture_of(row.palette, width, height);
    EncodedPng encoded;
    std::string error;
    ASSERT_TRUE(encode_png(pixels.data(), width, height, {}, encoded, error)) << error;
    const Decoded back = decode_with_libpng(encoded.bytes);
    ASSERT_TRUE(back.ok) << "have a PNG libpng cannot read";
    EXPECT_EQ(back.colour_type, row.colour_type) << "have colour type " << back.colour_type << " ("
                                                 << describe_png_choice(encoded.choice) << ")";
    EXPECT_EQ(back.bit_depth, row.bit_depth) << "have bit depth " << back.bit_depth;
    EXPECT_EQ(back.trns_entries, row.trns_entries) << "have tRNS of " << back.trns_entries << " entries";
    if (row.colour_type == PNG_COLOR_TYPE_PALETTE) {
        EXPECT_EQ(back.palette_entries, static_cast<int>(row.palette.size()));
    }
    EXPECT_EQ(first_difference(back.argb, pixels, width), "");
}

TEST(PngLayout, ColourCountsAtEachPaletteDepthAndPastThePalette) {
    const int palette = PNG_COLOR_TYPE_PALETTE;
    const LayoutRow rows[] = {
        {"1 colour", colours(1), palette, 1, 0},
        {"2 colours", colours(2), palette, 1, 0},
        {"3 colours", colours(3), palette, 2, 0},
        {"4 colours", colours(4), palette, 2, 0},
        {"5 colours", colours(5), palette, 4, 0},
        {"16 colours", colours(16), palette, 4, 0},
        {"17 colours", colours(17), palette, 8, 0},
        {"256 colours", colours(256), palette, 8, 0},
        {"257 colours", colours(257), PNG_COLOR_TYPE_RGB, 8, 0},
        {"256 translucent colours", colours(256, 0x80), palette, 8, 256},
        {"257 translucent colours", colours(257, 0x80), PNG_COLOR_TYPE_RGB_ALPHA, 8, 0},
    };
    // Widths that end a packed byte early, exactly, and late.
    for (const uint32_t width : {7u, 8u, 13u}) {
        for (const LayoutRow& row : rows) {
            SCOPED_TRACE(row.name + ", " + std::to_string(width) + " wide");
            expect_layout(row, width);
        }
    }
}

TEST(PngLayout, GreyOnlyWhenAllThreeChannelsAgree) {
    const int palette = PNG_COLOR_TYPE_PALETTE;
    const int grey = PNG_COLOR_TYPE_GRAY;
    const std::vector<uint32_t> black_white = greys(2, 255);
    const std::vector<uint32_t> ramp = greys(256, 1);  // every level: too many for a palette with one more
    const LayoutRow rows[] = {
        {"black and white: 1-bit grey", black_white, grey, 1, 0},
        {"one level: 1-bit grey", greys(1, 0, 255), grey, 1, 0},
        {"the 2-bit grid: 2-bit grey", greys(4, 85), grey, 2, 0},
        {"five levels of the 4-bit grid: 4-bit grey", greys(5, 17), grey, 4, 0},
        {"the 4-bit grid: 4-bit grey", greys(16, 17), grey, 4, 0},
        {"two levels off every low grid: 1-bit palette", greys(2, 1, 1), palette, 1, 0},
        {"three levels one off the 2-bit grid: 2-bit palette", greys(3, 85, 1), palette, 2, 0},
        {"17 levels: 8-bit grey", greys(17, 3, 1), grey, 8, 0},
        {"every level: 8-bit grey", ramp, grey, 8, 0},
        // A picture with one pixel off grey, in each channel: with few
        // colours a palette, with many RGB; never grey.
        {"black and white and one blue", with(black_white, {0xFF0000FF}), palette, 2, 0},
        {"black and white and one green", with(black_white, {0xFF00FF00}), palette, 2, 0},
        {"black and white and one red", with(black_white, {0xFFFF0000}), palette, 2, 0},
        {"black and white and one near grey, blue apart", with(black_white, {0xFF808081}), palette, 2, 0},
        {"black and white and one near grey, green apart", with(black_white, {0xFF808180}), palette, 2, 0},
        {"black and white and one near grey, red apart", with(black_white, {0xFF818080}), palette, 2, 0},
        {"every level and one blue", with(ramp, {0xFF0000FF}), PNG_COLOR_TYPE_RGB, 8, 0},
        {"every level and one green", with(ramp, {0xFF00FF00}), PNG_COLOR_TYPE_RGB, 8, 0},
        {"every level and one red", with(ramp, {0xFFFF0000}), PNG_COLOR_TYPE_RGB, 8, 0},
        {"every level and one near grey, red apart", with(ramp, {0xFF414040}), PNG_COLOR_TYPE_RGB, 8, 0},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        expect_layout(row, 11);
    }
}

TEST(PngLayout, TranslucentEntriesAnywhereInThePalette) {
    const int palette = PNG_COLOR_TYPE_PALETTE;
    const std::vector<uint32_t> opaque = colours(5);
    std::vector<uint32_t> first_translucent = opaque;
    first_translucent.front() = 0xFE000000 | (first_translucent.front() & 0xFFFFFF);
    std::vector<uint32_t> last_translucent = opaque;
    last_translucent.back() = 0x00000000 | (last_translucent.back() & 0xFFFFFF);
    std::vector<uint32_t> last_of_256 = colours(256);
    last_of_256.back() = 0x01000000 | (last_of_256.back() & 0xFFFFFF);
    std::vector<uint32_t> grey_alpha = greys(256, 1, 0, 0x80);
    const LayoutRow rows[] = {
        {"opaque: no tRNS", opaque, palette, 4, 0},
        {"alpha 254 on the first colour", first_translucent, palette, 4, 1},
        {"alpha 0 on the last colour", last_translucent, palette, 4, 1},
        {"alpha 1 on the 256th colour", last_of_256, palette, 8, 1},
        {"all translucent", colours(5, 0x40), palette, 4, 5},
        {"transparent colours stay apart", {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, palette, 2, 3},
        {"translucent black and white: palette", greys(2, 255, 0, 0x80), palette, 1, 2},
        {"grey with one alpha, 256 levels: palette", grey_alpha, palette, 8, 256},
        {"grey with one alpha, 257 colours: grey with alpha", with(grey_alpha, {0x40808080}),
         PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0},
        {"grey with many alphas and one colour off grey: RGBA", with(with(grey_alpha, {0x40808080}), {0x40808180}),
         PNG_COLOR_TYPE_RGB_ALPHA, 8, 0},
        {"every level opaque and one grey translucent: grey with alpha", with(greys(256, 1), {0xFE000000}),
         PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        expect_layout(row, 9);
    }
}

// What the layout rules promise, for any picture: which colour types a
// picture may get, and the smallest palette depth for its colour count.
void expect_rules_hold(const std::vector<uint32_t>& pixels, const Decoded& back) {
    const std::set<uint32_t> distinct(pixels.begin(), pixels.end());
    const bool all_opaque = std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p >> 24 == 0xFF; });
    const bool all_grey = std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) {
        return (p >> 16 & 0xFF) == (p >> 8 & 0xFF) && (p >> 8 & 0xFF) == (p & 0xFF);
    });
    switch (back.colour_type) {
    case PNG_COLOR_TYPE_PALETTE: {
        ASSERT_LE(distinct.size(), 256u);
        EXPECT_EQ(back.palette_entries, static_cast<int>(distinct.size()));
        const int smallest = distinct.size() <= 2 ? 1 : distinct.size() <= 4 ? 2 : distinct.size() <= 16 ? 4 : 8;
        EXPECT_EQ(back.bit_depth, smallest);
        break;
    }
    case PNG_COLOR_TYPE_GRAY:
        EXPECT_TRUE(all_grey && all_opaque) << "grey for a picture that is not opaque grey";
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        EXPECT_TRUE(all_grey && !all_opaque && distinct.size() > 256);
        break;
    case PNG_COLOR_TYPE_RGB:
        EXPECT_TRUE(all_opaque && !all_grey && distinct.size() > 256);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        EXPECT_TRUE(!all_opaque && !all_grey && distinct.size() > 256);
        break;
    default:
        ADD_FAILURE() << "have colour type " << back.colour_type;
    }
}

// Random pictures drawn near the boundaries above, with fixed seeds so that
// a failure repeats: colour counts either side of each palette depth, grey
// or one channel off grey, on or off the low grey grids, opaque or with
// alpha just below opaque, at widths that do and do not fill a packed byte.
TEST(PngLayout, RandomPicturesNearTheBoundariesRoundTripExactly) {
    const uint32_t counts[] = {1, 2, 3, 4, 5, 15, 16, 17, 255, 256, 257, 300};
    for (uint32_t seed = 1; seed <= 240; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
        const uint32_t count = counts[pick(static_cast<uint32_t>(std::size(counts)))];
        const uint32_t kind = pick(4);        // 0 colour, 1 grey on a grid, 2 grey anywhere, 3 grey but one channel
        const uint32_t alpha_kind = pick(4);  // 0 opaque, 1 one translucent, 2 all translucent, 3 alpha 254 here and there
        const uint32_t grid_step = std::array<uint32_t, 3>{255, 85, 17}[pick(3)];
        std::set<uint32_t> chosen;
        std::vector<uint32_t> palette;
        for (uint32_t tries = 0; palette.size() < count && tries < 100000; ++tries) {
            uint32_t colour;
            const uint32_t level = kind == 1 ? pick(256 / grid_step + 1) * grid_step : pick(256);
            if (kind == 0) {
                colour = random() & 0xFFFFFF;
            } else {
                colour = level * 0x010101u;
                if (kind == 3 && palette.size() + 1 == count) colour ^= 1u << (8 * pick(3));
            }
            uint32_t alpha = 0xFF;
            if (alpha_kind == 1 && palette.size() == pick(count)) alpha = pick(255);
            if (alpha_kind == 2) alpha = pick(255);
            if (alpha_kind == 3 && pick(3) == 0) alpha = 0xFE;
            colour |= alpha << 24;
            if (chosen.insert(colour).second) palette.push_back(colour);
        }
        const uint32_t width = 1 + pick(19);
        const uint32_t height = static_cast<uint32_t>((palette.size() + width - 1) / width) + pick(3);
        std::vector<uint32_t> pixels = picture_of(palette, width, height);
        std::shuffle(pixels.begin(), pixels.end(), random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(palette.size()) + " colours, kind " +
                     std::to_string(kind) + ", alpha kind " + std::to_string(alpha_kind) + ", " +
                     std::to_string(width) + " x " + std::to_string(height));
        EncodedPng encoded;
        std::string error;
        ASSERT_TRUE(encode_png(pixels.data(), width, height, {}, encoded, error)) << error;
        const Decoded back = decode_with_libpng(encoded.bytes);
        ASSERT_TRUE(back.ok) << "have a PNG libpng cannot read";
        ASSERT_EQ(first_difference(back.argb, pixels, width), "") << describe_png_choice(encoded.choice);
        expect_rules_hold(pixels, back);
    }
}

}  // namespace
