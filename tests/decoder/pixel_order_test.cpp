// SPDX-License-Identifier: MIT
// The two output orders: for every layout, through every entry point that
// writes into a caller's buffer, PixelOrder::rgba8 gives in memory exactly
// the red, green, blue and alpha bytes of the 0xAARRGGBB pixels that
// PixelOrder::argb32 gives. The pictures are random, so a channel put in the
// wrong byte cannot go unnoticed; the comparison is made on bytes against
// values, so it holds on a machine of either byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "decoder_test_support.h"

namespace {

using bmp_writer::BmpSpec;
using bmp_writer::build_bmp;
using bmpdecode::Layout;
using bmpdecode::Pixel;
using bmpdecode::PixelOrder;

constexpr std::uint8_t kGuard = 0x5A;
constexpr std::uint32_t kOs2Rle24 = 4;

std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

std::vector<std::uint32_t> random_palette(std::mt19937& random, std::size_t count) {
    std::vector<std::uint32_t> palette(count);
    for (std::uint32_t& entry : palette) entry = random() & 0xFFFFFFu;
    return palette;
}

// Stored rows of random bytes for a layout of `bit_count` bits.
BmpSpec random_rows(std::mt19937& random, std::int32_t width, std::int32_t height,
                    std::uint16_t bit_count) {
    BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bit_count = bit_count;
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    spec.pixel_data = random_bytes(random, bmp_writer::row_stride(width, bit_count) * rows);
    if (bit_count <= 8) spec.palette = random_palette(random, std::size_t{1} << bit_count);
    return spec;
}

BmpSpec masked(std::mt19937& random, std::uint16_t bit_count, std::vector<std::uint32_t> masks) {
    BmpSpec spec = random_rows(random, 37, 3, bit_count);
    spec.compression = BI_BITFIELDS;
    if (masks.size() == 4) spec.info_size = 56;  // room for the alpha mask
    spec.masks = std::move(masks);
    return spec;
}

BmpSpec run_length(std::mt19937& random, std::uint16_t bit_count) {
    constexpr std::uint32_t kWidth = 37, kHeight = 4;
    std::vector<std::uint8_t> indices(kWidth * kHeight);
    const std::uint32_t colours = 1u << bit_count;
    // Stretches of one index and of random ones: encoded and absolute runs.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>((i / 7) % 2 == 0 ? (i / 7) % colours : random() % colours);
    }
    BmpSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.bit_count = bit_count;
    spec.compression = bit_count == 8 ? BI_RLE8 : BI_RLE4;
    spec.palette = random_palette(random, colours);
    spec.pixel_data = bit_count == 8 ? bmp_writer::encode_rle8(indices, kWidth, kHeight)
                                     : bmp_writer::encode_rle4(indices, kWidth, kHeight);
    return spec;
}

// OS/2 RLE24 in a 6 x 2 picture: an encoded run and an absolute run fill
// the bottom row; a delta leaves pixels of the top row unset.
BmpSpec rle24(std::mt19937& random) {
    BmpSpec spec;
    spec.width = 6;
    spec.height = 2;
    spec.bit_count = 24;
    spec.compression = kOs2Rle24;
    spec.info_size = 64;
    const std::vector<std::uint8_t> colour = random_bytes(random, 12);
    spec.pixel_data = {3, colour[0], colour[1], colour[2],                     // encoded run
                       0, 3, colour[3], colour[4], colour[5], colour[6],       // absolute run
                       colour[7], colour[8], colour[9], colour[10], colour[11], 0,
                       0, 0,                                                   // end of line
                       0, 2, 2, 0,                                             // delta
                       2, colour[2], colour[0], colour[1], 0, 1};
    return spec;
}

// Every layout, and the forms of the masked layouts that take paths of
// their own; small enough for the row loops' tails, and three pictures
// large enough to be written past the cache.
std::vector<std::pair<std::string, BmpSpec>> every_layout() {
    std::mt19937 random(20240613);
    std::vector<std::pair<std::string, BmpSpec>> files;
    const std::uint16_t stored[] = {1, 2, 4, 8, 16, 24, 32, 64};
    for (std::uint16_t bits : stored) {
        files.emplace_back(std::to_string(bits) + " bits", random_rows(random, 37, 3, bits));
    }
    files.emplace_back("32 bits top-down", random_rows(random, 37, -3, 32));
    BmpSpec no_alpha = random_rows(random, 37, 3, 32);
    for (std::size_t i = 3; i < no_alpha.pixel_data.size(); i += 4) no_alpha.pixel_data[i] = 0;
    files.emplace_back("32 bits, alpha bytes all 0", no_alpha);
    files.emplace_back("masked 4-4-4-4", masked(random, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}));
    files.emplace_back("masked 5-6-5", masked(random, 16, {0xF800, 0x07E0, 0x001F}));
    files.emplace_back("masked bytes, shuffled",
                       masked(random, 32, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}));
    files.emplace_back("masked bytes, no alpha", masked(random, 32, {0xFF0000, 0xFF00, 0xFF}));
    files.emplace_back("masked 10-10-10-2",
                       masked(random, 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}));
    files.emplace_back("RLE4", run_length(random, 4));
    files.emplace_back("RLE8", run_length(random, 8));
    files.emplace_back("RLE24", rle24(random));
    // 2100 x 2000 pixels are over 16 MiB decoded: written past the cache.
    files.emplace_back("24 bits, large", random_rows(random, 2100, 2000, 24));
    BmpSpec large_no_alpha = random_rows(random, 2100, 2000, 32);
    for (std::size_t i = 3; i < large_no_alpha.pixel_data.size(); i += 4) {
        large_no_alpha.pixel_data[i] = 0;
    }
    files.emplace_back("32 bits, alpha bytes all 0, large", large_no_alpha);
    files.emplace_back("16 bits, large", random_rows(random, 2100, 2000, 16));
    return files;
}

// The bytes PixelOrder::rgba8 stands for, from 0xAARRGGBB values.
std::vector<std::uint8_t> rgba_bytes(const std::vector<Pixel>& argb) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(argb.size() * 4);
    for (Pixel p : argb) {
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
    }
    return bytes;
}

// A caller's buffer with 8 bytes of gap after every row: the decoded rows
// without the gaps, or an empty vector and a failure when the gaps changed.
struct Buffer {
    std::uint32_t width, height;
    std::vector<Pixel> words;  // Pixel-sized elements keep it 4-byte aligned
    Buffer(std::uint32_t w, std::uint32_t h) : width(w), height(h), words((w + 2) * std::size_t{h}) {
        std::memset(words.data(), kGuard, words.size() * sizeof(Pixel));
    }
    std::size_t pitch() const { return (width + 2) * sizeof(Pixel); }
    std::size_t bytes() const { return words.size() * sizeof(Pixel); }
    ::testing::AssertionResult rows(std::vector<std::uint8_t>& out) const {
        const auto* all = reinterpret_cast<const std::uint8_t*>(words.data());
        out.clear();
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = all + y * pitch();
            out.insert(out.end(), row, row + std::size_t{width} * 4);
            for (std::size_t i = std::size_t{width} * 4; i < pitch(); ++i) {
                if (row[i] != kGuard) return ::testing::AssertionFailure() << "row " << y << " gap written";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

// Where the first difference lies, as pixel and channel.
::testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& have,
                                      const std::vector<std::uint8_t>& want, std::uint32_t width) {
    if (have.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (have[i] != want[i]) {
            const std::size_t pixel = i / 4;
            return ::testing::AssertionFailure()
                   << "pixel (" << pixel % width << ", " << pixel / width << ") byte " << i % 4
                   << ": have " << int{have[i]} << ", want " << int{want[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PixelOrder, Rgba8IsTheArgbPixelsAsRedGreenBlueAlphaBytesOnEveryLayout) {
    std::set<Layout> layouts;
    for (const auto& [name, spec] : every_layout()) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> file = build_bmp(spec);
        bmpdecode::Image image;
        const bmpdecode::Result decoded = bmpdecode::decode(file.data(), file.size(), image);
        ASSERT_TRUE(decoded) << decoded.message;
        bmpdecode::Header header;
        ASSERT_TRUE(bmpdecode::inspect(file.data(), file.size(), header));
        layouts.insert(header.layout);
        const std::vector<std::uint8_t> argb_words(
            reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
            reinterpret_cast<const std::uint8_t*>(image.pixels.data() + image.pixels.size()));
        const std::vector<std::uint8_t> want_rgba = rgba_bytes(image.pixels);
        const std::string path = decoder_test::write_fixture(file, "order.bmp");

        for (PixelOrder order : {PixelOrder::argb32, PixelOrder::rgba8}) {
            SCOPED_TRACE(order == PixelOrder::rgba8 ? "rgba8" : "argb32");
            const std::vector<std::uint8_t>& want = order == PixelOrder::rgba8 ? want_rgba : argb_words;
            std::vector<std::uint8_t> have;

            Buffer from_bytes(image.width, image.height);
            bmpdecode::Result status = bmpdecode::decode(file.data(), file.size(), from_bytes.words.data(),
                                                         from_bytes.pitch(), from_bytes.bytes(), {}, order);
            ASSERT_TRUE(status) << status.message;
            ASSERT_TRUE(from_bytes.rows(have));
            EXPECT_TRUE(same_bytes(have, want, image.width)) << "decode";

            Buffer from_file(image.width, image.height);
            bmpdecode::BitmapFile bitmap;
            ASSERT_TRUE(bitmap.open(path.c_str()));
            status = bitmap.decode(from_file.words.data(), from_file.pitch(), from_file.bytes(), order);
            ASSERT_TRUE(status) << status.message;
            ASSERT_TRUE(from_file.rows(have));
            EXPECT_TRUE(same_bytes(have, want, image.width)) << "BitmapFile::decode";

            Buffer converted(image.width, image.height);
            status = bmpdecode::convert_pixel_data(
                header, file.data() + header.pixel_offset, static_cast<std::size_t>(header.pixel_data_size),
                converted.words.data(), converted.pitch(), converted.bytes(), {}, order);
            ASSERT_TRUE(status) << status.message;
            ASSERT_TRUE(converted.rows(have));
            EXPECT_TRUE(same_bytes(have, want, image.width)) << "convert_pixel_data";
        }
    }
    for (int value = 1; value <= static_cast<int>(Layout::rgba64); ++value) {
        const auto layout = static_cast<Layout>(value);
        EXPECT_EQ(layouts.count(layout), 1u) << bmpdecode::layout_name(layout) << " is not covered";
    }
}

// Pixels are written as 4-byte words in either order, so a buffer that does
// not start on a 4-byte boundary is refused before anything is written.
TEST(PixelOrder, ABufferOffTheWordBoundaryIsRefused) {
    std::mt19937 random(7);
    const std::vector<std::uint8_t> file = build_bmp(random_rows(random, 3, 2, 24));
    std::vector<Pixel> words(8, 0x5A5A5A5Au);
    auto* unaligned = reinterpret_cast<std::uint8_t*>(words.data()) + 1;
    for (PixelOrder order : {PixelOrder::argb32, PixelOrder::rgba8}) {
        const bmpdecode::Result status =
            bmpdecode::decode(file.data(), file.size(), unaligned, 12, 24, {}, order);
        EXPECT_EQ(status.error, bmpdecode::Error::bad_buffer) << status.message;
        for (Pixel word : words) EXPECT_EQ(word, 0x5A5A5A5Au);
    }
}

}  // namespace
