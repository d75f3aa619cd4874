// SPDX-License-Identifier: MIT
// Reading: the header checklist with its reasons, the palette count rule, and
// what a read leaves behind.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "decoder_test_support.h"
#include "decoder/bitmap_image.h"

namespace {

using bmp_writer::BmpSpec;
using bmp_writer::build_bmp;
using bmp_writer::put_u32;
using namespace decoder_test;

// Taken while the test program starts, before any test has read a file.
const BITMAPFILEHEADER kStartFileHeader = decoder_state.file_header;
// These are copies made during static initialisation, so the reads that later tests perform
// overwrite decoder_state but cannot change what the defaults test compares.
const BITMAPINFOHEADER kStartInfoHeader = decoder_state.info_header;
const uint8_t kStartLoaded = decoder_state.loaded;

// The expected values describe an empty 32-bit picture with a 40-byte info header. 54 is 14 + 40,
// the offset right after both headers. 0x4D42 is the signature that the "signature MB" row
// reverses to 0x424D.
TEST(DecoderState, HoldsTheHeaderDefaultsBeforeAnyRead) {
    // The file header is packed: copy its fields out before comparing.
    const uint32_t type = kStartFileHeader.bfType;
    const uint32_t size = kStartFileHeader.bfSize;
    const uint32_t off_bits = kStartFileHeader.bfOffBits;
    // hex() prints the signature readably when the comparison fails.
    EXPECT_EQ(type, 0x4D42u) << "have bfType " << hex(type);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(off_bits, 54u);
    EXPECT_EQ(kStartInfoHeader.biSize, 40u);
    EXPECT_EQ(kStartInfoHeader.biWidth, 0);
    EXPECT_EQ(kStartInfoHeader.biHeight, 0);
    EXPECT_EQ(kStartInfoHeader.biPlanes, 1);
    EXPECT_EQ(kStartInfoHeader.biBitCount, 32);
    EXPECT_EQ(kStartInfoHeader.biCompression, 0u);
    EXPECT_EQ(kStartInfoHeader.biSizeImage, 0u);
    EXPECT_EQ(kStartLoaded, 0);
}

// 3 x 2, 24 bits: stride 12, 24 bytes of pixel data, 78 bytes in all.
BmpSpec good_rgb24() {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bit_count = 24;
    // Every stored byte is 0x40, and the test of reading twice checks exactly that value in
    // pixel_bytes.
    spec.pixel_data.assign(24, 0x40);
    return spec;
}

// 2 x 1, 16 bits, BI_BITFIELDS 5-6-5 after a 40-byte header: 70 bytes.
BmpSpec masked16_two_pixels() {
    BmpSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.bit_count = 16;
    spec.compression = BI_BITFIELDS;
    // Only three masks are written, so no alpha mask follows: 14 + 40 + 12 + 4 pixel bytes gives
    // the 70 bytes.
    spec.masks = {0xF800, 0x07E0, 0x001F};
    // Little-endian, these are 0x001F (full blue) and 0x07E0 (full green). When the file is
    // accepted they come out as 0xFF0000F8 and 0xFF00FC00: 31 shifted left 3 gives 0xF8, and 63
    // shifted left 2 gives 0xFC.
    spec.pixel_data = {0x1F, 0x00, 0xE0, 0x07};
    return spec;
}

// Each row holds the label for SCOPED_TRACE, a builder run only when the row is tested, and the
// text that refused_with must find in the refusal.
struct RefusalRow {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    const char* reason;
};

// Each row starts from the accepted 78-byte file and applies one change, so that change is the
// only thing that can cause the refusal.
std::vector<uint8_t> with_spec(const std::function<void(BmpSpec&)>& change) {
    BmpSpec spec = good_rgb24();
    change(spec);
    return build_bmp(spec);
}

TEST(ReadBitmapFile, RefusesEachBrokenHeaderWithItsReason) {
    const RefusalRow rows[] = {
        {"54 bytes", [] { auto b = build_bmp(good_rgb24()); b.resize(54); return b; },
         "file is 54 bytes, too short for the headers"},
        {"signature MB", [] { return with_spec([](BmpSpec& s) { s.signature = 0x424D; }); },
         "not a BMP file (signature 0x424D)"},
        {"OS/2 core headers without pixel data: 26 bytes",
         [] {
             // A 12-byte core header makes 14 + 12 = 26 bytes with no pixel data, shorter even
             // than the refused 54-byte file.
             return with_spec([](BmpSpec& s) {
                 s.info_size = 12;
                 s.pixel_data.clear();
             });
         },
         "file is 26 bytes, too short for the headers"},
        {"biWidth 0", [] { return with_spec([](BmpSpec& s) { s.width = 0; }); }, "biWidth 0"},
        {"biHeight 0", [] { return with_spec([](BmpSpec& s) { s.height = 0; }); }, "biHeight 0"},
        {"biHeight INT32_MIN", [] { return with_spec([](BmpSpec& s) { s.height = INT32_MIN; }); },
         "biHeight -2147483648"},
        {"negative biWidth is read unsigned",
         [] { return with_spec([](BmpSpec& s) { s.width = -3; }); },
         "4294967293 x 2 pixels exceeds the limit of 2^28"},
        // 16385^2 = 268,468,225 > 2^28 = 268,435,456.
        {"16385 x 16385",
         [] { return with_spec([](BmpSpec& s) { s.width = s.height = 16385; }); },
         "16385 x 16385 pixels exceeds the limit of 2^28"},
        // Exactly 2^28 passes the limit; its rows need 16384 x 3 x 16384 bytes.
        {"16384 x 16384 passes the limit, not the data size",
         [] { return with_spec([](BmpSpec& s) { s.width = s.height = 16384; }); },
         "pixel data holds 24 bytes, rows need 805306368"},
        // The library takes 1 x 2^28 pixels; the record's three row tables
        // would be six times the picture.
        {"1 x 2^28 pixels: rows for the row tables",
         [] {
             // RLE8 data is not sized by rows, so the data-size check cannot refuse this file. At
             // exactly 2^28 pixels the pixel limit passes too, which leaves only the row-table
             // check.
             return with_spec([](BmpSpec& s) {
                 s.width = 1;
                 s.height = 1 << 28;
                 s.bit_count = 8;
                 s.compression = BI_RLE8;
                 // One entry and the stream {0, 1} (end of bitmap) keep the palette and the data
                 // valid.
                 s.palette = {0x112233};
                 s.pixel_data = {0, 1};
             });
         },
         "268435456 rows of 1 pixels need"},
        {"16 bits with RLE8",
         [] { return with_spec([](BmpSpec& s) { s.bit_count = 16; s.compression = BI_RLE8; }); },
         "biBitCount 16 with biCompression 1 is not a supported layout"},
        {"2 bits with RLE4",
         [] { return with_spec([](BmpSpec& s) { s.bit_count = 2; s.compression = BI_RLE4; }); },
         "biBitCount 2 with biCompression 2 is not a supported layout"},
        {"64 bits with BI_BITFIELDS",
         [] { return with_spec([](BmpSpec& s) { s.bit_count = 64; s.compression = 3; }); },
         "biBitCount 64 with biCompression 3"},
        {"OS/2 2.x Huffman 1D",
         [] {
             // The header size decides what compression 3 means: with a 64-byte header it is
             // Huffman, while with 40 bytes (the 64-bit row above) it is taken as BI_BITFIELDS.
             return with_spec([](BmpSpec& s) {
                 s.info_size = 64;
                 s.bit_count = 1;
                 s.compression = 3;
             });
         },
         "OS/2 Huffman 1D compression is not decoded"},
        {"embedded PNG", [] { return with_spec([](BmpSpec& s) { s.compression = BI_PNG; }); },
         "embedded PNG data (biCompression 5) is not decoded"},
        {"24 bits RLE8", [] { return with_spec([](BmpSpec& s) { s.compression = 1; }); },
         "24-bit data with compression 1"},
        {"24 bits JPEG", [] { return with_spec([](BmpSpec& s) { s.compression = 4; }); },
         "embedded JPEG data (biCompression 4) is not decoded"},
        {"24 bits BI_BITFIELDS with other masks",
         [] {
             // Even with a 124-byte header carrying masks, 24-bit data is refused with
             // BI_BITFIELDS.
             return with_spec([](BmpSpec& s) {
                 s.compression = BI_BITFIELDS;
                 s.info_size = 124;
                 s.masks = {0x0000FF00, 0x00FF0000, 0x000000FF, 0};
             });
         },
         "24-bit data with compression 3"},
        {"1 bit RLE4",
         [] { return with_spec([](BmpSpec& s) { s.bit_count = 1; s.compression = 2; }); },
         "1-bit data with compression 2"},
        {"top-down RLE8",
         [] {
             // A negative height is refused for RLE, yet the last test shows uncompressed data
             // taking it as top-down.
             return with_spec([](BmpSpec& s) {
                 s.bit_count = 8;
                 s.compression = BI_RLE8;
                 s.height = -2;
                 s.pixel_data = {0, 1};
             });
         },
         "top-down RLE file (biHeight -2)"},
        {"masked file of 70 bytes", [] { return build_bmp(masked16_two_pixels()); },
         "file is 70 bytes, too short for its channel masks"},
        {"red mask with a gap",
         [] {
             // 0x00FF00FF sets bits 0-7 and 16-23, two separate runs. The 24 zero bytes fill 3 x 2
             // pixels at stride 12, so only the mask can be at fault.
             return with_spec([](BmpSpec& s) {
                 s.bit_count = 32;
                 s.compression = BI_BITFIELDS;
                 s.masks = {0x00FF00FF, 0x0000FF00, 0x000000FF};
                 s.pixel_data.assign(24, 0);
             });
         },
         "red mask 0x00FF00FF is not one contiguous run of bits"},
        {"alpha mask with a gap in a 56-byte header",
         [] {
             // A 56-byte header has room for a fourth, alpha, mask, and 0xF0F00000 breaks into two
             // runs.
             return with_spec([](BmpSpec& s) {
                 s.bit_count = 32;
                 s.compression = BI_BITFIELDS;
                 s.info_size = 56;
                 s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xF0F00000};
                 s.pixel_data.assign(24, 0);
             });
         },
         "alpha mask 0xF0F00000 is not one contiguous run of bits"},
        {"bfOffBits past the end", [] { return with_spec([](BmpSpec& s) { s.off_bits = 1000; }); },
         "bfOffBits 1000 lies past the end of the 78-byte file"},
        {"bfOffBits at the end",
         [] {
             // An offset equal to the 78-byte file size passes the past-the-end check but leaves
             // zero bytes of data. biSizeImage is 0 here.
             return with_spec([](BmpSpec& s) {
                 s.off_bits = 78;
                 s.size_image = 0;
             });
         },
         "no pixel data"},
        {"short pixel data", [] { return with_spec([](BmpSpec& s) { s.pixel_data.resize(16); }); },
         "pixel data holds 16 bytes, rows need 24"},
        {"short pixel data whatever biSizeImage says",
         [] {
             // The decoder counts the bytes actually present: 23 is refused although biSizeImage
             // claims the full 24.
             return with_spec([](BmpSpec& s) {
                 s.pixel_data.resize(23);
                 s.size_image = 24;
             });
         },
         "pixel data holds 23 bytes, rows need 24"},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The builder runs here, once per row, and the result is decoded straight from memory.
        decode_bytes(row.file());
        EXPECT_TRUE(refused_with(row.reason));
    }
}

TEST(ReadBitmapFile, RefusesAMissingFile) {
    // A path that cannot be opened is refused like a broken header, with a reason instead of a
    // crash.
    decode_bitmap("/nonexistent/folder/missing.bmp");
    EXPECT_TRUE(refused_with("cannot open"));
}

// Files just on the accepting side of a check, or outside what it looks at.
TEST(ReadBitmapFile, AcceptsFilesAtTheEdgeOfEachCheck) {
    struct Row {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        std::vector<ArgbPixel> want;
    };
    const Row rows[] = {
        // A one-byte RLE stream does nothing: the pixel stays unset.
        {"55 bytes",
         [] {
             // 14 + 40 + 1 byte gives 55, one more than the refused 54-byte file.
             BmpSpec s;
             s.width = s.height = 1;
             s.bit_count = 8;
             s.compression = BI_RLE8;
             s.pixel_data = {0};
             return build_bmp(s);
         },
         {0x00000000}},
        // One gap byte after the masks makes 71; bytes 66-69 are no alpha mask.
        {"masked file of 71 bytes",
         [] {
             BmpSpec s = masked16_two_pixels();
             // 70 bytes is refused and 71 accepted. The gap byte's 0xFF does not reach the pixels'
             // alpha, which stays the opaque default.
             s.gap = {0xFF};
             return build_bmp(s);
         },
         {0xFF0000F8, 0xFF00FC00}},
        {"24 bits with an unknown compression 7",
         [] {
             BmpSpec s;
             s.width = 1;
             s.height = 1;
             // An unknown compression on 24 bits is read as plain rows: bytes 01 02 03 are blue,
             // green, red, giving 0xFF030201, and 0xEE pads the row to 4 bytes.
             s.compression = 7;
             s.pixel_data = {0x01, 0x02, 0x03, 0xEE};
             return build_bmp(s);
         },
         {0xFF030201}},
        {"1 bit with an unknown compression 6",
         [] {
             BmpSpec s;
             s.width = 2;
             s.height = 1;
             s.bit_count = 1;
             // 0x40 is 01000000, so pixel 0 takes entry 0 (black) and pixel 1 takes entry 1
             // (white).
             s.compression = 6;
             s.palette = {0x000000, 0xFFFFFF};
             s.pixel_data = {0x40, 0, 0, 0};
             return build_bmp(s);
         },
         {0xFF000000, 0xFFFFFFFF}},
        // biSizeImage says nothing about stored rows: 0 is common, and so are
        // bytes after the rows that it does not count.
        {"biSizeImage 0",
         [] {
             BmpSpec s;
             s.width = s.height = 1;
             s.size_image = 0;
             s.pixel_data = {0x01, 0x02, 0x03, 0xEE};
             return build_bmp(s);
         },
         {0xFF030201}},
        {"biSizeImage larger than the file, and bytes after the rows",
         [] {
             BmpSpec s;
             s.width = s.height = 1;
             // The 1000 and the two trailing bytes both leave the one stored pixel as it is.
             s.size_image = 1000;
             s.pixel_data = {0x01, 0x02, 0x03, 0xEE};
             s.trailing = {0xAA, 0xBB};
             return build_bmp(s);
         },
         {0xFF030201}},
        {"planes 0 and a 41-byte header are not checked",
         [] {
             BmpSpec s;
             s.width = 1;
             s.height = 1;
             // Neither biPlanes nor an odd header size is validated; the pixel still decodes from
             // bfOffBits.
             s.planes = 0;
             s.info_size = 41;
             s.pixel_data = {0x01, 0x02, 0x03, 0xEE};
             return build_bmp(s);
         },
         {0xFF030201}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        decode_bytes(row.file());
        // An accepted file leaves the refusal text empty.
        EXPECT_STREQ(decoder_state.refusal, "");
        EXPECT_TRUE(picture_is(row.want));
    }
}

// The palette count rule and where the entries come from, seen through the
// pixels that use them. Grey entry i is i x 0x111111.
TEST(ReadBitmapFile, CountsAndReadsThePalette) {
    struct Row {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        uint32_t want_count;
        std::vector<ArgbPixel> want;
    };
    // 4 x 1, 8 bits, indices 0, 1, 2, 3 unless changed.
    auto pal8 = [](const std::function<void(BmpSpec&)>& change) {
        // Four 8-bit pixels fill exactly one 4-byte row, so no padding comes between the indices.
        BmpSpec s;
        s.width = 4;
        s.height = 1;
        s.bit_count = 8;
        s.palette = grey_palette();
        s.pixel_data = {0, 1, 2, 3};
        change(s);
        return build_bmp(s);
    };
    const Row rows[] = {
        {"entry bytes are blue, green, red, reserved",
         [&] { return pal8([](BmpSpec& s) { s.palette = {0x04030201}; s.pixel_data = {0, 0, 0, 0}; }); },
         1,
         {0xFF030201, 0xFF030201, 0xFF030201, 0xFF030201}},
        {"biClrImportant above biClrUsed wins",
         [&] {
             return pal8([](BmpSpec& s) {
                 // Five entries are stored, used 2 and important 5, giving a count of 5. Indices
                 // 1, 2 and 4 read grey, and index 5 is past the count, so it is transparent.
                 s.palette.resize(5);
                 s.clr_used = 2;
                 s.clr_important = 5;
                 s.pixel_data = {1, 2, 4, 5};
             });
         },
         5,
         {grey(1), grey(2), grey(4), 0x00000000}},
        {"biClrUsed counts modulo 65536",
         [&] {
             return pal8([](BmpSpec& s) {
                 s.palette.resize(3);
                 // 0x10002 modulo 65536 is 2. The third stored entry is not counted, and indices 2
                 // and 3 come out transparent.
                 s.clr_used = 0x10002;
             });
         },
         2,
         {grey(0), grey(1), 0x00000000, 0x00000000}},
        // 0x10000 is larger than 3 but counts as 0: the gap of 4 entries decides.
        {"biClrImportant 65536 falls back to the gap",
         [&] {
             return pal8([](BmpSpec& s) {
                 // Four entries take 16 bytes between offset 54 and the pixel data, and that gap
                 // gives the count of 4.
                 s.palette.resize(4);
                 s.clr_used = 3;
                 s.clr_important = 0x10000;
             });
         },
         4,
         {grey(0), grey(1), grey(2), grey(3)}},
        {"4 bits, no counts, bfOffBits 118: 16 entries",
         [] {
             // 54 + 16 x 4 = 118. With no counts the 4-bit default of 16 entries matches this gap.
             BmpSpec s;
             s.width = 2;
             s.height = 1;
             s.bit_count = 4;
             s.palette = grey_palette();
             s.clr_used = 0;
             // The high nibble comes first: 0xF1 gives index 15, then index 1.
             s.pixel_data = {0xF1, 0, 0, 0};
             return build_bmp(s);
         },
         16,
         {grey(15), grey(1)}},
        // 14 + 124 + 256 x 4 = 1162; the palette starts at offset 138.
        {"124-byte header, no counts: 256 entries from offset 138",
         [&] {
             return pal8([](BmpSpec& s) {
                 s.info_size = 124;
                 s.palette.assign(256, 0);
                 // Setting entries 255 and 1 apart from the zeros shows that index i reads from
                 // offset 138 + 4i.
                 s.palette[255] = 0xABCDEF;
                 s.palette[1] = 0x123456;
                 s.clr_used = 0;
                 s.pixel_data = {255, 1, 0, 2};
             });
         },
         256,
         {0xFFABCDEF, 0xFF123456, 0xFF000000, 0xFF000000}},
        {"a count above 256 is limited",
         [&] {
             return pal8([](BmpSpec& s) {
                 s.palette.assign(256, 0x0000FF);
                 // 300 entries are claimed but only 256 are read. Index 255 is the last one, all
                 // blue, giving 0xFF0000FF.
                 s.clr_used = 300;
                 s.pixel_data = {255, 0, 0, 0};
             });
         },
         256,
         {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}},
        // biSize 1000 puts the palette beyond the file: its bytes read as 0.
        {"entries past the end of the file are opaque black",
         [&] {
             auto bytes = pal8([](BmpSpec& s) { s.palette.resize(2); });
             // biSize is rewritten after building, so the palette offset 14 + 1000 lies beyond the
             // file while the stored count stays 2.
             put_u32(bytes, bmp_writer::kOffsetInfoSize, 1000);
             return bytes;
         },
         2,
         {0xFF000000, 0xFF000000, 0x00000000, 0x00000000}},
        {"1 bit takes its colours from the palette (white first)",
         [] {
             BmpSpec s;
             s.width = 3;
             s.height = 1;
             s.bit_count = 1;
             s.palette = {0xFFFFFF, 0x000000};
             // The most significant bit is the first pixel.
             s.pixel_data = {0x40, 0, 0, 0};  // bits 0, 1, 0
             return build_bmp(s);
         },
         2,
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
        {"1 bit without entries is black and white",
         [] {
             BmpSpec s;
             s.width = 3;
             s.height = 1;
             s.bit_count = 1;
             // With a count of 0, 1-bit data falls back to 0 for black and 1 for white.
             s.clr_used = 0;
             s.pixel_data = {0x40, 0, 0, 0};
             return build_bmp(s);
         },
         0,
         {0xFF000000, 0xFFFFFFFF, 0xFF000000}},
        {"1 bit with one entry leaves index 1 transparent",
         [] {
             BmpSpec s;
             s.width = 3;
             s.height = 1;
             s.bit_count = 1;
             // The fallback applies only when the count is 0. With one entry, index 1 is past the
             // count and comes out transparent.
             s.palette = {0x123456};
             s.pixel_data = {0x40, 0, 0, 0};
             return build_bmp(s);
         },
         1,
         {0xFF123456, 0x00000000, 0xFF123456}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        decode_bytes(row.file());
        EXPECT_EQ(decoder_state.palette_count, row.want_count)
            << "have " << decoder_state.palette_count << " entries, want " << row.want_count;
        EXPECT_TRUE(picture_is(row.want));
    }
}

TEST(ReadBitmapFile, ClearsThePaletteBetweenFiles) {
    BmpSpec full;
    full.width = 1;
    full.height = 1;
    full.bit_count = 8;
    full.palette.assign(256, 0xFFFFFF);
    // A single index 5, padded to a 4-byte row, reads entry 5 of 256 white entries.
    full.pixel_data = {5, 0, 0, 0};
    decode_spec(full);
    // The second decode means something only if the first decode really used entry 5.
    ASSERT_TRUE(picture_is({0xFFFFFFFF}));

    BmpSpec two = full;
    two.palette.resize(2);
    // Same pixel, but only two entries: any entry 5 kept from the first file would show white.
    decode_spec(two);
    EXPECT_TRUE(picture_is({0x00000000})) << "index 5 lies past this file's two entries";
}

TEST(ReadBitmapFile, ARefusalAfterASuccessReleasesEverything) {
    decode_spec(good_rgb24());
    ASSERT_NE(decoder_state.loaded, 0);
    ASSERT_NE(decoded_pixels(), nullptr);

    BmpSpec bad = good_rgb24();
    // A zero signature refuses the file at the first check, after a successful decode.
    bad.signature = 0;
    decode_spec(bad);
    EXPECT_TRUE(refused_with("not a BMP file"));
    EXPECT_EQ(decoded_pixels(), nullptr);
    // After the refusal, reads through pixel_at give 0, the cursor is back at 0, and no image can
    // be made.
    EXPECT_EQ(pixel_at(0, 0), 0u);
    EXPECT_EQ(decoder_state.current_pixel, 0u);
    EXPECT_EQ(make_decoded_image(), kNullImage);
}

TEST(ReadBitmapFile, ASuccessClearsTheEarlierReason) {
    BmpSpec bad = good_rgb24();
    bad.signature = 0;
    decode_spec(bad);
    ASSERT_STRNE(decoder_state.refusal, "");
    // Only the reason from the previous decode needs clearing; the same good file then loads.
    decode_spec(good_rgb24());
    EXPECT_STREQ(decoder_state.refusal, "");
    EXPECT_NE(decoder_state.loaded, 0);
}

TEST(ReleaseDecodedPixels, FreesTheBufferOnceAndKeepsNothingLoaded) {
    decode_spec(good_rgb24());
    ASSERT_NE(decoder_state.loaded, 0);
    release_decoded_pixels();
    EXPECT_EQ(decoder_state.loaded, 0);
    EXPECT_EQ(decoded_pixels(), nullptr);
    // A second release must not free the buffer again.
    release_decoded_pixels();  // nothing loaded: does nothing
    EXPECT_EQ(decoder_state.loaded, 0);
    EXPECT_EQ(pixel_at(0, 0), 0u);
}

// A read that is never converted leaves its raw bytes behind; the next read
// gives them back (the leak checker of the sanitizer build sees the rest).
TEST(ReadBitmapFile, ReadingAgainBeforeConversionGivesTheFirstBytesBack) {
    const std::string path = write_fixture(build_bmp(good_rgb24()));
    // read_bitmap_file stops before conversion, so the raw pixel bytes stay held.
    read_bitmap_file(path.c_str());
    ASSERT_NE(decoder_state.pixel_bytes, nullptr);
    // The second read gives back the first read's bytes before taking new ones; both reads are of
    // the same file.
    read_bitmap_file(path.c_str());
    ASSERT_NE(decoder_state.loaded, 0);
    EXPECT_EQ(decoder_state.pixel_bytes[0], 0x40) << "have the stored bytes of the second read";
    // A full decode converts the pixels and then drops the raw bytes.
    decode_bitmap(path.c_str());
    EXPECT_EQ(decoder_state.pixel_bytes, nullptr);
}

TEST(ReadBitmapFile, TakesTopDownRowsWithAPositiveHeight) {
    BmpSpec spec = good_rgb24();
    spec.height = -2;
    decode_spec(spec);
    EXPECT_EQ(decoder_state.height, 2u);
    // The flag is set again on every read: the following read with positive height clears it.
    EXPECT_NE(decoder_state.top_down, 0);
    spec.height = 2;
    decode_spec(spec);
    EXPECT_EQ(decoder_state.top_down, 0);
}

}  // namespace
