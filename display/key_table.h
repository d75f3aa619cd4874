// SPDX-License-Identifier: MIT
// The keys every window back end queues, in the manner of a PC console read: a
// typed character as itself, any other key with an extended code as 255
// followed by the scan code the PC BIOS reports for it. The list lives once,
// here; each back end expands it with the one key-code column it knows.
#pragma once

// The first byte of a key with an extended code.
inline constexpr char kExtendedKeyPrefix = '\xFF';

// The two-character key a request to close the window queues: 255, then 'k'.
inline constexpr char kCloseRequestKey[] = "\xFF" "k";

// KEY(SDL key code, Win32 virtual-key code, X keysym, PC BIOS scan code),
// one per key with an extended code. A back end passes a KEY that uses only
// its own column, so the other back ends' names are never looked up. F10 is missing
// on purpose: on the PC it is a system key that opens the menu bar, and the
// facility leaves system keys to the system.
#define BMP_EXTENDED_KEYS(KEY)                 \
    KEY(SDLK_UP, VK_UP, XK_Up, 72)             \
    KEY(SDLK_DOWN, VK_DOWN, XK_Down, 80)       \
    KEY(SDLK_LEFT, VK_LEFT, XK_Left, 75)       \
    KEY(SDLK_RIGHT, VK_RIGHT, XK_Right, 77)    \
    KEY(SDLK_HOME, VK_HOME, XK_Home, 71)       \
    KEY(SDLK_END, VK_END, XK_End, 79)          \
    KEY(SDLK_PAGEUP, VK_PRIOR, XK_Prior, 73)   \
    KEY(SDLK_PAGEDOWN, VK_NEXT, XK_Next, 81)   \
    KEY(SDLK_INSERT, VK_INSERT, XK_Insert, 82) \
    KEY(SDLK_DELETE, VK_DELETE, XK_Delete, 83) \
    KEY(SDLK_F1, VK_F1, XK_F1, 59)             \
    KEY(SDLK_F2, VK_F2, XK_F2, 60)             \
    KEY(SDLK_F3, VK_F3, XK_F3, 61)             \
    KEY(SDLK_F4, VK_F4, XK_F4, 62)             \
    KEY(SDLK_F5, VK_F5, XK_F5, 63)             \
    KEY(SDLK_F6, VK_F6, XK_F6, 64)             \
    KEY(SDLK_F7, VK_F7, XK_F7, 65)             \
    KEY(SDLK_F8, VK_F8, XK_F8, 66)             \
    KEY(SDLK_F9, VK_F9, XK_F9, 67)             \
    KEY(SDLK_F11, VK_F11, XK_F11, 133)         \
    KEY(SDLK_F12, VK_F12, XK_F12, 134)
