// Shared by the SDL window and the display-size query: the video drivers SDL
// may use, and the watch on the X connection.
#pragma once

#include <cstdlib>

// Only drivers that put a window on a desktop. Wayland is tried only where a
// compositor is announced: without one, libwayland writes an error about
// XDG_RUNTIME_DIR to stderr, and the program must print nothing.
inline const char* desktop_video_drivers() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && wayland[0] != '\0' ? "x11,wayland" : "x11";
}

// Makes a broken X connection end the program through end_for_lost_display
// (lost_display.h) instead of Xlib's default, which prints two lines and
// calls exit() on whatever thread noticed, and keeps SIGPIPE from killing the
// program first. Call before SDL's video starts; the handler is Xlib's one for
// the whole process, set once.
void watch_for_lost_display();
