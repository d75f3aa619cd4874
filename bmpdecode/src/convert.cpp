// Pixel conversion: stored rows or a run-length stream into ARGB rows at the
// caller's pitch. One table of row converters, one chosen per file, one
// loop over the rows.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal.h"
#include "row_kernels.h"

namespace bmpdecode::detail {
namespace {

constexpr Pixel kOpaque = 0xFF000000u;

// Pictures whose decoded size reaches this are written past the cache.
bool wants_streaming_stores(const Header& header) {
    return std::uint64_t{header.width} * header.height * sizeof(Pixel) >= kStreamingOutputBytes;
}

// ---- what a row converter is given, worked out once per file --------------

struct FieldLayout {
    ChannelWidening red, green, blue, alpha;
};

struct RowContext {
    const Pixel* palette;
    const Pixel* table16;        // 65536 entries: 16-bit masked files without a vector form
    Fields16 fields16;           // 16-bit masked files with one
    const std::uint32_t* alpha;  // 256 entries: 32-bit masked fields
    ByteOrder order;             // 32-bit masks on whole bytes
    FieldLayout fields;          // 32-bit masks elsewhere
    bool stream;
};

// Converts one stored row of `width` pixels; returns the OR of the pixels
// written where the layout needs it (32-bit BI_RGB: is any alpha byte set?).
using RowConverter = std::uint32_t (*)(const std::uint8_t* source, Pixel* target,
                                       std::uint32_t width, const RowContext& context);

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
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = source + 4 * x;
        const std::uint32_t value = std::uint32_t{pixel[3]} << 24 | std::uint32_t{pixel[2]} << 16 |
                                    std::uint32_t{pixel[1]} << 8 | pixel[0];
        target[x] = ((value >> red.right_shift) & red.field_mask) << red.left_shift << 16 |
                    ((value >> green.right_shift) & green.field_mask) << green.left_shift << 8 |
                    ((value >> blue.right_shift) & blue.field_mask) << blue.left_shift |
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
                         const RowContext&) {
    const Linear64Table& table = linear64_table();
    auto channel = [](const std::uint8_t* bytes) {
        const std::int32_t value = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
        return static_cast<std::uint32_t>(std::clamp<std::int32_t>(value, 0, kFixedOne));
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = source + 8 * std::size_t{x};
        target[x] = std::uint32_t{table.alpha[channel(pixel + 6)]} << 24 |
                    std::uint32_t{table.srgb[channel(pixel + 4)]} << 16 |
                    std::uint32_t{table.srgb[channel(pixel + 2)]} << 8 | table.srgb[channel(pixel)];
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
    return row_kernel_rgb32(kPath, c.stream, s, t, w);
}
template <RowPath kPath>
std::uint32_t row_shuffle32(const std::uint8_t* s, Pixel* t, std::uint32_t w, const RowContext& c) {
    row_kernel_shuffle32(kPath, c.stream, s, t, w, c.order);
    return 0;
}

// The one table of layouts, indexed by Layout: name, bits per stored pixel,
// whether the data is a run-length stream, and the row converter with its
// fast form (null where there is none). A file's row is chosen once, in
// make_plan; 32-bit masks that are not whole bytes take row_fields32
// instead of the byte shuffle. Run-length streams have no rows and are
// decoded by their own loop below.
struct LayoutRow {
    const char* name;
    std::uint8_t bits_per_pixel;
    bool run_length;
    RowConverter plain;
    RowConverter fast;
};

constexpr LayoutRow kLayouts[] = {
    {"unsupported", 0, false, nullptr, nullptr},
    {"mono1", 1, false, &row_mono1<ROW_PLAIN>, &row_mono1<ROW_AVX2>},
    {"pal4", 4, false, &row_pal4<ROW_PLAIN>, &row_pal4<ROW_AVX2>},
    {"pal8", 8, false, &row_pal8<ROW_PLAIN>, &row_pal8<ROW_AVX2>},
    {"rgb16", 16, false, &row_rgb555<ROW_PLAIN>, &row_rgb555<ROW_AVX2>},
    {"masked16", 16, false, &row_lookup16<ROW_PLAIN>, &row_lookup16<ROW_AVX2>},
    {"rgb24", 24, false, &row_rgb24<ROW_PLAIN>, &row_rgb24<ROW_AVX2>},
    {"rgb32", 32, false, &row_rgb32<ROW_PLAIN>, &row_rgb32<ROW_AVX2>},
    {"masked32", 32, false, &row_shuffle32<ROW_PLAIN>, &row_shuffle32<ROW_AVX2>},
    {"rle4", 4, true, nullptr, nullptr},
    {"rle8", 8, true, nullptr, nullptr},
    {"pal2", 2, false, &row_pal2, nullptr},
    {"rle24", 24, true, nullptr, nullptr},
    {"rgba64", 64, false, &row_rgba64, nullptr},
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

// Everything a file's conversion needs, chosen once: the row converter, its
// context and the tables it reads. Owns the 16-bit colour table.
struct Plan {
    RowConverter convert = nullptr;
    RowPath path = ROW_PLAIN;  // the form convert runs; what code_path reports
    RowContext context{};
    bool opaque_when_alpha_unused = false;
    std::uint32_t alpha_table[256] = {};
    std::unique_ptr<Pixel[]> table16;
};

// Without `build_tables` the plan only names its converter and path.
bool make_plan(const Header& header, Plan& plan, Result& status, bool build_tables = true) {
    const LayoutRow& row = *layout_row(header.layout);
    const bool fast = fastest_row_path() == ROW_AVX2;
    plan.convert = fast && row.fast != nullptr ? row.fast : row.plain;
    plan.path = fast && (row.fast != nullptr || row.run_length) ? ROW_AVX2 : ROW_PLAIN;
    plan.context.palette = header.palette;
    plan.context.stream = wants_streaming_stores(header);
    // Most 32-bit BI_RGB writers leave the fourth byte 0: such a file means no
    // alpha at all, not a fully transparent picture.
    plan.opaque_when_alpha_unused = header.layout == Layout::rgb32;
    // 8-bit palettes gain from the vectors only in their streaming stores.
    if (header.layout == Layout::pal8 && !plan.context.stream) plan.path = ROW_PLAIN;
    if (header.layout == Layout::masked16) {
        build_alpha_table(header.channel_width[kAlpha], header.has_alpha_mask, plan.alpha_table);
        // The vector forms work each pixel out from its fields; the plain
        // path and alpha fields the vectors cannot take look every pixel up
        // in a table of all 65536 values.
        Fields16& fields = plan.context.fields16;
        describe_fields16(header.channel_shift, header.channel_width, plan.alpha_table, fields);
        if (fast && fields.alpha_form != Alpha16::scalar) {
            plan.convert = &row_fields16<ROW_AVX2>;
            return true;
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
        plan.context.table16 = plan.table16.get();
    } else if (header.layout == Layout::masked32) {
        const bool alpha = header.has_alpha_mask;
        if (is_whole_byte(header, kRed) && is_whole_byte(header, kGreen) &&
            is_whole_byte(header, kBlue) && (!alpha || is_whole_byte(header, kAlpha))) {
            plan.context.order = {header.channel_shift[kRed] / 8u, header.channel_shift[kGreen] / 8u,
                                  header.channel_shift[kBlue] / 8u,
                                  alpha ? header.channel_shift[kAlpha] / 8u : 0u,
                                  alpha ? 0u : kOpaque};
        } else {
            plan.convert = &row_fields32;
            plan.path = ROW_PLAIN;
            build_alpha_table(header.channel_width[kAlpha], alpha, plan.alpha_table);
            ChannelWidening fields[4];
            for (int c = 0; c < 4; ++c) {
                fields[c] = channel_widening(header.channel_shift[c], header.channel_width[c]);
            }
            plan.context.fields = {fields[kRed], fields[kGreen], fields[kBlue], fields[kAlpha]};
            plan.context.alpha = plan.alpha_table;
        }
    }
    return true;
}

Pixel* row_at(Pixel* pixels, std::size_t pitch, std::uint64_t y) {
    return reinterpret_cast<Pixel*>(reinterpret_cast<std::uint8_t*>(pixels) + y * pitch);
}

// Picture row of stored row i.
std::uint64_t picture_row(const Header& header, std::uint64_t stored) {
    return header.top_down ? stored : header.height - 1 - stored;
}

// The one row loop: `count` stored rows from `first` on, `rows` pointing at
// the first of them.
std::uint32_t convert_rows(const Header& header, const Plan& plan, const std::uint8_t* rows,
                           std::uint32_t first, std::uint32_t count, Pixel* pixels,
                           std::size_t pitch) {
    std::uint32_t seen = 0;
    const std::size_t stride = static_cast<std::size_t>(header.row_stride);
    for (std::uint32_t i = 0; i < count; ++i) {
        seen |= plan.convert(rows + i * stride, row_at(pixels, pitch, picture_row(header, first + i)),
                             header.width, plan.context);
    }
    return seen;
}

void finish_rows(const Header& header, const Plan& plan, std::uint32_t seen, Pixel* pixels,
                 std::size_t pitch) {
    if (!plan.opaque_when_alpha_unused || (seen & kOpaque) != 0) return;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        Pixel* row = row_at(pixels, pitch, y);
        for (std::uint32_t x = 0; x < header.width; ++x) row[x] |= kOpaque;
    }
}

// ---- run-length streams ----------------------------------------------------
// Stored row 0 is the bottom row; a delta's dy moves toward later stored rows.
// Runs never wrap: what lies past the right edge is dropped. Pixels the
// stream never sets stay 0, cleared as the stream passes them, so that each
// pixel is written once.

// The rows of a picture far larger than the cache are built in a buffer that
// stays in the cache and written out whole with streaming stores, so that
// the many short runs never read a line of the destination back. Rows wider
// than this are written in place.
constexpr std::uint64_t kRowBufferPixels = 16384;

class RleWriter {
public:
    RleWriter(const Header& header, Pixel* pixels, std::size_t pitch, Pixel* row_buffer)
        : width_(header.width), height_(header.height), pixels_(pixels), pitch_(pitch),
          buffer_(row_buffer), path_(fastest_row_path()),
          stream_runs_(row_buffer == nullptr && wants_streaming_stores(header)) {}

    // Long runs written in place in a picture far larger than the cache go
    // past it; runs into the buffer must stay in the cache.
    bool stream_runs() const { return stream_runs_; }

    // Where the pixels of stored row `stored` go: the destination row, or
    // the buffer, which always holds the row the cursor is in.
    Pixel* line(std::uint64_t stored) const {
        return buffer_ != nullptr ? buffer_ : row_at(pixels_, pitch_, height_ - 1 - stored);
    }
    // Clears from the cursor up to (stored_row, x); an x past the right edge
    // means the end of that row. Most runs start where the last one ended,
    // which the first test settles.
    void clear_until(std::uint64_t stored_row, std::uint64_t x) {
        if (stored_row == done_row_ && x <= done_x_) return;
        const std::uint64_t last_row = std::min<std::uint64_t>(stored_row, height_);
        for (; done_row_ < last_row; ++done_row_, done_x_ = 0) {
            std::memset(line(done_row_) + done_x_, 0, (width_ - done_x_) * sizeof(Pixel));
            if (buffer_ != nullptr) {
                copy_pixels(path_, true, row_at(pixels_, pitch_, height_ - 1 - done_row_), buffer_,
                            width_);
            }
        }
        if (done_row_ < height_ && x > done_x_) {
            const std::uint64_t end = std::min<std::uint64_t>(x, width_);
            std::memset(line(done_row_) + done_x_, 0, (end - done_x_) * sizeof(Pixel));
            done_x_ = end;
        }
    }
    void written_to(std::uint64_t x) { done_x_ = x; }
    void finish() { clear_until(height_, 0); }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    Pixel* pixels_;
    std::size_t pitch_;
    Pixel* buffer_;
    RowPath path_;
    bool stream_runs_;
    std::uint64_t done_row_ = 0;
    std::uint64_t done_x_ = 0;
};

// How many of `count` pixels starting at column x fall inside the row.
std::uint64_t visible_count(std::uint64_t x, std::uint64_t count, std::uint32_t width) {
    return x >= width ? 0 : std::min<std::uint64_t>(count, width - x);
}

// RLE24 (OS/2 2.x) has the RLE8 stream's shape with a pixel of three bytes,
// blue, green, red: an encoded run is a count and one pixel, an absolute run
// `code` pixels padded to 16 bits.
Pixel rle24_pixel(const std::uint8_t* bytes) {
    return kOpaque | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
}

// Runs this short are written in place: a call to the wide kernels costs
// more than the pixels. Most runs of real pictures are this short.
constexpr std::uint64_t kShortRun = 16;

// Sixteen pixels of `colour` from `target` on.
inline void fill_sixteen(Pixel* target, Pixel colour) {
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi32(static_cast<int>(colour));
    for (int i = 0; i < 16; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), pattern);
    }
#else
    for (int i = 0; i < 16; ++i) target[i] = colour;
#endif
}

// RLE8 and RLE24 streams.
void decode_rle_stream(const Header& header, const std::uint8_t* data, std::uint64_t size,
                       RleWriter& out) {
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const bool triples = header.layout == Layout::rle24;
    const Pixel* palette = header.palette;
    const RowPath path = fastest_row_path();
    const bool stream = out.stream_runs();

    std::uint64_t at = 0;
    std::uint64_t x = 0;
    std::uint64_t row = 0;
    Pixel* target = out.line(0);
    while (row < height && size - at >= 2) {
        const std::uint32_t count = data[at];
        const std::uint32_t code = data[at + 1];
        if (count > 0) {  // an encoded run of one colour
            Pixel colour = 0;
            if (triples) {
                if (size - at < 4) return;
                colour = rle24_pixel(data + at + 1);
                at += 4;
            } else {
                colour = palette[code];
                at += 2;
            }
            const std::uint64_t visible = visible_count(x, count, width);
            if (visible > 0) {
                out.clear_until(row, x);
                Pixel* run = target + x;
                if (visible <= kShortRun && x + kShortRun <= width) {
                    // Sixteen pixels whatever the count: the ones past the
                    // run lie inside the row, after the cursor, and are
                    // written again by the runs or the clearing that follow.
                    fill_sixteen(run, colour);
                } else if (visible <= kShortRun) {
                    for (std::uint64_t i = 0; i < visible; ++i) run[i] = colour;
                } else {
                    fill_pixel_pair(path, stream, run, visible, colour, colour);
                }
                out.written_to(x + visible);
            }
            x += count;
            continue;
        }
        at += 2;
        switch (code) {
            case 0:  // end of line
                x = 0;
                ++row;
                if (row < height) target = out.line(row);
                break;
            case 1:  // end of bitmap
                return;
            case 2:  // delta: right and up, never left
                if (size - at < 2) return;
                x += data[at];
                row += data[at + 1];
                at += 2;
                if (row < height) target = out.line(row);
                break;
            default: {  // absolute run of `code` pixels, padded to 16 bits
                const std::uint64_t run_bytes = triples ? std::uint64_t{code} * 3 : code;
                const std::uint64_t present_bytes = std::min(run_bytes, size - at);
                const std::uint64_t present = triples ? present_bytes / 3 : present_bytes;
                const std::uint64_t visible = visible_count(x, present, width);
                const std::uint8_t* bytes = data + at;
                if (visible > 0) {
                    out.clear_until(row, x);
                    Pixel* run = target + x;
                    if (triples) {
                        for (std::uint64_t i = 0; i < visible; ++i) run[i] = rle24_pixel(bytes + 3 * i);
                    } else {
                        for (std::uint64_t i = 0; i < visible; ++i) run[i] = palette[bytes[i]];
                    }
                    out.written_to(x + visible);
                }
                x += code;
                at += std::min(size - at, run_bytes + (run_bytes & 1));
                break;
            }
        }
    }
}

// ---- RLE4 through a row of palette indices ---------------------------------
// Most runs of a 4-bit stream are a few pixels long, so what they cost is
// each run's bookkeeping more than its pixels. The runs set one-byte palette
// indices in a row that stays in the cache, where one 16-byte store covers
// 16 pixels whatever the run's length, and each finished row goes through
// the palette to its place in one pass (past the cache for pictures far
// larger than it). Pixels the stream never sets are kIndexNone, which comes
// out 0.

// The stores that set a run may reach this far past the row's last index;
// what they leave there is never read.
constexpr std::uint64_t kIndexRowSlack = 64;

// Sets `count` indices alternating `even` and `odd`. With SSE2 it writes
// whole 16-byte blocks, at least two: the indices past the count lie after
// the run (or in the slack) and are set again by whatever follows.
inline void fill_indices(std::uint8_t* row, std::uint64_t count, std::uint8_t even,
                         std::uint8_t odd) {
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi16(static_cast<short>(even | odd << 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), pattern);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), pattern);
    for (std::uint64_t i = 32; i < count; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), pattern);
    }
#else
    for (std::uint64_t i = 0; i < count; ++i) row[i] = (i & 1) == 0 ? even : odd;
#endif
}

// Sets `count` indices from the nibbles at `bytes`, the high nibble of each
// byte first; `available` bytes from `bytes` on may be read, and `count` is
// at most twice that. With SSE2, 32 indices a step while 16 bytes remain to
// be read; the indices past the count, as above.
inline void unpack_nibbles(std::uint8_t* row, const std::uint8_t* bytes, std::uint64_t count,
                           std::uint64_t available) {
    std::uint64_t i = 0;
#if defined(__SSE2__)
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    for (; i < count && available - i / 2 >= 16; i += 32) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i / 2));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(pairs, 4), low_nibble);
        const __m128i low = _mm_and_si128(pairs, low_nibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 16), _mm_unpackhi_epi8(high, low));
    }
#else
    (void)available;
#endif
    for (; i < count; i += 2) {
        row[i] = bytes[i / 2] >> 4;
        if (i + 1 < count) row[i + 1] = bytes[i / 2] & 0x0Fu;
    }
}

// The stream's rules are those of decode_rle_stream; `indices` holds
// width + kIndexRowSlack bytes.
void decode_rle4(const Header& header, const std::uint8_t* data, std::uint64_t size,
                 Pixel* pixels, std::size_t pitch, std::uint8_t* indices) {
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const RowPath path = fastest_row_path();
    const bool stream = wants_streaming_stores(header);

    std::uint64_t row = 0;      // the cursor's stored row
    std::uint64_t x = 0;        // and its column, past the right edge at times
    std::uint64_t written = 0;  // stored rows before this one are in place
    std::uint64_t done = 0;     // indices [0, done) of row `written` are set
    // Puts stored rows from `written` up to `until` in place, what the
    // stream did not set in them as 0.
    auto write_rows = [&](std::uint64_t until) {
        for (until = std::min<std::uint64_t>(until, height); written < until; ++written) {
            std::memset(indices + done, kIndexNone, width - done);
            row_kernel_index16(path, stream, indices,
                               row_at(pixels, pitch, height - 1 - written), width, header.palette);
            done = 0;
        }
    };
    // The run about to be set starts at x < width: what lies between the
    // last run and it was not set.
    auto skip_to_x = [&] {
        if (x > done) std::memset(indices + done, kIndexNone, x - done);
    };

    std::uint64_t at = 0;
    while (row < height && size - at >= 2) {
        const std::uint32_t count = data[at];
        const std::uint32_t code = data[at + 1];
        at += 2;
        if (count > 0) {  // an encoded run of two alternating indices
            if (x < width) {
                skip_to_x();
                const std::uint64_t visible = std::min<std::uint64_t>(count, width - x);
                fill_indices(indices + x, visible, static_cast<std::uint8_t>(code >> 4),
                             static_cast<std::uint8_t>(code & 0x0Fu));
                done = x + visible;
            }
            x += count;
            continue;
        }
        if (code == 0) {  // end of line
            x = 0;
            write_rows(++row);
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // delta: right and up, never left
            if (size - at < 2) break;
            x += data[at];
            row += data[at + 1];
            at += 2;
            write_rows(row);
        } else {  // absolute run of `code` nibbles, padded to 16 bits
            const std::uint64_t run_bytes = (std::uint64_t{code} + 1) / 2;
            const std::uint64_t available = size - at;
            const std::uint64_t present =
                std::min<std::uint64_t>(code, std::min(run_bytes, available) * 2);
            if (x < width && present > 0) {
                skip_to_x();
                const std::uint64_t visible = std::min<std::uint64_t>(present, width - x);
                unpack_nibbles(indices + x, data + at, visible, available);
                done = x + visible;
            }
            x += code;
            at += std::min(available, run_bytes + (run_bytes & 1));
        }
    }
    write_rows(height);
}

Result check_buffer(const Header& header, const Pixel* pixels, std::size_t pitch,
                    std::size_t buffer_bytes) {
    Result status;
    const std::uint64_t row_bytes = std::uint64_t{header.width} * sizeof(Pixel);
    const bool fits = pixels != nullptr && pitch % sizeof(Pixel) == 0 && pitch >= row_bytes &&
                      buffer_bytes >= row_bytes &&
                      header.height - 1 <= (buffer_bytes - row_bytes) / pitch;
    if (!fits) {
        fail(status, Error::bad_buffer,
             "a buffer of %" PRIu64 " bytes with a pitch of %" PRIu64 " cannot hold %" PRIu32
             " x %" PRIu32 " pixels",
             std::uint64_t{buffer_bytes}, std::uint64_t{pitch}, header.width, header.height);
    }
    return status;
}

// Converts the pixel data at hand: all of it in memory, or read from the
// source a block of rows at a time into a buffer that stays in the cache.
Result convert(Source* source, const std::uint8_t* data, const Header& header, Pixel* pixels,
               std::size_t pitch) {
    Result status;
    Plan plan;
    if (!make_plan(header, plan, status)) return status;

    if (is_run_length(header.layout)) {
        std::unique_ptr<std::uint8_t[]> stream;
        if (data == nullptr) {
            stream.reset(new (std::nothrow) std::uint8_t[header.pixel_data_size]);
            if (stream == nullptr) {
                return fail(status, Error::cannot_allocate,
                            "cannot allocate %" PRIu64 " bytes for the run-length stream",
                            header.pixel_data_size);
            }
            source->read(header.pixel_offset, stream.get(),
                         static_cast<std::size_t>(header.pixel_data_size));
            data = stream.get();
        }
        if (header.layout == Layout::rle4) {
            const std::uint64_t index_bytes = std::uint64_t{header.width} + kIndexRowSlack;
            std::unique_ptr<std::uint8_t[]> indices(
                new (std::nothrow) std::uint8_t[static_cast<std::size_t>(index_bytes)]);
            if (indices == nullptr) {
                return fail(status, Error::cannot_allocate,
                            "cannot allocate %" PRIu64 " bytes for a row of palette indices",
                            index_bytes);
            }
            decode_rle4(header, data, header.pixel_data_size, pixels, pitch, indices.get());
            return status;
        }
        std::unique_ptr<Pixel[]> row_buffer;
        if (wants_streaming_stores(header) && header.width <= kRowBufferPixels) {
            row_buffer.reset(new (std::nothrow) Pixel[header.width]);
        }
        RleWriter writer(header, pixels, pitch, row_buffer.get());
        decode_rle_stream(header, data, header.pixel_data_size, writer);
        writer.finish();
        finish_streamed_runs();
        return status;
    }

    std::uint32_t seen = 0;
    if (data != nullptr) {
        seen = convert_rows(header, plan, data, 0, header.height, pixels, pitch);
    } else {
        // Blocks of about 128 KiB: large enough that the reads cost little
        // per byte, small enough that the rows are still cached when the
        // conversion reads them.
        constexpr std::uint64_t kBlockBytes = 128 * 1024;
        const std::uint64_t stride = header.row_stride;
        const std::uint32_t rows_per_block = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(kBlockBytes / stride, 1, header.height));
        std::unique_ptr<std::uint8_t[]> block(
            new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rows_per_block * stride)]);
        if (block == nullptr) {
            return fail(status, Error::cannot_allocate, "cannot allocate %" PRIu64 " bytes of rows",
                        rows_per_block * stride);
        }
        for (std::uint32_t first = 0; first < header.height; first += rows_per_block) {
            const std::uint32_t count = std::min(rows_per_block, header.height - first);
            source->read(header.pixel_offset + first * stride, block.get(),
                         static_cast<std::size_t>(count * stride));
            seen |= convert_rows(header, plan, block.get(), first, count, pixels, pitch);
        }
    }
    finish_rows(header, plan, seen, pixels, pitch);
    return status;
}

}  // namespace

std::uint32_t bits_per_pixel(Layout layout) { return layout_row(layout)->bits_per_pixel; }
bool is_run_length(Layout layout) { return layout_row(layout)->run_length; }

Result decode_source(Source& source, const Header& header, Pixel* pixels, std::size_t pitch_bytes,
                     std::size_t buffer_bytes) {
    Result status = check_buffer(header, pixels, pitch_bytes, buffer_bytes);
    if (!status) return status;
    const std::uint8_t* data = source.view(header.pixel_offset, header.pixel_data_size);
    return convert(data == nullptr ? &source : nullptr, data, header, pixels, pitch_bytes);
}

}  // namespace bmpdecode::detail

namespace bmpdecode {

using detail::fail;

const char* error_name(Error error) {
    static constexpr const char* kNames[] = {
        "none",          "cannot_open",        "not_regular_file", "too_short",
        "not_bmp",       "bad_dimensions",     "too_many_pixels",  "too_many_rows",
        "unsupported_layout", "not_decoded",   "top_down_rle",     "bad_mask",
        "bad_pixel_offset",   "short_pixel_data", "too_large_for_build", "cannot_allocate",
        "bad_buffer"};
    const auto index = static_cast<std::size_t>(error);
    return index < std::size(kNames) ? kNames[index] : "unknown";
}

const char* layout_name(Layout layout) { return detail::layout_row(layout)->name; }

const char* code_path(const Header& header) {
    detail::Plan plan;
    Result status;
    detail::make_plan(header, plan, status, false);
    return detail::row_path_name(plan.path);
}

Result inspect(const std::uint8_t* bytes, std::size_t size, Header& header, const Limits& limits) {
    detail::MemorySource source(bytes, bytes != nullptr ? size : 0);
    return detail::inspect_source(source, header, limits);
}

Result decode(const std::uint8_t* bytes, std::size_t size, Pixel* pixels, std::size_t pitch_bytes,
              std::size_t buffer_bytes, const Limits& limits) {
    detail::MemorySource source(bytes, bytes != nullptr ? size : 0);
    Header header;
    Result status = detail::inspect_source(source, header, limits);
    if (!status) return status;
    return detail::decode_source(source, header, pixels, pitch_bytes, buffer_bytes);
}

Result decode(const std::uint8_t* bytes, std::size_t size, Image& image, const Limits& limits) {
    image = Image{};
    detail::MemorySource source(bytes, bytes != nullptr ? size : 0);
    Header header;
    Result status = detail::inspect_source(source, header, limits);
    if (!status) return status;
    const std::size_t count = std::size_t{header.width} * header.height;
    try {
        image.pixels.resize(count);
        if (header.profile_size > 0) {
            image.colour_profile.assign(bytes + header.profile_offset,
                                        bytes + header.profile_offset + header.profile_size);
        }
    } catch (const std::bad_alloc&) {
        image = Image{};
        return fail(status, Error::cannot_allocate, "cannot allocate %" PRIu64 " bytes for the picture",
                    std::uint64_t{count} * sizeof(Pixel));
    }
    status = detail::decode_source(source, header, image.pixels.data(),
                                   std::size_t{header.width} * sizeof(Pixel), count * sizeof(Pixel));
    if (!status) {
        image = Image{};
        return status;
    }
    image.width = header.width;
    image.height = header.height;
    return status;
}

Result convert_pixel_data(const Header& given, const std::uint8_t* data, std::size_t size,
                          Pixel* pixels, std::size_t pitch_bytes, std::size_t buffer_bytes,
                          const Limits& limits) {
    Result status;
    // Trust nothing the caller could have changed: the figures the loops
    // rely on are checked again against the data at hand.
    const bool run_length = detail::is_run_length(given.layout);
    if (given.width == 0 || given.height == 0 ||
        std::uint64_t{given.width} * given.height > limits.max_pixels ||
        given.palette_count > 256) {
        return fail(status, Error::bad_dimensions, "the header describes no picture to decode");
    }
    if (detail::bits_per_pixel(given.layout) == 0) {
        return fail(status, Error::unsupported_layout, "the header describes no layout to decode");
    }
    Header header = given;
    header.row_stride =
        run_length ? 0
                   : (std::uint64_t{detail::bits_per_pixel(header.layout)} * header.width + 31) / 32 * 4;
    header.pixel_offset = 0;
    header.pixel_data_size = std::min<std::uint64_t>(header.pixel_data_size, size);
    if (!run_length && header.pixel_data_size < header.row_stride * header.height) {
        return fail(status, Error::short_pixel_data,
                    "pixel data holds %" PRIu64 " bytes, rows need %" PRIu64, std::uint64_t{size},
                    header.row_stride * header.height);
    }
    if (header.layout == Layout::masked16 || header.layout == Layout::masked32) {
        std::uint32_t masks[4] = {header.masks[0], header.masks[1], header.masks[2],
                                  header.has_alpha_mask ? header.masks[3] : 0};
        if (!detail::analyse_masks(masks, header.channel_shift, header.channel_width, status)) {
            return status;
        }
    }
    detail::MemorySource source(data, static_cast<std::size_t>(header.pixel_data_size));
    return detail::decode_source(source, header, pixels, pitch_bytes, buffer_bytes);
}

}  // namespace bmpdecode
