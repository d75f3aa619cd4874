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

#if defined(__SSE2__)
// Sets the run-after-run stretch that starts at `at`: runs of at most 32
// pixels, encoded or absolute, each ending inside the row, with 16 bytes of
// the stream to read past each run's two bytes. Most runs of a 4-bit stream
// are such. Both kinds go through one path, nibbles unpacked from 16 bytes
// that are the stream's own for an absolute run and the run's byte repeated
// for an encoded one, so that a picture mixing them costs no mispredicted
// branch per run. Stops at anything else (an escape, a longer run, the row's
// end) and returns where; x is where the next run starts, and indices up to
// it are set. The 32-byte stores reach at most 32 past x, into the next
// run's place or the row's slack.
inline std::uint64_t short_runs(const std::uint8_t* data, std::uint64_t size, std::uint64_t at,
                                std::uint8_t* indices, std::uint32_t width, std::uint64_t& x) {
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    while (size - at >= 18 && x < width) {
        const std::uint32_t count = data[at];
        const std::uint32_t code = data[at + 1];
        const bool absolute = count == 0;
        const std::uint32_t length = absolute ? code : count;
        if ((absolute && code < 3) || length > 32 || length > width - x) break;
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 2));
        const __m128i repeated = _mm_set1_epi8(static_cast<char>(code));
        const __m128i pick_stored = _mm_set1_epi8(static_cast<char>(-static_cast<int>(absolute)));
        const __m128i pairs =
            _mm_or_si128(_mm_and_si128(pick_stored, stored), _mm_andnot_si128(pick_stored, repeated));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(pairs, 4), low_nibble);
        const __m128i low = _mm_and_si128(pairs, low_nibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + x), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + x + 16), _mm_unpackhi_epi8(high, low));
        x += length;
        // An absolute run's nibbles, padded to 16 bits.
        at += 2 + (absolute ? (length + 3) / 4 * 2 : 0);
    }
    return at;
}
#endif

// The stream's rules are those of decode_rle_stream; `indices` holds
// width + kIndexRowSlack bytes.
void decode_rle4(const Header& header, const Pixel* palette, const std::uint8_t* data,
                 std::uint64_t size, Pixel* pixels, std::size_t pitch, std::uint8_t* indices) {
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
                               row_at(pixels, pitch, height - 1 - written), width, palette);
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
#if defined(__SSE2__)
        if (x < width) {
            skip_to_x();
            at = short_runs(data, size, at, indices, width, x);
            done = x;
            if (size - at < 2) break;
        }
#endif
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
void decode_rle8(const Header& header, const Pixel* palette, const std::uint8_t* data,
                 std::uint64_t size, Pixel* pixels, std::size_t pitch, std::uint8_t* indices) {
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const RowPath path = fastest_row_path();
    const bool stream = wants_streaming_stores(header);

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
        const std::uint64_t index_bytes = std::uint64_t{header.width} + kIndexRowSlack;
        std::unique_ptr<std::uint8_t[]> indices(
            new (std::nothrow) std::uint8_t[static_cast<std::size_t>(index_bytes)]);
        if (indices == nullptr) {
            return fail(status, Error::cannot_allocate,
                        "cannot allocate %" PRIu64 " bytes for a row of palette indices",
                        index_bytes);
        }
        if (header.layout == Layout::rle4) {
            decode_rle4(header, plan.context.palette, data, header.pixel_data_size, pixels, pitch,
                        indices.get());
        } else {
            decode_rle8(header, plan.context.palette, data, header.pixel_data_size, pixels, pitch,
                        indices.get());
        }
        return status;
    }
    std::unique_ptr<Pixel[]> row_buffer;
    if (wants_streaming_stores(header) && header.width <= kRowBufferPixels) {
        row_buffer.reset(new (std::nothrow) Pixel[header.width]);
    }
    RleWriter writer(header, pixels, pitch, row_buffer.get());
    decode_rle_stream(header, plan, data, header.pixel_data_size, writer);
    writer.finish();
    finish_streamed_runs();
    return status;
}

}  // namespace bmpdecode::detail
