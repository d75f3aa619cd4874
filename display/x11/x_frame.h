// SPDX-License-Identifier: MIT
// The native back end's frame: an X image the size of the page that the
// display core copies the page into and the window is shown from. Once the
// window is up, in memory shared with the X server (MIT-SHM) where the server
// can read it, so a present moves no pixels through the socket; a plain image
// sent with XPutImage before that, and for good where the server cannot
// share memory (a remote display, a server without the extension).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "raster/display.h"

// An image in a segment shared with the server.
struct SharedImage {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
};

struct XFrame {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool shared = false;  // image lives in segment; otherwise in plain_bytes of pixel memory
    size_t plain_bytes = 0;
    // True when the image takes the page's bytes as they are (32 bits per
    // pixel, X-R-G-B in this machine's byte order); otherwise the core
    // copies into staging, in the page's layout, and each present converts
    // its rectangles into the image.
    bool page_layout = false;
    std::vector<ArgbPixel> staging;
    int32_t width = 0;
    int32_t height = 0;
    Visual* visual = nullptr;
    // The shared image that will take over from the plain one, and how many
    // of its rows both sides have touched so far.
    bool share_later = false;
    std::chrono::steady_clock::time_point made_at{};
    SharedImage upcoming;
    int32_t rows_readied = 0;
};

// Makes frame for a window of visual and depth, width x height, black. False
// with nothing kept when no image can be made; the visual must be TrueColor
// or DirectColor. The frame starts as a plain image, whatever the server
// offers: see ready_shared_frame.
bool make_frame(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                XFrame& frame);

// Shows rects of the frame (each wholly on it) in window, converting them
// from staging first where needed, and waits until the server has read
// them, so that the core may write the frame again at once.
void put_frame(Display* display, Drawable window, GC gc, XFrame& frame, const PageRect* rects,
               size_t count);

// Moves a frame to shared memory step by step, once the window is up; call
// it on every pass. A fresh segment costs a page fault on each of its pages,
// on our side at the first write and on the server's at the first read:
// about 20 ms each for a 1080p frame on a virtual machine, more than the
// socket takes for the whole first picture (3 ms). So the window starts on a
// plain image, and from half a second on each pass readies one band of the
// segment (copies the band in and puts it, the same pixels the window
// shows). Once all are ready the segment becomes the frame: true then, and
// the whole page must go into it again. False on every other pass, and for
// good when the server cannot share memory with us (a remote display, no
// MIT-SHM).
bool ready_shared_frame(Display* display, Drawable window, GC gc, XFrame& frame);

// Gives back what make_frame and ready_shared_frame took; frame is empty afterwards.
void free_frame(Display* display, XFrame& frame);
