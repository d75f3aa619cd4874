// SPDX-License-Identifier: MIT
// The watch on the X connection, shared by every back end that reaches the
// window system through Xlib (the native one and SDL's X11 driver, which
// loads the same libX11).
#pragma once

// Makes a broken X connection end the program through end_for_lost_display
// (lost_display.h) instead of Xlib's default, which prints two lines and
// calls exit() on whatever thread noticed, and keeps SIGPIPE from killing the
// program first. Call before the first connection is made; the handler is
// Xlib's one for the whole process, set once.
void watch_for_lost_display();
