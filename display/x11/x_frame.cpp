// SPDX-License-Identifier: MIT
// The native back end's frame (x_frame.h).
#include "display/x11/x_frame.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "display/x11/x_connection.h"
#include "raster/pixel_memory.h"

namespace {

constexpr uint32_t kRedMask = 0x00FF0000u;
constexpr uint32_t kGreenMask = 0x0000FF00u;
constexpr uint32_t kBlueMask = 0x000000FFu;
// What one pass readies of the shared image: a few milliseconds of page
// faults on each side, so that the window's refresh never stalls for long.
constexpr size_t kBytesReadiedPerPass = size_t{1} << 20;
// When the readying starts. A program's first moments are its busiest with
// the window system (its whole scene goes through the socket then), and on a
// machine of two cores the readying would take the server's core from it:
// started at once, it cost the 1080p start-up 16 ms.
constexpr auto kShareAfter = std::chrono::milliseconds(500);

int native_byte_order() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? LSBFirst : MSBFirst;
}

// An image in a fresh shared segment that the server has attached; false,
// with everything given back, when the server refuses it.
bool make_shared_image(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                       SharedImage& shared) {
    XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                    &shared.segment, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (image == nullptr) return false;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    shared.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shared.segment.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    void* memory = shmat(shared.segment.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(shared.segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return false;
    }
    shared.segment.shmaddr = static_cast<char*>(memory);
    shared.segment.readOnly = False;
    image->data = shared.segment.shmaddr;
    take_x_request_error(display);
    const bool attached = XShmAttach(display, &shared.segment) != 0 && take_x_request_error(display) == 0;
    // Marked for removal at once: it goes when both sides have let go, even
    // if the program is killed.
    shmctl(shared.segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(shared.segment.shmaddr);
        shared = SharedImage{};
        return false;
    }
    shared.image = image;
    return true;
}

void free_shared_image(Display* display, SharedImage& shared) {
    if (shared.image == nullptr) return;
    XShmDetach(display, &shared.segment);
    XSync(display, False);
    shared.image->data = nullptr;
    XDestroyImage(shared.image);
    shmdt(shared.segment.shmaddr);
    shared = SharedImage{};
}

void free_plain_image(XFrame& frame) {
    if (frame.image == nullptr || frame.shared) return;
    free_pixel_memory(frame.image->data, frame.plain_bytes);
    frame.image->data = nullptr;
    XDestroyImage(frame.image);
    frame.image = nullptr;
    frame.plain_bytes = 0;
}

bool make_plain_image(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                      XFrame& frame) {
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return false;
    // Pixel memory comes zeroed (black) and, for a full-screen frame, in huge
    // pages where they pay (pixel_memory.h).
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    image->data = static_cast<char*>(allocate_pixel_memory(bytes));
    if (image->data == nullptr) {
        XDestroyImage(image);
        return false;
    }
    frame.image = image;
    frame.plain_bytes = bytes;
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
    frame.visual = visual;
    if (!make_plain_image(display, visual, depth, width, height, frame)) return false;
    frame.share_later = is_local_connection(display) && XShmQueryExtension(display);
    frame.made_at = std::chrono::steady_clock::now();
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

bool ready_shared_frame(Display* display, Drawable window, GC gc, XFrame& frame) {
    if (!frame.share_later || frame.image == nullptr) return false;
    if (std::chrono::steady_clock::now() - frame.made_at < kShareAfter) return false;
    SharedImage& next = frame.upcoming;
    if (next.image == nullptr) {
        if (!make_shared_image(display, frame.visual, frame.image->depth, frame.width, frame.height, next)) {
            frame.share_later = false;
            return false;
        }
        frame.rows_readied = 0;
        return false;
    }
    if (frame.rows_readied < frame.height) {
        // The rows as the window shows them: the plain image holds what was
        // last put, so the put below changes nothing on the screen.
        const XImage* plain = frame.image;
        XImage* image = next.image;
        const size_t row_bytes = static_cast<size_t>(std::min(plain->bytes_per_line, image->bytes_per_line));
        const int32_t rows = static_cast<int32_t>(std::max<size_t>(
            1, kBytesReadiedPerPass / static_cast<size_t>(image->bytes_per_line)));
        const int32_t top = frame.rows_readied;
        const int32_t count = std::min(rows, frame.height - top);
        for (int32_t y = top; y < top + count; ++y) {
            std::memcpy(image->data + int64_t{y} * image->bytes_per_line,
                        plain->data + int64_t{y} * plain->bytes_per_line, row_bytes);
        }
        XShmPutImage(display, window, gc, image, 0, top, 0, top, static_cast<unsigned>(frame.width),
                     static_cast<unsigned>(count), False);
        XFlush(display);
        frame.rows_readied = top + count;
        return false;
    }
    // The core writes the new frame as soon as it has it: the server must
    // have read the last band first.
    XSync(display, False);
    free_plain_image(frame);
    frame.image = next.image;
    frame.segment = next.segment;
    // XShmPutImage finds the segment through the image.
    frame.image->obdata = reinterpret_cast<char*>(&frame.segment);
    frame.shared = true;
    frame.share_later = false;
    next = SharedImage{};
    return true;
}

void free_frame(Display* display, XFrame& frame) {
    free_shared_image(display, frame.upcoming);
    if (frame.shared) {
        SharedImage current{frame.image, frame.segment};
        free_shared_image(display, current);
    } else {
        free_plain_image(frame);
    }
    frame = XFrame{};
}
