// SPDX-License-Identifier: MIT
// Two rules of the library that no fuzzer sees, because breaking them is
// memory-safe: a run-length stream is bounded by the bytes the file holds,
// whatever biSizeImage claims; and in a 32-bit BI_RGB file the fourth byte
// is alpha unless it is 0 in every pixel.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "decoder_test_support.h"
#include "tools/bmp_writer/bmp_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define BOUNDS_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOUNDS_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;

#ifndef BOUNDS_TEST_UNDER_ASAN
long long vm_size_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
    }
    return -1;
}
#endif

// An RLE8 picture of 128 x 64 in 16 colours, coded pixel by pixel in short
// runs so that its stream is several kilobytes, and what it decodes to.
struct RunLengthFixture {
    std::vector<uint8_t> file;
    std::vector<uint32_t> want;  // top-down ARGB
};

RunLengthFixture run_length_file(uint32_t size_image) {
    constexpr uint32_t kWidth = 128;
    constexpr uint32_t kHeight = 64;
    RunLengthFixture fixture;
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) indices.push_back(static_cast<uint8_t>((x / 2 + y * 3) % 16));
    }
    bmp_writer::BmpSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.bit_count = 8;
    spec.compression = kBiRle8;
    spec.palette = decoder_test::grey_palette();
    spec.pixel_data = bmp_writer::encode_rle8(indices, kWidth, kHeight);
    spec.size_image = size_image;
    fixture.file = bmp_writer::build_bmp(spec);
    for (const uint32_t index : indices) fixture.want.push_back(decoder_test::grey(index));
    return fixture;
}

// biSizeImage claims 3.75 GiB of a file of a few kilobytes. inspect() says
// the stream is the bytes that are there, and a decode of the file stays
// within 256 MiB of address space more than the process had before it.
TEST(RunLengthBound, BiSizeImageFarPastTheEndReadsOnlyTheBytesThere) {
    const RunLengthFixture fixture = run_length_file(0xF0000000u);
    ASSERT_GT(fixture.file.size(), 4000u);
    ASSERT_LT(fixture.file.size(), 20000u);

    bmpdecode::Header header;
    const bmpdecode::Result inspected = bmpdecode::inspect(fixture.file.data(), fixture.file.size(), header);
    ASSERT_TRUE(inspected) << inspected.message;
    // A wrong size here would make the decodes below allocate gigabytes.
    ASSERT_EQ(header.pixel_data_size, fixture.file.size() - header.pixel_offset)
        << "have a stream of " << header.pixel_data_size << " bytes, want the "
        << fixture.file.size() - header.pixel_offset << " the file holds";

    bmpdecode::Image image;
    const bmpdecode::Result decoded = bmpdecode::decode(fixture.file.data(), fixture.file.size(), image);
    ASSERT_TRUE(decoded) << decoded.message;
    EXPECT_TRUE(image.pixels == fixture.want) << "have other pixels from the bytes in memory";

#ifdef BOUNDS_TEST_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no address-space limit applies";
#else
    const std::string path = decoder_test::write_fixture(fixture.file, "rle8_huge_size_image.bmp");
    const pid_t child = fork();
    if (child == 0) {
        constexpr long long kHeadroom = 256LL << 20;
        const long long size = vm_size_bytes();
        const rlimit bound{static_cast<rlim_t>(size + kHeadroom), static_cast<rlim_t>(size + kHeadroom)};
        if (size < 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(20);
        bmpdecode::Image from_file;
        const bmpdecode::Result result = bmpdecode::decode_file(path.c_str(), from_file);
        if (!result) {
            std::fprintf(stderr, "decode_file: %s\n", result.message);
            _exit(result.error == bmpdecode::Error::cannot_allocate ? 21 : 22);
        }
        _exit(from_file.pixels == fixture.want ? 0 : 23);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "have the child killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "have 20: no limit set, 21: out of memory under 256 MiB, 22: another "
                                         "refusal, 23: other pixels; see stderr";
#endif
}

// The fourth byte of a 32-bit BI_RGB pixel: all the same non-zero value,
// mixed zero and non-zero (the one non-zero byte anywhere in the picture),
// and all zero. Values that leave out every single bit in turn: a rule that
// looks at one bit instead of the whole byte fails some row.
// A 32-bit BI_RGB file of the stored words, top-down in `stored`.
std::vector<uint8_t> rgb32_file(const std::vector<uint32_t>& stored, uint32_t width, uint32_t height) {
    bmp_writer::BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bit_count = 32;
    spec.compression = kBiRgb;
    spec.pixel_data = bmp_writer::pack_rows(stored, width, height, 32);
    return bmp_writer::build_bmp(spec);
}

TEST(Rgb32Alpha, TheFourthByteIsAlphaUnlessItIsZeroEverywhere) {
    constexpr uint32_t kWidth = 37;  // vector blocks and a tail
    constexpr uint32_t kHeight = 3;
    constexpr uint32_t kCount = kWidth * kHeight;
    struct Row {
        std::string name;
        std::vector<uint8_t> fourth;  // per pixel, top-down
        bool opaque;                  // want every alpha 255 instead of the byte
    };
    auto all = [](uint8_t value) { return std::vector<uint8_t>(kCount, value); };
    auto one_at = [](uint32_t index, uint8_t value) {
        std::vector<uint8_t> bytes(kCount, 0);
        bytes[index] = value;
        return bytes;
    };
    std::vector<Row> rows = {
        {"all 0x01", all(0x01), false},
        {"all 0x80", all(0x80), false},
        {"all 0x7F", all(0x7F), false},
        {"all 0xFE", all(0xFE), false},
        {"all 0xFF", all(0xFF), false},
        {"all 0", all(0), true},
    };
    std::vector<uint8_t> alternating(kCount);
    for (uint32_t i = 0; i < kCount; ++i) alternating[i] = i % 2 == 0 ? 0 : 0x40;
    rows.push_back({"alternating 0 and 0x40", alternating, false});
    for (const uint8_t value : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}) {
        for (const uint32_t index : {0u, 5u, kWidth - 1, kCount - 1}) {
            rows.push_back({"one byte " + decoder_test::hex(value) + " at pixel " + std::to_string(index),
                            one_at(index, value), false});
        }
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> stored;
        std::vector<uint32_t> want;
        for (uint32_t i = 0; i < kCount; ++i) {
            const uint32_t colour = (i * 0x0A0B0Cu + 0x102030u) & 0xFFFFFF;
            stored.push_back(uint32_t{row.fourth[i]} << 24 | colour);
            want.push_back((row.opaque ? 0xFF000000u : uint32_t{row.fourth[i]} << 24) | colour);
        }
        const std::vector<uint8_t> file = rgb32_file(stored, kWidth, kHeight);

        bmpdecode::Image image;
        const bmpdecode::Result in_memory = bmpdecode::decode(file.data(), file.size(), image);
        ASSERT_TRUE(in_memory) << in_memory.message;
        EXPECT_TRUE(image.pixels == want) << "from memory: have first pixel " << decoder_test::hex(image.pixels[0])
                                          << ", want " << decoder_test::hex(want[0]);

        const std::string path = decoder_test::write_fixture(file, "rgb32_alpha.bmp");
        bmpdecode::Image from_file;
        const bmpdecode::Result read = bmpdecode::decode_file(path.c_str(), from_file);
        ASSERT_TRUE(read) << read.message;
        EXPECT_TRUE(from_file.pixels == want) << "from the file: have first pixel "
                                              << decoder_test::hex(from_file.pixels[0]) << ", want "
                                              << decoder_test::hex(want[0]);
    }
}

// Tall pictures are converted a block of rows at a time, opaque until a row
// shows a fourth byte set: the rows before it must then come out as stored
// too, from memory and from a file, in both pixel orders.
TEST(Rgb32Alpha, AByteSetFarDownTheFileCountsForEveryRow) {
    constexpr uint32_t kWidth = 64;    // 256-byte rows: 512 rows to a 128 KiB block
    constexpr uint32_t kHeight = 1100;  // three blocks, the last one short
    constexpr uint32_t kCount = kWidth * kHeight;
    struct Row {
        const char* name;
        int64_t picture_row;  // the one row with a fourth byte set, -1 for none
    };
    const Row rows[] = {
        {"none", -1},
        {"the first stored row (the picture's bottom)", kHeight - 1},
        {"the first stored row of the second block", kHeight - 1 - 512},
        {"the last stored row of the first block", kHeight - 512},
        {"the last stored row (the picture's top)", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> stored(kCount);
        std::vector<uint32_t> want(kCount);
        for (uint32_t i = 0; i < kCount; ++i) {
            const uint32_t colour = (i * 0x0A0B0Cu + 0x102030u) & 0xFFFFFF;
            const bool marked = static_cast<int64_t>(i / kWidth) == row.picture_row && i % kWidth == 9;
            stored[i] = (marked ? 0x40000000u : 0u) | colour;
            want[i] = (row.picture_row < 0 ? 0xFF000000u : stored[i] & 0xFF000000u) | colour;
        }
        const std::vector<uint8_t> file = rgb32_file(stored, kWidth, kHeight);

        bmpdecode::Image image;
        const bmpdecode::Result in_memory = bmpdecode::decode(file.data(), file.size(), image);
        ASSERT_TRUE(in_memory) << in_memory.message;
        EXPECT_TRUE(image.pixels == want) << "from memory";

        std::vector<uint8_t> rgba(size_t{kCount} * 4);
        const bmpdecode::Result bytes = bmpdecode::decode(file.data(), file.size(), rgba.data(), kWidth * 4,
                                                          rgba.size(), {}, bmpdecode::PixelOrder::rgba8);
        ASSERT_TRUE(bytes) << bytes.message;
        size_t wrong = 0;
        for (uint32_t i = 0; i < kCount; ++i) {
            const uint8_t expected[4] = {static_cast<uint8_t>(want[i] >> 16), static_cast<uint8_t>(want[i] >> 8),
                                         static_cast<uint8_t>(want[i]), static_cast<uint8_t>(want[i] >> 24)};
            if (std::memcmp(rgba.data() + size_t{i} * 4, expected, 4) != 0) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "RGBA bytes from memory";

        const std::string path = decoder_test::write_fixture(file, "rgb32_alpha_tall.bmp");
        bmpdecode::Image from_file;
        const bmpdecode::Result read = bmpdecode::decode_file(path.c_str(), from_file);
        ASSERT_TRUE(read) << read.message;
        EXPECT_TRUE(from_file.pixels == want) << "from the file";
    }
}

}  // namespace

namespace {

// The palette holds biClrUsed entries, or biClrImportant when that is
// larger, however little larger; else as many as fit before the pixels.
TEST(PaletteCount, BiClrImportantCountsFromOneAboveBiClrUsed) {
    struct Row {
        const char* name;
        uint32_t clr_used;
        uint32_t clr_important;
        uint32_t want_count;
    };
    const Row rows[] = {
        {"biClrImportant one above biClrUsed", 2, 3, 3},
        {"biClrImportant equal to biClrUsed", 3, 3, 3},
        {"biClrImportant one below biClrUsed", 3, 2, 3},
        {"biClrUsed 0, biClrImportant 2", 0, 2, 2},
        {"both 0: the entries before the pixels", 0, 0, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bmp_writer::BmpSpec spec;
        spec.width = 4;
        spec.height = 1;
        spec.bit_count = 8;
        spec.palette = {0x101010, 0x202020, 0x303030, 0x404040};
        spec.clr_used = row.clr_used;
        spec.clr_important = row.clr_important;
        spec.pixel_data = {0, 1, 2, 3};
        const std::vector<uint8_t> file = bmp_writer::build_bmp(spec);
        bmpdecode::Header header;
        const bmpdecode::Result inspected = bmpdecode::inspect(file.data(), file.size(), header);
        ASSERT_TRUE(inspected) << inspected.message;
        EXPECT_EQ(header.palette_count, row.want_count);
        bmpdecode::Image image;
        ASSERT_TRUE(bmpdecode::decode(file.data(), file.size(), image));
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t want = x < row.want_count ? 0xFF000000u | (x + 1) * 0x101010u : 0u;
            EXPECT_EQ(image.at(x, 0), want) << "at index " << x;
        }
    }
}

}  // namespace

namespace {

// The decoder record keeps each palette entry's four stored bytes apart, in
// the channel each belongs to (blue, green, red, reserved as stored).
TEST(RecordPalette, KeepsEachStoredByteInItsChannel) {
    bmp_writer::BmpSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.bit_count = 8;
    spec.palette = {0xA1B2C3D4, 0x05060708};  // 0xXXRRGGBB, XX the reserved byte
    spec.pixel_data = {0, 1, 0, 0};
    decoder_test::decode_spec(spec);
    ASSERT_NE(decoder_state.loaded, 0) << decoder_state.refusal;
    const uint32_t want[2][4] = {{0xB2, 0xC3, 0xD4, 0xA1}, {0x06, 0x07, 0x08, 0x05}};  // red, green, blue, reserved
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(decoder_state.palette_red[i], want[i][0]);
        EXPECT_EQ(decoder_state.palette_green[i], want[i][1]);
        EXPECT_EQ(decoder_state.palette_blue[i], want[i][2]);
        EXPECT_EQ(decoder_state.palette_reserved[i], want[i][3]);
    }
    EXPECT_EQ(decoder_state.palette_argb[1], 0xFF060708u);
    release_decoded_pixels();
}

}  // namespace
