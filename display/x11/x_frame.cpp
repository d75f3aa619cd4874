// SPDX-License-Identifier: MIT
// The native back end's frame (x_frame.h).
#include "display/x11/x_frame.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include "display/x11/x_connection.h"

namespace {

constexpr uint32_t kRedMask = 0x00FF0000u;
constexpr uint32_t kGreenMask = 0x0000FF00u;
constexpr uint32_t kBlueMask = 0x000000FFu;

int native_byte_order() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? LSBFirst : MSBFirst;
}

// An image in a fresh shared segment that the server has attached; false,
// with everything given back, when the server refuses it.
bool make_shared_image(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                       XFrame& frame) {
    XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                    &frame.segment, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (image == nullptr) return false;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    frame.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (frame.segment.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    void* memory = shmat(frame.segment.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(frame.segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return false;
    }
    frame.segment.shmaddr = static_cast<char*>(memory);
    frame.segment.readOnly = False;
    image->data = frame.segment.shmaddr;
    take_x_request_error(display);
    const bool attached = XShmAttach(display, &frame.segment) != 0 && take_x_request_error(display) == 0;
    // Marked for removal at once: it goes when both sides have let go, even
    // if the program is killed.
    shmctl(frame.segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(frame.segment.shmaddr);
        frame.segment = XShmSegmentInfo{};
        return false;
    }
    frame.image = image;
    frame.shared = true;
    return true;
}

bool make_plain_image(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                      XFrame& frame) {
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return false;
    // calloc: black, and XDestroyImage gives it back with free().
    image->data = static_cast<char*>(
        std::calloc(static_cast<size_t>(image->bytes_per_line), static_cast<size_t>(height)));
    if (image->data == nullptr) {
        XDestroyImage(image);
        return false;
    }
    frame.image = image;
    return true;
}

// One channel of an 8-bit value placed under mask, cut to the mask's width
// (or widened by repeating its top bits).
unsigned long channel_bits(uint32_t value8, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    int width = 0;
    while (((mask >> (shift + width)) & 1u) != 0) ++width;
    unsigned long bits = width <= 8 ? value8 >> (8 - width) : value8 << (width - 8);
    return (bits << shift) & mask;
}

// Copies a staged rectangle into an image of another layout.
void convert_rect(XFrame& frame, const PageRect& rect) {
    XImage* image = frame.image;
    const bool native = image->byte_order == native_byte_order();
    for (int32_t y = rect.y; y < rect.y + rect.height; ++y) {
        const ArgbPixel* source = frame.staging.data() + static_cast<size_t>(y) * frame.width;
        char* row = image->data + static_cast<int64_t>(y) * image->bytes_per_line;
        for (int32_t x = rect.x; x < rect.x + rect.width; ++x) {
            const ArgbPixel pixel = source[x];
            const unsigned long value = channel_bits((pixel >> 16) & 0xFFu, image->red_mask) |
                                        channel_bits((pixel >> 8) & 0xFFu, image->green_mask) |
                                        channel_bits(pixel & 0xFFu, image->blue_mask);
            if (native && image->bits_per_pixel == 16) {
                const auto narrow = static_cast<uint16_t>(value);
                std::memcpy(row + int64_t{x} * 2, &narrow, 2);
            } else if (native && image->bits_per_pixel == 32) {
                const auto wide = static_cast<uint32_t>(value);
                std::memcpy(row + int64_t{x} * 4, &wide, 4);
            } else {
                XPutPixel(image, x, y, value);
            }
        }
    }
}

}  // namespace

bool make_frame(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                XFrame& frame) {
    frame = XFrame{};
    frame.width = width;
    frame.height = height;
    const bool made = (is_local_connection(display) && XShmQueryExtension(display) &&
                       make_shared_image(display, visual, depth, width, height, frame)) ||
                      make_plain_image(display, visual, depth, width, height, frame);
    if (!made) return false;
    const XImage* image = frame.image;
    frame.page_layout = image->bits_per_pixel == 32 && image->byte_order == native_byte_order() &&
                        image->red_mask == kRedMask && image->green_mask == kGreenMask &&
                        image->blue_mask == kBlueMask;
    if (!frame.page_layout) {
        frame.staging.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kScreenClearColour);
    }
    return true;
}

void put_frame(Display* display, Drawable window, GC gc, XFrame& frame, const PageRect* rects,
               size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const PageRect& r = rects[i];
        if (!frame.page_layout) convert_rect(frame, r);
        if (frame.shared) {
            XShmPutImage(display, window, gc, frame.image, r.x, r.y, r.x, r.y,
                         static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
        } else {
            XPutImage(display, window, gc, frame.image, r.x, r.y, r.x, r.y,
                      static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
        }
    }
    // The server reads shared memory when it handles the request; until then
    // the core must not write the frame again.
    XSync(display, False);
}

void warm_frame(Display* display, Drawable window, GC gc, XFrame& frame) {
    if (!frame.shared) return;
    XImage* image = frame.image;
    // The put goes first so that the server faults in its side while this
    // thread writes ours: the zeros it may read before or after the write
    // are the same. Measured on Xvfb at 1080p: 54 to 67 ms for both sides
    // this way, 76 to 106 ms one after the other.
    XShmPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(frame.width),
                 static_cast<unsigned>(frame.height), False);
    XFlush(display);
    std::memset(image->data, 0, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(frame.height));
    XSync(display, False);
}

void free_frame(Display* display, XFrame& frame) {
    if (frame.image != nullptr) {
        if (frame.shared) {
            XShmDetach(display, &frame.segment);
            XSync(display, False);
            frame.image->data = nullptr;
            shmdt(frame.segment.shmaddr);
        }
        XDestroyImage(frame.image);
    }
    frame = XFrame{};
}
