// SPDX-License-Identifier: MIT
// The seam between the raster core and a window back end. Exactly one back
// end is linked into each program: SDL2 on Linux, Win32 on Windows, or the
// headless one, which opens no window and lets every raster call run as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "raster/facility_lock.h"
#include "raster/graphics.h"

// Implemented by the back end. display_open makes the window of exactly
// width x height and starts the display thread; false when no window can be
// made. It is called with the facility lock held, so the thread it starts
// must not wait for that lock before display_open returns. display_close
// stops the thread and removes the window; it is called without the lock.
bool display_open(int32_t width, int32_t height);
void display_close();
// display_open in two halves, for a caller with work of its own to do while
// the window is being made (which takes the window system far longer than
// filling a page takes). display_begin_open starts the thread: false, with
// nothing started, on a refused size or with a window already open or being
// opened. display_end_open waits for the thread's word: false, with the
// thread gone, when no window could be made. Both are called from the same
// thread with the facility lock held throughout, as display_open is; a
// begun open always gets its end.
bool display_begin_open(int32_t width, int32_t height);
bool display_end_open();

// Offered by the raster core to the back end's thread.
FacilityLock& facility_lock();
struct VisiblePage {
    const ArgbPixel* pixels;  // null when no screen is open
    int32_t width;
    int32_t height;
    int64_t pitch;        // bytes
    uint64_t generation;  // changes whenever a call may have changed the page
    bool drawn;           // anything drawn on it since the screen opened
};
// Call with facility_lock() held; the pixels stay valid while it is held.
VisiblePage visible_page();
// A rectangle of the visible page, in pixels, wholly on the page.
struct PageRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
// Call with facility_lock() held, from the one display thread. Appends to
// changes the parts of the visible page that may differ from what the
// previous call reported, and forgets them: a back end that copies and
// presents only these keeps its window equal to the page. The first call
// after a screen opens reports the whole page; nothing is appended when
// nothing changed or no screen is open. At most kMaxVisibleChanges
// rectangles are appended per call; they may overlap.
inline constexpr size_t kMaxVisibleChanges = 16;
void take_visible_changes(std::vector<PageRect>& changes);
// Appends one key (one or two characters) to the key queue. Takes the lock itself.
void queue_key(const std::string& key);
