// SPDX-License-Identifier: MIT
// The display-settings query on Linux: the current mode of SDL's display 0,
// which SDL orders so that the primary display (XRandR's primary output on
// X11) comes first.
//
// Call it from the thread that opens and closes the screen. While a screen
// is open the display thread owns SDL's video subsystem and this only reads
// the mode SDL keeps. Otherwise, on an X server with one screen and RandR
// 1.3 or later, the same mode is read straight from RandR over a connection
// of the query's own: starting SDL's video for the query and again for the
// window cost the start-up 10 to 40 ms (SDL loads and probes everything it
// might use each time). Anything else starts SDL's video just for the query.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <X11/Xlib.h>

#include "display/sdl/sdl_video.h"
#include "display/display_settings.h"
#include "display/x11/x_primary_mode.h"

namespace {

// dmFields flags of the published record for the fields the query fills.
constexpr uint32_t DM_BITSPERPEL = 0x00040000u;
constexpr uint32_t DM_PELSWIDTH = 0x00080000u;
constexpr uint32_t DM_PELSHEIGHT = 0x00100000u;
constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000u;

// A request RandR refuses (an output unplugged between two requests) must
// not reach Xlib's default handler, which ends the process.
bool x_request_refused = false;
int note_refused_request(Display* /*display*/, XErrorEvent* /*error*/) {
    x_request_refused = true;
    return 0;
}

enum class X11Answer : uint8_t { found, ask_sdl, no_desktop };

// Without an X server SDL may still find a Wayland compositor, but only
// where one is announced (desktop_video_drivers); otherwise it would fail
// too, after loading and probing everything it might use.
X11Answer without_x_server() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && wayland[0] != '\0' ? X11Answer::ask_sdl : X11Answer::no_desktop;
}

// The primary mode read from RandR directly; ask_sdl when the answer might
// not be SDL's, no_desktop when SDL could not find one either.
X11Answer x11_primary_mode(PrimaryMode& found) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && driver[0] != '\0' && std::strcmp(driver, "x11") != 0) return X11Answer::ask_sdl;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return without_x_server();
    // SDL's video makes Xlib thread-safe when it starts; the connection made
    // here must be made under the same rules, and no other thread uses Xlib
    // while no screen is open.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return without_x_server();
    XErrorHandler previous = XSetErrorHandler(note_refused_request);
    x_request_refused = false;
    bool have = read_primary_mode(display, found);
    XSync(display, False);
    have = have && !x_request_refused;
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return have ? X11Answer::found : X11Answer::ask_sdl;
}

// What SDL says of its display 0.
bool sdl_primary_mode(PrimaryMode& found) {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return false;
    found.width = mode.w;
    found.height = mode.h;
    // Windows counts a 24-bit colour depth stored in 32-bit pixels as 32 bits
    // per pixel; the storage size says the same here.
    found.bits_per_pixel = SDL_BYTESPERPIXEL(mode.format) * 8;
    found.refresh_rate = mode.refresh_rate;
    return true;
}

bool current_primary_mode(PrimaryMode& found) {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return sdl_primary_mode(found);
    // The query talks to the X server too, and a server that goes away
    // meanwhile ends the program as it would with the window open.
    watch_for_lost_display();
    switch (x11_primary_mode(found)) {
        case X11Answer::found:
            return true;
        case X11Answer::no_desktop:
            return false;
        case X11Answer::ask_sdl:
            break;
    }
    // Left to itself SDL turns SIGINT and SIGTERM into quit events of its
    // own; the program wants their default action, ending the process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without a desktop SDL would fall back to its offscreen driver, whose
    // display has an invented size.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, desktop_video_drivers());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const bool have = sdl_primary_mode(found);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
