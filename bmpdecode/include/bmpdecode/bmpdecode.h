// SPDX-License-Identifier: MIT
// bmpdecode: a Windows BMP decoder with no dependency beyond the C++
// standard library.
//
// Every layout in common use becomes 32-bit ARGB pixels (0xAARRGGBB in one
// uint32_t, straight alpha; or, on request, red, green, blue and alpha
// bytes), top row first:
//   - palettes of 1, 2, 4 and 8 bits, RLE4 and RLE8;
//   - 16-bit 5-5-5 and 16- or 32-bit channel masks (BI_BITFIELDS,
//     BI_ALPHABITFIELDS), narrow fields widened by a plain left shift, narrow
//     alpha spread over 0..255;
//   - 24-bit, 32-bit (a file whose fourth bytes are all 0 is opaque), OS/2
//     RLE24, 64-bit (2.13 fixed point, linear light, turned into sRGB);
//   - Windows headers of 40 to 124 bytes, OS/2 1.x (12 bytes) and OS/2 2.x
//     (16 to 64 bytes) headers; top-down and bottom-up rows.
// Pixels a run-length stream skips stay 0 (transparent black); a palette
// index past the file's palette gives 0 as well.
//
// Refused, each with its own Error and message: embedded JPEG or PNG data,
// OS/2 Huffman 1D, any other bit count or compression, broken headers, too
// little pixel data, pictures over the Limits, anything that is not a
// regular file. biSizeImage only bounds a run-length stream; bytes after the
// stored rows are ignored.
//
// Nothing here keeps global or static mutable state: calls on different
// objects may run on different threads at once. No call throws or aborts;
// running out of memory is the refusal Error::cannot_allocate.
//
// Typical use:
//
//   bmpdecode::Image image;
//   const bmpdecode::Result status = bmpdecode::decode_file("in.bmp", image);
//   if (!status) std::fprintf(stderr, "in.bmp: %s\n", status.message);
//   else std::printf("%u x %u, top-left 0x%08X\n", image.width, image.height, image.at(0, 0));
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Marks what the shared library exports; everything else in it is hidden.
#if defined(_WIN32)
#define BMPDECODE_EXPORT
#elif defined(__GNUC__)
#define BMPDECODE_EXPORT __attribute__((visibility("default")))
#else
#define BMPDECODE_EXPORT
#endif

namespace bmpdecode {

// One pixel: 0xAARRGGBB, alpha 0 transparent, 255 opaque, not premultiplied.
using Pixel = std::uint32_t;

// How decoded pixels are laid out in the caller's buffer. Both take 4 bytes
// per pixel, straight alpha.
enum class PixelOrder : std::uint8_t {
    argb32 = 0,  // one Pixel, 0xAARRGGBB, in the machine's own byte order
    rgba8 = 1,   // bytes in memory: red, green, blue, alpha, on any machine
                 // (what a canvas's ImageData and most GPU uploads take)
};

// Why a call failed. The message of a Result says it in words, with the
// numbers of the file at hand; match on the code, not the words.
enum class Error : std::uint8_t {
    none = 0,
    cannot_open,           // the file could not be opened (missing, unreadable)
    not_regular_file,      // a pipe, a device or a directory; never read, never waited on
    too_short,             // shorter than its headers, or than its channel masks
    not_bmp,               // no "BM" signature
    bad_dimensions,        // width or height 0, or a height with no top-down form
    too_many_pixels,       // over Limits::max_pixels
    unsupported_layout,    // a bit count and compression pair this decoder does not know
    not_decoded,           // known but not decoded: embedded JPEG or PNG, OS/2 Huffman 1D,
                           // compressed 1- or 24-bit data
    top_down_rle,          // a run-length stream with rows stored top-down
    bad_mask,              // a channel mask that is not one run of bits
    bad_pixel_offset,      // the pixel data starts past the end, or at it
    short_pixel_data,      // fewer bytes after the pixel offset than the rows need
    too_large_for_build,   // sizes beyond what this build's size_t can hold
    cannot_allocate,       // memory ran out
    bad_buffer,            // the caller's buffer or pitch cannot hold the picture
};

// The code's name, "short_pixel_data"; "unknown" for a value outside the enum.
BMPDECODE_EXPORT const char* error_name(Error error);

// The outcome of a call: Error::none and an empty message, or the reason.
struct Result {
    Error error = Error::none;
    char message[200] = {};
    bool ok() const { return error == Error::none; }
    explicit operator bool() const { return ok(); }
};

// What a file may ask of memory. The defaults are the project's own.
struct Limits {
    // The largest picture, in pixels: 2^28 pixels are 1 GiB of ARGB. Below
    // this limit no size the decoder forms from header numbers overflows.
    std::uint64_t max_pixels = std::uint64_t{1} << 28;
};

// The pixel layout of a file, chosen from its bit count, compression and
// header. The numbers are stable.
enum class Layout : std::uint8_t {
    unsupported = 0,
    mono1 = 1,      // 1 bit, palette
    pal4 = 2,       // 4 bits, palette
    pal8 = 3,       // 8 bits, palette
    rgb16 = 4,      // 16 bits 5-5-5, BI_RGB
    masked16 = 5,   // 16 bits with channel masks
    rgb24 = 6,
    rgb32 = 7,      // BI_RGB; the fourth byte is alpha unless it is 0 everywhere
    masked32 = 8,   // 32 bits with channel masks
    rle4 = 9,
    rle8 = 10,
    pal2 = 11,      // 2 bits, palette
    rle24 = 12,     // OS/2 2.x run-length 24-bit
    rgba64 = 13,    // 4 x 16-bit 2.13 fixed point, linear light
};

// "pal8", "rle24"; "unsupported" for anything else.
BMPDECODE_EXPORT const char* layout_name(Layout layout);

// The name of a biCompression value: "BI_RGB", "BI_RLE8", "BI_RLE4",
// "BI_BITFIELDS", "BI_JPEG", "BI_PNG", "BI_ALPHABITFIELDS"; "unknown" for
// any other. (OS/2 2.x files give 3 and 4 meanings of their own, Huffman 1D
// and RLE24; Header::layout tells those apart.)
BMPDECODE_EXPORT const char* compression_name(std::uint32_t compression);

enum class HeaderKind : std::uint8_t {
    windows = 0,   // BITMAPINFOHEADER and its larger forms
    os2_core = 1,  // OS/2 1.x: 12 bytes, 16-bit sizes, 3-byte palette entries
    os2_v2 = 2,    // OS/2 2.x: 16 to 64 bytes of the Windows layout
};

// BITMAPFILEHEADER's fields as stored.
struct FileHeader {
    std::uint16_t type;
    std::uint32_t size;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint32_t pixel_offset;
};

// BITMAPINFOHEADER's fields as stored. An OS/2 header fills the fields it
// has; the rest are 0.
struct InfoHeader {
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t planes;
    std::uint16_t bit_count;
    std::uint32_t compression;
    std::uint32_t size_image;
    std::int32_t x_pels_per_meter;
    std::int32_t y_pels_per_meter;
    std::uint32_t colours_used;
    std::uint32_t colours_important;
};

// Channel order of the mask arrays.
inline constexpr int kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3;

// Everything inspect() learns from a file's headers. Holds no pointers and
// owns nothing; a few KiB, fine on the stack.
struct Header {
    FileHeader file{};
    InfoHeader info{};
    HeaderKind kind = HeaderKind::windows;
    Layout layout = Layout::unsupported;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // rows, whatever their order
    bool top_down = false;     // biHeight was negative
    std::uint64_t file_size = 0;
    // The bytes decode() reads: the stored rows (their full size, nothing
    // after them) or the run-length stream.
    std::uint64_t pixel_offset = 0;
    std::uint64_t pixel_data_size = 0;
    std::uint64_t row_stride = 0;  // bytes per stored row; 0 for run-length data
    // Channel masks of the masked layouts (red, green, blue, alpha); the
    // alpha mask is 0 unless the header has room for one.
    std::uint32_t masks[4] = {};
    bool has_alpha_mask = false;
    // Where each mask's run of bits starts and how long it is.
    std::uint8_t channel_shift[4] = {};
    std::uint8_t channel_width[4] = {};
    // The palette: entries as stored (blue, green, red, reserved; reserved 0
    // for OS/2 1.x) and as opaque ARGB. Entries from palette_count on are 0,
    // except that a 1-bit file without entries is black and white.
    std::uint32_t palette_count = 0;
    std::uint8_t palette_entries[256][4] = {};
    Pixel palette[256] = {};
    // An ICC profile embedded by a V5 header: where it lies in the file,
    // cut at the end of the file. profile_size 0 when there is none (a linked
    // profile names a file and is not reported).
    std::uint64_t profile_offset = 0;
    std::uint64_t profile_size = 0;
};

// Which of the decoder's code paths a decode of `header` takes on this CPU,
// for benchmarks and bug reports: "avx2" where its conversion runs vector
// forms chosen for this CPU, "portable" where it runs the plain loops that
// every build has.
BMPDECODE_EXPORT const char* code_path(const Header& header);

// Reads and checks the headers of a BMP file held in memory, and everything
// they point to that decoding needs (palette, masks), without allocating
// anything. On success `header` describes the picture; on failure it holds
// what was read before the check that failed.
BMPDECODE_EXPORT Result inspect(const std::uint8_t* bytes, std::size_t size, Header& header,
                                const Limits& limits = {});

// Decodes the BMP file in `bytes` into the caller's buffer, its pixels in
// `order`: row y of the picture starts `y x pitch_bytes` bytes after
// `pixels` and gets header.width pixels of 4 bytes; bytes between rows are
// left alone. `pixels` must be 4-byte aligned, the pitch a multiple of 4 and
// at least width x 4, and `buffer_bytes` must reach the end of the last row
// (Error::bad_buffer otherwise; nothing is written). Reads the pixel rows in
// place. Allocates only the 256 KiB colour table of a 16-bit masked file
// whose channels this CPU does not work out in vector registers (code_path
// "portable", or an alpha field of 5 to 7 bits) and, in PixelOrder::rgba8,
// one row of a large 16-, 24- or 32-bit picture.
BMPDECODE_EXPORT Result decode(const std::uint8_t* bytes, std::size_t size, void* pixels,
                               std::size_t pitch_bytes, std::size_t buffer_bytes,
                               const Limits& limits = {}, PixelOrder order = PixelOrder::argb32);

// A decoded picture that owns its pixels: width x height, rows top-down with
// no gap, and the file's embedded colour profile, if any.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Pixel> pixels;
    std::vector<std::uint8_t> colour_profile;
    // The pixel at (x, y), x from the left, y from the top; 0 outside.
    Pixel at(std::uint32_t x, std::uint32_t y) const {
        return x < width && y < height ? pixels[std::size_t{y} * width + x] : 0;
    }
};

// Decodes the BMP file in `bytes` into `image`, replacing what it held. On
// failure `image` is left empty.
BMPDECODE_EXPORT Result decode(const std::uint8_t* bytes, std::size_t size, Image& image,
                               const Limits& limits = {});

// Converts pixel data that the caller has read already: `data` holds the
// header.pixel_data_size bytes that start at header.pixel_offset of the
// file `header` came from (inspect() or BitmapFile). Buffer rules as for
// decode(). The header is checked again; one that does not describe a
// picture the decoder accepts gives Error::bad_dimensions or
// Error::unsupported_layout.
BMPDECODE_EXPORT Result convert_pixel_data(const Header& header, const std::uint8_t* data,
                                           std::size_t size, void* pixels,
                                           std::size_t pitch_bytes, std::size_t buffer_bytes,
                                           const Limits& limits = {},
                                           PixelOrder order = PixelOrder::argb32);

// A BMP file on disk, read in two steps so that the caller can allocate the
// destination between them: open() reads and checks the headers, decode()
// reads the pixel data and converts it. Not copyable; one object per thread.
class BMPDECODE_EXPORT BitmapFile {
public:
    BitmapFile() = default;
    BitmapFile(const BitmapFile&) = delete;
    BitmapFile& operator=(const BitmapFile&) = delete;
    ~BitmapFile() { close(); }

    // Opens `path` and inspects its headers. Anything but a regular file is
    // refused before a byte is read and without blocking (a FIFO with no
    // writer, a device, a directory). Closes a file opened before.
    Result open(const char* path, const Limits& limits = {});
    // The headers of the open file; meaningful after a successful open().
    const Header& header() const { return header_; }
    // Reads the pixel data and converts it into the caller's buffer (rules
    // as for decode() on bytes). Stored rows are read a block at a time
    // straight into place, with no copy of the whole data.
    Result decode(void* pixels, std::size_t pitch_bytes, std::size_t buffer_bytes,
                  PixelOrder order = PixelOrder::argb32);
    // Decodes the open file into `image`, with its colour profile, replacing
    // what the image held; on failure the image is left empty.
    Result decode(Image& image);
    // Reads the header.pixel_data_size bytes of pixel data as stored.
    Result read_pixel_data(std::uint8_t* destination, std::size_t size);
    // Reads the embedded colour profile (empty when there is none).
    Result read_colour_profile(std::vector<std::uint8_t>& profile);
    void close();

private:
    std::FILE* file_ = nullptr;
    Header header_{};
    Limits limits_{};
};

// Opens, inspects and decodes the file at `path` into `image`.
BMPDECODE_EXPORT Result decode_file(const char* path, Image& image, const Limits& limits = {});

// Opens `path` for reading as BitmapFile::open does, for any reader of
// files: a pipe, a device or a directory is refused (Error::not_regular_file)
// before a byte is read and without blocking; a file that cannot be opened
// gives Error::cannot_open. On success `file` is open at its first byte, for
// the caller to close with std::fclose, and `size` holds its length; on
// failure `file` is null.
BMPDECODE_EXPORT Result open_regular_file(const char* path, std::FILE*& file, std::uint64_t& size);

}  // namespace bmpdecode
