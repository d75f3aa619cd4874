// SPDX-License-Identifier: MIT
// Run-length streams: OS/2 RLE24 written run by run, RLE4 and RLE8 through a
// row of palette indices.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion.h"
#include "rle4_stream.h"
#include "row_kernels_x86.h"

namespace bmpdecode::detail {
namespace {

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
    RleWriter(const Header& header, Pixel* pixels, std::size_t pitch, Pixel* row_buffer, bool stream)
        : width_(header.width), height_(header.height), pixels_(pixels), pitch_(pitch),
          buffer_(row_buffer), path_(fastest_row_path()),
          stream_runs_(row_buffer == nullptr && stream) {}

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
Pixel rle24_pixel(const std::uint8_t* bytes, Channels to) {
    return Pixel{0xFF} << to.alpha | std::uint32_t{bytes[2]} << to.red |
           std::uint32_t{bytes[1]} << to.green | std::uint32_t{bytes[0]} << to.blue;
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

// Sets `visible` pixels of `line` from column x on to `colour`; the run
// lies inside the row of `width` pixels.
inline void fill_run(Pixel* line, std::uint64_t x, std::uint64_t visible, std::uint32_t width,
                     Pixel colour, RowPath path, bool stream) {
    Pixel* run = line + x;
    if (visible <= kShortRun && x + kShortRun <= width) {
        // Sixteen pixels whatever the count: the ones past the run lie inside
        // the row, after the cursor, and are written again by the runs or the
        // clearing that follow.
        fill_sixteen(run, colour);
    } else if (visible <= kShortRun) {
        for (std::uint64_t i = 0; i < visible; ++i) run[i] = colour;
    } else {
        fill_pixel_pair(path, stream, run, visible, colour, colour);
    }
}

// RLE24 streams.
void decode_rle_stream(const Header& header, const Plan& plan, const std::uint8_t* data,
                       std::uint64_t size, RleWriter& out) {
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const Channels to = plan.context.channels;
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
            if (size - at < 4) return;
            const Pixel colour = rle24_pixel(data + at + 1, to);
            at += 4;
            const std::uint64_t visible = visible_count(x, count, width);
            if (visible > 0) {
                out.clear_until(row, x);
                fill_run(target, x, visible, width, colour, path, stream);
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
                const std::uint64_t run_bytes = std::uint64_t{code} * 3;
                const std::uint64_t present_bytes = std::min(run_bytes, size - at);
                const std::uint64_t present = present_bytes / 3;
                const std::uint64_t visible = visible_count(x, present, width);
                const std::uint8_t* bytes = data + at;
                if (visible > 0) {
                    out.clear_until(row, x);
                    Pixel* run = target + x;
                    for (std::uint64_t i = 0; i < visible; ++i) {
                        run[i] = rle24_pixel(bytes + 3 * i, to);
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
// The portable form: each row goes through the palette to its place as soon
// as it is final (rle4_stream.h).
class IndexRowsInPlace {
public:
    IndexRowsInPlace(const Header& header, RowPath path, bool stream, const Pixel* palette,
                     Pixel* pixels, std::size_t pitch, std::uint8_t* indices)
        : width_(header.width), height_(header.height), path_(path),
          stream_(stream), palette_(palette), pixels_(pixels),
          pitch_(pitch), indices_(indices) {}
    std::uint8_t* indices() const { return indices_; }
    void pass() {}
    void put(std::uint64_t stored) {
        row_kernel_index16(path_, stream_, indices_, row_at(pixels_, pitch_, height_ - 1 - stored),
                           width_, palette_);
    }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    RowPath path_;
    bool stream_;
    const Pixel* palette_;
    Pixel* pixels_;
    std::size_t pitch_;
    std::uint8_t* indices_;
};

// ---- RLE8 through a row of palette indices ---------------------------------
// The runs set one-byte indices as RLE4's do, and the row goes through the
// 256-entry palette in one pass. Every byte value is an index there, so no
// index is left to mark a pixel the stream skips; the skips are marked by
// where they happen instead. Runs never go left, so a row is final up to the
// cursor: at a skip the row is put in place up to it, and the skipped
// pixels written as 0 there and then. A row without skips, most rows of most
// pictures, is one pass.

// The stream's rules are those of decode_rle_stream; `indices` holds
// width + kIndexRowSlack bytes.
void decode_rle8(const Header& header, const Pixel* palette, bool stream, const std::uint8_t* data,
                 std::uint64_t size, Pixel* pixels, std::size_t pitch, std::uint8_t* indices) {
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const RowPath path = fastest_row_path();

    std::uint64_t row = 0;      // the cursor's stored row
    std::uint64_t x = 0;        // and its column, past the right edge at times
    std::uint64_t written = 0;  // stored rows before this one are in place
    std::uint64_t placed = 0;   // and pixels [0, placed) of row `written`
    std::uint64_t done = 0;     // indices [placed, done) of row `written` are set
    // Puts the set indices of row `written` in place and 0 after them up to
    // `end`.
    auto place = [&](std::uint64_t end) {
        Pixel* line = row_at(pixels, pitch, height - 1 - written);
        if (done > placed) {
            row_kernel_pal8(path, stream, indices + placed, line + placed,
                            static_cast<std::uint32_t>(done - placed), palette);
        }
        if (end > done) fill_pixel_pair(path, stream, line + done, end - done, 0, 0);
        placed = done = end;
    };
    auto write_rows = [&](std::uint64_t until) {
        for (until = std::min<std::uint64_t>(until, height); written < until; ++written) {
            place(width);
            placed = done = 0;
        }
    };
    // The run about to be set starts at x < width: what lies between the
    // last run and it was skipped.
    auto skip_to_x = [&] {
        if (x > done) place(x);
    };

    std::uint64_t at = 0;
    while (row < height && size - at >= 2) {
        const std::uint32_t count = data[at];
        const std::uint32_t code = data[at + 1];
        at += 2;
        if (count > 0) {  // an encoded run of one index
            if (x < width) {
                skip_to_x();
                const std::uint64_t visible = std::min<std::uint64_t>(count, width - x);
                const auto index = static_cast<std::uint8_t>(code);
                fill_indices(indices + x, visible, index, index);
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
        } else {  // absolute run of `code` indices, padded to 16 bits
            const std::uint64_t available = size - at;
            const std::uint64_t present = std::min<std::uint64_t>(code, available);
            if (x < width && present > 0) {
                skip_to_x();
                const std::uint64_t visible = std::min<std::uint64_t>(present, width - x);
                std::memcpy(indices + x, data + at, static_cast<std::size_t>(visible));
                done = x + visible;
            }
            x += code;
            at += std::min<std::uint64_t>(available, code + (code & 1));
        }
    }
    write_rows(height);
    finish_streamed_runs();
}

}  // namespace

Result convert_run_length(Source* source, const std::uint8_t* data, const Header& header,
                          const Plan& plan, Pixel* pixels, std::size_t pitch) {
    Result status;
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
    if (header.layout == Layout::rle4 || header.layout == Layout::rle8) {
        // Two rows for RLE4's x86 form: one going out while the next is set.
        const std::uint64_t index_bytes = 2 * (std::uint64_t{header.width} + kIndexRowSlack);
        std::unique_ptr<std::uint8_t[]> indices(
            new (std::nothrow) std::uint8_t[static_cast<std::size_t>(index_bytes)]);
        if (indices == nullptr) {
            return fail(status, Error::cannot_allocate,
                        "cannot allocate %" PRIu64 " bytes for rows of palette indices",
                        index_bytes);
        }
        if (header.layout == Layout::rle4) {
#ifdef ROW_KERNELS_X86
            if (plan.path >= ROW_AVX512) {
                x86::decode_rle4_avx512(header, plan.context.palette, plan.context.stream, data,
                                        pixels, pitch, indices.get());
                return status;
            }
#endif
            IndexRowsInPlace rows(header, plan.path, plan.context.stream, plan.context.palette,
                                  pixels, pitch, indices.get());
            decode_rle4_stream(header.width, header.height, data, header.pixel_data_size, rows);
        } else {
            decode_rle8(header, plan.context.palette, plan.context.stream, data,
                        header.pixel_data_size, pixels, pitch, indices.get());
        }
        return status;
    }
    std::unique_ptr<Pixel[]> row_buffer;
    if (plan.context.stream && header.width <= kRowBufferPixels) {
        row_buffer.reset(new (std::nothrow) Pixel[header.width]);
    }
    RleWriter writer(header, pixels, pitch, row_buffer.get(), plan.context.stream);
    decode_rle_stream(header, plan, data, header.pixel_data_size, writer);
    writer.finish();
    finish_streamed_runs();
    return status;
}

}  // namespace bmpdecode::detail
