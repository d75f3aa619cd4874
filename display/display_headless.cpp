// SPDX-License-Identifier: MIT
// The back end without a window: the screen lives in memory only, so tools
// and tests can run every raster call on a machine with no display.
#include "raster/display.h"

bool display_open(int32_t width, int32_t height) {
    (void)width;
    (void)height;
    return true;
}

bool display_begin_open(int32_t width, int32_t height) { return display_open(width, height); }

bool display_end_open() { return true; }

void display_close() {}
