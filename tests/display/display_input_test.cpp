// SPDX-License-Identifier: MIT
// The window back end's input against real X servers: keys typed through
// xdotool and close requests, screens refused, the display-settings query,
// and no display at all (xvfb_session.h starts a server per test).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display/display_settings.h"
#include "raster/graphics.h"
#include "tests/display/printable_key.h"
#include "tests/display/xvfb_session.h"

namespace {

// ---- keys and close requests -----------------------------------------------

using XvfbKeys = XvfbTest;

TEST_F(XvfbKeys, TypedKeysArriveEncodedAndSystemKeysNot) {
    const Window window = open_and_focus(320, 240);
    ASSERT_NE(window, 0u);
    struct Typed {
        const char* xdotool_key;
        const char* want;  // nullptr: nothing is queued
    };
    const Typed typed[] = {
        {"a", "a"},           {"shift+a", "A"},        {"Up", "\xFFH"},   {"Left", "\xFFK"},
        {"F1", "\xFF;"},      {"F12", "\xFF\x86"},     {"Return", "\r"},  {"Escape", "\x1B"},
        {"BackSpace", "\b"},  {"Tab", "\t"},           {"space", " "},    {"shift+1", "!"},
        {"alt+x", nullptr},   {"F10", nullptr},        {"Shift_L", nullptr},
        {"Control_L", nullptr}, {"alt+F4", nullptr},   {"7", "7"},
    };
    std::vector<std::string> command{"xdotool", "key"};
    std::vector<std::string> want;
    for (const Typed& key : typed) {
        command.push_back(key.xdotool_key);
        if (key.want != nullptr) want.push_back(key.want);
    }
    ASSERT_EQ(run_program(command), 0) << "xdotool failed";
    const std::vector<std::string> have = collect_keys(want.size());
    EXPECT_EQ(have, want) << "have " << printable(have) << ", want " << printable(want);
    EXPECT_TRUE(screen_is_open()) << "Alt+F4 must not close the screen";
}

TEST_F(XvfbKeys, HeldKeyRepeats) {
    const Window window = open_and_focus(320, 240);
    ASSERT_NE(window, 0u);
    // The X server repeats a held key after 660 ms, then 25 times a second:
    // a second and a half of holding gives the press and some twenty repeats.
    xdotool({"keydown", "Down"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    xdotool({"keyup", "Down"});
    const std::vector<std::string> have = collect_keys(3);
    EXPECT_GE(have.size(), 3u) << "have " << have.size() << " keys, want the press and repeats";
    for (const std::string& key : have) {
        EXPECT_EQ(key, "\xFFP") << "have " << printable(key) << ", want \"\\xFFP\"";
    }
}

TEST_F(XvfbKeys, CloseRequestArrivesAsFFk) {
    const Window window = open_and_focus(320, 240);
    ASSERT_NE(window, 0u);
    send_close_request(display_, window);
    const std::vector<std::string> have = collect_keys(1);
    const std::vector<std::string> want{"\xFFk"};
    EXPECT_EQ(have, want) << "have " << printable(have) << ", want " << printable(want);
    // The request is only a key: the program decides, the window stays.
    EXPECT_TRUE(screen_is_open());
    EXPECT_EQ(viewable_top_levels(display_).size(), 1u);
}

TEST_F(XvfbKeys, CloseRequestWhileAltIsHeldIsAltF4AndIgnored) {
    const Window window = open_and_focus(320, 240);
    ASSERT_NE(window, 0u);
    xdotool({"keydown", "Alt_L"});
    // Input from xdotool's connection and the request from ours reach the
    // window in the order the server handles them; give it time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send_close_request(display_, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool({"keyup", "Alt_L"});
    xdotool({"key", "b"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send_close_request(display_, window);
    const std::vector<std::string> have = collect_keys(2);
    const std::vector<std::string> want{"b", "\xFFk"};
    EXPECT_EQ(have, want) << "have " << printable(have) << ", want " << printable(want);
}

// ---- refused screens -------------------------------------------------------

using XvfbOpenScreen = XvfbTest;

TEST_F(XvfbOpenScreen, RefusedSizesOpenNoWindowAndLeaveTheFacilityUsable) {
    struct Size {
        const char* name;
        int32_t width;
        int32_t height;
    };
    const Size refused[] = {
        {"zero width", 0, 480},
        {"zero height", 640, 0},
        {"negative width", -640, 480},
        {"negative height", 640, -1},
        // Allocated by the raster core, but wider than any window the back
        // end makes: SDL's limit, or the X protocol's coordinates.
#ifdef BMP_DISPLAY_SDL
        {"wider than a window can be", 20000, 16},
#else
        {"wider than a window can be", 40000, 16},
#endif
    };
    for (const Size& size : refused) {
        SCOPED_TRACE(size.name);
        EXPECT_NE(open_screen(size.width, size.height, 32, 2, kScreenOptions, 0), 0)
            << "have the screen open, want it refused";
        EXPECT_FALSE(screen_is_open());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(viewable_top_levels(display_).empty()) << "have a window, want none";
    }
    // A refusal leaves nothing behind that stops the next screen.
    EXPECT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
    EXPECT_TRUE(wait_for_window(display_).has_value()) << "have no window, want one";
}

// ---- the display-settings query --------------------------------------------

using XvfbDisplaySettings = XvfbTest;

DEVMODEA blank_record() {
    DEVMODEA record;
    std::memset(&record, 0, sizeof record);
    record.dmSize = sizeof record;
    return record;
}

TEST_F(XvfbDisplaySettings, CurrentModeIsTheXvfbScreenWithOrWithoutAWindow) {
    for (const bool with_window : {false, true}) {
        SCOPED_TRACE(with_window ? "screen open" : "no screen");
        if (with_window) {
            ASSERT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
        }
        DEVMODEA record = blank_record();
        EXPECT_NE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &record), 0);
        EXPECT_EQ(record.dmPelsWidth, 640u) << "have " << record.dmPelsWidth << ", want 640";
        EXPECT_EQ(record.dmPelsHeight, 480u) << "have " << record.dmPelsHeight << ", want 480";
        // Depth 24 stored in 32-bit pixels, as Windows reports it.
        EXPECT_EQ(record.dmBitsPerPel, 32u) << "have " << record.dmBitsPerPel << ", want 32";
        EXPECT_EQ(record.dmSize, 156u);
    }
}

TEST_F(XvfbDisplaySettings, OtherDevicesAndModesFailLeavingTheRecord) {
    struct Query {
        const char* name;
        const char* device;
        uint32_t mode;
    };
    const Query queries[] = {
        {"named device", "\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS},
        {"mode 0", nullptr, 0},
        {"registry mode", nullptr, 0xFFFFFFFEu},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.name);
        DEVMODEA record = blank_record();
        record.dmPelsWidth = 7;
        record.dmPelsHeight = 9;
        const DEVMODEA before = record;
        EXPECT_EQ(EnumDisplaySettingsA(query.device, query.mode, &record), 0);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "have the record changed";
    }
}

// ---- no display at all -------------------------------------------------------

TEST(OpenScreenWithoutDisplay, FailsCleanlyAndQueryFails) {
    const SavedVariable saved[] = {save_variable("DISPLAY"), save_variable("WAYLAND_DISPLAY"),
                                   save_variable("SDL_VIDEODRIVER")};
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");

    EXPECT_NE(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0)
        << "have a screen without a display, want none";
    EXPECT_FALSE(screen_is_open());
    EXPECT_EQ(poll_key(), "");

    DEVMODEA record = blank_record();
    const DEVMODEA before = record;
    EXPECT_EQ(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "have the record changed";

    for (const SavedVariable& variable : saved) restore_variable(variable);
}

}  // namespace
