// SPDX-License-Identifier: MIT
// The one way the program ends when its window system goes away under it:
// an X server killed, a Wayland compositor gone. Nothing can be shown any
// more, and ending with status 0 would report a failure as success, so the
// program ends at once with one line on standard error and a non-zero status.
//
// The end must not run static destructors (std::exit would, on whatever
// thread noticed the loss, while the program's own thread may still be using
// what they destroy), so it is _exit. The thread that opened the screen is
// the one that ends the program: the display thread, or an X error handler
// on it, signals that thread and waits.
#pragma once

inline constexpr int kLostDisplayStatus = 1;

// The calling thread opened the screen: from now on a loss noticed on
// another thread is handed to it. Called by display_open before the display
// thread starts; forget_display_owner after that thread has been joined.
void note_display_owner();
void forget_display_owner();

// Ends the program as above; never returns. Safe on any thread, from inside
// an X I/O error handler too, with or without a screen open. A second caller
// waits for the first to finish.
[[noreturn]] void end_for_lost_display();
