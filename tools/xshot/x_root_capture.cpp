// SPDX-License-Identifier: MIT
#include "tools/xshot/x_root_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <memory>

namespace {

// Position and width of a channel within a visual's pixel value.
struct ChannelField {
    // The number of zero bits below the mask's set bits, then the length of that run of ones. Both
    // stay 0 for an empty mask.
    int shift = 0;
    int bits = 0;
};

// Counts the trailing zeros and then the run of ones above them. For example, mask 0xF800 gives
// shift 11 and bits 5. Only the lowest run of set bits is counted.
ChannelField channel_field(unsigned long mask) {
    ChannelField field;
    // Without this return, a zero mask would keep the first loop from ever ending. The zero bits
    // it leaves make the caller reject the visual.
    if (mask == 0) return field;
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++field.shift;
    }
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++field.bits;
    }
    return field;
}

// Scales a channel to 8 bits so that full scale stays full scale.
uint32_t channel_value(unsigned long pixel, ChannelField field) {
    // Rounds to the nearest 8-bit value. For a 5-bit channel, full_scale is 31: 31 gives (7905 +
    // 15) / 31 = 255, and 16 gives 4095 / 31 = 132.
    const unsigned long full_scale = (1ul << field.bits) - 1;
    const unsigned long value = (pixel >> field.shift) & full_scale;
    if (field.bits == 8) return static_cast<uint32_t>(value);
    return static_cast<uint32_t>((value * 255 + full_scale / 2) / full_scale);
}

// With these deleters, every early return below closes the display and frees the image.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

bool capture_root_window(const std::string& display_name, RootCapture& capture, std::string& error) {
    std::unique_ptr<Display, DisplayCloser> display(
        XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()));
    if (!display) {
        error = "cannot open display '" + display_name + "'";
        return false;
    }
    const int screen = DefaultScreen(display.get());
    const Window root = RootWindow(display.get(), screen);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display.get(), root, &attributes) == 0) {
        error = "cannot read the root window's attributes";
        return false;
    }
    std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(display.get(), root, 0, 0,
                                                            static_cast<unsigned>(attributes.width),
                                                            static_cast<unsigned>(attributes.height),
                                                            AllPlanes, ZPixmap));
    if (!image) {
        error = "XGetImage of the root window failed";
        return false;
    }
    const ChannelField red = channel_field(image->red_mask);
    const ChannelField green = channel_field(image->green_mask);
    const ChannelField blue = channel_field(image->blue_mask);
    if (red.bits == 0 || green.bits == 0 || blue.bits == 0) {
        error = "the root window's visual is not true colour";
        return false;
    }

    capture.width = attributes.width;
    capture.height = attributes.height;
    capture.pixels.assign(static_cast<size_t>(capture.width) * capture.height, 0);
    // True when each pixel is 32 bits with 8-bit red, green and blue at shifts 16, 8 and 0. With
    // LSBFirst order, each pixel's bytes are then blue, green, red and one unused byte.
    const bool plain_32bit = image->bits_per_pixel == 32 && red.shift == 16 && red.bits == 8 &&
                             green.shift == 8 && green.bits == 8 && blue.shift == 0 && blue.bits == 8;
    for (int32_t y = 0; y < capture.height; ++y) {
        uint32_t* out = capture.pixels.data() + static_cast<size_t>(y) * capture.width;
        if (plain_32bit && image->byte_order == LSBFirst) {
            // The common case, read straight from the rows: XGetPixel per pixel
            // is slow enough to matter on a 2560 x 1440 screen.
            const auto* row = reinterpret_cast<const uint8_t*>(image->data) +
                              static_cast<size_t>(y) * image->bytes_per_line;
            for (int32_t x = 0; x < capture.width; ++x) {
                const uint8_t* p = row + 4 * static_cast<size_t>(x);
                // Each output word is 0x00RRGGBB. The unused fourth byte is dropped.
                out[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
            }
            continue;
        }
        // Any other layout goes pixel by pixel through XGetPixel, and channel_value scales each
        // channel to 8 bits.
        for (int32_t x = 0; x < capture.width; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            out[x] = (channel_value(pixel, red) << 16) | (channel_value(pixel, green) << 8) |
                     channel_value(pixel, blue);
        }
    }
    return true;
}

bool write_rgb_png(const std::string& path, const RootCapture& capture, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng longjmps back here on any later error, so that path also frees both structs and
    // closes the file.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        error = "libpng failed writing " + path;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(capture.width),
                 static_cast<png_uint_32>(capture.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One RGB row buffer of three bytes per pixel, reused for every row.
    std::vector<png_byte> row(static_cast<size_t>(capture.width) * 3);
    for (int32_t y = 0; y < capture.height; ++y) {
        const uint32_t* in = capture.pixels.data() + static_cast<size_t>(y) * capture.width;
        for (int32_t x = 0; x < capture.width; ++x) {
            // Unpacks 0x00RRGGBB into red, green and blue bytes. The casts keep only the low byte
            // of each shift.
            row[3 * static_cast<size_t>(x)] = static_cast<png_byte>(in[x] >> 16);
            row[3 * static_cast<size_t>(x) + 1] = static_cast<png_byte>(in[x] >> 8);
            row[3 * static_cast<size_t>(x) + 2] = static_cast<png_byte>(in[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may first reach the file at close, so a close failure also counts as a failed
    // write.
    const bool closed = std::fclose(file) == 0;
    if (!closed) error = "cannot finish " + path;
    return closed;
}
