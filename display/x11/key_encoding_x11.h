// SPDX-License-Identifier: MIT
// What the X11 back end queues for a key press. A pure function of the key's
// keysym and the modifiers held, kept apart from the window so it can be
// tested without one.
#pragma once

#include <X11/X.h>

#include <string>

#include "display/key_table.h"

// The modifiers of one key press, read from the event's state with the
// server's own modifier mapping (which bit Alt and Num Lock sit on).
struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool caps_lock = false;
    bool num_lock = false;
};

// The string to queue for one KeyPress event, repeats included; empty when
// the key queues nothing. unshifted is the key's first keysym (what the key
// shows with no modifier: XK_a, XK_1, XK_KP_Up for the keypad's 8), so the
// result is the same whatever the keyboard's shift levels hold. The rules
// are those of the other back ends: a key that types a character gives that
// character as a US keyboard types it (Shift and Caps Lock applied, Ctrl
// with a letter giving its control code 1 to 26), the keypad follows Num
// Lock, a key with an extended code gives 255 followed by the PC keyboard's
// scan code for it, and modifier and lock keys alone, F10 and every key
// pressed with Alt held give nothing.
std::string encode_x11_key_press(KeySym unshifted, const KeyModifiers& modifiers);
