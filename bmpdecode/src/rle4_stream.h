// SPDX-License-Identifier: MIT
// RLE4 streams through a row of palette indices, shared by the portable
// decoder (run_length.cpp) and the x86 one that puts each finished row out
// while the runs of the next are set (run_length_x86.cpp).
//
// Most runs of a 4-bit stream are a few pixels long, so what they cost is
// each run's bookkeeping more than its pixels. The runs set one-byte palette
// indices in a row that stays in the cache, where one 16-byte store covers
// 16 pixels whatever the run's length, and each finished row goes through
// the palette to its place (past the cache for pictures far larger than it).
// Pixels the stream never sets are kIndexNone, which comes out 0.
//
// The loops take the rows they set from a `Rows` object:
//   std::uint8_t* indices()   the row the runs set: width + kIndexRowSlack
//                             bytes, which may change after each put()
//   void pass()               called once per run: room for a little of the
//                             rows already put to go out meanwhile
//   void put(stored_row)      the row's indices are final, none after width
// Everything here is inline, so that a caller compiled for a wider vector
// unit (a function with a target attribute that inlines all it calls) gets
// these loops in its own instruction set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "row_kernels.h"

namespace bmpdecode::detail {

// The stores that set a run may reach this far past the row's last index;
// what they leave there is never read.
inline constexpr std::uint64_t kIndexRowSlack = 64;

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
template <class Rows>
inline std::uint64_t short_runs(const std::uint8_t* data, std::uint64_t size, std::uint64_t at,
                                std::uint8_t* indices, std::uint32_t width, std::uint64_t& x,
                                Rows& rows) {
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    while (size - at >= 18 && x < width) {
        rows.pass();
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

// Stored row 0 is the bottom row; a delta's dy moves toward later stored
// rows. Runs never wrap: what lies past the right edge is dropped. Every
// stored row of the picture is put once, in order, whatever the stream
// does; the caller finishes what the last put leaves.
template <class Rows>
inline void decode_rle4_stream(std::uint32_t width, std::uint32_t height, const std::uint8_t* data,
                               std::uint64_t size, Rows& rows) {
    std::uint8_t* indices = rows.indices();
    std::uint64_t row = 0;      // the cursor's stored row
    std::uint64_t x = 0;        // and its column, past the right edge at times
    std::uint64_t written = 0;  // stored rows before this one are put
    std::uint64_t done = 0;     // indices [0, done) of row `written` are set
    // Puts stored rows from `written` up to `until`, what the stream did not
    // set in them marked kIndexNone.
    auto write_rows = [&](std::uint64_t until) {
        for (until = std::min<std::uint64_t>(until, height); written < until; ++written) {
            std::memset(indices + done, kIndexNone, width - done);
            rows.put(written);
            indices = rows.indices();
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
            at = short_runs(data, size, at, indices, width, x, rows);
            done = x;
            if (size - at < 2) break;
        }
#endif
        rows.pass();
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

}  // namespace bmpdecode::detail

#include "conversion.h"
#include "row_kernels_x86.h"

#ifdef ROW_KERNELS_X86
namespace bmpdecode::detail::x86 {
// The whole of an RLE4 stream with AVX-512: each finished row goes out a
// few lines per run while the runs of the next row are set, in the second
// of the two rows at `indices` (2 x (width + kIndexRowSlack) bytes).
BMP_AVX512 void decode_rle4_avx512(const Header& header, const Pixel* palette, bool stream,
                                   const std::uint8_t* data, Pixel* pixels, std::size_t pitch,
                                   std::uint8_t* indices);
}  // namespace bmpdecode::detail::x86
#endif
