// SPDX-License-Identifier: MIT
// Two threads decoding at once through the library share nothing: each gets
// the picture it gets alone. Run it under ThreadSanitizer to see the absence
// of races, not only of wrong pictures.
#include <gtest/gtest.h>

#include <thread>

#include "bmpdecode/bmpdecode.h"
#include "decoder_test_support.h"

namespace {

using bmp_writer::BmpSpec;

// Layouts whose decodes build tables or use the one-time ones: a 16-bit
// masked file (its colour table), RLE8, 64-bit (the gamma table).
std::vector<std::vector<uint8_t>> files_of_every_kind() {
    BmpSpec masked;
    masked.width = 64;
    masked.height = 16;
    masked.bit_count = 16;
    masked.compression = BI_BITFIELDS;
    masked.info_size = 56;
    masked.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    for (int i = 0; i < 64 * 16; ++i) {
        masked.pixel_data.push_back(static_cast<uint8_t>(i * 7));
        masked.pixel_data.push_back(static_cast<uint8_t>(i * 13));
    }
    BmpSpec rle;
    rle.width = 40;
    rle.height = 30;
    rle.bit_count = 8;
    rle.compression = BI_RLE8;
    rle.palette = decoder_test::grey_palette();
    std::vector<uint8_t> indices(40 * 30);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i / 7) % 16);
    rle.pixel_data = bmp_writer::encode_rle8(indices, 40, 30);
    BmpSpec wide;
    wide.width = 33;
    wide.height = 9;
    wide.bit_count = 64;
    for (int i = 0; i < 33 * 9 * 4; ++i) {
        wide.pixel_data.push_back(static_cast<uint8_t>(i * 31));
        wide.pixel_data.push_back(static_cast<uint8_t>((i * 5) & 0x1F));
    }
    return {bmp_writer::build_bmp(masked), bmp_writer::build_bmp(rle), bmp_writer::build_bmp(wide)};
}

TEST(BmpdecodeThreads, TwoThreadsDecodingAtOnceEachGetTheirOwnPicture) {
    const std::vector<std::vector<uint8_t>> files = files_of_every_kind();
    // Nothing decoded beforehand: the first decodes of each kind race too.
    auto decode_all = [&files](int offset, int rounds, std::vector<bmpdecode::Image>& last) {
        last.assign(files.size(), {});
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < files.size(); ++k) {
                const size_t i = (k + offset) % files.size();
                if (!bmpdecode::decode(files[i].data(), files[i].size(), last[i])) return;
            }
        }
    };
    std::vector<bmpdecode::Image> first;
    std::vector<bmpdecode::Image> second;
    std::thread one(decode_all, 0, 50, std::ref(first));
    std::thread two(decode_all, 1, 50, std::ref(second));
    one.join();
    two.join();

    std::vector<bmpdecode::Image> alone;
    decode_all(0, 1, alone);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        ASSERT_EQ(alone[i].width, first[i].width);
        EXPECT_TRUE(first[i].pixels == alone[i].pixels) << "thread one's picture differs";
        EXPECT_TRUE(second[i].pixels == alone[i].pixels) << "thread two's picture differs";
        EXPECT_FALSE(alone[i].pixels.empty());
    }
}

}  // namespace
