// SPDX-License-Identifier: MIT
// The fast row kernels: hand-worked pixels for each layout, and every path
// against the plain loop over random rows of every width up to 70 and a few past 128, with and
// without streaming stores, from source buffers exactly as long as the row's
// pixel bytes (so a read past them shows under AddressSanitizer).
#include "bmpdecode/src/row_kernels.h"

#include "bmpdecode/src/internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace bmpdecode::detail;

namespace {

// Each test below runs once per RowPath; SetUp skips the whole test when row_path_available
// reports that this CPU lacks the path, so a vector path is checked only where it can run.
class RowKernelPath : public ::testing::TestWithParam<RowPath> {
protected:
    void SetUp() override {
        if (!row_path_available(GetParam())) {
            GTEST_SKIP() << row_path_name(GetParam()) << " is not available on this CPU";
        }
    }
};

// Supplies the suffix of each instantiated test's name from row_path_name, so a failure names the
// path it ran on.
std::string path_name(const ::testing::TestParamInfo<RowPath>& info) {
    return row_path_name(info.param);
}

// 16 distinct palette colours; only the first two matter for 1-bit rows.
std::vector<Pixel> test_palette() {
    // 256 entries so that any 8-bit index stays inside the vector; entries 16 to 255 stay 0, and
    // every set entry has alpha 0xFF.
    std::vector<Pixel> palette(256, 0);
    for (uint32_t i = 0; i < 16; ++i) palette[i] = 0xFF000000u | ((i * 0x111111u) ^ 0x00A05000u);
    return palette;
}

void expect_pixels(const std::vector<Pixel>& have, const std::vector<Pixel>& want) {
    // The size ASSERT returns from this helper only; the pixels are then checked with EXPECT, so
    // every wrong x is reported and not just the first.
    ASSERT_EQ(have.size(), want.size());
    for (size_t x = 0; x < have.size(); ++x) {
        EXPECT_EQ(have[x], want[x]) << "x " << x << ": have 0x" << std::hex << have[x]
                                    << ", want 0x" << want[x];
    }
}

// Each row repeats its pattern to 19 pixels, so a path's wide body and its
// tail both produce it.
TEST_P(RowKernelPath, GivesHandWorkedPixels) {
    const RowPath path = GetParam();
    const std::vector<Pixel> palette = test_palette();
    constexpr uint32_t kWidth = 19;
    {
        SCOPED_TRACE("1 bit: 0xA0 is on, off, on, then off");
        // 19 pixels need (19 + 7) / 8 = 3 bytes; bits are taken from the top of each byte first,
        // so 0xA0 = 1010 0000 turns on x % 8 of 0 and 2.
        const std::vector<uint8_t> source = {0xA0, 0xA0, 0xA0};
        std::vector<Pixel> have(kWidth);
        row_kernel_mono1(path, false, source.data(), have.data(), kWidth, palette.data());
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) want.push_back(x % 8 == 0 || x % 8 == 2 ? palette[1] : palette[0]);
        expect_pixels(have, want);
    }
    {
        SCOPED_TRACE("4 bits: 0x1F is entry 1, then entry 15");
        // 19 pixels need (19 + 1) / 2 = 10 bytes; the high nibble 1 gives the even pixel and the
        // low nibble 15 the odd one.
        const std::vector<uint8_t> source(10, 0x1F);
        std::vector<Pixel> have(kWidth);
        row_kernel_pal4(path, false, source.data(), have.data(), kWidth, palette.data());
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) want.push_back(x % 2 == 0 ? palette[1] : palette[15]);
        expect_pixels(have, want);
    }
    {
        SCOPED_TRACE("index bytes: the first 16 entries; bit 7 set gives 0 (40 pixels: the "
                     "32-pixel body and a tail)");
        constexpr uint32_t kIndexWidth = 40;
        std::vector<uint8_t> source;
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kIndexWidth; ++x) {
            // Every seventh pixel from x = 3 is marked: x = 3 stores kIndexNone | 3 and wants 0,
            // while x = 4 stores 11 and wants palette[11].
            const bool none = x % 7 == 3;
            source.push_back(static_cast<uint8_t>(none ? kIndexNone | (x % 16) : 15 - x % 16));
            want.push_back(none ? 0u : palette[15 - x % 16]);
        }
        std::vector<Pixel> have(kIndexWidth);
        // The same have buffer serves both passes; every pixel is compared again, so each pass
        // must write the whole row.
        for (bool stream : {false, true}) {
            row_kernel_index16(path, stream, source.data(), have.data(), kIndexWidth,
                               palette.data());
            expect_pixels(have, want);
        }
    }
    {
        SCOPED_TRACE("8 bits: each byte is a palette index; 16-bit table: little-endian index");
        std::vector<uint8_t> source;
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) {
            source.push_back(static_cast<uint8_t>(x % 16));
            want.push_back(palette[x % 16]);
        }
        std::vector<Pixel> have(kWidth);
        for (bool stream : {false, true}) {
            row_kernel_pal8(path, stream, source.data(), have.data(), kWidth, palette.data());
            expect_pixels(have, want);
        }
        // The table's entry 0x0201 is read for the bytes 01 02.
        std::vector<Pixel> table(65536, 0);
        table[0x0201] = 0x11223344u;
        // Entry 0x0102 holds a different value, so a kernel that read each pair big-endian would
        // give 0x55667788 and fail.
        table[0x0102] = 0x55667788u;
        std::vector<uint8_t> pairs;
        for (uint32_t x = 0; x < kWidth; ++x) pairs.insert(pairs.end(), {0x01, 0x02});
        for (bool stream : {false, true}) {
            row_kernel_lookup16(path, stream, pairs.data(), have.data(), kWidth, table.data());
            expect_pixels(have, std::vector<Pixel>(kWidth, 0x11223344u));
        }
    }
    {
        SCOPED_TRACE("5-5-5: bit 15 unused, fields widened by a plain shift");
        // For 0x4210 the red, green and blue fields are each 16, and 16 << 3 = 0x80 gives
        // 0xFF808080; 0x7FFF gives 31 << 3 = 0xF8 in each field; 0x8000 sets only the unused bit
        // and so gives black.
        const uint16_t words[] = {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x8000, 0x4210};
        const Pixel results[] = {0xFFF8F8F8u, 0xFFF80000u, 0xFF00F800u,
                                     0xFF0000F8u, 0xFF000000u, 0xFF808080u};
        std::vector<uint8_t> source;
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) {
            source.push_back(static_cast<uint8_t>(words[x % 6] & 0xFF));
            source.push_back(static_cast<uint8_t>(words[x % 6] >> 8));
            want.push_back(results[x % 6]);
        }
        std::vector<Pixel> have(kWidth);
        row_kernel_rgb555(path, false, source.data(), have.data(), kWidth);
        expect_pixels(have, want);
    }
    {
        SCOPED_TRACE("24 bits: blue, green, red bytes; alpha 0xFF");
        std::vector<uint8_t> source;
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t b = static_cast<uint8_t>(x);
            source.insert(source.end(), {b, 0x80, 0xFE});
            // For x = 5 the bytes 05 80 FE give 0xFFFE8005.
            want.push_back(0xFFFE8000u | b);
        }
        std::vector<Pixel> have(kWidth);
        row_kernel_rgb24(path, false, source.data(), have.data(), kWidth);
        expect_pixels(have, want);
    }
    {
        SCOPED_TRACE("32 bits: the stored little-endian word, and the OR of all pixels");
        std::vector<uint8_t> source;
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Only pixel 17 has a nonzero top byte, so the 0x40 in the returned OR 0x40030201 can
            // come from that one pixel alone.
            source.insert(source.end(), {0x01, 0x02, 0x03, static_cast<uint8_t>(x == 17 ? 0x40 : 0)});
            want.push_back(x == 17 ? 0x40030201u : 0x00030201u);
        }
        std::vector<Pixel> have(kWidth);
        // The last argument is OR'd into the written pixels; with 0 each pixel is the stored word
        // unchanged.
        EXPECT_EQ(row_kernel_rgb32(path, false, source.data(), have.data(), kWidth, 0), 0x40030201u);
        expect_pixels(have, want);
        // Written opaque, the OR still tells the stored alpha byte.
        for (Pixel& pixel : want) pixel |= 0xFF000000u;
        // The return is the OR of the source words, not of the written pixels: with 0xFF000000
        // forced into every pixel it is still 0x40030201.
        EXPECT_EQ(row_kernel_rgb32(path, false, source.data(), have.data(), kWidth, 0xFF000000u),
                  0x40030201u);
        expect_pixels(have, want);
    }
    {
        SCOPED_TRACE("32-bit masks: red in byte 0, green 3, blue 1, alpha 2");
        std::vector<uint8_t> source;
        std::vector<Pixel> want;
        for (uint32_t x = 0; x < kWidth; ++x) {
            source.insert(source.end(), {0x11, 0x22, 0x33, static_cast<uint8_t>(x)});
            // For x = 5 the bytes 11 22 33 05 give red 0x11, green 0x05, blue 0x22 and alpha 0x33,
            // so the pixel is 0x33110522.
            want.push_back(0x33110022u | uint32_t{static_cast<uint8_t>(x)} << 8);
        }
        std::vector<Pixel> have(kWidth);
        row_kernel_shuffle32(path, false, source.data(), have.data(), kWidth,
                             ByteOrder{0, 3, 1, 2, 0});
        expect_pixels(have, want);
        SCOPED_TRACE("without an alpha mask every pixel is opaque");
        // Alpha now reads byte 0, which holds 0x11, but with 0xFF000000 as the last field the
        // expected alpha is 0xFF whatever that byte holds; this second trace stays in effect to
        // the end of the block.
        row_kernel_shuffle32(path, false, source.data(), have.data(), kWidth,
                             ByteOrder{0, 3, 1, 0, 0xFF000000u});
        for (Pixel& pixel : want) pixel |= 0xFF000000u;
        expect_pixels(have, want);
    }
}

// 16-bit channel masks as the decoder sees them: the fields, the alpha table
// and the 65536-entry colour table of the lookup path, which is the rule.
struct Masks16 {
    const char* name;
    uint32_t masks[4];  // red, green, blue, alpha
    Alpha16 form;       // how the vector forms take the alpha
};

// Each entry also gives the Alpha16 form that describe must report; both tests below run the
// fields of every entry.
const Masks16 kMasks16[] = {
    {"5-6-5", {0xF800, 0x07E0, 0x001F, 0}, Alpha16::constant},
    {"4-4-4-4", {0x0F00, 0x00F0, 0x000F, 0xF000}, Alpha16::narrow},
    {"1-5-5-5", {0x7C00, 0x03E0, 0x001F, 0x8000}, Alpha16::narrow},
    {"3-bit alpha in the low bits", {0xF800, 0x07C0, 0x0038, 0x0007}, Alpha16::narrow},
    {"8-bit alpha above 3-3-2", {0x00E0, 0x001C, 0x0003, 0xFF00}, Alpha16::direct},
    {"12-bit alpha, its top 8 bits", {0, 0, 0x000F, 0xFFF0}, Alpha16::direct},
    {"10-bit red, no blue", {0xFFC0, 0x003F, 0, 0}, Alpha16::constant},
    {"6-bit alpha", {0x0300, 0x00F0, 0x000F, 0xFC00}, Alpha16::scalar},
    {"7-bit alpha over red", {0x01FF, 0, 0, 0xFE00}, Alpha16::scalar},
};

// The products of describe for one mask set: table holds the reference pixel for each of the 65536
// 16-bit values.
struct Decoded16 {
    uint32_t alpha_table[256];
    std::vector<Pixel> table;
    Fields16 fields;
};

// Built in place: fields points into alpha_table.
void describe(const Masks16& masks, Decoded16& out) {
    uint8_t shift[4];
    uint8_t width[4];
    bmpdecode::Result status;
    // analyse_masks fills a shift and a width per channel, with alpha at index bmpdecode::kAlpha;
    // a mask set it rejects fails here with its status message.
    ASSERT_TRUE(analyse_masks(masks.masks, shift, width, status)) << status.message;
    // masks[3] != 0 tells build_alpha_table whether there is an alpha mask at all, as there is not
    // for the 5-6-5 entry.
    build_alpha_table(width[bmpdecode::kAlpha], masks.masks[3] != 0, out.alpha_table);
    out.table.resize(65536);
    // The colour table and the fields are built from the same shift, width and alpha table, so the
    // reference and the kernel share one description of the masks.
    build_colour_table16(shift, width, out.alpha_table, out.table.data());
    describe_fields16(shift, width, out.alpha_table, kArgbPlaces, out.fields);
}

// Every 16-bit value, in one row of 65536 + 21 pixels (so the tail after the
// wide body has work too), gives the colour table's pixel on every path.
TEST_P(RowKernelPath, Fields16GiveTheColourTablesPixels) {
    std::vector<uint8_t> source;
    // 65536 + 21 values: because the factor is odd, i * 40503 cycles through all of 0 to 65535
    // every 65536 steps, so the last 21 values repeat the first 21.
    for (uint32_t i = 0; i < 65536 + 21; ++i) {
        const uint32_t value = (i * 40503u) & 0xFFFF;  // odd factor: each value once per 65536
        source.push_back(static_cast<uint8_t>(value));
        source.push_back(static_cast<uint8_t>(value >> 8));
    }
    const uint32_t width = static_cast<uint32_t>(source.size() / 2);
    for (const Masks16& masks : kMasks16) {
        SCOPED_TRACE(masks.name);
        Decoded16 decoded;
        describe(masks, decoded);
        EXPECT_EQ(decoded.fields.alpha_form, masks.form);
        for (bool stream : {false, true}) {
            std::vector<Pixel> have(width);
            row_kernel_fields16(GetParam(), stream, source.data(), have.data(), width,
                                decoded.fields);
            // Called after the kernel and before have is read, so that any streamed stores have
            // finished first.
            finish_streamed_runs();
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t value = source[2 * x] | uint32_t{source[2 * x + 1]} << 8;
                // ASSERT stops at the first wrong value, so one bad mask set does not report tens
                // of thousands of lines.
                ASSERT_EQ(have[x], decoded.table[value])
                    << "value 0x" << std::hex << value << (stream ? ", streaming" : "");
            }
        }
    }
}

// Random rows of every width from 0 to 70 and a few past 128, written at the first four pixel
// offsets of the target (aligned and not), plain and streaming stores.
TEST_P(RowKernelPath, MatchesPlainLoopOnRandomRows) {
    const RowPath path = GetParam();
    // A fixed seed gives the same rows on every run; all bytes come from this one generator, so
    // the order of the draws below fixes each row's contents.
    std::mt19937 random(1234u);
    std::vector<Pixel> palette(256);
    for (Pixel& colour : palette) colour = static_cast<Pixel>(random());
    std::vector<Pixel> table(65536);
    for (Pixel& colour : table) colour = static_cast<Pixel>(random());
    const ByteOrder orders[] = {{2, 1, 0, 3, 0}, {1, 2, 3, 0, 0}, {3, 0, 2, 0, 0xFF000000u}};
    // Sized before describe runs, because describe_fields16 is given each element's alpha_table;
    // the elements must not move afterwards.
    std::vector<Decoded16> masked16(std::size(kMasks16));
    for (size_t i = 0; i < masked16.size(); ++i) describe(kMasks16[i], masked16[i]);

    // Every width to 70 covers the 8-, 16- and 32-pixel bodies and their
    // tails; a few past 128 the 64-pixel ones.
    std::vector<uint32_t> widths;
    for (uint32_t width = 0; width <= 70; ++width) widths.push_back(width);
    for (uint32_t width : {127u, 128u, 129u, 191u, 192u, 193u}) widths.push_back(width);
    for (uint32_t width : widths) {
        for (int offset = 0; offset < 4; ++offset) {
            for (bool stream : {false, true}) {
                SCOPED_TRACE("width " + std::to_string(width) + ", offset " +
                             std::to_string(offset) + (stream ? ", streaming" : ""));
                auto random_bytes = [&](size_t count) {
                    std::vector<uint8_t> bytes(count);
                    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
                    return bytes;
                };
                // Each layout's row is exactly its pixels' bytes, nothing after.
                const auto bits1 = random_bytes((width + 7) / 8);
                const auto bits4 = random_bytes((width + 1) / 2);
                const auto bytes16 = random_bytes(2 * size_t{width});
                const auto bytes24 = random_bytes(3 * size_t{width});
                const auto bytes32 = random_bytes(4 * size_t{width});

                // offset guard pixels come before the row and one comes after it; have and want
                // start equal and are compared whole, so any write by a kernel outside the row
                // shows as a difference. Both buffers keep the previous layout's pixels, so each
                // kernel must overwrite the whole row.
                std::vector<Pixel> have(width + offset + 1, 0x5A5A5A5Au);
                std::vector<Pixel> want = have;
                Pixel* h = have.data() + offset;
                Pixel* w = want.data() + offset;

                row_kernel_mono1(path, stream, bits1.data(), h, width, palette.data());
                // The reference is always the plain loop with plain stores into want.
                row_kernel_mono1(ROW_PLAIN, false, bits1.data(), w, width, palette.data());
                ASSERT_EQ(have, want) << "1 bit";
                row_kernel_pal4(path, stream, bits4.data(), h, width, palette.data());
                row_kernel_pal4(ROW_PLAIN, false, bits4.data(), w, width, palette.data());
                ASSERT_EQ(have, want) << "4 bits";
                // Drawn after the wider rows and shared by the 8-bit and index-byte kernels;
                // random bytes include ones with the kIndexNone bit set.
                const auto bytes8 = random_bytes(width);
                row_kernel_pal8(path, stream, bytes8.data(), h, width, palette.data());
                row_kernel_pal8(ROW_PLAIN, false, bytes8.data(), w, width, palette.data());
                ASSERT_EQ(have, want) << "8 bits";
                row_kernel_index16(path, stream, bytes8.data(), h, width, palette.data());
                row_kernel_index16(ROW_PLAIN, false, bytes8.data(), w, width, palette.data());
                ASSERT_EQ(have, want) << "index bytes";
                row_kernel_lookup16(path, stream, bytes16.data(), h, width, table.data());
                row_kernel_lookup16(ROW_PLAIN, false, bytes16.data(), w, width, table.data());
                ASSERT_EQ(have, want) << "16-bit table";
                row_kernel_rgb555(path, stream, bytes16.data(), h, width);
                row_kernel_rgb555(ROW_PLAIN, false, bytes16.data(), w, width);
                ASSERT_EQ(have, want) << "5-5-5";
                for (size_t i = 0; i < masked16.size(); ++i) {
                    row_kernel_fields16(path, stream, bytes16.data(), h, width, masked16[i].fields);
                    row_kernel_fields16(ROW_PLAIN, false, bytes16.data(), w, width,
                                        masked16[i].fields);
                    ASSERT_EQ(have, want) << "16-bit masks " << kMasks16[i].name;
                }
                row_kernel_rgb24(path, stream, bytes24.data(), h, width);
                row_kernel_rgb24(ROW_PLAIN, false, bytes24.data(), w, width);
                ASSERT_EQ(have, want) << "24 bits";
                // Into R, G, B, A bytes: the 0xAARRGGBB words' bytes in that order.
                const auto as_rgba8 = [width](std::vector<Pixel> words, size_t first) {
                    for (size_t i = first; i < first + width; ++i) {
                        const Pixel p = words[i];
                        const uint8_t bytes[4] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                                  static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)};
                        std::memcpy(&words[i], bytes, sizeof bytes);
                    }
                    return words;
                };
                row_kernel_rgb555_rgba8(path, stream, bytes16.data(), h, width);
                // The RGBA8 kernels have no plain form of their own here: their reference is the
                // ARGB plain kernel into want, put through as_rgba8.
                row_kernel_rgb555(ROW_PLAIN, false, bytes16.data(), w, width);
                ASSERT_EQ(have, as_rgba8(want, offset)) << "5-5-5 into R, G, B, A bytes";
                row_kernel_rgb24_rgba8(path, stream, bytes24.data(), h, width);
                row_kernel_rgb24(ROW_PLAIN, false, bytes24.data(), w, width);
                ASSERT_EQ(have, as_rgba8(want, offset)) << "24 bits into R, G, B, A bytes";
                // Each set_bits value checks both the written pixels and the returned OR of the
                // source words.
                for (const uint32_t set_bits : {0u, 0xFF000000u}) {
                    const uint32_t have_any = row_kernel_rgb32(path, stream, bytes32.data(), h, width, set_bits);
                    const uint32_t want_any =
                        row_kernel_rgb32(ROW_PLAIN, false, bytes32.data(), w, width, set_bits);
                    ASSERT_EQ(have, want) << "32 bits, set bits " << set_bits;
                    ASSERT_EQ(have_any, want_any) << "32 bits, OR of the pixels";
                }
                // The three byte orders include one whose last field is 0xFF000000, so the opaque
                // case is compared too.
                for (const ByteOrder& order : orders) {
                    row_kernel_shuffle32(path, stream, bytes32.data(), h, width, order);
                    row_kernel_shuffle32(ROW_PLAIN, false, bytes32.data(), w, width, order);
                    ASSERT_EQ(have, want) << "32-bit masks, red byte " << order.red;
                }
            }
        }
    }
}

// Run fills of every length up to 160 at four offsets, with and without
// streaming stores (runs of 64 and more stream): the pattern starts with the
// even colour whatever the alignment, and nothing past the count changes.
TEST_P(RowKernelPath, FillsAlternatingPairs) {
    constexpr Pixel kEven = 0xFF102030u;
    constexpr Pixel kOdd = 0x80405060u;
    constexpr Pixel kGuard = 0x5A5A5A5Au;
    for (int offset = 0; offset < 4; ++offset) {
        for (uint64_t count = 0; count <= 160; ++count) {
          for (bool stream : {false, true}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", count " + std::to_string(count) +
                         (stream ? ", streaming" : ""));
            // offset guard pixels come before the fill and one comes after it, all kGuard.
            std::vector<Pixel> have(offset + count + 1, kGuard);
            fill_pixel_pair(GetParam(), stream, have.data() + offset, count, kEven, kOdd);
            finish_streamed_runs();
            for (size_t i = 0; i < have.size(); ++i) {
                // With offset 1 and count 3, pixels 1 and 3 want kEven, pixel 2 wants kOdd, and
                // pixels 0 and 4 must still hold kGuard.
                const bool inside = i >= static_cast<size_t>(offset) && i < offset + count;
                const Pixel want =
                    !inside ? kGuard : ((i - offset) % 2 == 0 ? kEven : kOdd);
                ASSERT_EQ(have[i], want) << "pixel " << i << ": have 0x" << std::hex << have[i]
                                         << ", want 0x" << want;
            }
          }
        }
    }
}

// An unavailable path is still instantiated, but SetUp skips each of its tests.
INSTANTIATE_TEST_SUITE_P(AllPaths, RowKernelPath, ::testing::Values(ROW_PLAIN, ROW_AVX2, ROW_AVX512),
                         path_name);

}  // namespace
