// Reading one BMP file into decoder_state: headers, classification, palette,
// channel masks, the size checks, then the raw pixel bytes.
//
// The acceptance rules run as a checklist in the order the file is read; each
// is an early return that closes the file and records its reason. Every number
// taken from the headers is checked here, before anything is allocated, so the
// conversion loops need no checks of their own.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/bitmap_decoder.h"
#include "platform/files.h"

// The one instance. Only the two header records differ from zero at start:
// a state that never read a file still describes a plain 32-bit BMP. Built at
// compile time, so the defaults hold before any other initialiser runs.
namespace {
constexpr DecoderState initial_decoder_state() {
    DecoderState state{};
    state.file_header.bfType = 0x4D42;
    state.file_header.bfOffBits = 54;
    state.info_header.biSize = 40;
    state.info_header.biPlanes = 1;
    state.info_header.biBitCount = 32;
    return state;
}
}  // namespace
constinit DecoderState decoder_state = initial_decoder_state();

namespace {

constexpr uint64_t kFileHeaderOffset = 0;
constexpr uint64_t kInfoHeaderOffset = 14;
constexpr uint64_t kHeadersEnd = kInfoHeaderOffset + sizeof(BITMAPINFOHEADER);  // 54
constexpr uint64_t kMasksOffset = kHeadersEnd;
constexpr uint64_t kMasksEnd = kMasksOffset + 16;  // 70: the alpha word ends here
// A 40- or 52-byte header holds no alpha mask; the word at offset 66 is then
// pixel data or padding, never a mask (BI_ALPHABITFIELDS says otherwise).
constexpr uint32_t kInfoSizeWithAlphaMask = 56;
// OS/2 1.x files carry a 12-byte core header of 16-bit fields and 3-byte
// palette entries; OS/2 2.x headers take 16 to 64 bytes of the Windows
// layout, give compression 3 and 4 other meanings, and leave the fields past
// their size out.
constexpr uint32_t kOs2CoreHeaderSize = 12;
constexpr uint64_t kOs2CoreHeadersEnd = kInfoHeaderOffset + kOs2CoreHeaderSize;  // 26
constexpr uint32_t kOs2V2SmallestHeader = 16;
constexpr uint32_t kOs2V2LargestHeader = 64;
constexpr uint32_t kOs2Huffman1D = 3;
constexpr uint32_t kOs2Rle24 = 4;
// BITMAPV5HEADER: where an embedded colour profile is described.
constexpr uint32_t kV5HeaderSize = 124;
constexpr uint64_t kV5ColourSpaceField = 56;  // from the start of the info header
constexpr uint64_t kV5ProfileFields = 112;    // offset, then size
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr uint16_t kSignatureBM = 0x4D42;
constexpr uint32_t kHighestRealCompression = 5;  // BI_RLE8 .. BI_PNG

// File positions of the file facility count from 1.
uint64_t position_of(uint64_t offset) { return offset + 1; }

[[gnu::format(printf, 1, 2)]] void set_refusal(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(decoder_state.refusal, kRefusalLength, format, arguments);
    va_end(arguments);
}

// 40, 52 and 56 are Windows sizes (and 108 and 124 beyond the OS/2 range);
// every other size from 16 to 64 is an OS/2 2.x header.
uint8_t header_kind_of(uint32_t info_size) {
    if (info_size == kOs2CoreHeaderSize) return HEADER_OS2_CORE;
    if (info_size >= kOs2V2SmallestHeader && info_size <= kOs2V2LargestHeader &&
        info_size != 40 && info_size != 52 && info_size != kInfoSizeWithAlphaMask) {
        return HEADER_OS2_V2;
    }
    return HEADER_WINDOWS;
}

FormatCode classify(uint16_t bit_count, uint32_t compression, uint8_t header_kind) {
    const bool masked = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    switch (bit_count) {
        case 1: return FORMAT_MONO1;
        case 2: return compression == BI_RGB ? FORMAT_PAL2 : FORMAT_UNSUPPORTED;
        case 4:
            if (compression == BI_RGB) return FORMAT_PAL4;
            if (compression == BI_RLE4) return FORMAT_RLE4;
            return FORMAT_UNSUPPORTED;
        case 8:
            if (compression == BI_RGB) return FORMAT_PAL8;
            if (compression == BI_RLE8) return FORMAT_RLE8;
            return FORMAT_UNSUPPORTED;
        case 16:
            if (compression == BI_RGB) return FORMAT_RGB16;
            if (masked) return FORMAT_MASKED16;
            return FORMAT_UNSUPPORTED;
        case 24:
            if (header_kind == HEADER_OS2_V2 && compression == kOs2Rle24) return FORMAT_RLE24;
            return FORMAT_RGB24;
        case 32:
            if (compression == BI_RGB) return FORMAT_RGB32;
            if (masked) return FORMAT_MASKED32;
            return FORMAT_UNSUPPORTED;
        case 64: return compression == BI_RGB ? FORMAT_RGBA64 : FORMAT_UNSUPPORTED;
        default: return FORMAT_UNSUPPORTED;
    }
}

// Layouts that are known but not decoded, each with its own reason; null for
// everything else.
const char* known_but_refused(const BITMAPINFOHEADER& info, uint8_t header_kind) {
    if (header_kind == HEADER_OS2_V2) {
        if (info.biCompression == kOs2Huffman1D && info.biBitCount == 1)
            return "OS/2 Huffman 1D compression is not decoded";
        if (info.biCompression == kOs2Rle24 && info.biBitCount == 24) return nullptr;
    }
    if (header_kind != HEADER_OS2_CORE) {
        if (info.biCompression == BI_JPEG) return "embedded JPEG data (biCompression 4) is not decoded";
        if (info.biCompression == BI_PNG) return "embedded PNG data (biCompression 5) is not decoded";
    }
    return nullptr;
}

// Windows and OS/2 2.x: biClrUsed, else a larger biClrImportant, else as many
// 4-byte entries as fit between the info header and the pixel data. OS/2 1.x:
// as many 3-byte entries as fit there, at most one per pixel value (its
// header has no count). Never more than the table holds.
uint32_t palette_entry_count(const DecoderState& state) {
    const BITMAPFILEHEADER& file = state.file_header;
    const BITMAPINFOHEADER& info = state.info_header;
    uint32_t count = 0;
    if (state.header_kind == HEADER_OS2_CORE) {
        count = info.biBitCount <= 8 ? 1u << info.biBitCount : 0u;
        if (file.bfOffBits > kOs2CoreHeadersEnd) {
            count = std::min<uint32_t>(count, (file.bfOffBits - kOs2CoreHeadersEnd) / 3);
        }
    } else {
        count = info.biClrUsed & 0xFFFF;
        if (info.biClrImportant > count) count = info.biClrImportant & 0xFFFF;
        if (count == 0) {
            const uint32_t gap =
                file.bfOffBits - info.biSize - static_cast<uint32_t>(kInfoHeaderOffset);
            count = static_cast<uint16_t>(gap) >> 2;
        }
    }
    return count < kPaletteEntries ? count : static_cast<uint32_t>(kPaletteEntries);
}

// Header figures in 64-bit unsigned. pixel_count comes first and is checked
// against kMaxBitmapPixels before the others are trusted: below that limit
// none of the products can overflow.
struct BitmapSizes {
    uint64_t pixel_count;
    uint64_t source_stride;  // a stored row rounded up to whole 32-bit words
    uint64_t rows_bytes;     // height stored rows
    uint64_t argb_bytes;
};

BitmapSizes bitmap_sizes(uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
    BitmapSizes sizes{};
    sizes.pixel_count = uint64_t{width} * height;
    if (sizes.pixel_count > kMaxBitmapPixels) return sizes;
    sizes.source_stride = (uint64_t{bits_per_pixel} * width + 31) / 32 * 4;
    sizes.rows_bytes = sizes.source_stride * height;
    sizes.argb_bytes = sizes.pixel_count * sizeof(ArgbPixel);
    return sizes;
}

bool fits_in_memory_size(uint64_t bytes) { return bytes <= SIZE_MAX; }

// Reads the palette of a 1-, 2-, 4- or 8-bit file. Every entry is cleared first,
// so an index past the file's palette shows 0x00000000 whatever came before.
void read_palette(int32_t handle) {
    DecoderState& state = decoder_state;
    std::memset(state.palette_red, 0, sizeof(state.palette_red));
    std::memset(state.palette_green, 0, sizeof(state.palette_green));
    std::memset(state.palette_blue, 0, sizeof(state.palette_blue));
    std::memset(state.palette_reserved, 0, sizeof(state.palette_reserved));
    std::memset(state.palette_argb, 0, sizeof(state.palette_argb));

    const uint32_t count = palette_entry_count(state);
    state.palette_count = count;
    const uint32_t entry_size = state.header_kind == HEADER_OS2_CORE ? 3 : 4;
    uint8_t entries[kPaletteEntries * 4];
    // Bytes past the end of the file arrive as 0: such entries are opaque black.
    file_read(handle, position_of(kInfoHeaderOffset + uint64_t{state.info_header.biSize}),
              entries, uint64_t{count} * entry_size);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = entries + size_t{i} * entry_size;
        state.palette_blue[i] = entry[0];
        state.palette_green[i] = entry[1];
        state.palette_red[i] = entry[2];
        state.palette_reserved[i] = entry_size == 4 ? entry[3] : 0;
        state.palette_argb[i] = 0xFF000000u | state.palette_red[i] << 16 |
                                state.palette_green[i] << 8 | state.palette_blue[i];
    }
    // A 1-bit file without any palette entry is plain black on white.
    if (state.format == FORMAT_MONO1 && count == 0) {
        state.palette_argb[0] = 0xFF000000u;
        state.palette_argb[1] = 0xFFFFFFFFu;
    }
}

// Reads the masks at offset 54 and analyses them. false when a mask is refused.
bool read_channel_masks(int32_t handle) {
    DecoderState& state = decoder_state;
    file_read(handle, position_of(kMasksOffset), state.file_masks, sizeof(state.file_masks));
    if (state.info_header.biSize < kInfoSizeWithAlphaMask &&
        state.info_header.biCompression != BI_ALPHABITFIELDS) {
        state.file_masks[CHANNEL_ALPHA] = 0;
    }
    state.has_alpha_mask = state.file_masks[CHANNEL_ALPHA] != 0 ? FLAG_SET : FLAG_CLEAR;
    std::memcpy(state.channel_mask, state.file_masks, sizeof(state.channel_mask));
    return analyse_channel_masks();
}

// Fills the header record from the file: the Windows header as it stands, an
// OS/2 2.x header with the fields past its size as 0, an OS/2 1.x header as
// the Windows fields it has.
void read_info_header(int32_t handle) {
    DecoderState& state = decoder_state;
    BITMAPINFOHEADER& info = state.info_header;
    file_read(handle, position_of(kInfoHeaderOffset), &info, sizeof(info));
    state.header_kind = header_kind_of(info.biSize);
    if (state.header_kind == HEADER_OS2_V2 && info.biSize < sizeof(info)) {
        std::memset(reinterpret_cast<uint8_t*>(&info) + info.biSize, 0, sizeof(info) - info.biSize);
    } else if (state.header_kind == HEADER_OS2_CORE) {
        uint8_t core[kOs2CoreHeaderSize];
        std::memcpy(core, &info, sizeof(core));
        info = BITMAPINFOHEADER{};
        info.biSize = kOs2CoreHeaderSize;
        info.biWidth = core[4] | core[5] << 8;
        info.biHeight = core[6] | core[7] << 8;
        info.biPlanes = static_cast<uint16_t>(core[8] | core[9] << 8);
        info.biBitCount = static_cast<uint16_t>(core[10] | core[11] << 8);
    }
}

// A V5 header may say that an ICC profile lies in the file, at an offset
// from the start of the info header. Whatever of it lies inside the file is
// kept. false, with the reason written, when it cannot be held.
bool read_colour_profile(int32_t handle, uint64_t length) {
    DecoderState& state = decoder_state;
    if (state.info_header.biSize < kV5HeaderSize) return true;
    uint32_t colour_space = 0;
    uint32_t profile[2] = {0, 0};  // offset, size
    file_read(handle, position_of(kInfoHeaderOffset + kV5ColourSpaceField), &colour_space, 4);
    if (colour_space != kProfileEmbedded) return true;
    file_read(handle, position_of(kInfoHeaderOffset + kV5ProfileFields), profile, sizeof(profile));
    const uint64_t start = kInfoHeaderOffset + uint64_t{profile[0]};
    if (profile[1] == 0 || start >= length) return true;
    const uint64_t size = std::min<uint64_t>(profile[1], length - start);
    try {
        state.colour_profile.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        set_refusal("cannot allocate %" PRIu64 " bytes for the colour profile", size);
        return false;
    }
    file_read(handle, position_of(start), state.colour_profile.data(), size);
    return true;
}

}  // namespace

// Reads: the file `name`. Writes: the headers, sizes, layout, palette, masks and
// their tables, pixel_bytes and argb_pixels, loaded and refusal. Releases the
// previous file's buffers first, so a refused file leaves nothing allocated.
void read_bitmap_file(const char* name) {
    DecoderState& state = decoder_state;
    if (state.loaded != 0) release_decoded_pixels();
    std::free(state.pixel_bytes);  // left behind only by a read that was never converted
    state.pixel_bytes = nullptr;
    state.refusal[0] = '\0';
    state.format = FORMAT_UNSUPPORTED;
    state.has_masks = FLAG_CLEAR;
    state.has_alpha_mask = FLAG_CLEAR;
    state.top_down = FLAG_CLEAR;
    state.header_kind = HEADER_WINDOWS;
    state.palette_count = 0;
    state.colour_profile.clear();

    const int32_t handle = file_free_handle();
    const int32_t opened = name == nullptr || handle == 0 ? 1 : file_open(name, handle);
    if (opened != 0) {
        set_refusal(opened == kFileNotRegular ? "not a regular file" : "cannot open the file");
        return;
    }
    // From here every refusal closes the file first.
    auto refuse = [handle]() { file_close(handle); };

    // The checks use the 64-bit figures; the record's pointer-width copies may
    // be narrower in a 32-bit build, where fits_in_memory_size guards the rest.
    const uint64_t length = file_length(handle);
    state.file_length = static_cast<uintptr_t>(length);
    uint32_t info_size = 0;
    file_read(handle, position_of(kInfoHeaderOffset), &info_size, sizeof(info_size));
    // The headers end after the 12 bytes of an OS/2 1.x header, the stated
    // size of a shorter OS/2 2.x one, and 40 bytes otherwise.
    uint64_t headers_end = kHeadersEnd;
    if (header_kind_of(info_size) == HEADER_OS2_CORE) headers_end = kOs2CoreHeadersEnd;
    if (header_kind_of(info_size) == HEADER_OS2_V2) {
        headers_end = kInfoHeaderOffset + std::min<uint64_t>(info_size, sizeof(BITMAPINFOHEADER));
    }
    if (length <= headers_end) {
        set_refusal("file is %" PRIu64 " bytes, too short for the headers", length);
        return refuse();
    }

    file_read(handle, position_of(kFileHeaderOffset), &state.file_header, sizeof(state.file_header));
    if (state.file_header.bfType != kSignatureBM) {
        set_refusal("not a BMP file (signature 0x%04X)", state.file_header.bfType);
        return refuse();
    }

    read_info_header(handle);
    const BITMAPINFOHEADER& info = state.info_header;

    // Negative biHeight: rows stored top-down. Negative biWidth has no such
    // meaning; read unsigned it is far beyond the pixel limit.
    state.width = static_cast<uint32_t>(info.biWidth);
    state.height = static_cast<uint32_t>(info.biHeight);
    if (info.biHeight < 0) {
        if (info.biHeight == INT32_MIN) {
            set_refusal("biHeight %" PRId32 " has no top-down height", info.biHeight);
            return refuse();
        }
        state.height = 0u - state.height;
        state.top_down = FLAG_SET;
    }
    if (state.width == 0 || state.height == 0) {
        set_refusal("%s 0", state.width == 0 ? "biWidth" : "biHeight");
        return refuse();
    }
    if (uint64_t{state.width} * state.height > kMaxBitmapPixels) {
        set_refusal("%" PRIu32 " x %" PRIu32 " pixels exceeds the limit of 2^28", state.width,
                    state.height);
        return refuse();
    }
    // Each decode keeps three row tables of one pointer per row. For a tall
    // picture a few pixels wide they would outweigh the picture many times
    // over (1 x 2^28 pixels would need 6 GiB of tables), so they may not need
    // more than the picture itself or a fixed allowance, whichever is larger.
    const uint64_t row_table_bytes = uint64_t{state.height} * kRowTableBytesPerRow;
    const uint64_t picture_bytes = uint64_t{state.width} * state.height * sizeof(ArgbPixel);
    if (row_table_bytes > std::max(picture_bytes, kRowTableAllowanceBytes)) {
        set_refusal("%" PRIu32 " rows of %" PRIu32 " pixels need %" PRIu64
                    " bytes of row tables, more than the picture",
                    state.height, state.width, row_table_bytes);
        return refuse();
    }

    state.format = classify(info.biBitCount, info.biCompression, state.header_kind);
    const FormatFacts& facts = kFormatFacts[state.format];
    state.has_masks = facts.masks;
    if (info.biBitCount == 1 || info.biBitCount == 2 || info.biBitCount == 4 ||
        info.biBitCount == 8) {
        read_palette(handle);
    }
    if (const char* reason = known_but_refused(info, state.header_kind)) {
        set_refusal("%s", reason);
        return refuse();
    }
    if (state.format == FORMAT_UNSUPPORTED) {
        set_refusal("biBitCount %u with biCompression %" PRIu32 " is not a supported layout",
                    info.biBitCount, info.biCompression);
        return refuse();
    }
    // The bit counts that accept any compression still cannot show compressed
    // data as raw pixels.
    if ((state.format == FORMAT_MONO1 || state.format == FORMAT_RGB24) &&
        info.biCompression >= BI_RLE8 && info.biCompression <= kHighestRealCompression) {
        set_refusal("%u-bit data with compression %" PRIu32, info.biBitCount, info.biCompression);
        return refuse();
    }
    if (facts.run_length != 0 && state.top_down != 0) {
        set_refusal("top-down RLE file (biHeight %" PRId32 ")", info.biHeight);
        return refuse();
    }
    if (state.has_masks != 0) {
        if (length <= kMasksEnd) {
            set_refusal("file is %" PRIu64 " bytes, too short for its channel masks", length);
            return refuse();
        }
        if (!read_channel_masks(handle)) return refuse();
    }

    // biSizeImage is often 0, and often short of the bytes after bfOffBits
    // (a colour profile, padding), so it bounds only a run-length stream.
    // Stored rows need their full size; what follows them is not read.
    const uint32_t off_bits = state.file_header.bfOffBits;
    if (off_bits > length) {
        set_refusal("bfOffBits %" PRIu32 " lies past the end of the %" PRIu64 "-byte file",
                    off_bits, length);
        return refuse();
    }
    const uint64_t available = length - off_bits;
    if (available == 0) {
        set_refusal("no pixel data (bfOffBits %" PRIu32 " is the end of the file)", off_bits);
        return refuse();
    }
    const BitmapSizes sizes = bitmap_sizes(state.width, state.height, facts.bits_per_pixel);
    uint64_t data_size = sizes.rows_bytes;
    if (facts.run_length != 0) {
        data_size = info.biSizeImage != 0 && info.biSizeImage <= available ? info.biSizeImage
                                                                           : available;
    } else if (available < sizes.rows_bytes) {
        set_refusal("pixel data holds %" PRIu64 " bytes, rows need %" PRIu64, available,
                    sizes.rows_bytes);
        return refuse();
    }
    state.data_size = static_cast<uintptr_t>(data_size);
    if (!fits_in_memory_size(data_size) || !fits_in_memory_size(sizes.argb_bytes)) {
        set_refusal("%" PRIu64 " bytes of pixel data are too many for this build", data_size);
        return refuse();
    }
    if (!read_colour_profile(handle, length)) return refuse();

    state.pixel_bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(data_size)));
    state.argb_pixels = static_cast<ArgbPixel*>(std::malloc(static_cast<size_t>(sizes.argb_bytes)));
    if (state.pixel_bytes == nullptr || state.argb_pixels == nullptr) {
        std::free(state.pixel_bytes);
        std::free(state.argb_pixels);
        state.pixel_bytes = nullptr;
        state.argb_pixels = nullptr;
        state.colour_profile.clear();
        set_refusal("cannot allocate %" PRIu64 " + %" PRIu64 " bytes", data_size, sizes.argb_bytes);
        return refuse();
    }
    file_read(handle, position_of(off_bits), state.pixel_bytes, data_size);
    file_close(handle);
    state.loaded = FLAG_SET;
}

// Frees argb_pixels and clears loaded when a file is loaded; nothing otherwise.
// The row tables stay: they are replaced by the next decode.
void release_decoded_pixels() {
    DecoderState& state = decoder_state;
    if (state.loaded == 0) return;
    std::free(state.argb_pixels);
    state.argb_pixels = nullptr;
    state.loaded = FLAG_CLEAR;
}
