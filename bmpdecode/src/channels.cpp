// SPDX-License-Identifier: MIT
// Channel masks: where each channel lies in a 16- or 32-bit pixel, how it
// widens to 8 bits, and the 65,536-entry colour table of 16-bit masked files.
// Every file is analysed afresh: nothing a file shows depends on another.
#include <bit>
#include <cmath>
#include <cstdint>

#include "internal.h"

namespace bmpdecode::detail {
namespace {

constexpr const char* kChannelNames[4] = {"red", "green", "blue", "alpha"};
constexpr std::uint32_t kChannelBits = 8;
constexpr Pixel kOpaque = 0xFF000000u;

// The alpha of each value of a field of `width` bits (1 to 8), spread over 0
// to 255. Built as a running sum of 255 / (2^width - 1) rounded to even:
// 2^width - 1 is odd, so no sum lies on a half and each entry is the nearest
// integer to 255 x value / (2^width - 1).
void build_alpha_ramp(std::uint32_t width, std::uint8_t (&ramp)[256]) {
    const std::uint32_t largest = (1u << width) - 1;
    const double step = 255.0 / largest;
    double total = 0.0;
    for (std::uint32_t value = 0; value <= largest; ++value) {
        ramp[value] =
            static_cast<std::uint8_t>(static_cast<std::int64_t>(std::nearbyint(total)) & 0xFF);
        total += step;
    }
}

}  // namespace

ChannelWidening channel_widening(std::uint32_t shift, std::uint32_t width) {
    if (width == 0) return {0, 0, 0};
    if (width <= kChannelBits) return {shift, (1u << width) - 1, kChannelBits - width};
    return {shift + width - kChannelBits, 0xFFu, 0};
}

bool analyse_masks(const std::uint32_t masks[4], std::uint8_t shift[4], std::uint8_t width[4],
                   Result& status) {
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t mask = masks[c];
        shift[c] = 0;
        width[c] = 0;
        if (mask == 0) continue;
        const int low = std::countr_zero(mask);
        const std::uint32_t run = mask >> low;
        // A run of ones plus one is a single bit; any gap leaves others.
        if ((run & (run + 1)) != 0) {
            fail(status, Error::bad_mask, "%s mask 0x%08X is not one contiguous run of bits",
                 kChannelNames[c], static_cast<unsigned>(mask));
            return false;
        }
        shift[c] = static_cast<std::uint8_t>(low);
        width[c] = static_cast<std::uint8_t>(std::popcount(run));
    }
    return true;
}

// Narrow alpha fields take the ramp so that their largest value is 255, not
// 255 minus the bits the widening shift leaves 0.
void build_alpha_table(std::uint32_t alpha_width, bool has_alpha, std::uint32_t table[256]) {
    if (!has_alpha || alpha_width == 0) {
        for (int k = 0; k < 256; ++k) table[k] = kOpaque;
        return;
    }
    if (alpha_width > kChannelBits) {
        for (std::uint32_t k = 0; k < 256; ++k) table[k] = k << 24;
        return;
    }
    std::uint8_t ramp[256] = {};
    build_alpha_ramp(alpha_width, ramp);
    const std::uint32_t widening = kChannelBits - alpha_width;
    for (std::uint32_t k = 0; k < 256; ++k) table[k] = std::uint32_t{ramp[k >> widening]} << 24;
}

void describe_fields16(const std::uint8_t shift[4], const std::uint8_t width[4],
                       const std::uint32_t alpha_table[256], ColourPlaces places,
                       Fields16& fields) {
    auto field = [&](int channel, std::uint32_t byte_place) {
        const ChannelWidening w = channel_widening(shift[channel], width[channel]);
        return Field16{w.right_shift, w.field_mask, w.left_shift + byte_place};
    };
    fields.red = field(kRed, places.red);
    fields.green = field(kGreen, places.green);
    fields.blue = field(kBlue, places.blue);
    fields.alpha = field(kAlpha, 0);
    fields.alpha_table = alpha_table;
    describe_alpha16(fields);
}

void build_colour_table16(const std::uint8_t shift[4], const std::uint8_t width[4],
                          const std::uint32_t alpha_table[256], Pixel table[65536]) {
    const ChannelWidening red = channel_widening(shift[kRed], width[kRed]);
    const ChannelWidening green = channel_widening(shift[kGreen], width[kGreen]);
    const ChannelWidening blue = channel_widening(shift[kBlue], width[kBlue]);
    const ChannelWidening alpha = channel_widening(shift[kAlpha], width[kAlpha]);
    for (std::uint32_t value = 0; value < 65536; ++value) {
        table[value] =
            ((value >> red.right_shift) & red.field_mask) << red.left_shift << 16 |
            ((value >> green.right_shift) & green.field_mask) << green.left_shift << 8 |
            ((value >> blue.right_shift) & blue.field_mask) << blue.left_shift |
            alpha_table[((value >> alpha.right_shift) & alpha.field_mask) << alpha.left_shift];
    }
}

}  // namespace bmpdecode::detail
