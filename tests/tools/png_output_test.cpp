// SPDX-License-Identifier: MIT
// The PNG encoder of bmp2png on its own: colour profiles go in as iCCP when
// libpng takes them, and the layout bends to the profile's colour space.
#include <png.h>

#include <gtest/gtest.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "tests/tools/icc_fixture.h"
#include "tools/bmp2png/png_output.h"

namespace {

// Filled by read_back: colour_type stays -1 unless the header is read, icc_profile stays empty
// when the PNG has no iCCP chunk, and argb holds 0xAARRGGBB words with the top row first.
struct ReadBack {
    int colour_type = -1;
    std::vector<uint8_t> icc_profile;
    std::vector<uint32_t> argb;
};

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t offset;
};

// libpng's read callback: a request past the end calls png_error, which jumps back to the setjmp
// in read_back, so a truncated PNG makes read_back return false instead of reading outside the
// vector.
void read_from_memory(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->offset + length > reader->bytes->size()) png_error(png, "read past the end");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

// Chunks through the plain interface, pixels through the simplified one.
bool read_back(const std::vector<uint8_t>& bytes, ReadBack& result) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    bool good = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, read_from_memory);
        png_read_info(png, info);
        result.colour_type = png_get_color_type(png, info);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        // The profile bytes belong to libpng's info struct, so they are copied here, before
        // png_destroy_read_struct releases them.
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) {
            result.icc_profile.assign(profile, profile + length);
        }
        good = true;
    }
    // Reached on both the normal and the error path, so the read structs are freed either way.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!good) return false;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // A second, separate pass over the same bytes, this time through the simplified interface, to
    // get the pixels.
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return false;
    // 0xAARRGGBB words: B, G, R, A bytes on a little-endian machine, A, R,
    // G, B on a big-endian one.
    image.format = std::endian::native == std::endian::big ? PNG_FORMAT_ARGB : PNG_FORMAT_BGRA;
    result.argb.resize(image.width * image.height);
    // With the format chosen above, each decoded word equals the encoder's 0xAARRGGBB input, so
    // argb can be compared with the pixels directly.
    return png_image_finish_read(&image, nullptr, result.argb.data(), 0, nullptr) != 0;
}

// Every row is a 2x2 picture: the colour one has 3 distinct colours and the grey one has 2, so
// both fit a palette. An RGB profile on the grey picture still gets a palette rather than grey,
// and a profile is kept only when the layout's colour space matches it.
TEST(EncodePng, CarriesTheColourProfileAndBendsTheLayoutToIt) {
    const std::vector<uint32_t> colour = {0xFF102030, 0xFF405060, 0xFF708090, 0xFF102030};
    const std::vector<uint32_t> grey = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    struct Row {
        const char* name;
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> profile;
        int want_colour_type;
        bool want_profile;
    };
    const Row rows[] = {
        {"RGB profile, colour picture", colour, make_icc_profile("RGB "), PNG_COLOR_TYPE_PALETTE, true},
        {"RGB profile, grey picture: a colour layout keeps it", grey, make_icc_profile("RGB "),
         PNG_COLOR_TYPE_PALETTE, true},
        {"grey profile, grey picture: grey layout keeps it", grey, make_icc_profile("GRAY"), PNG_COLOR_TYPE_GRAY,
         true},
        {"no profile, grey picture", grey, {}, PNG_COLOR_TYPE_GRAY, false},
        {"profile whose length field lies: left out", colour, make_icc_profile("RGB ", 200), PNG_COLOR_TYPE_PALETTE,
         false},
        {"grey profile on a colour picture: left out", colour, make_icc_profile("GRAY"), PNG_COLOR_TYPE_PALETTE,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EncodedPng encoded;
        std::string error;
        ASSERT_TRUE(encode_png(row.pixels.data(), 2, 2, row.profile, encoded, error)) << error;
        ReadBack back;
        ASSERT_TRUE(read_back(encoded.bytes, back)) << "have an unreadable PNG";
        EXPECT_EQ(back.colour_type, row.want_colour_type);
        EXPECT_EQ(back.argb, row.pixels) << "have other pixels after the round trip";
        if (row.want_profile) {
            EXPECT_EQ(back.icc_profile, row.profile) << "have no or another iCCP, want the profile as given";
            EXPECT_EQ(encoded.profile_warning, "");
        } else {
            EXPECT_TRUE(back.icc_profile.empty()) << "have an iCCP, want none";
            // A profile that was left out must produce a warning. The row with no profile at all
            // expects none, so an empty profile must give an empty warning.
            EXPECT_EQ(encoded.profile_warning.empty(), row.profile.empty())
                << "have warning \"" << encoded.profile_warning << "\"";
        }
    }
}

// A 0x0 picture must fail with a message and leave encoded.bytes empty.
TEST(EncodePng, RefusesAnEmptyPicture) {
    EncodedPng encoded;
    std::string error;
    EXPECT_FALSE(encode_png(nullptr, 0, 0, {}, encoded, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(encoded.bytes.empty());
}

}  // namespace
