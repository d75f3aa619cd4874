// SPDX-License-Identifier: MIT
// RLE8 and RLE4 streams, byte by byte: runs, escapes, deltas, padding, and
// streams that are cut off or point outside the picture.
#include <gtest/gtest.h>

#include "decoder_test_support.h"

namespace {

using bmp_writer::BmpSpec;
using namespace decoder_test;

constexpr int kUnset = -1;  // a pixel the stream never sets: 0x00000000

struct StreamRow {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<int> want;  // grey palette indices, top row first
};

// Decodes each stream as a width x height picture with the grey palette, at 8 bits for BI_RLE8 and
// 4 bits otherwise, and compares the whole picture; a kUnset entry expects 0.
void expect_streams(uint32_t compression, int32_t width, int32_t height,
                    const std::vector<StreamRow>& rows) {
    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.name);
        BmpSpec spec;
        spec.width = width;
        spec.height = height;
        spec.bit_count = compression == BI_RLE8 ? 8 : 4;
        spec.compression = compression;
        spec.palette = grey_palette();
        spec.pixel_data = row.stream;
        decode_spec(spec);
        std::vector<ArgbPixel> want;
        for (int index : row.want) want.push_back(index == kUnset ? 0u : grey(index));
        EXPECT_TRUE(picture_is(want));
    }
}

// A one-character name for kUnset, which keeps the want grids below in picture shape.
constexpr int _ = kUnset;

// 4 x 3; stored row 0 is the bottom row of the picture.
TEST(DecodeRle8, FollowsRunsAndEscapes) {
    // Traced for the first case: 3,1 puts three 1s on stored row 0, which is the last row of want;
    // 0,0 moves to row 1, where 4,2 fills it; 2,3 puts two 3s on the top row; and 0,1 ends the
    // bitmap. In the delta case, 0,2,2,1 moves from x = 1 on row 0 to x = 3 on row 1.
    expect_streams(BI_RLE8, 4, 3, {
        {"runs and end of line",
         {3, 1, 0, 0, 4, 2, 0, 0, 2, 3, 0, 1},
         {3, 3, _, _,
          2, 2, 2, 2,
          1, 1, 1, _}},
        {"delta moves right and up",
         {1, 5, 0, 2, 2, 1, 1, 6, 0, 1},
         {_, _, _, _,
          _, _, _, 6,
          5, _, _, _}},
        {"a run past the right edge is dropped, not wrapped",
         {6, 7, 1, 8, 0, 0, 1, 9, 0, 1},
         {_, _, _, _,
          9, _, _, _,
          7, 7, 7, 7}},
        {"an odd absolute run is padded to 16 bits",
         {0, 3, 10, 11, 12, 0, 1, 13, 0, 1},
         {_, _, _, _,
          _, _, _, _,
          10, 11, 12, 13}},
        {"an absolute run past the edge still skips its bytes",
         {2, 1, 0, 3, 4, 5, 6, 0, 0, 0, 1, 14, 0, 1},
         {_, _, _, _,
          14, _, _, _,
          1, 1, 4, 5}},
        {"a stream without its end leaves the rest unset",
         {2, 3},
         {_, _, _, _,
          _, _, _, _,
          3, 3, _, _}},
        {"a lone last byte is ignored",
         {2, 3, 5},
         {_, _, _, _,
          _, _, _, _,
          3, 3, _, _}},
        {"a cut-off absolute run writes the pixels present",
         {0, 4, 1, 2},
         {_, _, _, _,
          _, _, _, _,
          1, 2, _, _}},
        {"a cut-off delta ends the stream",
         {1, 4, 0, 2, 1},
         {_, _, _, _,
          _, _, _, _,
          4, _, _, _}},
        {"end of bitmap ends the stream",
         {1, 1, 0, 1, 1, 2},
         {_, _, _, _,
          _, _, _, _,
          1, _, _, _}},
        {"rows past the top are not written",
         {0, 0, 0, 0, 0, 0, 4, 1, 0, 2, 0, 9, 4, 1},
         {_, _, _, _,
          _, _, _, _,
          _, _, _, _}},
        {"an index past the palette is transparent",
         {1, 20, 1, 15},
         {_, _, _, _,
          _, _, _, _,
          _, 15, _, _}},
    });
}

// 5 x 2: an encoded run alternates the high and the low nibble.
TEST(DecodeRle4, FollowsRunsAndEscapes) {
    // 5,0x12 gives 1,2,1,2,1. In the second case 7,0xAB fills the five pixels with A,B,A,B,A and
    // drops the rest; in the third, the absolute run 0,3 takes 3, 4 and 5 and ignores the low F of
    // its second byte.
    expect_streams(BI_RLE4, 5, 2, {
        {"an encoded run alternates nibbles",
         {5, 0x12, 0, 1},
         {_, _, _, _, _,
          1, 2, 1, 2, 1}},
        {"a run past the edge is dropped",
         {7, 0xAB, 0, 0, 1, 0xC0, 0, 1},
         {12, _, _, _, _,
          10, 11, 10, 11, 10}},
        // 3 nibbles fill 2 bytes: no padding.
        {"an absolute run of 3 nibbles",
         {0, 3, 0x34, 0x5F, 2, 0x66, 0, 1},
         {_, _, _, _, _,
          3, 4, 5, 6, 6}},
        // 5 nibbles fill 3 bytes and one byte of padding.
        {"an absolute run of 5 nibbles is padded",
         {0, 5, 0x12, 0x34, 0x5F, 0x00, 0, 0, 1, 0x70, 0, 1},
         {7, _, _, _, _,
          1, 2, 3, 4, 5}},
        {"a cut-off absolute run writes the nibbles present",
         {0, 5, 0x12},
         {_, _, _, _, _,
          1, 2, _, _, _}},
        {"delta then a run",
         {0, 2, 3, 1, 2, 0x98, 0, 1},
         {_, _, _, 9, 8,
          _, _, _, _, _}},
    });
}

// RLE8 rows go through the palette a row at a time, put in place up to each
// pixel the stream skips: a 200 x 2 picture whose skips and runs fall on
// both sides of the 64-pixel steps of the wide lookup.
TEST(DecodeRle8, WritesSkippedPixelsAs0AroundRunsOfAnyLength) {
    // One expected stretch: pixels x in [begin, end) of a stored row get grey((first_index + step
    // * (x - begin)) % 16).
    struct Span {
        uint32_t row, begin, end;  // stored row 0 is the bottom one
        int first_index;           // indices count up from it along the span
        int step;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<Span> set;  // everything else is unset
    };
    // Appends the escape 0,count, then count indices counting up from first modulo 16, then one
    // zero byte when count is odd, keeping the run to whole 16-bit units.
    auto absolute = [](std::vector<uint8_t> head, int count, int first) {
        head.insert(head.end(), {0, static_cast<uint8_t>(count)});
        for (int i = 0; i < count; ++i) head.push_back(static_cast<uint8_t>((first + i) % 16));
        if (count % 2 != 0) head.push_back(0);
        return head;
    };
    // In the first case 70,3 fills x 0 to 69, the delta 10,0 moves the cursor to x = 80, and 65,4
    // fills 80 to 144, which gives the spans {0, 0, 70} and {0, 80, 145}.
    const Case cases[] = {
        {"a delta inside the row splits it around a skip",
         {70, 3, 0, 2, 10, 0, 65, 4, 0, 0, 0, 1},
         {{0, 0, 70, 3, 0}, {0, 80, 145, 4, 0}}},
        {"an end of line before the edge leaves the rest of the row unset",
         {100, 5, 0, 0, 30, 6, 0, 1},
         {{0, 0, 100, 5, 0}, {1, 0, 30, 6, 0}}},
        {"an end of bitmap in the middle of a row", {64, 7, 0, 1}, {{0, 0, 64, 7, 0}}},
        {"a stream that stops in the middle of a row", {63, 7}, {{0, 0, 63, 7, 0}}},
        {"a delta up from the middle of a row",
         {66, 8, 0, 2, 3, 1, 2, 9, 0, 1},
         {{0, 0, 66, 8, 0}, {1, 69, 71, 9, 0}}},
        {"an absolute run after a skip",
         absolute({0, 2, 65, 0}, 71, 1),
         {{0, 65, 136, 1, 1}}},
        {"a stream cut inside an absolute run",
         {0, 70, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {{0, 0, 10, 1, 1}}},
        {"a run past the right edge; a delta up keeps the cursor past it",
         {250, 2, 0, 2, 0, 1, 129, 11, 0, 0, 129, 12, 0, 1},
         {{0, 0, 200, 2, 0}}},
    };
    constexpr uint32_t kWidth = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.width = kWidth;
        spec.height = 2;
        spec.bit_count = 8;
        spec.compression = BI_RLE8;
        spec.palette = grey_palette();
        spec.pixel_data = c.stream;
        decode_spec(spec);
        std::vector<ArgbPixel> want(2 * kWidth, 0u);
        for (const Span& span : c.set) {
            for (uint32_t x = span.begin; x < span.end; ++x) {
                const int index =
                    (span.first_index + span.step * static_cast<int>(x - span.begin)) % 16;
                // Stored row 0 is the bottom one, so it lands at the second row of the top-first
                // want.
                want[(1 - span.row) * kWidth + x] = grey(static_cast<uint32_t>(index));
            }
        }
        EXPECT_TRUE(picture_is(want));
    }
}

// Streams made by the writer's own encoders decode to the picture they encode.
TEST(DecodeRle, DecodesWriterStreams) {
    const uint32_t width = 7;
    const uint32_t height = 3;
    // Every index is below 16, so the same picture fits both RLE8 and RLE4.
    const std::vector<uint8_t> picture = {1, 1, 1, 1, 2, 3, 4,
                                          5, 6, 7, 8, 9, 9, 9,
                                          0, 15, 0, 15, 0, 15, 14};
    std::vector<ArgbPixel> want;
    for (uint8_t index : picture) want.push_back(grey(index));
    for (uint32_t compression : {BI_RLE8, BI_RLE4}) {
        SCOPED_TRACE(compression == BI_RLE8 ? "RLE8" : "RLE4");
        BmpSpec spec;
        spec.width = width;
        spec.height = height;
        spec.bit_count = compression == BI_RLE8 ? 8 : 4;
        spec.compression = compression;
        spec.palette = grey_palette();
        spec.pixel_data = compression == BI_RLE8 ? bmp_writer::encode_rle8(picture, width, height)
                                                 : bmp_writer::encode_rle4(picture, width, height);
        decode_spec(spec);
        // Also checks that the decoder reports the format of the compression it was given.
        EXPECT_EQ(decoder_state.format, compression == BI_RLE8 ? FORMAT_RLE8 : FORMAT_RLE4);
        EXPECT_TRUE(picture_is(want));
    }
}

}  // namespace
