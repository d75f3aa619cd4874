// SPDX-License-Identifier: MIT
// Headers and layouts of other writers: OS/2 1.x and 2.x headers, 2-bit
// palettes, BI_ALPHABITFIELDS, RLE24, 64-bit pixels, where a run-length
// stream ends, and the colour profile a V5 header points to.
#include <gtest/gtest.h>

#include <functional>

#include "decoder_test_support.h"

namespace {

using bmp_writer::BmpSpec;
using bmp_writer::build_bmp;
using bmp_writer::put_u32;
using namespace decoder_test;

struct Row {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    FormatCode want_format;
    std::vector<ArgbPixel> want;
};

void append_u16(std::vector<uint8_t>& bytes, int32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

TEST(HeadersAndLayouts, DecodeAsTheirWritersMeantThem) {
    const Row rows[] = {
        // 3-byte entries right after the 26 bytes of headers; no count field,
        // so the gap up to bfOffBits says how many there are.
        {"OS/2 1.x, 8 bits, two 3-byte entries",
         [] {
             BmpSpec s;
             s.info_size = 12;
             s.width = 2;
             s.height = 1;
             s.bit_count = 8;
             s.palette = {0x112233, 0x445566};
             s.pixel_data = {1, 0, 7, 0};
             return build_bmp(s);
         },
         FORMAT_PAL8, {0xFF445566, 0xFF112233}},
        {"OS/2 1.x, 24 bits, 16-bit width and height",
         [] {
             BmpSpec s;
             s.info_size = 12;
             s.width = 1;
             s.height = 2;
             s.pixel_data = {1, 2, 3, 0, 4, 5, 6, 0};
             return build_bmp(s);
         },
         FORMAT_RGB24, {0xFF060504, 0xFF030201}},
        // A 16-byte OS/2 2.x header stops after biBitCount: no biClrUsed, so
        // the entries are counted from the gap, 4 bytes each.
        {"OS/2 2.x, 16-byte header, 8 bits",
         [] {
             BmpSpec s;
             s.info_size = 16;
             s.width = 2;
             s.height = 1;
             s.bit_count = 8;
             s.palette = {0x112233, 0x445566, 0x778899};
             s.pixel_data = {2, 1, 0, 0};
             return build_bmp(s);
         },
         FORMAT_PAL8, {0xFF778899, 0xFF445566}},
        {"2 bits, the high pair first",
         [] {
             BmpSpec s;
             s.width = 5;
             s.height = 1;
             s.bit_count = 2;
             s.palette = {grey(0), grey(1), grey(2), grey(3)};
             s.pixel_data = {0x1B, 0x80, 0, 0};
             return build_bmp(s);
         },
         FORMAT_PAL2, {grey(0), grey(1), grey(2), grey(3), grey(2)}},
        // Four masks follow a 40-byte header; the fourth is alpha.
        {"BI_ALPHABITFIELDS after a 40-byte header",
         [] {
             BmpSpec s;
             s.width = 1;
             s.height = 1;
             s.bit_count = 32;
             s.compression = BI_ALPHABITFIELDS;
             s.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
             s.pixel_data = {0x80, 0x30, 0x20, 0x10};  // 0x10203080
             return build_bmp(s);
         },
         FORMAT_MASKED32, {0x80302010}},
        // Plain 24-bit rows marked BI_BITFIELDS with the masks of their three
        // bytes, as some writers do.
        {"24 bits, BI_BITFIELDS with the byte masks, V5 header",
         [] {
             BmpSpec s;
             s.info_size = 124;
             s.width = 1;
             s.height = 1;
             s.compression = BI_BITFIELDS;
             s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
             s.pixel_data = {1, 2, 3, 0};
             return build_bmp(s);
         },
         FORMAT_RGB24, {0xFF030201}},
        // Compression 4 under an OS/2 2.x header: a run of two, an absolute
        // run of three 3-byte pixels padded to 16 bits, end of bitmap.
        {"RLE24 under a 64-byte OS/2 2.x header",
         [] {
             BmpSpec s;
             s.info_size = 64;
             s.width = 6;
             s.height = 1;
             s.bit_count = 24;
             s.compression = 4;
             s.pixel_data = {2, 1, 2, 3, 0, 3, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                             0x70, 0x80, 0x90, 0, 0, 1};
             return build_bmp(s);
         },
         FORMAT_RLE24, {0xFF030201, 0xFF030201, 0xFF302010, 0xFF605040, 0xFF908070, 0}},
        // 2.13 fixed point, linear light: 1.0 is 8192; outside 0..1 clamps;
        // alpha stays linear, colour goes to sRGB (0.5 -> 188).
        {"64 bits",
         [] {
             BmpSpec s;
             s.width = 3;
             s.height = 1;
             s.bit_count = 64;
             std::vector<uint8_t>& d = s.pixel_data;
             for (int32_t v : {8192, 0, 0, 8192, -100, 9000, 0, 4096, 0, 0, 4096, 8192}) {
                 append_u16(d, v);
             }
             return build_bmp(s);
         },
         FORMAT_RGBA64, {0xFF0000FF, 0x8000FF00, 0xFFBC0000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        decode_bytes(row.file());
        EXPECT_STREQ(decoder_state.refusal, "");
        EXPECT_EQ(decoder_state.format, row.want_format)
            << "have " << format_code_name(decoder_state.format);
        EXPECT_TRUE(picture_is(row.want));
    }
}

// A run-length stream ends at bfOffBits + biSizeImage when that lies inside
// the file, else at the end of the file.
TEST(HeadersAndLayouts, ARunLengthStreamEndsWhereBiSizeImageSays) {
    struct EndRow {
        const char* name;
        uint32_t size_image;
        std::vector<ArgbPixel> want;
    };
    const EndRow rows[] = {
        {"biSizeImage 2 cuts the stream after its first run", 2, {grey(1), 0}},
        {"biSizeImage 0: the end of the file", 0, {grey(1), grey(2)}},
        {"biSizeImage past the file: the end of the file", 1000, {grey(1), grey(2)}},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        BmpSpec s;
        s.width = 2;
        s.height = 1;
        s.bit_count = 8;
        s.compression = BI_RLE8;
        s.palette = grey_palette();
        s.pixel_data = {1, 1, 1, 2, 0, 1};
        s.size_image = row.size_image;
        decode_spec(s);
        EXPECT_TRUE(picture_is(row.want));
    }
}

// bV5CSType at header offset 56; bV5ProfileData (from the start of the info
// header) and bV5ProfileSize at 112 and 116.
std::vector<uint8_t> v5_with_profile(uint32_t colour_space, uint32_t size_field,
                                     const std::vector<uint8_t>& profile) {
    BmpSpec s;
    s.info_size = 124;
    s.width = 1;
    s.height = 1;
    s.pixel_data = {1, 2, 3, 0};
    s.trailing = profile;
    std::vector<uint8_t> bytes = build_bmp(s);
    put_u32(bytes, 14 + 56, colour_space);
    put_u32(bytes, 14 + 112, static_cast<uint32_t>(bytes.size() - profile.size() - 14));
    put_u32(bytes, 14 + 116, size_field);
    return bytes;
}

TEST(HeadersAndLayouts, ReportsTheEmbeddedColourProfileWithinTheFile) {
    const std::vector<uint8_t> profile = {'a', 'c', 's', 'p', 9, 8, 7, 6, 5};
    constexpr uint32_t kEmbedded = 0x4D424544;  // 'MBED'
    constexpr uint32_t kLinked = 0x4C494E4B;    // 'LINK'
    struct ProfileRow {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> want;
    };
    const ProfileRow rows[] = {
        {"embedded", v5_with_profile(kEmbedded, 9, profile), profile},
        {"a size past the end is cut at the end", v5_with_profile(kEmbedded, 5000, profile),
         profile},
        {"a size short of the bytes there", v5_with_profile(kEmbedded, 4, profile),
         {'a', 'c', 's', 'p'}},
        {"linked: a file name, nothing to keep", v5_with_profile(kLinked, 9, profile), {}},
    };
    for (const ProfileRow& row : rows) {
        SCOPED_TRACE(row.name);
        decode_bytes(row.file);
        EXPECT_TRUE(picture_is({0xFF030201}));
        EXPECT_EQ(decoder_state.colour_profile, row.want);
    }
    // The next file has none: the record does not keep the last one's.
    BmpSpec plain;
    plain.width = plain.height = 1;
    plain.pixel_data = {1, 2, 3, 0};
    decode_spec(plain);
    EXPECT_TRUE(decoder_state.colour_profile.empty());
}

}  // namespace
