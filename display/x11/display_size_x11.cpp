// SPDX-License-Identifier: MIT
// The display-settings query on Linux with the native back end: the current
// mode of the primary display as RandR tells it (x_primary_mode.h), over a
// connection of the query's own, which it leaves parked for the window
// (x_connection.h); without RandR, the X screen's size.
#include <cstdint>

#include "display/display_settings.h"
#include "display/x11/x_connection.h"
#include "display/x11/x_primary_mode.h"

namespace {

// dmFields flags of the published record for the fields the query fills.
constexpr uint32_t DM_BITSPERPEL = 0x00040000u;
constexpr uint32_t DM_PELSWIDTH = 0x00080000u;
constexpr uint32_t DM_PELSHEIGHT = 0x00100000u;
constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000u;

bool current_primary_mode(PrimaryMode& found) {
    Display* display = take_parked_connection().display;
    if (display == nullptr) display = open_x_connection();
    if (display == nullptr) return false;
    take_x_reply_error();
    // Every request waits for its reply: a round trip costs a busy server's
    // wake-up each, so the query makes as few as it can.
    bool have = read_primary_mode(display, found, false);
    // An output refused between two requests: the answer may be half of one
    // output and half of another.
    if (take_x_reply_error() != 0) have = false;
    if (!have) {
        // A server without RandR 1.3 (or with several screens) has one
        // screen of one size that the program can cover.
        const int screen = DefaultScreen(display);
        found = PrimaryMode{};
        found.width = DisplayWidth(display, screen);
        found.height = DisplayHeight(display, screen);
        found.bits_per_pixel = root_bits_per_pixel(display);
        have = found.bits_per_pixel > 0;
    }
    if (have) {
        park_connection(ParkedConnection{display, found.x, found.y, found.width, found.height});
    } else {
        XCloseDisplay(display);
    }
    return have;
}

}  // namespace

int EnumDisplaySettingsA(const char* device_name, uint32_t mode_number, DEVMODEA* record) {
    if (device_name != nullptr || mode_number != ENUM_CURRENT_SETTINGS || record == nullptr) {
        return 0;
    }
    PrimaryMode mode;
    if (!current_primary_mode(mode) || mode.width <= 0 || mode.height <= 0) return 0;
    record->dmPelsWidth = static_cast<uint32_t>(mode.width);
    record->dmPelsHeight = static_cast<uint32_t>(mode.height);
    record->dmBitsPerPel = static_cast<uint32_t>(mode.bits_per_pixel);
    record->dmFields |= DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    if (mode.refresh_rate > 0) {
        record->dmDisplayFrequency = static_cast<uint32_t>(mode.refresh_rate);
        record->dmFields |= DM_DISPLAYFREQUENCY;
    }
    return 1;
}
