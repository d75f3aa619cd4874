// SPDX-License-Identifier: MIT
// The bmpdecode library through its own interface: inspection without
// allocation, decoding into a caller's buffer at its pitch, the error codes
// with their messages, the Image and file forms, and a header changed
// between inspection and conversion.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "bmpdecode/src/conversion.h"
#include "bmpdecode/src/row_kernels.h"
#include "decoder_test_support.h"

// Counts every allocation of the test program, so that a test can see that
// a call made none. malloc-backed, as the sanitizers expect; GCC takes the
// replacement's free for a mismatch with the library's new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Counts calls to the replaced operator new forms, so a test can read it before and after a call
// and compare. Relaxed order is enough because only the total is read, never used to order other
// memory.
std::atomic<long> allocations{0};
}  // namespace

// Every scalar new is counted, then served by malloc. A request of 0 asks for 1 byte, because
// malloc(0) may return null, which here would be taken as failure and turned into std::bad_alloc
// as the standard requires.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The array form forwards to the scalar form, so each array allocation is counted exactly once.
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow form counts the same way but hands back null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// All four delete forms release with free, since every new above got its block from malloc; the
// sized forms ignore the size.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using bmp_writer::BmpSpec;
using bmp_writer::build_bmp;
using bmpdecode::Error;
using bmpdecode::detail::ROW_AVX512;
using bmpdecode::detail::row_path_available;
using bmpdecode::detail::row_path_name;
using bmpdecode::detail::RowPath;
using decoder_test::grey;
using decoder_test::grey_palette;
using decoder_test::hex;

// Fill value for buffer slots a decode must not touch: any slot still holding it after a call was
// left alone.
constexpr bmpdecode::Pixel kGuard = 0x5A5A5A5Au;

// 3 x 2, 8 bits: top row indices 1, 2, 3; bottom row 4, 5, 6.
BmpSpec pal8_three_by_two() {
    // A palette-8 picture small enough to check pixel by pixel, used across the refusal and pitch
    // tests.
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bit_count = 8;
    spec.palette = grey_palette();
    // Each row is 3 index bytes plus 1 padding byte to a stride of 4; the bottom row {4, 5, 6}
    // comes first because a positive height means bottom-up.
    spec.pixel_data = {4, 5, 6, 0, 1, 2, 3, 0};
    return spec;
}

// inspect must fill the whole Header from the file's bytes, with no allocation, for both a palette
// file and a masked one.
TEST(BmpdecodeInspect, ReadsTheHeadersAndAllocatesNothing) {
    BmpSpec masked;
    masked.width = 5;
    // A negative height marks the rows as stored top-down; inspect is expected to report height 3
    // and top_down.
    masked.height = -3;
    masked.bit_count = 16;
    masked.compression = BI_BITFIELDS;
    // An info header of 56 bytes holds all four masks, so the alpha mask 0xF000 is read as well as
    // red, green and blue.
    masked.info_size = 56;
    masked.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    // Five 16-bit pixels are 10 bytes, padded to a 12-byte stride, times 3 rows gives 36 bytes.
    masked.pixel_data.assign(3 * 12, 0);
    const std::vector<uint8_t> pal8 = build_bmp(pal8_three_by_two());
    const std::vector<uint8_t> m16 = build_bmp(masked);

    bmpdecode::Header header;
    // The counter is read right around the call, so only allocations made inside inspect can show
    // up in the difference.
    const long before = allocations.load();
    const bmpdecode::Result first = bmpdecode::inspect(pal8.data(), pal8.size(), header);
    const long after = allocations.load();
    ASSERT_TRUE(first) << first.message;
    EXPECT_EQ(after, before) << "inspect allocated " << after - before << " times";
    EXPECT_EQ(header.layout, bmpdecode::Layout::pal8);
    EXPECT_EQ(header.width, 3u);
    EXPECT_EQ(header.height, 2u);
    EXPECT_FALSE(header.top_down);
    EXPECT_EQ(header.palette_count, 16u);
    EXPECT_EQ(header.palette[5], grey(5)) << hex(header.palette[5]);
    // Palette slots past the 16 entries the file holds are expected to read as 0.
    EXPECT_EQ(header.palette[16], 0u);
    EXPECT_EQ(header.row_stride, 4u);
    // Pixels start after the 14-byte file header, the 40-byte info header and 16 palette entries
    // of 4 bytes: 14 + 40 + 64 = 118.
    EXPECT_EQ(header.pixel_offset, 14u + 40 + 16 * 4);
    // Two rows at a stride of 4 give 8 bytes of pixel data.
    EXPECT_EQ(header.pixel_data_size, 8u);

    const bmpdecode::Result second = bmpdecode::inspect(m16.data(), m16.size(), header);
    ASSERT_TRUE(second) << second.message;
    EXPECT_EQ(header.layout, bmpdecode::Layout::masked16);
    EXPECT_TRUE(header.top_down);
    EXPECT_EQ(header.height, 3u);
    EXPECT_TRUE(header.has_alpha_mask);
    EXPECT_EQ(header.masks[bmpdecode::kAlpha], 0xF000u);
    // The red mask 0x0F00 sits 8 bits up, hence shift 8; the alpha mask 0xF000 is 4 bits wide.
    EXPECT_EQ(header.channel_shift[bmpdecode::kRed], 8);
    EXPECT_EQ(header.channel_width[bmpdecode::kAlpha], 4);
    EXPECT_EQ(std::string(bmpdecode::layout_name(header.layout)), "masked16");
}

// The picture lands at the caller's pitch; the bytes between rows and after
// the last row keep what they held. Bottom-up, top-down and RLE alike.
TEST(BmpdecodeDecode, WritesRowsAtTheCallersPitchAndNothingBetween) {
    // Same indices as the bottom-up picture, but with height -2 the first stored row {4, 5, 6}
    // becomes the top row.
    BmpSpec top_down = pal8_three_by_two();
    top_down.height = -2;
    BmpSpec rle = pal8_three_by_two();
    rle.compression = BI_RLE8;
    // RLE8 opcodes: {2, 4} paints two pixels of index 4 on the bottom row, {0, 0} ends that line,
    // {1, 1} paints one index-1 pixel on the top row, {0, 1} ends the bitmap. Pixels no opcode
    // reaches come out 0.
    rle.pixel_data = {2, 4, 0, 0, 1, 1, 0, 1};  // bottom: 4 4 -; top: 1 - -
    struct Row {
        const char* name;
        BmpSpec spec;
        std::vector<bmpdecode::Pixel> want;  // top row first
    };
    const Row rows[] = {
        {"bottom-up", pal8_three_by_two(), {grey(1), grey(2), grey(3), grey(4), grey(5), grey(6)}},
        {"top-down", top_down, {grey(4), grey(5), grey(6), grey(1), grey(2), grey(3)}},
        {"RLE8, skipped pixels 0", rle, {grey(1), 0, 0, grey(4), grey(4), 0}},
    };
    // The pitch is 5 pixels for a picture 3 wide, so every row has 2 slots the decoder must leave
    // as kGuard.
    constexpr size_t kPitchPixels = 5;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> file = build_bmp(row.spec);
        // Two rows at the pitch plus 2 extra slots: 12 pixels in all, every one starting as
        // kGuard.
        std::vector<bmpdecode::Pixel> buffer(2 * kPitchPixels + 2, kGuard);
        // The size given is (5 + 3) * 4 = 32 bytes: one full pitch of 20 for the first row plus 12
        // for the last row's 3 pixels. That is exactly the least the picture needs, even though
        // the vector holds 48 bytes.
        const bmpdecode::Result status =
            bmpdecode::decode(file.data(), file.size(), buffer.data(), kPitchPixels * 4,
                              (kPitchPixels + 3) * 4);
        ASSERT_TRUE(status) << status.message;
        for (size_t i = 0; i < buffer.size(); ++i) {
            const size_t y = i / kPitchPixels;
            const size_t x = i % kPitchPixels;
            // Slot i is row i / 5 and column i % 5. Only columns 0 to 2 of rows 0 and 1 get
            // picture pixels; every other slot, including the two past row 1, must still be
            // kGuard.
            const bmpdecode::Pixel want = y < 2 && x < 3 ? row.want[y * 3 + x] : kGuard;
            EXPECT_EQ(buffer[i], want) << "at " << i << ": have " << hex(buffer[i]) << ", want "
                                       << hex(want);
        }
    }
}

// Each bad buffer must be refused with bad_buffer before anything is written; the last row shows
// the least size that is accepted.
TEST(BmpdecodeDecode, RefusesABufferThatCannotHoldThePictureAndWritesNothing) {
    const std::vector<uint8_t> file = build_bmp(pal8_three_by_two());
    std::vector<bmpdecode::Pixel> buffer(16, kGuard);
    struct Row {
        const char* name;
        bmpdecode::Pixel* pixels;
        size_t pitch;
        size_t bytes;
        bool accepted;
    };
    // With a 3-pixel row of 12 bytes: pitch 8 is too narrow and pitch 14 is not a multiple of 4.
    // At pitch 16 the picture needs 16 for the first row plus 12 for the last, 28 bytes, so 27 is
    // refused and 28 accepted.
    const Row rows[] = {
        {"no buffer", nullptr, 12, 64, false},
        {"pitch narrower than a row", buffer.data(), 8, 64, false},
        {"pitch not whole pixels", buffer.data(), 14, 64, false},
        {"one byte short of the last row", buffer.data(), 16, 16 + 12 - 1, false},
        {"exactly the last row", buffer.data(), 16, 16 + 12, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Refilled on every row so each case starts from all-kGuard, whatever the previous case
        // wrote.
        std::fill(buffer.begin(), buffer.end(), kGuard);
        const bmpdecode::Result status =
            bmpdecode::decode(file.data(), file.size(), row.pixels, row.pitch, row.bytes);
        if (row.accepted) {
            EXPECT_TRUE(status) << status.message;
            // At a pitch of 16 bytes the second row starts at slot 4. It holds the bottom row,
            // whose first index is 4.
            EXPECT_EQ(buffer[4], grey(4));
            continue;
        }
        EXPECT_EQ(status.error, Error::bad_buffer) << status.message;
        EXPECT_NE(std::string(status.message).find("cannot hold 3 x 2 pixels"), std::string::npos)
            << status.message;
        // A refused call must leave every slot at kGuard; ASSERT stops at the first changed slot.
        for (bmpdecode::Pixel pixel : buffer) ASSERT_EQ(pixel, kGuard);
    }
}

TEST(BmpdecodeDecode, EachRefusalHasItsCodeAndTheRecordsMessage) {
    // Builds a file from the 3 x 2 palette spec after one edit, so each row differs from a valid
    // file by a single field.
    auto changed = [](const std::function<void(BmpSpec&)>& change) {
        BmpSpec spec = pal8_three_by_two();
        change(spec);
        return build_bmp(spec);
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        bmpdecode::Limits limits;
        Error want;
        const char* message;
    };
    // Limits with max_pixels 4, so the otherwise valid 6-pixel picture goes over it.
    bmpdecode::Limits four_pixels;
    four_pixels.max_pixels = 4;
    std::vector<uint8_t> short_file = build_bmp(pal8_three_by_two());
    // The file cut to its first 54 bytes, which the decoder must refuse as too short for the
    // headers.
    short_file.resize(54);
    const Row rows[] = {
        {"54 bytes", short_file, {}, Error::too_short, "file is 54 bytes, too short for the headers"},
        {"MB", changed([](BmpSpec& s) { s.signature = 0x424D; }), {}, Error::not_bmp,
         "not a BMP file (signature 0x424D)"},
        {"width 0", changed([](BmpSpec& s) { s.width = 0; }), {}, Error::bad_dimensions, "biWidth 0"},
        {"6 pixels over a limit of 4", changed([](BmpSpec&) {}), four_pixels, Error::too_many_pixels,
         "3 x 2 pixels exceeds the limit of 4"},
        {"8 bits BI_BITFIELDS", changed([](BmpSpec& s) { s.compression = BI_BITFIELDS; }), {},
         Error::unsupported_layout, "biBitCount 8 with biCompression 3 is not a supported layout"},
        {"JPEG", changed([](BmpSpec& s) { s.bit_count = 24; s.compression = BI_JPEG; }), {},
         Error::not_decoded, "embedded JPEG data"},
        {"top-down RLE",
         changed([](BmpSpec& s) { s.compression = BI_RLE8; s.height = -2; }), {},
         Error::top_down_rle, "top-down RLE file (biHeight -2)"},
        {"mask with a gap",
         changed([](BmpSpec& s) {
             // A 32-bit BI_BITFIELDS picture with no palette whose red mask 0x00FF00FF has a gap.
             // Its 24 bytes are 3 x 2 pixels of 4 bytes, so the mask is the only fault.
             s.bit_count = 32;
             s.compression = BI_BITFIELDS;
             s.palette.clear();
             s.masks = {0x00FF00FF, 0x0000FF00, 0x000000FF};
             s.pixel_data.assign(24, 0);
         }),
         {}, Error::bad_mask, "red mask 0x00FF00FF is not one contiguous run of bits"},
        {"offset past the end", changed([](BmpSpec& s) { s.off_bits = 5000; }), {},
         Error::bad_pixel_offset, "bfOffBits 5000 lies past the end"},
        {"short rows", changed([](BmpSpec& s) { s.pixel_data.resize(7); }), {},
         Error::short_pixel_data, "pixel data holds 7 bytes, rows need 8"},
    };
    // Every case goes through the Image form of decode. The code must match, the message must
    // contain the expected text, and the Image must stay empty with width 0 and no pixels.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bmpdecode::Image image;
        const bmpdecode::Result status =
            bmpdecode::decode(row.file.data(), row.file.size(), image, row.limits);
        EXPECT_FALSE(status);
        EXPECT_EQ(status.error, row.want) << "have " << bmpdecode::error_name(status.error)
                                          << ", want " << bmpdecode::error_name(row.want);
        EXPECT_NE(std::string(status.message).find(row.message), std::string::npos)
            << "have \"" << status.message << "\", want one holding \"" << row.message << "\"";
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
    EXPECT_STREQ(bmpdecode::error_name(Error::short_pixel_data), "short_pixel_data");
    // An Error value outside the named ones is expected to be named "unknown".
    EXPECT_STREQ(bmpdecode::error_name(static_cast<Error>(200)), "unknown");
}

// compression_name must name biCompression values 0 to 6, and give "unknown" for 7 and for the
// largest 32-bit value.
TEST(Library, CompressionNames) {
    const struct {
        std::uint32_t compression;
        const char* want;
    } rows[] = {{0, "BI_RGB"},  {1, "BI_RLE8"}, {2, "BI_RLE4"},           {3, "BI_BITFIELDS"},
                {4, "BI_JPEG"}, {5, "BI_PNG"},  {6, "BI_ALPHABITFIELDS"}, {7, "unknown"},
                {0xFFFFFFFF, "unknown"}};
    for (const auto& row : rows) {
        EXPECT_STREQ(bmpdecode::compression_name(row.compression), row.want) << "compression " << row.compression;
    }
}

// Pictures far larger than the cache take other paths (rows built in a
// buffer, then streamed out): they must give what the stream says, runs,
// absolute runs, skips and all.
TEST(BmpdecodeDecode, LargeRunLengthPicturesDecodeAsTheStreamSays) {
    // 2048 x 2100 pixels of 4 bytes is 17,203,200 bytes, large enough to take the decoder's
    // large-picture paths.
    constexpr uint32_t kWidth = 2048;
    constexpr uint32_t kHeight = 2100;  // 17 MB of pixels
    std::vector<uint8_t> indices(size_t{kWidth} * kHeight);
    std::mt19937 random(7u);
    for (size_t i = 0; i < indices.size();) {
        // Run lengths of 1 to 40. Runs longer than 20 repeat a single value, giving the encoder
        // something to compress, while shorter ones get a fresh random value per pixel, which
        // suits absolute runs.
        const size_t run = 1 + random() % 40;
        const uint8_t value = static_cast<uint8_t>(random() % 16);
        for (size_t k = 0; k < run && i < indices.size(); ++k, ++i) {
            indices[i] = run > 20 ? value : static_cast<uint8_t>(random() % 16);
        }
    }
    for (uint32_t compression : {BI_RLE8, BI_RLE4}) {
        SCOPED_TRACE(compression == BI_RLE8 ? "RLE8" : "RLE4");
        BmpSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.bit_count = compression == BI_RLE8 ? 8 : 4;
        spec.compression = compression;
        spec.palette = grey_palette();
        // The same index picture is encoded as both RLE8 and RLE4. The 16-entry grey palette keeps
        // each index valid for 4 bits.
        spec.pixel_data = compression == BI_RLE8 ? bmp_writer::encode_rle8(indices, kWidth, kHeight)
                                                 : bmp_writer::encode_rle4(indices, kWidth, kHeight);
        const std::vector<uint8_t> file = build_bmp(spec);
        bmpdecode::Image image;
        const bmpdecode::Result status = bmpdecode::decode(file.data(), file.size(), image);
        ASSERT_TRUE(status) << status.message;
        size_t wrong = 0;
        // Counts every pixel whose value differs from the grey the stream's index asks for,
        // instead of stopping at the first one.
        for (size_t i = 0; i < indices.size(); ++i) wrong += image.pixels[i] != grey(indices[i]);
        EXPECT_EQ(wrong, 0u) << "pixels unlike the stream's";
    }
    // A delta over two and a half rows, then a run and the end: everything
    // skipped is 0.
    BmpSpec skips;
    skips.width = kWidth;
    skips.height = kHeight;
    skips.bit_count = 8;
    skips.compression = BI_RLE8;
    skips.palette = grey_palette();
    // Opcodes: {3, 7} paints columns 0 to 2 of the bottom row with index 7. {0, 2, 100, 2} moves
    // 100 right and 2 rows up, to column 103 of row bottom - 2. {5, 9} paints columns 103 to 107
    // with index 9, and {0, 1} ends the bitmap.
    skips.pixel_data = {3, 7, 0, 2, 100, 2, 5, 9, 0, 1};
    const std::vector<uint8_t> file = build_bmp(skips);
    bmpdecode::Image image;
    ASSERT_TRUE(bmpdecode::decode(file.data(), file.size(), image));
    const uint32_t bottom = kHeight - 1;
    EXPECT_EQ(image.at(2, bottom), grey(7));
    EXPECT_EQ(image.at(3, bottom), 0u);
    EXPECT_EQ(image.at(102, bottom - 2), 0u);
    EXPECT_EQ(image.at(103, bottom - 2), grey(9));
    EXPECT_EQ(image.at(107, bottom - 2), grey(9));
    EXPECT_EQ(image.at(108, bottom - 2), 0u);
    // The whole row the delta jumped over must stay 0.
    EXPECT_EQ(image.at(0, bottom - 1), 0u);
    size_t set = 0;
    for (bmpdecode::Pixel pixel : image.pixels) set += pixel != 0;
    // Only the 3 + 5 painted pixels may be non-zero; every other pixel of the 4.3 million must be
    // 0.
    EXPECT_EQ(set, 8u);
}

// A stream read the plainest way, one pixel at a time: the palette index of
// every pixel it sets, -1 elsewhere, top row first.
std::vector<int> read_stream(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                             bool nibbles) {
    // -1 marks a pixel no opcode set. at is the read position, x the column, and row counts up
    // from the bottom, as RLE rows are stored.
    std::vector<int> picture(size_t{width} * height, -1);
    uint64_t at = 0;
    uint64_t x = 0;
    uint64_t row = 0;
    // Columns at or past the width are dropped, as an RLE decoder must do. Row 0 is the bottom
    // row, so it is stored at index height - 1.
    auto set = [&](uint64_t column, uint32_t index) {
        if (column < width) picture[(height - 1 - row) * width + column] = static_cast<int>(index);
    };
    // In RLE4 even-numbered pixels take the high nibble and odd ones the low nibble: the byte 0xAB
    // gives A, B, A, B.
    auto nibble = [](uint32_t byte, uint32_t i) { return i % 2 == 0 ? byte >> 4 : byte & 0x0Fu; };
    // Stops when every row is done or fewer than two bytes remain, so a stream cut short leaves
    // the pixels it never reached at -1.
    while (row < height && at + 2 <= stream.size()) {
        const uint32_t count = stream[at];
        const uint32_t code = stream[at + 1];
        at += 2;
        // An encoded run: count pixels of one index, or, for RLE4, alternating between the byte's
        // two nibbles.
        if (count > 0) {
            for (uint32_t i = 0; i < count; ++i) set(x + i, nibbles ? nibble(code, i) : code);
            x += count;
        } else if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (at + 2 > stream.size()) break;
            x += stream[at];
            row += stream[at + 1];
            at += 2;
        } else {
            // An absolute run of code pixels read from the following bytes, two per byte in RLE4.
            // Pixels whose byte lies past the stream's end are not set.
            for (uint32_t i = 0; i < code; ++i) {
                const uint64_t byte = at + (nibbles ? i / 2 : i);
                if (byte >= stream.size()) break;
                set(x + i, nibbles ? nibble(stream[byte], i) : stream[byte]);
            }
            // The run's bytes are padded to an even count. RLE4 with code 5 uses 3 bytes plus 1
            // pad, so at moves 4; RLE8 with code 3 moves 3 + 1 = 4.
            const uint64_t bytes = nibbles ? (code + 1) / 2 : code;
            x += code;
            at += bytes + bytes % 2;
        }
    }
    return picture;
}

// Random opcodes over about a picture's worth of pixels: mostly short runs
// of both kinds, some long ones, rows that end early or run past the right
// edge, deltas across columns and rows; then an end of bitmap, nothing, or a
// cut anywhere (inside an absolute run or a delta too).
std::vector<uint8_t> random_stream(std::mt19937& random, uint32_t width, uint32_t height,
                                   bool nibbles) {
    // Uniform pick in [0, n) from the shared generator, so one seed fixes the whole stream.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    // RLE8 indices past the 16-entry palette now and then.
    auto index = [&] { return static_cast<uint8_t>(nibbles ? pick(256) : pick(20)); };
    // The stream's bytes: each row gets its opcodes and ends with {0, 0}, then the stream gets one
    // of three endings.
    std::vector<uint8_t> stream;
    for (uint32_t row = 0; row < height; ++row) {
        // Each row's opcodes stop at 7/9 to 11/9 of the width plus 0 to 2, so some rows end early
        // and some spill past the right edge. Width 9 gives 7 to 13.
        const uint64_t row_end = width * uint64_t{7 + pick(5)} / 9 + pick(3);
        for (uint64_t x = 0; x < row_end;) {
            // Out of 100: 60 give encoded runs, 37 absolute runs and 3 deltas.
            const uint32_t kind = pick(100);
            // One length in five is up to 255, for long runs; the rest are up to 39.
            const uint32_t length = pick(5) == 0 ? pick(256) : pick(40);
            if (kind < 60) {
                // Count 0 would start an escape, so encoded runs paint at least 1 pixel.
                const uint32_t count = std::max(1u, length);
                stream.insert(stream.end(), {static_cast<uint8_t>(count), index()});
                x += count;
            } else if (kind < 97) {
                // After a 0 byte, the counts 0, 1 and 2 mean end of line, end of bitmap and delta,
                // so an absolute run must have at least 3 pixels.
                const uint32_t count = std::max(3u, length);
                stream.insert(stream.end(), {0, static_cast<uint8_t>(count)});
                const uint32_t bytes = nibbles ? (count + 1) / 2 : count;
                // Pixel bytes padded to an even count, matching the padding read_stream skips.
                // RLE4 with 7 pixels writes 4 bytes; RLE8 with 7 writes 8.
                for (uint32_t i = 0; i < bytes + bytes % 2; ++i) stream.push_back(index());
                x += count;
            } else {
                // A delta of up to 59 columns right. One in four also goes up 1 or 2 rows; the
                // row's opcodes then stop, and the end of line is still written.
                const uint8_t right = static_cast<uint8_t>(pick(60));
                const uint8_t up = static_cast<uint8_t>(pick(4) == 0 ? 1 + pick(2) : 0);
                stream.insert(stream.end(), {0, 2, right, up});
                x += right;
                if (up > 0) break;
            }
        }
        // Every generated row closes with end of line, even one that ran past the width or moved
        // up with a delta.
        stream.insert(stream.end(), {0, 0});
    }
    // The stream ends with end of bitmap, with nothing, or is cut to a random length from 1 to its
    // full size, possibly inside an absolute run or a delta.
    switch (pick(3)) {
        case 0: stream.insert(stream.end(), {0, 1}); break;
        case 1: break;
        default: stream.resize(1 + pick(static_cast<uint32_t>(stream.size()))); break;
    }
    return stream;
}

// Decodes a run-length file the way a CPU with only `path` would: RLE4 has
// a decoder of its own per path, and one machine runs only its fastest.
bmpdecode::Result decode_on_path(const std::vector<uint8_t>& file,
                                 bmpdecode::detail::RowPath path, bmpdecode::Pixel* pixels,
                                 size_t pitch_bytes) {
    // Runs inspect and make_plan as a normal decode would for argb32, then forces the row path
    // before calling convert_run_length.
    bmpdecode::Header header;
    bmpdecode::Result status = bmpdecode::inspect(file.data(), file.size(), header);
    if (!status) return status;
    bmpdecode::detail::Plan plan;
    if (!bmpdecode::detail::make_plan(header, bmpdecode::PixelOrder::argb32, plan, status)) {
        return status;
    }
    // Overriding the plan's path is what lets one machine exercise each RLE4 decoder it can run,
    // not just the fastest.
    plan.path = path;
    // The pixel data is passed from pixel_offset, and no buffer size is checked here, so the
    // caller must supply height rows at pitch_bytes.
    return bmpdecode::detail::convert_run_length(nullptr, file.data() + header.pixel_offset,
                                                 header, plan, pixels, pitch_bytes);
}

// Random streams decode as the plain reading says, into a buffer whose rows
// are wider than the picture (the pixels between them must stay): narrow
// pictures, widths on both sides of the wide paths' steps, and pictures far
// larger than the cache, whose rows are written past it. RLE4 also through
// each of its per-CPU decoders this machine can run.
TEST(BmpdecodeDecode, RandomRunLengthStreamsDecodeAsAPlainReadingSays) {
    struct Size {
        uint32_t width, height;
    };
    // Narrow pictures, widths on both sides of 32, 64 and 128, and 4100 x 1030, far larger than
    // the cache.
    const Size sizes[] = {{1, 4}, {2, 3}, {5, 6}, {31, 5}, {32, 5}, {33, 7},
                          {64, 3}, {97, 9}, {128, 5}, {129, 4}, {191, 6}, {700, 12},
                          {4100, 1030}};
    constexpr bmpdecode::Pixel kGuard = 0x5A5A5A5Au;
    std::mt19937 random(2024u);
    for (uint32_t compression : {BI_RLE4, BI_RLE8}) {
        const bool nibbles = compression == BI_RLE4;
        for (const Size& size : sizes) {
            // Large pictures get 2 rounds and small ones 12, so the larger sizes do not dominate
            // the run time.
            for (int round = 0; round < (size.height > 100 ? 2 : 12); ++round) {
                SCOPED_TRACE(std::string(nibbles ? "RLE4 " : "RLE8 ") +
                             std::to_string(size.width) + " x " + std::to_string(size.height) +
                             ", round " + std::to_string(round));
                BmpSpec spec;
                spec.width = static_cast<int32_t>(size.width);
                spec.height = static_cast<int32_t>(size.height);
                spec.bit_count = nibbles ? 4 : 8;
                spec.compression = compression;
                spec.palette = grey_palette();
                spec.pixel_data = random_stream(random, size.width, size.height, nibbles);
                const std::vector<uint8_t> file = build_bmp(spec);
                const std::vector<int> want =
                    read_stream(spec.pixel_data, size.width, size.height, nibbles);

                // Three pixels of padding on every row, which must stay kGuard.
                const size_t pitch = size_t{size.width} + 3;
                // -1: the public decode(), on this machine's fastest path.
                for (int path = -1; path <= (nibbles ? ROW_AVX512 : -1); ++path) {
                    // Paths this CPU cannot run are skipped, not failed.
                    if (path >= 0 && !row_path_available(static_cast<RowPath>(path))) continue;
                    SCOPED_TRACE(path < 0 ? "decode()"
                                          : row_path_name(static_cast<RowPath>(path)));
                    std::vector<bmpdecode::Pixel> buffer(pitch * size.height, kGuard);
                    const bmpdecode::Result status =
                        path < 0 ? bmpdecode::decode(file.data(), file.size(), buffer.data(),
                                                     pitch * 4, buffer.size() * 4)
                                 : decode_on_path(file, static_cast<RowPath>(path),
                                                  buffer.data(), pitch * 4);
                    ASSERT_TRUE(status) << status.message;
                    size_t wrong = 0;
                    std::string first;
                    for (uint32_t y = 0; y < size.height; ++y) {
                        for (uint32_t x = 0; x < pitch; ++x) {
                            // -2 marks a padding column. Otherwise the plain reading's index
                            // applies: 0 to 15 map to grey, and both -1 (never set) and indices
                            // past the 16-entry palette are expected as 0.
                            const int index =
                                x < size.width ? want[size_t{y} * size.width + x] : -2;
                            const bmpdecode::Pixel expected =
                                index == -2 ? kGuard : index >= 0 && index < 16 ? grey(index) : 0;
                            const bmpdecode::Pixel have = buffer[y * pitch + x];
                            // wrong++ == 0 holds only for the first mismatch, so only that one's
                            // position and values are kept for the message.
                            if (have != expected && wrong++ == 0) {
                                first = "(" + std::to_string(x) + ", " + std::to_string(y) +
                                        "): have " + hex(have) + ", want " + hex(expected);
                            }
                        }
                    }
                    ASSERT_EQ(wrong, 0u) << "first at " << first;
                }
            }
        }
    }
}

#ifdef __linux__
// A fresh anonymous mapping of `bytes`, given back when the holder goes.
struct FreshMapping {
    // A private anonymous mapping whose pages no one has written yet. memory is null when mmap
    // fails, and the tests assert on that before using it.
    explicit FreshMapping(size_t size) : bytes(size) {
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memory = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    }
    ~FreshMapping() {
        // Unmaps only what is still mapped; a test that unmaps the region itself sets memory to
        // null first.
        if (memory != nullptr) munmap(memory, bytes);
    }
    // Copying is deleted, since two holders would unmap the same region twice.
    FreshMapping(const FreshMapping&) = delete;
    FreshMapping& operator=(const FreshMapping&) = delete;
    size_t bytes;
    unsigned char* memory;
};
#endif

// Whether a large picture's buffer is memory no one has written yet decides
// how its rows are stored; each page counts, and so does a write of any size.
TEST(BmpdecodeFreshMemory, TellsMemoryNoOneHasWrittenFromMemoryInUse) {
#ifndef __linux__
    // Where fresh memory cannot be told apart, any address is expected to count as written.
    EXPECT_FALSE(bmpdecode::detail::unwritten_memory(&kGuard, &kGuard)) << "unknown counts as written";
    GTEST_SKIP() << "only Linux tells fresh memory apart";
#else
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const struct {
        const char* what;
        bool write_one, write_other;
        bool unwritten;
    } cases[] = {
        {"neither page written", false, false, true},
        {"the first page written", true, false, false},
        {"the second page written", false, true, false},
        {"both written", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new 8-page mapping per case, so no write from an earlier case can show.
        FreshMapping mapping(8 * page);
        ASSERT_NE(mapping.memory, nullptr);
        // Addresses inside their pages, as rows of a picture are.
        unsigned char* one = mapping.memory + page + 100;
        unsigned char* other = mapping.memory + 6 * page + page - 1;
        // This writes byte 3 of one's page, not one itself, so the case shows that a write
        // anywhere in a page makes the whole page count as written.
        if (c.write_one) mapping.memory[page + 3] = 1;  // another byte of one's page
        if (c.write_other) other[0] = 1;
        // Only when neither page has been written is the range expected to count as unwritten.
        EXPECT_EQ(bmpdecode::detail::unwritten_memory(one, other), c.unwritten);
    }
    // Memory no one has written but that is not mapped either is no
    // destination to tell about: written, so the default stores stand.
    FreshMapping gone(2 * page);
    ASSERT_NE(gone.memory, nullptr);
    unsigned char* const address = gone.memory;
    // Unmapped here and memory set to null, so the destructor does not unmap it again.
    munmap(gone.memory, gone.bytes);
    gone.memory = nullptr;
    EXPECT_FALSE(bmpdecode::detail::unwritten_memory(address, address + page));
#endif
}

// A picture far larger than the cache is stored one way into memory in use
// and another into fresh memory: both must hold the same pixels, for stored
// rows and for run-length streams (skipped pixels included), in both orders.
TEST(BmpdecodeFreshMemory, LargePicturesComeOutTheSameIntoFreshMemoryAsIntoMemoryInUse) {
#ifndef __linux__
    GTEST_SKIP() << "only Linux tells fresh memory apart";
#else
    // The same 17 MB size as the run-length test, past the cache, for each of four layouts.
    constexpr uint32_t kWidth = 2048;
    constexpr uint32_t kHeight = 2100;  // 17 MB of pixels
    std::mt19937 random(11u);
    BmpSpec rgb24;
    rgb24.width = kWidth;
    rgb24.height = kHeight;
    rgb24.bit_count = 24;
    rgb24.pixel_data.resize(size_t{kWidth} * 3 * kHeight);
    for (uint8_t& byte : rgb24.pixel_data) byte = static_cast<uint8_t>(random());
    BmpSpec pal8 = rgb24;
    pal8.bit_count = 8;
    pal8.palette = grey_palette();
    // Shrinking the 24-bit data keeps its first width x height random bytes as indices; those past
    // 15 fall outside the grey palette.
    pal8.pixel_data.resize(size_t{kWidth} * kHeight);
    BmpSpec rle8 = pal8;
    rle8.compression = BI_RLE8;
    rle8.pixel_data = random_stream(random, kWidth, kHeight, false);
    BmpSpec rle4 = pal8;
    rle4.bit_count = 4;
    rle4.compression = BI_RLE4;
    rle4.pixel_data = random_stream(random, kWidth, kHeight, true);
    const struct {
        const char* name;
        const BmpSpec* spec;
    } files[] = {{"24-bit", &rgb24}, {"8-bit", &pal8}, {"RLE8", &rle8}, {"RLE4", &rle4}};
    // 2048 x 2100 pixels of 4 bytes: the exact buffer size passed to both decodes.
    const size_t bytes = size_t{kWidth} * kHeight * sizeof(bmpdecode::Pixel);
    for (const auto& f : files) {
        const std::vector<uint8_t> file = build_bmp(*f.spec);
        for (bmpdecode::PixelOrder order : {bmpdecode::PixelOrder::argb32, bmpdecode::PixelOrder::rgba8}) {
            SCOPED_TRACE(std::string(f.name) +
                         (order == bmpdecode::PixelOrder::rgba8 ? ", rgba8" : ", argb32"));
            // A vector filled with kGuard, so every one of its pages has been written before the
            // decode: the memory-in-use case.
            std::vector<bmpdecode::Pixel> in_use(size_t{kWidth} * kHeight, kGuard);
            ASSERT_TRUE(bmpdecode::decode(file.data(), file.size(), in_use.data(), kWidth * 4, bytes,
                                          bmpdecode::Limits{}, order));
            FreshMapping fresh(bytes);
            ASSERT_NE(fresh.memory, nullptr);
            // Checks that the new mapping does count as unwritten, by its middle and its last
            // byte, so the second decode really takes the fresh-memory path.
            ASSERT_TRUE(bmpdecode::detail::unwritten_memory(fresh.memory + bytes / 2,
                                                            fresh.memory + bytes - 1));
            ASSERT_TRUE(bmpdecode::decode(file.data(), file.size(), fresh.memory, kWidth * 4, bytes,
                                          bmpdecode::Limits{}, order));
            // Both destinations must hold the same bytes, for every layout and both pixel orders.
            EXPECT_EQ(std::memcmp(fresh.memory, in_use.data(), bytes), 0);
        }
    }
#endif
}

// The same picture from bytes, from a file in one go and from a file in
// blocks of rows: a 24-bit picture of about 600 KiB, far more than one block.
TEST(BmpdecodeFile, DecodesAFileAsTheBytesInItWhateverTheRowOrder) {
    std::mt19937 random(99u);
    for (int32_t height : {200, -200}) {
        SCOPED_TRACE(height < 0 ? "top-down" : "bottom-up");
        BmpSpec spec;
        spec.width = 1001;
        spec.height = height;
        // 1001 pixels of 3 bytes make 3003 bytes, padded to a stride of 3004, for 200 rows: about
        // 600 KB of random bytes.
        spec.pixel_data.resize(size_t{3004} * 200);
        for (uint8_t& byte : spec.pixel_data) byte = static_cast<uint8_t>(random());
        const std::vector<uint8_t> bytes = build_bmp(spec);
        // Written to disk so decode_file reads the same bytes that the in-memory decode was given.
        const std::string path = decoder_test::write_fixture(bytes, "library_big.bmp");

        bmpdecode::Image from_bytes;
        bmpdecode::Image from_file;
        ASSERT_TRUE(bmpdecode::decode(bytes.data(), bytes.size(), from_bytes));
        const bmpdecode::Result status = bmpdecode::decode_file(path.c_str(), from_file);
        ASSERT_TRUE(status) << status.message;
        EXPECT_EQ(from_file.width, 1001u);
        EXPECT_EQ(from_file.height, 200u);
        EXPECT_TRUE(from_file.pixels == from_bytes.pixels) << "the file's picture differs";
        // The bottom row is stored first when bottom-up (offset 0) and last when top-down (offset
        // 199 * 3004).
        const size_t last = (height < 0 ? 199 : 0) * size_t{3004};  // the bottom row's first pixel
        // Stored 24-bit pixels are blue, green, red; the expected ARGB value adds alpha 0xFF above
        // them.
        const bmpdecode::Pixel want = 0xFF000000u | spec.pixel_data[last + 2] << 16 |
                                      spec.pixel_data[last + 1] << 8 | spec.pixel_data[last];
        EXPECT_EQ(from_file.at(0, 199), want) << hex(from_file.at(0, 199));
        // Reading at column 1001, one past the width, is expected to give 0.
        EXPECT_EQ(from_file.at(1001, 0), 0u);
    }
}

TEST(BmpdecodeFile, OpensInTwoStepsAndKeepsTheProfile) {
    BmpSpec spec;
    // A 124-byte info header, the BMP V5 form, which has the colour-space and profile fields
    // written below.
    spec.info_size = 124;
    spec.width = 1;
    spec.height = 1;
    spec.pixel_data = {1, 2, 3, 0};
    spec.trailing = {'a', 'c', 's', 'p'};
    std::vector<uint8_t> bytes = build_bmp(spec);
    bmp_writer::put_u32(bytes, 14 + 56, 0x4D424544);  // 'MBED'
    // The profile's offset counts from the start of the info header, hence file size minus the 4
    // profile bytes minus the 14-byte file header. The profile size, 4, goes at info offset 116.
    bmp_writer::put_u32(bytes, 14 + 112, static_cast<uint32_t>(bytes.size() - 4 - 14));
    bmp_writer::put_u32(bytes, 14 + 116, 4);
    const std::string path = decoder_test::write_fixture(bytes, "library_profile.bmp");

    bmpdecode::BitmapFile file;
    const bmpdecode::Result opened = file.open(path.c_str());
    ASSERT_TRUE(opened) << opened.message;
    EXPECT_EQ(file.header().profile_size, 4u);
    bmpdecode::Pixel pixel = 0;
    // Decodes the single pixel into a 4-byte buffer with a 4-byte pitch.
    const bmpdecode::Result decoded = file.decode(&pixel, 4, 4);
    ASSERT_TRUE(decoded) << decoded.message;
    // The stored bytes 1, 2, 3 are blue, green and red, giving 0xFF030201.
    EXPECT_EQ(pixel, 0xFF030201u);
    std::vector<uint8_t> profile;
    // After decoding, the 4 trailing bytes must still be readable as the colour profile.
    ASSERT_TRUE(file.read_colour_profile(profile));
    EXPECT_EQ(profile, (std::vector<uint8_t>{'a', 'c', 's', 'p'}));

    bmpdecode::Image image;
    ASSERT_TRUE(bmpdecode::decode(bytes.data(), bytes.size(), image));
    // The Image form of decode is expected to carry the same profile bytes.
    EXPECT_EQ(image.colour_profile, profile);
}

TEST(BmpdecodeFile, RefusesWhatCannotBeOpenedOrIsNoRegularFile) {
    bmpdecode::Image image;
    bmpdecode::Result status = bmpdecode::decode_file("/nonexistent/missing.bmp", image);
    EXPECT_EQ(status.error, Error::cannot_open) << status.message;
    EXPECT_STREQ(status.message, "cannot open the file");
    // A folder is no regular file; outside Windows it must be refused with not_regular_file.
    status = bmpdecode::decode_file(::testing::TempDir().c_str(), image);
#ifdef _WIN32
    // Windows will not open a folder as a file at all.
    EXPECT_TRUE(status.error == Error::cannot_open || status.error == Error::not_regular_file)
        << status.message;
#else
    EXPECT_EQ(status.error, Error::not_regular_file) << status.message;
    EXPECT_STREQ(status.message, "not a regular file");
#endif
    bmpdecode::BitmapFile file;
    // decode on a BitmapFile never opened is refused with cannot_open.
    status = file.decode(nullptr, 0, 0);
    EXPECT_EQ(status.error, Error::cannot_open) << "decode before open";

    // The same opener for any reader: a regular file open at its first byte
    // with its length, anything else refused with no file left open.
    const std::vector<uint8_t> bytes = build_bmp(pal8_three_by_two());
    const std::string path = decoder_test::write_fixture(bytes, "opener.bmp");
    std::FILE* opened = nullptr;
    uint64_t size = 0;
    // On success, open_regular_file hands back an open FILE and the file's size in bytes.
    status = bmpdecode::open_regular_file(path.c_str(), opened, size);
    ASSERT_TRUE(status) << status.message;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(size, bytes.size());
    // The handle is at the first byte, the first signature byte 'B'.
    EXPECT_EQ(std::fgetc(opened), 'B');
    // The caller owns the handle it was given and closes it.
    std::fclose(opened);
    status = bmpdecode::open_regular_file(::testing::TempDir().c_str(), opened, size);
    EXPECT_FALSE(status);
    // On refusal the out-parameter is null, so no handle is left for the caller to close.
    EXPECT_EQ(opened, nullptr);
}

#ifndef _WIN32
// A file cut short between open and decode (another program rewriting it):
// the rows still there come out as stored, the bytes gone read as 0, and
// nothing is read past the cut or written past the buffer. The picture is
// larger than one block of rows, and the cut falls inside a row.
TEST(BmpdecodeFile, AFileCutShortAfterOpenGivesZerosForTheBytesGone) {
    // 200 pixels of 3 bytes make a 600-byte stride, already a multiple of 4, so rows have no
    // padding.
    constexpr int32_t kWidth = 200, kHeight = 300;
    constexpr uint32_t kStride = kWidth * 3, kRowsKept = 150;
    BmpSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.bit_count = 24;
    std::mt19937 random(7);
    spec.pixel_data.resize(size_t{kStride} * kHeight);
    // Setting the low bit means no byte is 0, so a channel that reads 0 can only come from bytes
    // removed by the cut.
    for (uint8_t& byte : spec.pixel_data) byte = static_cast<uint8_t>(random() | 1u);
    const std::vector<uint8_t> bytes = build_bmp(spec);
    const std::string path = decoder_test::write_fixture(bytes, "cut_short.bmp");
    bmpdecode::Image whole;
    ASSERT_TRUE(bmpdecode::decode(bytes.data(), bytes.size(), whole));

    bmpdecode::BitmapFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    // 150 whole rows plus 100 bytes: 33 whole pixels of row 150 and the blue byte of pixel 33.
    const uint64_t cut = file.header().pixel_offset + uint64_t{kStride} * kRowsKept + 100;
    // The file is truncated only after open has read its header, so decode meets the shorter file.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    // One slot past the picture holds kGuard, to catch a write past the buffer.
    std::vector<bmpdecode::Pixel> pixels(size_t{kWidth} * kHeight + 1, kGuard);
    const bmpdecode::Result decoded =
        file.decode(pixels.data(), kWidth * 4, size_t{kWidth} * kHeight * 4);
    ASSERT_TRUE(decoded) << decoded.message;
    // The slot after the picture must be untouched.
    EXPECT_EQ(pixels.back(), kGuard);
    // Bottom-up: stored row i is picture row kHeight - 1 - i.
    for (uint32_t stored = 0; stored < kHeight; ++stored) {
        const size_t row = size_t{kHeight - 1 - stored} * kWidth;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint64_t first_byte = uint64_t{stored} * kStride + uint64_t{x} * 3;
            // Example: kept is 150 * 600 + 100 = 90100. Pixel 33 of stored row 150 starts at byte
            // 90099, so only its blue byte is left; pixel 34 starts at 90102 and becomes
            // 0xFF000000.
            const uint64_t kept = cut - file.header().pixel_offset;
            bmpdecode::Pixel want = whole.pixels[row + x];
            if (first_byte >= kept) {
                want = 0xFF000000u;
            } else if (first_byte + 3 > kept) {
                want = 0xFF000000u | (whole.pixels[row + x] & 0xFFu);  // only blue was left
            }
            ASSERT_EQ(pixels[row + x], want) << "stored row " << stored << ", pixel " << x;
        }
    }
}
#endif

// convert_pixel_data checks the header it is given again: one changed after
// inspection cannot make it read past the data or write past the buffer.
TEST(BmpdecodeConvert, ChecksAHeaderChangedAfterInspection) {
    // Inspects a valid file once, then hands convert_pixel_data a copy of that header with one
    // field changed.
    const std::vector<uint8_t> file = build_bmp(pal8_three_by_two());
    bmpdecode::Header header;
    ASSERT_TRUE(bmpdecode::inspect(file.data(), file.size(), header));
    const uint8_t* data = file.data() + header.pixel_offset;
    // 64 pixels of kGuard; the calls below give a pitch of 64 bytes (16 pixels) and a size of 256
    // bytes.
    std::vector<bmpdecode::Pixel> buffer(64, kGuard);

    struct Row {
        const char* name;
        std::function<void(bmpdecode::Header&)> change;
        Error want;
    };
    const Row rows[] = {
        {"as inspected", [](bmpdecode::Header&) {}, Error::none},
        {"wider than the data", [](bmpdecode::Header& h) { h.width = 7; }, Error::short_pixel_data},
        {"a stride of 0", [](bmpdecode::Header& h) { h.row_stride = 0; }, Error::none},
        {"no layout", [](bmpdecode::Header& h) { h.layout = static_cast<bmpdecode::Layout>(99); },
         Error::unsupported_layout},
        {"height 0", [](bmpdecode::Header& h) { h.height = 0; }, Error::bad_dimensions},
        {"a gap in a mask",
         [](bmpdecode::Header& h) {
             // A 2 x 1 masked32 picture needs 8 bytes, exactly what the data holds, so the gap in
             // the mask is the only fault.
             h.layout = bmpdecode::Layout::masked32;
             h.width = 2;
             h.height = 1;
             h.masks[0] = 0x00FF00FF;
         },
         Error::bad_mask},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bmpdecode::Header changed = header;
        row.change(changed);
        // The data size comes from the original inspection, so the bound on reading stays the real
        // one whatever the changed header claims.
        const bmpdecode::Result status = bmpdecode::convert_pixel_data(
            changed, data, header.pixel_data_size, buffer.data(), 64, 64 * 4);
        EXPECT_EQ(status.error, row.want) << status.message;
    }
}

}  // namespace
