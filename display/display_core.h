// SPDX-License-Identifier: MIT
// The display thread that both window back ends share (display_core.cpp):
// the session record, the start handshake, the stop flag, the refresh
// timing and the copy of what changed on the visible page. A back end
// supplies only the verbs below, which differ from one window system to
// the next; the core implements display_open and display_close for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/display.h"

// The back end's window as its display thread holds it; defined by the back end.
struct BackendWindow;

// The memory the core copies the page into and the back end presents from:
// top-down rows of ARGB words, the page's own layout. Its top-left pixel is
// the page's; it may be smaller than the page (a window the system made
// smaller) and is then the page's top-left part.
struct WindowFrame {
    ArgbPixel* pixels;  // null while there is nowhere to copy to
    int64_t pitch;      // bytes
    int32_t width;
    int32_t height;
};

// What one pass over the window's events found.
struct PumpOutcome {
    bool frame_replaced = false;  // the frame is new memory: the whole page goes into it again
    bool repaint = false;         // the window system needs the whole frame shown again
    bool display_lost = false;    // the window system went away
};

// ---- Supplied by the back end, called on the display thread only ----------

// Makes the window, exactly width x height and centred, with a frame that
// shows the cleared (black) screen; null when no window can be made, with
// everything taken given back. The facility lock is held by whoever opens the
// screen (display_open, or display_begin_open to display_end_open)
// meanwhile, so this must not wait for it.
BackendWindow* backend_make_window(int32_t width, int32_t height);
// Takes the window's waiting events and queues keys and close requests.
PumpOutcome backend_pump_events(BackendWindow& window);
// The frame as it is after the last pump.
WindowFrame backend_frame(BackendWindow& window);
// Shows these rectangles of the frame in the window, each wholly on the
// frame. False when the frame went away meanwhile (the next pump then reports
// the new one).
bool backend_present(BackendWindow& window, const PageRect* rects, size_t count);
// Removes the window and gives back everything backend_make_window took.
void backend_destroy_window(BackendWindow* window);
