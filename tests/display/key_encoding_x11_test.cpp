// SPDX-License-Identifier: MIT
// encode_x11_key_press: what one X KeyPress queues, from the key's first
// keysym and the modifiers held.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>

#include "display/x11/key_encoding_x11.h"
#include "tests/display/printable_key.h"

namespace {

constexpr KeyModifiers kNone{};
constexpr KeyModifiers kShift{true, false, false, false, false};
constexpr KeyModifiers kCtrl{false, true, false, false, false};
constexpr KeyModifiers kAlt{false, false, true, false, false};
constexpr KeyModifiers kCaps{false, false, false, true, false};
constexpr KeyModifiers kCapsShift{true, false, false, true, false};
constexpr KeyModifiers kNum{false, false, false, false, true};
constexpr KeyModifiers kNumShift{true, false, false, false, true};
constexpr KeyModifiers kAltShift{true, false, true, false, false};

struct KeyRow {
    const char* name;
    KeySym unshifted;
    KeyModifiers modifiers;
    const char* want;  // "" when the key queues nothing
};

// Scan codes of the extended keys as the PC BIOS reports them:
// 'H' 72, 'P' 80, 'K' 75, 'M' 77, 'G' 71, 'O' 79, 'I' 73, 'Q' 81,
// 'R' 82, 'S' 83, ';' 59, 'C' 67, 0x85 133, 0x86 134.
const KeyRow kKeyRows[] = {
    // Letters as typed: Shift and Caps Lock each make capitals, together they cancel.
    {"a", XK_a, kNone, "a"},
    {"shift+a", XK_a, kShift, "A"},
    {"caps lock+q", XK_q, kCaps, "Q"},
    {"caps lock+shift+q", XK_q, kCapsShift, "q"},
    {"ctrl+a", XK_a, kCtrl, "\x01"},
    {"ctrl+z", XK_z, kCtrl, "\x1A"},
    // Digits and their US shifted symbols; Caps Lock leaves them alone.
    {"1", XK_1, kNone, "1"},
    {"shift+1", XK_1, kShift, "!"},
    {"shift+0", XK_0, kShift, ")"},
    {"caps lock+7", XK_7, kCaps, "7"},
    {"shift+slash", XK_slash, kShift, "?"},
    {"shift+apostrophe", XK_apostrophe, kShift, "\""},
    {"grave", XK_grave, kNone, "`"},
    {"shift+grave", XK_grave, kShift, "~"},
    // Control characters; Shift+Tab's second keysym is never looked at.
    {"space", XK_space, kShift, " "},
    {"return", XK_Return, kNone, "\x0D"},
    {"keypad enter", XK_KP_Enter, kNum, "\x0D"},
    {"escape", XK_Escape, kNone, "\x1B"},
    {"backspace", XK_BackSpace, kNone, "\x08"},
    {"tab", XK_Tab, kShift, "\x09"},
    // Extended keys: 255 then the scan code, modifiers other than Alt ignored.
    {"up", XK_Up, kNone, "\xFFH"},
    {"down", XK_Down, kNone, "\xFFP"},
    {"left", XK_Left, kNone, "\xFFK"},
    {"right", XK_Right, kShift, "\xFFM"},
    {"home", XK_Home, kNone, "\xFFG"},
    {"end", XK_End, kCtrl, "\xFFO"},
    {"page up", XK_Prior, kNone, "\xFFI"},
    {"page down", XK_Next, kNone, "\xFFQ"},
    {"insert", XK_Insert, kNone, "\xFFR"},
    {"delete", XK_Delete, kNone, "\xFFS"},
    {"F1", XK_F1, kNone, "\xFF;"},
    {"F9", XK_F9, kNone, "\xFF" "C"},
    {"F11", XK_F11, kNone, "\xFF\x85"},
    {"F12", XK_F12, kNone, "\xFF\x86"},
    // The keypad follows Num Lock (not Shift); its 5 has no cursor function.
    {"keypad 8, num lock", XK_KP_Up, kNum, "8"},
    {"keypad 8, num lock and shift", XK_KP_Up, kNumShift, "8"},
    {"keypad 8", XK_KP_Up, kNone, "\xFFH"},
    {"keypad 0", XK_KP_Insert, kNone, "\xFFR"},
    {"keypad 3, digits first", XK_KP_3, kNone, "\xFFQ"},
    {"keypad 3, digits first, num lock", XK_KP_3, kNum, "3"},
    {"keypad period", XK_KP_Delete, kNone, "\xFFS"},
    {"keypad period, num lock", XK_KP_Delete, kNum, "."},
    {"keypad 5", XK_KP_Begin, kNone, ""},
    {"keypad 5, num lock", XK_KP_Begin, kNum, "5"},
    {"keypad plus", XK_KP_Add, kNone, "+"},
    {"keypad divide", XK_KP_Divide, kNum, "/"},
    // A Latin-1 key of another layout (German o umlaut) types its character.
    {"o umlaut", XK_odiaeresis, kNone, "\xF6"},
    // Nothing: system keys, Alt combinations, modifiers and locks alone.
    {"F10", XK_F10, kNone, ""},
    {"alt+x", XK_x, kAlt, ""},
    {"alt+shift+1", XK_1, kAltShift, ""},
    {"alt+F4", XK_F4, kAlt, ""},
    {"alt+up", XK_Up, kAlt, ""},
    {"alt+return", XK_Return, kAlt, ""},
    {"shift alone", XK_Shift_L, kShift, ""},
    {"ctrl alone", XK_Control_R, kCtrl, ""},
    {"alt alone", XK_Alt_L, kAlt, ""},
    {"windows key alone", XK_Super_L, kNone, ""},
    {"caps lock", XK_Caps_Lock, kNone, ""},
    {"num lock", XK_Num_Lock, kNone, ""},
    {"print screen", XK_Print, kNone, ""},
    {"y diaeresis, which would read as the prefix", XK_ydiaeresis, kNone, ""},
};

TEST(EncodeX11KeyPress, QueuesCharacterExtendedCodeOrNothing) {
    for (const KeyRow& row : kKeyRows) {
        SCOPED_TRACE(row.name);
        const std::string have = encode_x11_key_press(row.unshifted, row.modifiers);
        EXPECT_EQ(have, std::string(row.want)) << "have " << printable(have) << ", want " << printable(row.want);
    }
}

}  // namespace
