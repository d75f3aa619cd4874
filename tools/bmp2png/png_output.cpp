// SPDX-License-Identifier: MIT
#include "tools/bmp2png/png_output.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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

enum PngFilter : uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

// The Paeth predictor without branches, so that the row loop vectorises:
// whichever of left, above and upper left is nearest to left + above -
// upper left, ties going in that order.
inline uint8_t paeth_predictor(int left, int above, int upper_left) {
    const int to_left = std::abs(above - upper_left);
    const int to_above = std::abs(left - upper_left);
    const int to_upper_left = std::abs(left + above - 2 * upper_left);
    const int above_or_corner = to_above <= to_upper_left ? above : upper_left;
    return static_cast<uint8_t>(to_left <= to_above && to_left <= to_upper_left ? left : above_or_corner);
}

// How well a filtered row is likely to compress: the sum of its bytes read
// as signed values (libpng's heuristic).
uint64_t row_cost(const uint8_t* filtered, size_t length) {
    uint64_t cost = 0;
    for (size_t i = 0; i < length; ++i) {
        const int value = static_cast<int8_t>(filtered[i]);
        cost += static_cast<uint32_t>(value < 0 ? -value : value);
    }
    return cost;
}

// One row through one filter; `previous` is the unfiltered row above (all
// zero above the first row), `step` the bytes per whole pixel (at least 1).
// One plain loop per filter, so that the compiler vectorises the simple ones.
void filter_row(PngFilter filter, const uint8_t* row, const uint8_t* previous, size_t length, size_t step,
                uint8_t* out) {
    const size_t head = std::min(step, length);
    switch (filter) {
    case kFilterNone:
        std::memcpy(out, row, length);
        return;
    case kFilterSub:
        std::memcpy(out, row, head);
        for (size_t i = head; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - step]);
        return;
    case kFilterUp:
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i]);
        return;
    case kFilterAverage:
        for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i] / 2);
        for (size_t i = head; i < length; ++i) {
            out[i] = static_cast<uint8_t>(row[i] - (row[i - step] + previous[i]) / 2);
        }
        return;
    case kFilterPaeth:
        for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i]);
        for (size_t i = head; i < length; ++i) {
            out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(row[i - step], previous[i], previous[i - step]));
        }
        return;
    }
}

// Every row packed and filtered into the bytes IDAT compresses: per row a
// filter byte, then the row. Each row takes whichever of None, Sub, Up and
// Paeth gives the smallest signed sum, libpng's own heuristic; it pays for
// palette rows as well as full colour ones on the bench pictures, against
// the old advice to leave palette rows unfiltered.
// Bytes left uninitialised on allocation: the filtered picture and its
// compressed form are tens of megabytes for a 4K picture, and zeroing them
// first would cost as much as a filter pass.
struct ByteBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    explicit ByteBuffer(size_t length) : data(std::make_unique_for_overwrite<uint8_t[]>(length)), size(length) {}
};

ByteBuffer filtered_image(const ArgbPixel* pixels, uint32_t width, uint32_t height, const PngChoice& choice,
                                    const ColourSet* palette_index, size_t row_length) {
    size_t bits_per_pixel = choice.bit_depth;
    if (choice.layout == PngLayout::GreyAlpha) bits_per_pixel *= 2;
    if (choice.layout == PngLayout::Rgb) bits_per_pixel *= 3;
    if (choice.layout == PngLayout::Rgba) bits_per_pixel *= 4;
    const size_t step = std::max<size_t>(1, bits_per_pixel / 8);

    ByteBuffer out((row_length + 1) * height);
    std::vector<uint8_t> previous(row_length, 0);
    std::vector<uint8_t> current(row_length);
    std::vector<uint8_t> trial(row_length);
    for (uint32_t y = 0; y < height; ++y) {
        pack_row(pixels + static_cast<size_t>(y) * width, width, choice, palette_index, current.data());
        uint8_t* target = out.data.get() + static_cast<size_t>(y) * (row_length + 1);
        target[0] = kFilterNone;
        filter_row(kFilterNone, current.data(), previous.data(), row_length, step, target + 1);
        uint64_t best_cost = row_cost(target + 1, row_length);
        for (const PngFilter filter : {kFilterSub, kFilterUp, kFilterPaeth}) {
            if (y == 0 && filter != kFilterSub) continue;  // nothing above the first row
            filter_row(filter, current.data(), previous.data(), row_length, step, trial.data());
            const uint64_t cost = row_cost(trial.data(), row_length);
            if (cost < best_cost) {
                best_cost = cost;
                target[0] = filter;
                std::memcpy(target + 1, trial.data(), row_length);
            }
        }
        previous.swap(current);
    }
    return out;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// libdeflate compresses a whole buffer at once, which a picture already held
// in memory allows, and beats zlib at both ends. Measured on the 3840 x 2160
// bench pictures (scripts/bench): zlib at libpng's level 6 wrote larger
// files than ImageMagick's (zlib level 7) for the full-colour ones; libdeflate
// level 7 writes smaller ones than both in about a third of ImageMagick's
// time; levels 8 and 9 save another 1 to 2 % for twice the time or more.
constexpr int kDeflateLevel = 7;

// The zlib stream of IDAT, in compressed.data[0, compressed_size).
bool compress_image_data(const ByteBuffer& filtered, std::optional<ByteBuffer>& compressed, size_t& compressed_size,
                         std::string& error) {
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) {
        error = "out of memory for the compressor";
        return false;
    }
    compressed.emplace(libdeflate_zlib_compress_bound(compressor.get(), filtered.size));
    compressed_size = libdeflate_zlib_compress(compressor.get(), filtered.data.get(), filtered.size,
                                               compressed->data.get(), compressed->size);
    if (compressed_size == 0) {
        error = "compression failed";
        return false;
    }
    return true;
}

// libpng writes the header chunks (and judges the colour profile); the
// image data, compressed beforehand, goes in as IDAT chunks of its own.
// Everything libpng may jump out of is owned by the caller, so the jump
// skips no C++ object of this frame.
bool run_libpng(png_structp png, png_infop info, uint32_t width, uint32_t height, const PngChoice& choice,
                const std::vector<uint8_t>& icc_profile, std::vector<png_color>& plte, std::vector<png_byte>& trns,
                const uint8_t* compressed, size_t compressed_size, std::vector<uint8_t>& out) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    out.reserve(compressed_size + (size_t{1} << 12) + icc_profile.size());
    png_set_write_fn(png, &out, append_to_vector, flush_nothing);
    png_set_IHDR(png, info, width, height, choice.bit_depth, png_colour_type(choice.layout), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (choice.layout == PngLayout::Palette) {
        png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
        if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    }
    if (!icc_profile.empty()) {
        // Benign errors: a profile libpng dislikes becomes a warning and is
        // left out, instead of failing the whole file.
        png_set_benign_errors(png, 1);
        // libpng refuses to write a known sRGB profile as iCCP (it would
        // have sRGB written instead); the file's own profile is what goes.
        png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                     static_cast<png_uint_32>(icc_profile.size()));
        png_set_benign_errors(png, 0);
    }
    png_write_info(png, info);
    // Chunks of at most 1 MiB, as streaming readers like them.
    constexpr size_t kIdatChunk = size_t{1} << 20;
    for (size_t offset = 0; offset < compressed_size; offset += kIdatChunk) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), compressed + offset,
                        std::min(kIdatChunk, compressed_size - offset));
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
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
    std::optional<ByteBuffer> compressed;
    size_t compressed_size = 0;
    {
        const ByteBuffer filtered =
            filtered_image(pixels, width, height, choice, &palette_index, row_bytes(width, choice));
        if (!compress_image_data(filtered, compressed, compressed_size, error)) return false;
    }

    PngMessages messages;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, on_png_error, on_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng: out of memory";
        return false;
    }
    const bool written = run_libpng(png, info, width, height, choice, icc_profile, plte, trns, compressed->data.get(),
                                    compressed_size, encoded.bytes);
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
