#include "tools/bmp2png/png_output.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>

namespace {

constexpr size_t kMaxPaletteEntries = 256;
constexpr uint32_t kOpaque = 255;

uint8_t alpha_of(ArgbPixel pixel) { return static_cast<uint8_t>(pixel >> 24); }
uint8_t red_of(ArgbPixel pixel) { return static_cast<uint8_t>(pixel >> 16); }
uint8_t green_of(ArgbPixel pixel) { return static_cast<uint8_t>(pixel >> 8); }
uint8_t blue_of(ArgbPixel pixel) { return static_cast<uint8_t>(pixel); }

// The distinct colours of a picture while there are at most 256 of them: an
// open-addressed table four times that size keeps probes short, and it lives
// on the stack, so counting costs no allocation per picture.
class ColourSet {
public:
    ColourSet() { slot_index_.fill(kEmpty); }

    // The colour's entry number, adding it when new; -1 once a 257th colour
    // turns up (the set is then full and stays as it was).
    int find_or_add(ArgbPixel colour) {
        size_t slot = slot_of(colour);
        while (slot_index_[slot] != kEmpty) {
            if (slot_key_[slot] == colour) return slot_index_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        if (colours_.size() == kMaxPaletteEntries) return -1;
        slot_key_[slot] = colour;
        slot_index_[slot] = static_cast<int16_t>(colours_.size());
        colours_.push_back(colour);
        return slot_index_[slot];
    }
    // Entry number of a colour known to be in the set.
    int index_of(ArgbPixel colour) const {
        size_t slot = slot_of(colour);
        while (slot_key_[slot] != colour) slot = (slot + 1) & (kSlots - 1);
        return slot_index_[slot];
    }
    const std::vector<ArgbPixel>& colours() const { return colours_; }

private:
    static constexpr size_t kSlots = 1024;
    static constexpr int16_t kEmpty = -1;
    static size_t slot_of(ArgbPixel colour) { return (colour * 0x9E3779B1u) >> 22; }

    std::array<ArgbPixel, kSlots> slot_key_{};
    std::array<int16_t, kSlots> slot_index_{};
    std::vector<ArgbPixel> colours_;
};

uint8_t index_depth(size_t entries) {
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    return 8;
}

// The lowest grey depth that holds every level in `levels` exactly: a level
// survives at depth d when it is a multiple of 255 / (2^d - 1).
uint8_t grey_depth(const std::array<bool, 256>& levels) {
    for (const uint8_t depth : {1, 2, 4}) {
        const uint32_t step = 255 / ((1u << depth) - 1);
        bool fits = true;
        for (uint32_t level = 0; level < 256 && fits; ++level) fits = !levels[level] || level % step == 0;
        if (fits) return depth;
    }
    return 8;
}

// A profile may only go with the colour types its colour space allows:
// libpng refuses an RGB profile on a grey PNG and a grey one on a colour PNG.
enum class GreyRule { Allowed, Avoid, Prefer };

GreyRule grey_rule_for(const std::vector<uint8_t>& icc_profile) {
    constexpr size_t kColourSpaceOffset = 16;
    if (icc_profile.size() < kColourSpaceOffset + 4) return GreyRule::Allowed;
    const char* space = reinterpret_cast<const char*>(icc_profile.data() + kColourSpaceOffset);
    if (std::memcmp(space, "GRAY", 4) == 0) return GreyRule::Prefer;
    if (std::memcmp(space, "RGB ", 4) == 0) return GreyRule::Avoid;
    return GreyRule::Allowed;
}

PngChoice choose_layout(const ArgbPixel* pixels, uint32_t width, uint32_t height, GreyRule grey_rule) {
    ColourSet colours;
    std::array<bool, 256> grey_levels{};
    bool few_colours = true;
    bool opaque = true;
    bool grey = true;
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) {
        const ArgbPixel pixel = pixels[i];
        // Pictures repeat their neighbour more often than not.
        if (i > 0 && pixel == pixels[i - 1]) continue;
        opaque = opaque && alpha_of(pixel) == kOpaque;
        if (grey) {
            grey = red_of(pixel) == green_of(pixel) && green_of(pixel) == blue_of(pixel);
            grey_levels[red_of(pixel)] = true;
        }
        if (few_colours) few_colours = colours.find_or_add(pixel) >= 0;
        if (!few_colours && !opaque && !grey) break;
    }
    if (grey_rule == GreyRule::Avoid) grey = false;

    PngChoice choice;
    if (grey && opaque) {
        choice.layout = PngLayout::Grey;
        choice.bit_depth = grey_depth(grey_levels);
        // A few grey levels off the low-depth grid still fit a small palette.
        const uint8_t palette_depth = index_depth(colours.colours().size());
        if (grey_rule == GreyRule::Prefer || choice.bit_depth <= palette_depth) return choice;
    }
    if (few_colours && !(grey && grey_rule == GreyRule::Prefer)) {
        choice.layout = PngLayout::Palette;
        choice.palette = colours.colours();
        // tRNS may stop short of the palette's end: put the entries that need it first.
        std::stable_partition(choice.palette.begin(), choice.palette.end(),
                              [](ArgbPixel colour) { return alpha_of(colour) != kOpaque; });
        choice.translucent_entries = static_cast<size_t>(std::count_if(
            choice.palette.begin(), choice.palette.end(), [](ArgbPixel colour) { return alpha_of(colour) != kOpaque; }));
        choice.bit_depth = index_depth(choice.palette.size());
        return choice;
    }
    choice.bit_depth = 8;
    if (grey) {
        choice.layout = PngLayout::GreyAlpha;
    } else {
        choice.layout = opaque ? PngLayout::Rgb : PngLayout::Rgba;
    }
    return choice;
}

struct PngMessages {
    std::string error;
    std::string warning;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    messages->error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages->warning.empty()) messages->warning = message;
}

void append_to_vector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// One PNG row from one row of ARGB pixels in the chosen layout. Samples of
// fewer than 8 bits pack from the high bits of each byte, as PNG stores them.
void pack_row(const ArgbPixel* source, uint32_t width, const PngChoice& choice, const ColourSet* palette_index,
              uint8_t* row) {
    switch (choice.layout) {
    case PngLayout::Palette:
    case PngLayout::Grey: {
        const uint32_t depth = choice.bit_depth;
        const uint32_t grey_step = choice.layout == PngLayout::Grey ? 255 / ((1u << depth) - 1) : 1;
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x) {
                row[x] = choice.layout == PngLayout::Grey ? blue_of(source[x])
                                                          : static_cast<uint8_t>(palette_index->index_of(source[x]));
            }
            return;
        }
        const uint32_t per_byte = 8 / depth;
        std::memset(row, 0, (width + per_byte - 1) / per_byte);
        ArgbPixel last_colour = 0;
        uint32_t last_value = 0;
        for (uint32_t x = 0; x < width; ++x) {
            if (x == 0 || source[x] != last_colour) {
                last_colour = source[x];
                last_value = choice.layout == PngLayout::Grey ? blue_of(last_colour) / grey_step
                                                              : static_cast<uint32_t>(palette_index->index_of(last_colour));
            }
            const uint32_t shift = 8 - depth - (x % per_byte) * depth;
            row[x / per_byte] |= static_cast<uint8_t>(last_value << shift);
        }
        return;
    }
    case PngLayout::GreyAlpha:
        for (uint32_t x = 0; x < width; ++x) {
            row[2 * x] = blue_of(source[x]);
            row[2 * x + 1] = alpha_of(source[x]);
        }
        return;
    case PngLayout::Rgb:
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * x] = red_of(source[x]);
            row[3 * x + 1] = green_of(source[x]);
            row[3 * x + 2] = blue_of(source[x]);
        }
        return;
    case PngLayout::Rgba:
        for (uint32_t x = 0; x < width; ++x) {
            row[4 * x] = red_of(source[x]);
            row[4 * x + 1] = green_of(source[x]);
            row[4 * x + 2] = blue_of(source[x]);
            row[4 * x + 3] = alpha_of(source[x]);
        }
        return;
    }
}

int png_colour_type(PngLayout layout) {
    switch (layout) {
    case PngLayout::Palette: return PNG_COLOR_TYPE_PALETTE;
    case PngLayout::Grey: return PNG_COLOR_TYPE_GRAY;
    case PngLayout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PngLayout::Rgb: return PNG_COLOR_TYPE_RGB;
    case PngLayout::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
    return PNG_COLOR_TYPE_RGB_ALPHA;
}

size_t row_bytes(uint32_t width, const PngChoice& choice) {
    size_t samples = 1;
    if (choice.layout == PngLayout::GreyAlpha) samples = 2;
    if (choice.layout == PngLayout::Rgb) samples = 3;
    if (choice.layout == PngLayout::Rgba) samples = 4;
    return (static_cast<size_t>(width) * samples * choice.bit_depth + 7) / 8;
}

// Everything libpng may jump out of lives here, so that the jump skips no
// C++ object of this frame: the caller owns the buffers.
bool run_libpng(png_structp png, png_infop info, const ArgbPixel* pixels, uint32_t width, uint32_t height,
                const PngChoice& choice, const ColourSet* palette_index, const std::vector<uint8_t>& icc_profile,
                std::vector<png_color>& plte, std::vector<png_byte>& trns, std::vector<uint8_t>& row,
                std::vector<uint8_t>& out) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, &out, append_to_vector, flush_nothing);
    png_set_IHDR(png, info, width, height, choice.bit_depth, png_colour_type(choice.layout), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Measured on the 3840 x 2160 bench pictures (scripts/bench): zlib level
    // 6 with libpng's adaptive filters for full colour costs about twice
    // level 4's time for under 3 % of size; palette rows compress best
    // unfiltered, as the PNG specification advises.
    png_set_compression_level(png, 4);
    if (choice.layout == PngLayout::Palette || choice.bit_depth < 8) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH);
    }
    if (choice.layout == PngLayout::Palette) {
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
        if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    }
    if (!icc_profile.empty()) {
        // Benign errors: a profile libpng dislikes becomes a warning and is
        // left out, instead of failing the whole file.
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                     static_cast<png_uint_32>(icc_profile.size()));
        png_set_benign_errors(png, 0);
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        pack_row(pixels + static_cast<size_t>(y) * width, width, choice, palette_index, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

PngChoice choose_png_layout(const ArgbPixel* pixels, uint32_t width, uint32_t height) {
    return choose_layout(pixels, width, height, GreyRule::Allowed);
}

std::string describe_png_choice(const PngChoice& choice) {
    static const char* const names[] = {"palette", "grey", "grey+alpha", "RGB", "RGBA"};
    std::string text = names[static_cast<size_t>(choice.layout)];
    text += " " + std::to_string(choice.bit_depth) + "-bit";
    if (choice.layout == PngLayout::Palette) {
        text += ", " + std::to_string(choice.palette.size()) + " colours";
        if (choice.translucent_entries > 0) text += " (tRNS " + std::to_string(choice.translucent_entries) + ")";
    }
    return text;
}

bool encode_png(const ArgbPixel* pixels, uint32_t width, uint32_t height, const std::vector<uint8_t>& icc_profile,
                EncodedPng& encoded, std::string& error) {
    encoded = EncodedPng{};
    if (pixels == nullptr || width == 0 || height == 0) {
        error = "no picture to write";
        return false;
    }
    encoded.choice = choose_layout(pixels, width, height, grey_rule_for(icc_profile));
    const PngChoice& choice = encoded.choice;

    ColourSet palette_index;
    std::vector<png_color> plte;
    std::vector<png_byte> trns;
    for (const ArgbPixel colour : choice.palette) {
        palette_index.find_or_add(colour);
        plte.push_back(png_color{red_of(colour), green_of(colour), blue_of(colour)});
        if (plte.size() <= choice.translucent_entries) trns.push_back(alpha_of(colour));
    }
    std::vector<uint8_t> row(row_bytes(width, choice));

    PngMessages messages;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, on_png_error, on_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng: out of memory";
        return false;
    }
    const bool written = run_libpng(png, info, pixels, width, height, choice, &palette_index, icc_profile, plte, trns,
                                    row, encoded.bytes);
    const bool profile_kept = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    png_destroy_write_struct(&png, &info);
    if (!written) {
        error = "libpng: " + messages.error;
        encoded.bytes.clear();
        return false;
    }
    if (!icc_profile.empty() && !profile_kept) {
        encoded.profile_warning = messages.warning.empty() ? "libpng refused it" : messages.warning;
    }
    return true;
}
