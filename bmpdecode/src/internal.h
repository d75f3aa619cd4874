// SPDX-License-Identifier: MIT
// What the library's own files share, and what the project's decoder record
// reaches beside the public interface: the byte sources, the checklist over
// the headers, the channel tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "row_kernels.h"

namespace bmpdecode::detail {

// Where the file's bytes come from. Bytes past the end read as 0.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    virtual void read(std::uint64_t offset, void* destination, std::size_t count) = 0;
    // The bytes [offset, offset + count) in place, or null when the source
    // cannot show them without a copy (a file) or they pass the end.
    virtual const std::uint8_t* view(std::uint64_t offset, std::uint64_t count) const = 0;
};

class MemorySource final : public Source {
public:
    MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, void* destination, std::size_t count) override;
    const std::uint8_t* view(std::uint64_t offset, std::uint64_t count) const override;

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

// Bits per stored pixel; 0 for Layout::unsupported and values outside the enum.
std::uint32_t bits_per_pixel(Layout layout);
bool is_run_length(Layout layout);
// Bytes per stored row, padded to a multiple of 4; 0 for run-length data,
// which has no rows.
std::uint64_t row_stride(Layout layout, std::uint32_t width);

// The checklist over the headers, in the order the file is read.
Result inspect_source(Source& source, Header& header, const Limits& limits);

// Reads the pixel data from the source (in place where it can) and converts
// it. The header must come from inspect_source on the same source.
Result decode_source(Source& source, const Header& header, void* pixels,
                     std::size_t pitch_bytes, std::size_t buffer_bytes, PixelOrder order);

// The one decode into an Image: the pixels, then the colour profile. On
// failure the image is left empty.
Result decode_image(Source& source, const Header& header, Image& image);
Result read_colour_profile(Source& source, const Header& header,
                           std::vector<std::uint8_t>& profile);

// Writes the message and the code into `status`; returns it.
[[gnu::format(printf, 3, 4)]] Result& fail(Result& status, Error error, const char* format, ...);

// ---- channels ---------------------------------------------------------------

// How a pixel value becomes one 8-bit channel: ((value >> right_shift) &
// field_mask) << left_shift. One form covers narrow fields (widened by a
// plain left shift), wide fields (their top 8 bits) and absent ones (0).
struct ChannelWidening {
    std::uint32_t right_shift;
    std::uint32_t field_mask;
    std::uint32_t left_shift;
};
ChannelWidening channel_widening(std::uint32_t shift, std::uint32_t width);

// Finds each mask's run of bits; false, with the reason in `status`, when a
// mask is not one contiguous run. The alpha mask must already be 0 when the
// file has none.
bool analyse_masks(const std::uint32_t masks[4], std::uint8_t shift[4], std::uint8_t width[4],
                   Result& status);
// alpha_table maps the alpha field, brought to 8 bits as the colours are, to
// the alpha byte in bits 24 to 31; 0xFF000000 everywhere without alpha.
void build_alpha_table(std::uint32_t alpha_width, bool has_alpha, std::uint32_t table[256]);
// The same conversion as channel arithmetic for the row kernels: the fields
// of each channel, each colour put at its bit place in the output word, and
// how the vector forms take the alpha. alpha_table must outlive `fields`.
struct ColourPlaces {
    std::uint32_t red, green, blue;
};
inline constexpr ColourPlaces kArgbPlaces{16, 8, 0};
void describe_fields16(const std::uint8_t shift[4], const std::uint8_t width[4],
                       const std::uint32_t alpha_table[256], ColourPlaces places,
                       Fields16& fields);
// The ARGB value of every 16-bit pixel value.
void build_colour_table16(const std::uint8_t shift[4], const std::uint8_t width[4],
                          const std::uint32_t alpha_table[256], Pixel table[65536]);

}  // namespace bmpdecode::detail
