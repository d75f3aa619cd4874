// SPDX-License-Identifier: MIT
// The primary display's current mode as RandR tells it, over a connection
// the caller made; shared by the display-size queries of both Linux back
// ends and by the native back end, which centres its window on that display.
#pragma once

#include <X11/Xlib.h>

struct PrimaryMode {
    int x = 0;  // the display's top-left corner on the X screen
    int y = 0;
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    int refresh_rate = 0;  // 0 when unknown
};

// On an X server with one screen and RandR 1.3 or later: the mode of the
// primary output when it shows something, else of the first output that
// does, in the server's order (the output SDL numbers 0), its size already
// turned for a rotated output. bits_per_pixel is the storage size of the
// root's depth, as Windows counts it (32 for depth 24). False, with found
// partly written, when RandR cannot tell. A request RandR refuses (an
// output unplugged between two requests) reaches the connection's error
// handler, which the caller has set so that it does not end the process,
// and which the caller consults after an XSync. Without want_refresh_rate,
// on RandR 1.5 or later, the primary monitor (else the first) is read in one
// request instead of four, and refresh_rate stays 0.
bool read_primary_mode(Display* display, PrimaryMode& found, bool want_refresh_rate = true);

// The storage bits per pixel of the default screen's depth; 0 if unknown.
int root_bits_per_pixel(Display* display);
