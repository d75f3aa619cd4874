// SPDX-License-Identifier: MIT
// The native back end's frame: an X image the size of the page that the
// display core copies the page into and the window is shown from. In memory
// shared with the X server (MIT-SHM) where the server can read it, so a
// present moves no pixels through the socket; a plain image sent with
// XPutImage where it cannot (a remote display, a server without the
// extension).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <vector>

#include "raster/display.h"

struct XFrame {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool shared = false;  // image lives in segment
    // True when the image takes the page's bytes as they are (32 bits per
    // pixel, X-R-G-B in this machine's byte order); otherwise the core
    // copies into staging, in the page's layout, and each present converts
    // its rectangles into the image.
    bool page_layout = false;
    std::vector<ArgbPixel> staging;
    int32_t width = 0;
    int32_t height = 0;
};

// Makes frame for a window of visual and depth, width x height, black. False
// with nothing kept when no image can be made; the visual must be TrueColor
// or DirectColor.
bool make_frame(Display* display, Visual* visual, int depth, int32_t width, int32_t height,
                XFrame& frame);

// Shows rects of the frame (each wholly on it) in window, converting them
// from staging first where needed, and waits until the server has read
// them, so that the core may write the frame again at once.
void put_frame(Display* display, Drawable window, GC gc, XFrame& frame, const PageRect* rects,
               size_t count);

// Readies a shared frame for its first present while the program is still
// busy with other things: a fresh segment costs a page fault on each of its
// pages, on our side at the first write and on the server's at the first read
// (about 20 ms each for a 1080p frame on a virtual machine), and the first
// present would pay both while the page is locked. Puts the frame whole into
// window (the window has no background of its own, so this is what makes it
// black) while writing it black; call it before the first present. Nothing
// for a plain frame.
void warm_frame(Display* display, Drawable window, GC gc, XFrame& frame);

// Gives back what make_frame took; frame is empty afterwards.
void free_frame(Display* display, XFrame& frame);
