// SPDX-License-Identifier: MIT
// Win32 keyboard messages in the facility's encoding (display/key_table.h).
#include "display/win32/key_encoding_win32.h"

#include <windows.h>

namespace {

// The last character that can be queued as itself: 255 would read as the
// extended prefix, and anything beyond Latin-1 has no one-byte form.
constexpr uintptr_t kLastQueuedCharacter = 254;

struct ExtendedKey {
    uintptr_t virtual_key;
    uint8_t scan_code;
};

// Keyed by virtual-key code, not by the scan code in lParam: the keypad's cursor
// keys (Num Lock off) share codes with the grey keys, and F11 and F12 report
// keyboard scan codes 87 and 88 where the BIOS gives 133 and 134.
#define BMP_WIN32_EXTENDED_KEY(sdl_key, windows_key, x_keysym, scan_code) {windows_key, scan_code},
constexpr ExtendedKey kExtendedKeys[] = {BMP_EXTENDED_KEYS(BMP_WIN32_EXTENDED_KEY)};
#undef BMP_WIN32_EXTENDED_KEY

}  // namespace

std::string encode_window_key(uint32_t message, uintptr_t wparam) {
    switch (message) {
        case WM_CHAR:
            if (wparam == 0 || wparam > kLastQueuedCharacter) return std::string();
            return std::string(1, static_cast<char>(wparam));
        case WM_KEYDOWN:
            for (const ExtendedKey& key : kExtendedKeys) {
                if (key.virtual_key == wparam) {
                    return std::string{kExtendedKeyPrefix, static_cast<char>(key.scan_code)};
                }
            }
            return std::string();
        default:
            return std::string();
    }
}
