// SPDX-License-Identifier: MIT
// The one table of layouts and what it decides for a file: the row
// converter, the tables it reads, the bytes of a stored row.
#include <algorithm>
#include <cmath>
#include <new>

#include "conversion.h"

namespace bmpdecode::detail {
namespace {

// ---- the loops without a fast form ---------------------------------------

// 2 bits per pixel, the highest pair of each byte first.
std::uint32_t row_pal2(const std::uint8_t* source, Pixel* target, std::uint32_t width,
                       const RowContext& context) {
    for (std::uint32_t x = 0; x < width; ++x) {
        target[x] = context.palette[(source[x / 4] >> (6 - 2 * (x % 4))) & 3u];
    }
    return 0;
}

std::uint32_t row_fields32(const std::uint8_t* source, Pixel* target, std::uint32_t width,
                           const RowContext& context) {
    const ChannelWidening red = context.fields.red;
    const ChannelWidening green = context.fields.green;
    const ChannelWidening blue = context.fields.blue;
    const ChannelWidening alpha = context.fields.alpha;
    const std::uint32_t* alpha_table = context.alpha;
    const Channels to = context.channels;
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = source + 4 * x;
        const std::uint32_t value = std::uint32_t{pixel[3]} << 24 | std::uint32_t{pixel[2]} << 16 |
                                    std::uint32_t{pixel[1]} << 8 | pixel[0];
        target[x] = ((value >> red.right_shift) & red.field_mask) << red.left_shift << to.red |
                    ((value >> green.right_shift) & green.field_mask) << green.left_shift
                        << to.green |
                    ((value >> blue.right_shift) & blue.field_mask) << blue.left_shift << to.blue |
                    alpha_table[((value >> alpha.right_shift) & alpha.field_mask)
                                << alpha.left_shift];
    }
    return 0;
}

// 64-bit pixels hold four 2.13 fixed-point channels (8192 is 1.0) of linear
// light, blue first; colour goes to sRGB, alpha stays linear, both clamped
// to 0..1. The table is built once and never changes.
constexpr std::uint32_t kFixedOne = 8192;

struct Linear64Table {
    std::uint8_t srgb[kFixedOne + 1];
    std::uint8_t alpha[kFixedOne + 1];
};

const Linear64Table& linear64_table() {
    static const Linear64Table table = [] {
        Linear64Table t{};
        for (std::uint32_t v = 0; v <= kFixedOne; ++v) {
            const double linear = double(v) / kFixedOne;
            const double encoded =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            t.srgb[v] = static_cast<std::uint8_t>(std::lround(encoded * 255));
            t.alpha[v] = static_cast<std::uint8_t>(std::lround(linear * 255));
        }
        return t;
    }();
    return table;
}

std::uint32_t row_rgba64(const std::uint8_t* source, Pixel* target, std::uint32_t width,
                         const RowContext& context) {
    const Linear64Table& table = linear64_table();
    const Channels to = context.channels;
    auto channel = [](const std::uint8_t* bytes) {
        const std::int32_t value = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
        return static_cast<std::uint32_t>(std::clamp<std::int32_t>(value, 0, kFixedOne));
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = source + 8 * std::size_t{x};
        target[x] = std::uint32_t{table.alpha[channel(pixel + 6)]} << to.alpha |
                    std::uint32_t{table.srgb[channel(pixel + 4)]} << to.red |
                    std::uint32_t{table.srgb[channel(pixel + 2)]} << to.green |
                    std::uint32_t{table.srgb[channel(pixel)]} << to.blue;
    }
    return 0;
}

// ---- the kernels as converters: plain, and fast where the CPU allows ------

template <RowPath kPath>
std::uint32_t row_mono1(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_mono1(kPath, c.stream, s, t, w, c.palette);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_pal4(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_pal4(kPath, c.stream, s, t, w, c.palette);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_pal8(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_pal8(kPath, c.stream, s, t, w, c.palette);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_rgb555(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_rgb555(kPath, c.stream, s, t, w);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_lookup16(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_lookup16(kPath, c.stream, s, t, w, c.table16);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_fields16(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_fields16(kPath, c.stream, s, t, w, c.fields16);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_rgb24(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_rgb24(kPath, c.stream, s, t, w);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_rgb32(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    return row_kernel_rgb32(kPath, c.stream, s, t, w, c.set_bits);
}
template <RowPath kPath>
std::uint32_t row_shuffle32(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    ByteOrder order = c.order;
    order.opaque |= c.set_bits;
    return row_kernel_shuffle32(kPath, c.stream, s, t, w, order);
}

// 16-bit 5-5-5 and 24-bit rows written straight as R, G, B, A bytes, with no
// reordering pass over the row after them.
template <RowPath kPath>
std::uint32_t row_rgb555_rgba8(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_rgb555_rgba8(kPath, c.stream, s, t, w);
    return 0;
}
template <RowPath kPath>
std::uint32_t row_rgb24_rgba8(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_rgb24_rgba8(kPath, c.stream, s, t, w);
    return 0;
}

// The one table of layouts, indexed by Layout: name, bits per stored pixel,
// whether the data is a run-length stream, whether the row converter writes
// 0xAARRGGBB whatever the output order, and the row converter with its fast
// form (null where there is none). A file's row is chosen once, in
// make_plan; 32-bit masks that are not whole bytes take row_fields32
// instead of the byte shuffle. Run-length streams have no rows and are
// decoded by their own loops (run_length.cpp).
struct LayoutRow {
    const char* name;
    std::uint8_t bits_per_pixel;
    bool run_length;
    bool argb_only;
    RowConverter plain;
    RowConverter fast;
};

constexpr LayoutRow kLayouts[] = {
    {"unsupported", 0, false, false, nullptr, nullptr},
    {"mono1", 1, false, false, &row_mono1<ROW_PLAIN>, &row_mono1<ROW_AVX2>},
    {"pal4", 4, false, false, &row_pal4<ROW_PLAIN>, &row_pal4<ROW_AVX2>},
    {"pal8", 8, false, false, &row_pal8<ROW_PLAIN>, &row_pal8<ROW_AVX2>},
    {"rgb16", 16, false, true, &row_rgb555<ROW_PLAIN>, &row_rgb555<ROW_AVX2>},
    {"masked16", 16, false, false, &row_lookup16<ROW_PLAIN>, &row_lookup16<ROW_AVX2>},
    {"rgb24", 24, false, true, &row_rgb24<ROW_PLAIN>, &row_rgb24<ROW_AVX2>},
    {"rgb32", 32, false, true, &row_rgb32<ROW_PLAIN>, &row_rgb32<ROW_AVX2>},
    {"masked32", 32, false, false, &row_shuffle32<ROW_PLAIN>, &row_shuffle32<ROW_AVX2>},
    {"rle4", 4, true, false, nullptr, nullptr},
    {"rle8", 8, true, false, nullptr, nullptr},
    {"pal2", 2, false, false, &row_pal2, nullptr},
    {"rle24", 24, true, false, nullptr, nullptr},
    {"rgba64", 64, false, false, &row_rgba64, nullptr},
};
static_assert(std::size(kLayouts) == static_cast<std::size_t>(Layout::rgba64) + 1,
              "one row per Layout");

const LayoutRow* layout_row(Layout layout) {
    const auto index = static_cast<std::size_t>(layout);
    return index < std::size(kLayouts) ? &kLayouts[index] : &kLayouts[0];
}

// A channel whose mask is exactly one 0xFF byte is that byte of the pixel.
bool is_whole_byte(const Header& header, int channel) {
    return header.channel_width[channel] == 8 && header.channel_shift[channel] % 8 == 0;
}

// The vector forms work each pixel out from its fields, in the output order
// as long as alpha is the word's top byte; the plain path, and alpha fields
// the vectors cannot take, look every pixel up in a table of all 65536
// values, every entry in the output order.
bool plan_masked16(const Header& header, PixelOrder order, Plan& plan, Result& status,
                   bool build_tables) {
    build_alpha_table(header.channel_width[kAlpha], header.has_alpha_mask, plan.alpha_table);
    const Channels to = channels_of(order);
    if (fastest_row_path() >= ROW_AVX2 && to.alpha == 24) {
        Fields16& fields = plan.context.fields16;
        describe_fields16(header.channel_shift, header.channel_width, plan.alpha_table,
                          {to.red, to.green, to.blue}, fields);
        if (fields.alpha_form != Alpha16::scalar) {
            const bool avx512 = fastest_row_path() >= ROW_AVX512;
            plan.convert = avx512 ? &row_fields16<ROW_AVX512> : &row_fields16<ROW_AVX2>;
            plan.path = avx512 ? ROW_AVX512 : ROW_AVX2;
            return true;
        }
    }
    // Table lookups run plain but for the stores of pictures far larger
    // than the cache.
    if (!plan.context.stream) plan.path = ROW_PLAIN;
    if (!build_tables) return true;
    plan.table16.reset(new (std::nothrow) Pixel[65536]);
    if (plan.table16 == nullptr) {
        fail(status, Error::cannot_allocate, "cannot allocate the 16-bit colour table");
        return false;
    }
    build_colour_table16(header.channel_shift, header.channel_width, plan.alpha_table,
                         plan.table16.get());
    if (order != PixelOrder::argb32) {
        for (std::uint32_t v = 0; v < 65536; ++v) plan.table16[v] = reorder(plan.table16[v], to);
    }
    plan.context.table16 = plan.table16.get();
    return true;
}

// Whole-byte masks become a byte shuffle, any others the field loop.
void plan_masked32(const Header& header, Plan& plan) {
    const bool alpha = header.has_alpha_mask;
    const Channels to = plan.context.channels;
    if (is_whole_byte(header, kRed) && is_whole_byte(header, kGreen) &&
        is_whole_byte(header, kBlue) && (!alpha || is_whole_byte(header, kAlpha))) {
        // The stored byte that lands in each byte of the output word, the
        // word's low byte first.
        std::uint32_t from[4] = {};
        from[to.red / 8] = header.channel_shift[kRed] / 8u;
        from[to.green / 8] = header.channel_shift[kGreen] / 8u;
        from[to.blue / 8] = header.channel_shift[kBlue] / 8u;
        from[to.alpha / 8] = alpha ? header.channel_shift[kAlpha] / 8u : 0u;
        plan.context.order = {from[2], from[1], from[0], from[3], alpha ? 0u : plan.opaque};
        return;
    }
    plan.convert = &row_fields32;
    plan.path = ROW_PLAIN;
    build_alpha_table(header.channel_width[kAlpha], alpha, plan.alpha_table);
    for (std::uint32_t& entry : plan.alpha_table) entry = entry >> 24 << to.alpha;
    ChannelWidening fields[4];
    for (int c = 0; c < 4; ++c) {
        fields[c] = channel_widening(header.channel_shift[c], header.channel_width[c]);
    }
    plan.context.fields = {fields[kRed], fields[kGreen], fields[kBlue], fields[kAlpha]};
    plan.context.alpha = plan.alpha_table;
}

// A converter that writes 0xAARRGGBB only has its rows reordered after it,
// in the cache: a picture written past the cache is built a row at a time
// in a buffer and copied out with streaming stores.
void plan_reordered_rows(const Header& header, Plan& plan) {
    plan.reorder_rows = true;
    plan.stream_rows = plan.context.stream;
    plan.context.stream = false;
    if (plan.stream_rows) plan.row_buffer.reset(new (std::nothrow) Pixel[header.width]);
    if (plan.row_buffer == nullptr) plan.stream_rows = false;  // in place, through the cache
}

}  // namespace

bool make_plan(const Header& header, PixelOrder order, Plan& plan, Result& status,
               bool build_tables, bool fresh_destination) {
    const LayoutRow& row = *layout_row(header.layout);
    const bool fast = fastest_row_path() >= ROW_AVX2;
    const Channels to = channels_of(order);
    plan.convert = fast && row.fast != nullptr ? row.fast : row.plain;
    plan.path = fast && (row.fast != nullptr || row.run_length) ? ROW_AVX2 : ROW_PLAIN;
    // RLE8 rows go through the 8-bit palette kernel, RLE4 streams through a
    // decoder of their own that puts rows out while the next is set.
    if ((header.layout == Layout::rle8 || header.layout == Layout::rle4) &&
        fastest_row_path() >= ROW_AVX512) {
        plan.path = ROW_AVX512;
    }
    plan.context.channels = to;
    // Streaming stores skip reading each line of the output before it is
    // written, which pays for a large picture going into memory already in
    // use. Fresh memory is another matter: the kernel clears each page on its
    // first write, through the cache, and a streaming store must then push
    // those cleared lines out first. Into fresh memory at 3840 x 2160, stored
    // rows took 19 to 25 ms with them and 11 to 16 ms without (reading the
    // file plus one memcpy: 12 to 19 ms).
    plan.context.stream = wants_streaming_stores(header) && !fresh_destination;
    plan.opaque = Pixel{0xFF} << to.alpha;
    // Most 32-bit BI_RGB writers leave the fourth byte 0: such a file means no
    // alpha at all, not a fully transparent picture.
    plan.opaque_when_alpha_unused = header.layout == Layout::rgb32;
    // 8-bit palettes gain from AVX2 only in their streaming stores, from
    // AVX-512's byte permutes always.
    if (header.layout == Layout::pal8) {
        if (fastest_row_path() >= ROW_AVX512) {
            plan.convert = &row_pal8<ROW_AVX512>;
            plan.path = ROW_AVX512;
        } else if (!plan.context.stream) {
            plan.path = ROW_PLAIN;
        }
    }
    plan.context.palette = header.palette;
    // 32-bit BI_RGB into another order is one byte shuffle where AVX2 or
    // WebAssembly's SIMD has it, instead of the row and its reordering
    // after. The stored bytes are blue, green, red and the fourth; `from`
    // names the stored byte that lands in each byte of the output word.
#ifdef __wasm_simd128__
    constexpr bool kVectorShuffle = true;
#else
    constexpr bool kVectorShuffle = false;
#endif
    const bool shuffled_rgb32 =
        header.layout == Layout::rgb32 && order != PixelOrder::argb32 && (fast || kVectorShuffle);
    if (shuffled_rgb32) {
        plan.convert = fast ? &row_shuffle32<ROW_AVX2> : &row_shuffle32<ROW_PLAIN>;
        std::uint32_t from[4] = {};
        from[to.red / 8] = 2;
        from[to.green / 8] = 1;
        from[to.blue / 8] = 0;
        from[to.alpha / 8] = 3;
        plan.context.order = {from[2], from[1], from[0], from[3], 0u};
    }
    // 16-bit 5-5-5 into R, G, B, A bytes likewise has vector kernels of its
    // own, WebAssembly's and AVX2's, that write the rows in place, without the
    // reordering pass and the row buffer, and 24-bit rows an AVX2 one (the
    // package decoded 3840 x 2160 in 14.5 ms with the pass, 6.2 ms without;
    // with AVX2 on a Zen 5 the pass made a file decode 2.1 to 2.5 times as
    // long). Where neither runs, the plain row and the reordering after it
    // are as fast.
#ifdef __wasm_simd128__
    constexpr bool kVectorRgb555 = true;
#else
    constexpr bool kVectorRgb555 = false;
#endif
    bool direct_rgba8 = false;
    if (order == PixelOrder::rgba8 && header.layout == Layout::rgb16 && (fast || kVectorRgb555)) {
        plan.convert = fast ? &row_rgb555_rgba8<ROW_AVX2> : &row_rgb555_rgba8<ROW_PLAIN>;
        direct_rgba8 = true;
    } else if (order == PixelOrder::rgba8 && header.layout == Layout::rgb24 && fast) {
        plan.convert = &row_rgb24_rgba8<ROW_AVX2>;
        direct_rgba8 = true;
    }
    if (order != PixelOrder::argb32) {
        for (std::size_t i = 0; i < 256; ++i) plan.palette[i] = reorder(header.palette[i], to);
        plan.context.palette = plan.palette;
        if (row.argb_only && !shuffled_rgb32 && !direct_rgba8 && build_tables) {
            plan_reordered_rows(header, plan);
        }
    }
    if (header.layout == Layout::masked16) {
        return plan_masked16(header, order, plan, status, build_tables);
    }
    if (header.layout == Layout::masked32) plan_masked32(header, plan);
    return true;
}

void reorder_to_rgba8(Pixel* pixels, std::uint32_t count) {
    // Constant shifts and masks in a plain loop: the compiler turns it into
    // vector code. Little-endian swaps red and blue; big-endian rotates the
    // alpha byte from the top of the word to the bottom.
    static_assert(reorder(0x80C0E0F0u, kRgba8) ==
                  (std::endian::native == std::endian::big ? 0xC0E0F080u : 0x80F0E0C0u));
    for (std::uint32_t i = 0; i < count; ++i) {
        const Pixel p = pixels[i];
        if constexpr (std::endian::native == std::endian::big) {
            pixels[i] = p << 8 | p >> 24;
        } else {
            pixels[i] = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
        }
    }
}

std::uint32_t bits_per_pixel(Layout layout) { return layout_row(layout)->bits_per_pixel; }
bool is_run_length(Layout layout) { return layout_row(layout)->run_length; }

std::uint64_t row_stride(Layout layout, std::uint32_t width) {
    if (is_run_length(layout)) return 0;
    return (std::uint64_t{bits_per_pixel(layout)} * width + 31) / 32 * 4;
}

}  // namespace bmpdecode::detail

namespace bmpdecode {

const char* layout_name(Layout layout) { return detail::layout_row(layout)->name; }

const char* code_path(const Header& header) {
    detail::Plan plan;
    Result status;
    detail::make_plan(header, PixelOrder::argb32, plan, status, false);
    return detail::row_path_name(plan.path);
}

}  // namespace bmpdecode
