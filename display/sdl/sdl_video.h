// SPDX-License-Identifier: MIT
// Shared by the SDL window and the display-size query: the video drivers SDL
// may use, and the watch on the X connection (x_lost_connection.h).
#pragma once

#include <cstdlib>

#include "display/x11/x_lost_connection.h"

// Only drivers that put a window on a desktop. Wayland is tried only where a
// compositor is announced: without one, libwayland writes an error about
// XDG_RUNTIME_DIR to stderr, and the program must print nothing.
inline const char* desktop_video_drivers() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && wayland[0] != '\0' ? "x11,wayland" : "x11";
}
