// SPDX-License-Identifier: MIT
// The checklist over a file's headers: each rule an early return with its
// reason, in the order the file is read. Every number taken from the headers
// is checked here, before anything is allocated, so the conversion loops
// need no checks of their own.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "internal.h"

namespace bmpdecode::detail {

Result& fail(Result& status, Error error, const char* format, ...) {
    status.error = error;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(status.message, sizeof(status.message), format, arguments);
    va_end(arguments);
    return status;
}

void MemorySource::read(std::uint64_t offset, void* destination, std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(destination);
    std::size_t got = 0;
    if (offset < size_) got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (got > 0) std::memcpy(bytes, bytes_ + offset, got);
    if (got < count) std::memset(bytes + got, 0, count - got);
}

const std::uint8_t* MemorySource::view(std::uint64_t offset, std::uint64_t count) const {
    if (offset > size_ || count > size_ - offset) return nullptr;
    return bytes_ + offset;
}

namespace {

constexpr std::uint64_t kInfoHeaderOffset = 14;
constexpr std::uint64_t kHeadersEnd = kInfoHeaderOffset + 40;  // 54
constexpr std::uint64_t kMasksOffset = kHeadersEnd;
constexpr std::uint64_t kMasksEnd = kMasksOffset + 16;  // 70: the alpha word ends here
constexpr std::uint32_t kWindowsInfoSize = 40;
// A 40- or 52-byte header holds no alpha mask; the word at offset 66 is then
// pixel data or padding, never a mask (BI_ALPHABITFIELDS says otherwise).
constexpr std::uint32_t kInfoSizeWithAlphaMask = 56;
// OS/2 1.x files carry a 12-byte core header of 16-bit fields and 3-byte
// palette entries; OS/2 2.x headers take 16 to 64 bytes of the Windows
// layout, give compression 3 and 4 other meanings, and leave out the fields
// past their size.
constexpr std::uint32_t kOs2CoreSize = 12;
constexpr std::uint64_t kOs2CoreHeadersEnd = kInfoHeaderOffset + kOs2CoreSize;  // 26
constexpr std::uint32_t kOs2V2Smallest = 16;
constexpr std::uint32_t kOs2V2Largest = 64;
constexpr std::uint32_t kOs2Huffman1D = 3;
constexpr std::uint32_t kOs2Rle24 = 4;
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4,
                        kBiPng = 5, kBiAlphaBitfields = 6;
constexpr std::uint32_t kHighestRealCompression = kBiPng;
// BITMAPV5HEADER: where an embedded colour profile is described.
constexpr std::uint32_t kV5Size = 124;
constexpr std::uint64_t kV5ColourSpaceField = 56;  // from the start of the info header
constexpr std::uint64_t kV5ProfileFields = 112;    // offset, then size
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint16_t kSignatureBM = 0x4D42;

std::uint16_t u16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
std::uint32_t u32(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
}

// 40, 52 and 56 are Windows sizes (and 108 and 124 beyond the OS/2 range);
// every other size from 16 to 64 is an OS/2 2.x header.
HeaderKind kind_of(std::uint32_t info_size) {
    if (info_size == kOs2CoreSize) return HeaderKind::os2_core;
    if (info_size >= kOs2V2Smallest && info_size <= kOs2V2Largest && info_size != 40 &&
        info_size != 52 && info_size != kInfoSizeWithAlphaMask) {
        return HeaderKind::os2_v2;
    }
    return HeaderKind::windows;
}

Layout classify(std::uint16_t bit_count, std::uint32_t compression, HeaderKind kind) {
    const bool masked = compression == kBiBitfields || compression == kBiAlphaBitfields;
    switch (bit_count) {
        case 1: return Layout::mono1;
        case 2: return compression == kBiRgb ? Layout::pal2 : Layout::unsupported;
        case 4:
            if (compression == kBiRgb) return Layout::pal4;
            if (compression == kBiRle4) return Layout::rle4;
            return Layout::unsupported;
        case 8:
            if (compression == kBiRgb) return Layout::pal8;
            if (compression == kBiRle8) return Layout::rle8;
            return Layout::unsupported;
        case 16:
            if (compression == kBiRgb) return Layout::rgb16;
            return masked ? Layout::masked16 : Layout::unsupported;
        case 24:
            if (kind == HeaderKind::os2_v2 && compression == kOs2Rle24) return Layout::rle24;
            return Layout::rgb24;
        case 32:
            if (compression == kBiRgb) return Layout::rgb32;
            return masked ? Layout::masked32 : Layout::unsupported;
        case 64: return compression == kBiRgb ? Layout::rgba64 : Layout::unsupported;
        default: return Layout::unsupported;
    }
}

// Layouts that are known but not decoded, each with its own reason.
const char* known_but_refused(const InfoHeader& info, HeaderKind kind) {
    if (kind == HeaderKind::os2_v2) {
        if (info.compression == kOs2Huffman1D && info.bit_count == 1)
            return "OS/2 Huffman 1D compression is not decoded";
        if (info.compression == kOs2Rle24 && info.bit_count == 24) return nullptr;
    }
    if (kind != HeaderKind::os2_core) {
        if (info.compression == kBiJpeg) return "embedded JPEG data (biCompression 4) is not decoded";
        if (info.compression == kBiPng) return "embedded PNG data (biCompression 5) is not decoded";
    }
    return nullptr;
}

// Windows and OS/2 2.x: biClrUsed, else a larger biClrImportant, else as many
// 4-byte entries as fit between the info header and the pixel data. OS/2 1.x:
// as many 3-byte entries as fit there, at most one per pixel value (its
// header has no count). Never more than the table holds.
std::uint32_t palette_entry_count(const Header& header) {
    const FileHeader& file = header.file;
    const InfoHeader& info = header.info;
    std::uint32_t count = 0;
    if (header.kind == HeaderKind::os2_core) {
        count = info.bit_count <= 8 ? 1u << info.bit_count : 0u;
        if (file.pixel_offset > kOs2CoreHeadersEnd) {
            count = std::min<std::uint32_t>(
                count, static_cast<std::uint32_t>((file.pixel_offset - kOs2CoreHeadersEnd) / 3));
        }
    } else {
        count = info.colours_used & 0xFFFF;
        if (info.colours_important > count) count = info.colours_important & 0xFFFF;
        if (count == 0) {
            const std::uint32_t gap =
                file.pixel_offset - info.size - static_cast<std::uint32_t>(kInfoHeaderOffset);
            count = static_cast<std::uint16_t>(gap) >> 2;
        }
    }
    return std::min<std::uint32_t>(count, 256);
}

// Every entry is cleared first, so an index past the file's palette shows
// 0x00000000. Entries past the end of the file read as 0: opaque black.
void read_palette(Source& source, Header& header) {
    const std::uint32_t count = palette_entry_count(header);
    header.palette_count = count;
    const std::uint32_t entry_size = header.kind == HeaderKind::os2_core ? 3 : 4;
    std::uint8_t entries[256 * 4];
    source.read(kInfoHeaderOffset + std::uint64_t{header.info.size}, entries,
                std::size_t{count} * entry_size);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = entries + std::size_t{i} * entry_size;
        std::uint8_t* stored = header.palette_entries[i];
        stored[0] = entry[0];
        stored[1] = entry[1];
        stored[2] = entry[2];
        stored[3] = entry_size == 4 ? entry[3] : 0;
        header.palette[i] = 0xFF000000u | std::uint32_t{stored[2]} << 16 |
                            std::uint32_t{stored[1]} << 8 | stored[0];
    }
    // A 1-bit file without any palette entry is plain black on white.
    if (header.layout == Layout::mono1 && count == 0) {
        header.palette[0] = 0xFF000000u;
        header.palette[1] = 0xFFFFFFFFu;
    }
}

// The file header, and the info header as the Windows fields it has: an OS/2
// 2.x header with the fields past its size 0, an OS/2 1.x header's 16-bit
// sizes widened.
void read_headers(Source& source, Header& header) {
    std::uint8_t bytes[kHeadersEnd];
    source.read(0, bytes, sizeof(bytes));
    header.file = {u16(bytes), u32(bytes + 2), u16(bytes + 6), u16(bytes + 8), u32(bytes + 10)};
    const std::uint8_t* info = bytes + kInfoHeaderOffset;
    const std::uint32_t size = u32(info);
    header.kind = kind_of(size);
    if (header.kind == HeaderKind::os2_core) {
        header.info = InfoHeader{};
        header.info.size = size;
        header.info.width = u16(info + 4);
        header.info.height = u16(info + 6);
        header.info.planes = u16(info + 8);
        header.info.bit_count = u16(info + 10);
        return;
    }
    if (header.kind == HeaderKind::os2_v2 && size < kWindowsInfoSize) {
        std::memset(bytes + kInfoHeaderOffset + size, 0, kWindowsInfoSize - size);
    }
    header.info = {size,           static_cast<std::int32_t>(u32(info + 4)),
                   static_cast<std::int32_t>(u32(info + 8)),
                   u16(info + 12), u16(info + 14),
                   u32(info + 16), u32(info + 20),
                   static_cast<std::int32_t>(u32(info + 24)),
                   static_cast<std::int32_t>(u32(info + 28)),
                   u32(info + 32), u32(info + 36)};
}

// A V5 header may say that an ICC profile lies in the file, at an offset
// from the start of the info header. Whatever of it lies inside the file is
// reported.
void find_colour_profile(Source& source, Header& header) {
    if (header.kind != HeaderKind::windows || header.info.size < kV5Size) return;
    std::uint8_t colour_space[4];
    std::uint8_t profile[8];
    source.read(kInfoHeaderOffset + kV5ColourSpaceField, colour_space, sizeof(colour_space));
    if (u32(colour_space) != kProfileEmbedded) return;
    source.read(kInfoHeaderOffset + kV5ProfileFields, profile, sizeof(profile));
    const std::uint64_t start = kInfoHeaderOffset + std::uint64_t{u32(profile)};
    const std::uint64_t size = u32(profile + 4);
    if (size == 0 || start >= header.file_size) return;
    header.profile_offset = start;
    header.profile_size = std::min(size, header.file_size - start);
}

// Width and height, the row order and the pixel limit.
Result check_dimensions(Header& header, const Limits& limits) {
    Result status;
    const InfoHeader& info = header.info;
    // Negative biHeight: rows stored top-down. Negative biWidth has no such
    // meaning; read unsigned it is far beyond the pixel limit.
    header.width = static_cast<std::uint32_t>(info.width);
    header.height = static_cast<std::uint32_t>(info.height);
    if (info.height < 0) {
        if (info.height == INT32_MIN) {
            return fail(status, Error::bad_dimensions, "biHeight %" PRId32 " has no top-down height",
                        info.height);
        }
        header.height = 0u - header.height;
        header.top_down = true;
    }
    if (header.width == 0 || header.height == 0) {
        return fail(status, Error::bad_dimensions, "%s 0", header.width == 0 ? "biWidth" : "biHeight");
    }
    const std::uint64_t pixel_count = std::uint64_t{header.width} * header.height;
    if (pixel_count > limits.max_pixels) {
        if (limits.max_pixels == std::uint64_t{1} << 28) {
            return fail(status, Error::too_many_pixels,
                        "%" PRIu32 " x %" PRIu32 " pixels exceeds the limit of 2^28", header.width,
                        header.height);
        }
        return fail(status, Error::too_many_pixels,
                    "%" PRIu32 " x %" PRIu32 " pixels exceeds the limit of %" PRIu64, header.width,
                    header.height, limits.max_pixels);
    }
    return status;
}

// The layout, its palette or channel masks, and the refusals of layouts
// known but not decoded.
Result check_layout(Source& source, Header& header) {
    Result status;
    const InfoHeader& info = header.info;
    const std::uint64_t length = header.file_size;
    header.layout = classify(info.bit_count, info.compression, header.kind);
    bool plain_rgb24 = false;
    if (info.bit_count == 1 || info.bit_count == 2 || info.bit_count == 4 || info.bit_count == 8) {
        read_palette(source, header);
    }
    if (const char* reason = known_but_refused(info, header.kind)) {
        return fail(status, Error::not_decoded, "%s", reason);
    }
    if (header.layout == Layout::unsupported) {
        return fail(status, Error::unsupported_layout,
                    "biBitCount %u with biCompression %" PRIu32 " is not a supported layout",
                    info.bit_count, info.compression);
    }
    // Some writers mark plain 24-bit rows BI_BITFIELDS with the masks of
    // exactly those three bytes; every common reader takes them as BI_RGB.
    if (header.layout == Layout::rgb24 && info.compression == kBiBitfields &&
        length > kMasksEnd) {
        std::uint8_t masks[12];
        source.read(kMasksOffset, masks, sizeof(masks));
        if (u32(masks) == 0x00FF0000 && u32(masks + 4) == 0x0000FF00 &&
            u32(masks + 8) == 0x000000FF) {
            plain_rgb24 = true;
        }
    }
    // The bit counts that accept any compression still cannot show compressed
    // data as raw pixels.
    if ((header.layout == Layout::mono1 || header.layout == Layout::rgb24) && !plain_rgb24 &&
        info.compression >= kBiRle8 && info.compression <= kHighestRealCompression) {
        return fail(status, Error::not_decoded, "%u-bit data with compression %" PRIu32,
                    info.bit_count, info.compression);
    }
    if (is_run_length(header.layout) && header.top_down) {
        return fail(status, Error::top_down_rle, "top-down RLE file (biHeight %" PRId32 ")",
                    info.height);
    }
    if (header.layout == Layout::masked16 || header.layout == Layout::masked32) {
        if (length <= kMasksEnd) {
            return fail(status, Error::too_short,
                        "file is %" PRIu64 " bytes, too short for its channel masks", length);
        }
        // The masks follow a 40-byte header, or are its own fields in larger ones.
        std::uint8_t masks[16];
        source.read(kMasksOffset, masks, sizeof(masks));
        for (int c = 0; c < 4; ++c) header.masks[c] = u32(masks + 4 * c);
        if (info.size < kInfoSizeWithAlphaMask && info.compression != kBiAlphaBitfields) {
            header.masks[kAlpha] = 0;
        }
        header.has_alpha_mask = header.masks[kAlpha] != 0;
        if (!analyse_masks(header.masks, header.channel_shift, header.channel_width, status)) {
            return status;
        }
    }
    return status;
}

// Where the pixel data lies and how much of it decode() reads.
Result find_pixel_data(Header& header) {
    Result status;
    const InfoHeader& info = header.info;
    const std::uint64_t length = header.file_size;
    const std::uint64_t picture_bytes = std::uint64_t{header.width} * header.height * sizeof(Pixel);
    // biSizeImage is often 0, and often short of the bytes after bfOffBits
    // (a colour profile, padding), so it bounds only a run-length stream.
    // Stored rows need their full size; what follows them is not read.
    const std::uint32_t off_bits = header.file.pixel_offset;
    if (off_bits > length) {
        return fail(status, Error::bad_pixel_offset,
                    "bfOffBits %" PRIu32 " lies past the end of the %" PRIu64 "-byte file", off_bits,
                    length);
    }
    const std::uint64_t available = length - off_bits;
    if (available == 0) {
        return fail(status, Error::bad_pixel_offset,
                    "no pixel data (bfOffBits %" PRIu32 " is the end of the file)", off_bits);
    }
    header.pixel_offset = off_bits;
    if (is_run_length(header.layout)) {
        header.pixel_data_size = info.size_image != 0 && info.size_image <= available
                                     ? info.size_image
                                     : available;
    } else {
        header.row_stride = row_stride(header.layout, header.width);
        const std::uint64_t rows_bytes = header.row_stride * header.height;
        if (available < rows_bytes) {
            return fail(status, Error::short_pixel_data,
                        "pixel data holds %" PRIu64 " bytes, rows need %" PRIu64, available,
                        rows_bytes);
        }
        header.pixel_data_size = rows_bytes;
    }
    if (header.pixel_data_size > SIZE_MAX || picture_bytes > SIZE_MAX) {
        return fail(status, Error::too_large_for_build,
                    "%" PRIu64 " bytes of pixel data are too many for this build",
                    header.pixel_data_size);
    }
    return status;
}

}  // namespace

Result inspect_source(Source& source, Header& header, const Limits& limits) {
    Result status;
    header = Header{};
    const std::uint64_t length = source.size();
    header.file_size = length;

    // The headers end after the 12 bytes of an OS/2 1.x header, the stated
    // size of a shorter OS/2 2.x one, and 40 bytes otherwise.
    std::uint8_t size_field[4];
    source.read(kInfoHeaderOffset, size_field, sizeof(size_field));
    const std::uint32_t info_size = u32(size_field);
    std::uint64_t headers_end = kHeadersEnd;
    if (kind_of(info_size) == HeaderKind::os2_core) headers_end = kOs2CoreHeadersEnd;
    if (kind_of(info_size) == HeaderKind::os2_v2) {
        headers_end = kInfoHeaderOffset + std::min(info_size, kWindowsInfoSize);
    }
    if (length <= headers_end) {
        return fail(status, Error::too_short, "file is %" PRIu64 " bytes, too short for the headers",
                    length);
    }

    read_headers(source, header);
    if (header.file.type != kSignatureBM) {
        return fail(status, Error::not_bmp, "not a BMP file (signature 0x%04X)", header.file.type);
    }
    status = check_dimensions(header, limits);
    if (status) status = check_layout(source, header);
    if (status) status = find_pixel_data(header);
    if (status) find_colour_profile(source, header);
    return status;
}

}  // namespace bmpdecode::detail

namespace bmpdecode {

const char* compression_name(std::uint32_t compression) {
    static constexpr const char* kNames[] = {"BI_RGB",  "BI_RLE8", "BI_RLE4",          "BI_BITFIELDS",
                                             "BI_JPEG", "BI_PNG",  "BI_ALPHABITFIELDS"};
    return compression < std::size(kNames) ? kNames[compression] : "unknown";
}

}  // namespace bmpdecode
