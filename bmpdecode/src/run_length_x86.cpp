// SPDX-License-Identifier: MIT
// RLE4 with AVX-512: the stream loop of rle4_stream.h, inlined whole into
// one function compiled for AVX-512, with rows that go out while the next
// is set. Built on x86 only; called only where the CPU has it.
//
// Why: a picture far larger than the cache streams out at the memory's
// pace, and the runs of a row are bookkeeping at the core's. Put one after
// the other, row by row, they add up; the stores of the finished row wait
// in the store queue while the runs of the next are set, so that a few
// lines going out per run lets the two overlap.
#include "rle4_stream.h"

#ifdef ROW_KERNELS_X86
#include <immintrin.h>

#include <utility>

namespace bmpdecode::detail::x86 {
namespace {

// GCC 12's AVX-512 intrinsics start from an undefined vector that its
// unoptimised builds then report as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Two rows of indices: the runs set one while the other goes through the
// palette to its place, 32 pixels per pass(). With kStream the pixels go
// past the cache in whole 64-byte lines: the pixels before the row's first
// line boundary go first, the ones after its last 32-pixel step at the end.
template <bool kStream>
class OverlappedRows {
public:
    BMP_AVX512 OverlappedRows(const Header& header, const Pixel* palette, Pixel* pixels,
                              std::size_t pitch, std::uint8_t* indices)
        : width_(header.width), height_(header.height), palette_(palette), pixels_(pixels),
          pitch_(pitch), setting_(indices), going_(indices + header.width + kIndexRowSlack),
          entries_(_mm512_loadu_si512(palette)), none_(_mm512_set1_epi32(kIndexNone)) {}

    BMP_AVX512 std::uint8_t* indices() const { return setting_; }

    BMP_AVX512 void pass() {
        if (left_ >= kStep) step();
    }

    BMP_AVX512 void put(std::uint64_t stored) {
        finish();
        Pixel* target = row_at(pixels_, pitch_, height_ - 1 - stored);
        std::uint32_t head = 0;
        if (kStream) {
            head = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(((64 - (reinterpret_cast<std::uintptr_t>(target) & 63u)) & 63u) / 4,
                                        width_));
            row_kernel_index16(ROW_PLAIN, false, setting_, target, head, palette_);
        }
        source_ = setting_ + head;
        target_ = target + head;
        left_ = width_ - head;
        std::swap(setting_, going_);
    }

    // Puts out what is left of the last row put.
    BMP_AVX512 void finish() {
        while (left_ >= kStep) step();
        row_kernel_index16(ROW_PLAIN, false, source_, target_, left_, palette_);
        left_ = 0;
    }

private:
    static constexpr std::uint32_t kStep = 32;

    // 16 entries fill one register: a dword permute looks 16 pixels up at
    // once, and kIndexNone's bit 7 masks the pixel to 0.
    BMP_AVX512 void step() {
        for (std::uint32_t i = 0; i < kStep; i += 16) {
            const __m512i index = _mm512_cvtepu8_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source_ + i)));
            const __m512i pixels =
                _mm512_maskz_permutexvar_epi32(_mm512_testn_epi32_mask(index, none_), index, entries_);
            if constexpr (kStream) {
                _mm512_stream_si512(reinterpret_cast<__m512i*>(target_ + i), pixels);
            } else {
                _mm512_storeu_si512(target_ + i, pixels);
            }
        }
        source_ += kStep;
        target_ += kStep;
        left_ -= kStep;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    const Pixel* palette_;
    Pixel* pixels_;
    std::size_t pitch_;
    std::uint8_t* setting_;
    std::uint8_t* going_;
    __m512i entries_;
    __m512i none_;
    const std::uint8_t* source_ = nullptr;
    Pixel* target_ = nullptr;
    std::uint32_t left_ = 0;
};

// flatten: the stream loop and everything it calls are inlined here, and so
// compiled for AVX-512 too; only the plain row ends stay calls.
template <bool kStream>
BMP_AVX512 __attribute__((flatten)) void decode_with(const Header& header, const Pixel* palette,
                                                     const std::uint8_t* data, Pixel* pixels,
                                                     std::size_t pitch, std::uint8_t* indices) {
    OverlappedRows<kStream> rows(header, palette, pixels, pitch, indices);
    decode_rle4_stream(header.width, header.height, data, header.pixel_data_size, rows);
    rows.finish();
    _mm256_zeroupper();  // the caller may run legacy SSE code
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

void decode_rle4_avx512(const Header& header, const Pixel* palette, bool stream,
                        const std::uint8_t* data, Pixel* pixels, std::size_t pitch,
                        std::uint8_t* indices) {
    if (stream) {
        decode_with<true>(header, palette, data, pixels, pitch, indices);
        finish_streaming();
    } else {
        decode_with<false>(header, palette, data, pixels, pitch, indices);
    }
}

}  // namespace bmpdecode::detail::x86
#endif
