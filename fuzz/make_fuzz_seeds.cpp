// SPDX-License-Identifier: MIT
// Writes the decode fuzzer's seed corpus: small files of every layout,
// run-length streams, channel masks, odd headers, and pairs of files joined by
// the fuzzer's separator.
//   make_fuzz_seeds OUTDIR
#include <cstdio>
#include <string>
#include <vector>

#include "tools/bmp_writer/bmp_writer.h"

using bmp_writer::BmpSpec;

namespace {

// At 24 bits, 7 pixels take 21 bytes, padded to 24. At 1 bit they take 7 bits, padded to a 4-byte
// row.
constexpr uint32_t kWidth = 7;  // odd, so every layout pads its rows
constexpr uint32_t kHeight = 5;

// Values go row by row, x fastest. For example, x=2 and y=1 give 74+101+2=177, which is 1 modulo
// 16. No value exceeds 650 (x=6, y=4), so larger moduli leave the values unchanged.
std::vector<uint32_t> pattern(uint32_t modulus) {
    std::vector<uint32_t> values;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) values.push_back((x * 37u + y * 101u + x * y) % modulus);
    return values;
}

std::vector<uint32_t> grey_palette(uint32_t entries) {
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < entries; ++i) {
        // Spreads v from 0 to 255 across the entries; a one-entry palette gets 0 instead of
        // dividing by zero. Red is v, green is 255-v, and blue is the low byte of 7v, so
        // neighbouring entries differ in every channel.
        uint32_t v = entries > 1 ? i * 255 / (entries - 1) : 0;
        palette.push_back(v << 16 | (255 - v) << 8 | (v * 7 & 0xFF));
    }
    return palette;
}

// Sets only the size, depth and packed rows; every other field keeps BmpSpec's default.
BmpSpec plain(uint16_t bit_count, uint32_t modulus) {
    BmpSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.bit_count = bit_count;
    spec.pixel_data = bmp_writer::pack_rows(pattern(modulus), kWidth, kHeight, bit_count);
    return spec;
}

// Each index repeats for three pixels in a row (0,0,0,1,1,1,...), so the run-length encoders have
// runs to find. Over 35 pixels the index reaches only 11.
std::vector<uint8_t> indices(uint32_t modulus) {
    std::vector<uint8_t> result;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) result.push_back(static_cast<uint8_t>((i / 3) % modulus));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    auto add = [&](const std::string& name, const BmpSpec& spec) {
        seeds.emplace_back(name, bmp_writer::build_bmp(spec));
    };

    BmpSpec mono = plain(1, 2);
    mono.palette = {0x203040, 0xF0E0D0};
    add("mono1", mono);
    BmpSpec pal4 = plain(4, 16);
    pal4.palette = grey_palette(16);
    add("pal4", pal4);
    BmpSpec pal8 = plain(8, 256);
    pal8.palette = grey_palette(256);
    add("pal8", pal8);
    // Pattern values run up to 255 but only 12 entries exist, so most indices point past the
    // palette.
    BmpSpec pal8_short = pal8;
    pal8_short.palette = grey_palette(12);
    add("pal8-short-palette", pal8_short);
    add("rgb16-555", plain(16, 0x8000));
    add("rgb24", plain(24, 0x1000000));
    add("rgb32", plain(32, 0xFFFFFFFF));

    // info_size chooses among 40, 52, 56, 108 and 124-byte headers, with three or four masks.
    struct MaskSeed { const char* name; uint16_t bits; uint32_t info_size; std::vector<uint32_t> masks; };
    const MaskSeed mask_seeds[] = {
        {"masked16-565", 16, 40, {0xF800, 0x07E0, 0x001F}},
        {"masked16-1555", 16, 56, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"masked16-4444", 16, 108, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"masked16-gappy", 16, 124, {0xF00F, 0x0780, 0x0070, 0x0800}},
        {"masked32-argb", 32, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {"masked32-noalpha", 32, 40, {0x00FF0000, 0x0000FF00, 0x000000FF}},
        {"masked32-1010102", 32, 56, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        {"masked32-wide", 32, 52, {0x0000FFFF, 0xFFFF0000, 0x00000000}},
    };
    for (const MaskSeed& seed : mask_seeds) {
        // Compression 3 makes the masks, not the bit count, define the channels.
        BmpSpec spec = plain(seed.bits, seed.bits == 16 ? 0x10000 : 0xFFFFFFFF);
        spec.compression = 3;
        spec.info_size = seed.info_size;
        spec.masks = seed.masks;
        add(seed.name, spec);
    }

    BmpSpec rle8;
    rle8.width = kWidth;
    rle8.height = kHeight;
    rle8.bit_count = 8;
    rle8.compression = 1;
    rle8.palette = grey_palette(256);
    rle8.pixel_data = bmp_writer::encode_rle8(indices(256), kWidth, kHeight);
    add("rle8", rle8);
    BmpSpec rle4 = rle8;
    rle4.bit_count = 4;
    rle4.compression = 2;
    rle4.palette = grey_palette(16);
    rle4.pixel_data = bmp_writer::encode_rle4(indices(16), kWidth, kHeight);
    add("rle4", rle4);
    // Hand-made stream: a run, a delta, an absolute run, end of line, end of bitmap.
    BmpSpec rle8_delta = rle8;
    // After the delta (right 1, up 1), the 3-pixel absolute run is followed by one pad byte to
    // reach an even length. After end of line, a run of two 7s comes before end of bitmap.
    rle8_delta.pixel_data = {3, 9, 0, 2, 1, 1, 0, 3, 4, 5, 6, 0, 0, 0, 2, 7, 0, 1};
    add("rle8-delta", rle8_delta);

    BmpSpec top_down = plain(24, 0x1000000);
    // A negative height marks rows stored top row first.
    top_down.height = -static_cast<int32_t>(kHeight);
    top_down.pixel_data = bmp_writer::pack_rows(pattern(0x1000000), kWidth, kHeight, 24, true);
    add("rgb24-topdown", top_down);
    BmpSpec v5 = pal8;
    v5.info_size = 124;
    add("pal8-v5", v5);
    BmpSpec core = pal8;
    // 12 and 16 (below) are the short OS/2 header sizes.
    core.info_size = 12;
    add("pal8-os2", core);
    BmpSpec bad_size = plain(24, 0x1000000);
    // A zero image size leaves the decoder to work out the pixel data's length itself.
    bad_size.size_image = 0;
    add("rgb24-sizeimage0", bad_size);
    BmpSpec pal2 = plain(2, 4);
    pal2.palette = grey_palette(4);
    add("pal2", pal2);
    BmpSpec os2_v2 = pal8;
    os2_v2.info_size = 16;
    add("pal8-os2v2-16", os2_v2);
    add("rgba64", plain(64, 0xFFFFFFFF));
    BmpSpec alpha_bitfields = plain(32, 0xFFFFFFFF);
    alpha_bitfields.compression = 6;
    alpha_bitfields.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    add("masked32-alphabitfields", alpha_bitfields);
    // OS/2 RLE24: a run of 3, an absolute run of 3, end of line, end of bitmap.
    BmpSpec rle24;
    rle24.info_size = 64;
    rle24.width = kWidth;
    rle24.height = 2;
    rle24.compression = 4;
    // 3,1,2,3 is three pixels of one 3-byte colour. 0,3 is followed by nine colour bytes and a pad
    // byte. After 0,0 comes a run of two pixels of colour 4,5,6, then 0,1.
    rle24.pixel_data = {3, 1, 2, 3, 0, 3, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 2, 4, 5, 6, 0, 1};
    add("rle24-os2", rle24);
    // A V5 header pointing at an embedded profile after the pixels.
    BmpSpec profiled = plain(24, 0x1000000);
    profiled.info_size = 124;
    profiled.trailing = {'a', 'c', 's', 'p', 1, 2, 3, 4};
    std::vector<uint8_t> with_profile = bmp_writer::build_bmp(profiled);
    // Offsets are 14 plus a position inside the V5 header.
    bmp_writer::put_u32(with_profile, 14 + 56, 0x4D424544);
    // The profile offset counts from the info header's start: the eight trailing bytes begin 8
    // bytes before the file's end, minus the 14-byte file header.
    bmp_writer::put_u32(with_profile, 14 + 112, static_cast<uint32_t>(with_profile.size() - 8 - 14));
    bmp_writer::put_u32(with_profile, 14 + 116, 8);
    // Added by hand because the bytes were patched after build_bmp.
    seeds.emplace_back("rgb24-v5-profile", with_profile);

    // Pairs: a masked file after a palette file and the reverse, so that state
    // left by one layout meets another.
    const std::string separator = "\nNEXTBMP\n";
    // Counted before any pair is appended, so pairs are made only from single files.
    const size_t singles = seeds.size();
    for (size_t i = 0; i < singles; ++i) {
        const auto& first = seeds[i];
        // With 28 singles, i=0 takes seed 3 and i=5 takes seed 0. Since 5 and 28 share no factor,
        // each single is a second partner exactly once. 4i can never equal 25 modulo 28, so no
        // file is paired with itself.
        const auto& second = seeds[(i * 5 + 3) % singles];
        std::vector<uint8_t> joined = first.second;
        // These bytes must equal the decode fuzzer's kNextFile for the pair to be split there.
        joined.insert(joined.end(), separator.begin(), separator.end());
        joined.insert(joined.end(), second.second.begin(), second.second.end());
        seeds.emplace_back(first.first + "+" + second.first, joined);
    }

    // The first failed write stops the run with status 1; files already written stay.
    for (const auto& [name, bytes] : seeds) {
        if (!bmp_writer::write_file(out + "/" + name + ".bmp", bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s.bmp\n", out.c_str(), name.c_str());
            return 1;
        }
    }
    return 0;
}
