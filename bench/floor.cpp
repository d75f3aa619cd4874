// SPDX-License-Identifier: MIT
// The floor of the start-up benchmark: the least any program must do to put
// a picture over the whole screen, a window the size of the root mapped and
// filled with one colour, straight through Xlib. bench_startup times it from
// exec to that colour in the root window, polled as the showcase is.
//
//   bench_floor   (DISPLAY names the server; runs until killed)
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

#include "bench/floor_colour.h"

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "bench_floor: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const unsigned width = static_cast<unsigned>(DisplayWidth(display, screen));
    const unsigned height = static_cast<unsigned>(DisplayHeight(display, screen));
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;  // the fill is ours, not the server's
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap,
                                        &attributes);
    XMapWindow(display, window);
    XGCValues values{};
    values.foreground = kFloorColour;  // a TrueColor depth-24 server takes it as it is
    GC gc = XCreateGC(display, window, GCForeground, &values);
    XFillRectangle(display, window, gc, 0, 0, width, height);
    XFlush(display);
    for (;;) pause();
}
