// SPDX-License-Identifier: MIT
// The window suites' own X servers and what they read back from them: a
// private Xvfb per test, the window the facility shows, its pixels, the keys
// it queued, and the fixture that ties them together. Shared by
// display_window_test.cpp and display_input_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "raster/graphics.h"

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr auto kPatience = std::chrono::seconds(2);
inline constexpr uint32_t kScreenOptions = SCREEN_NO_FRAME | SCREEN_NO_SWITCH | SCREEN_HIGH_PRIORITY;

// ---- processes -------------------------------------------------------------

// Runs a program found on PATH with the test's environment; its exit status,
// or -1 when it could not be started or did not end normally.
int run_program(const std::vector<std::string>& args);
void xdotool(std::initializer_list<std::string> args);

struct XvfbServer {
    pid_t pid = -1;
    std::string display_name;
};

// Starts Xvfb on a free display number, which it reports through a pipe
// (-displayfd) once it accepts connections.
bool start_xvfb(XvfbServer* server, int depth, const std::vector<std::string>& options,
                std::string* error);
void stop_xvfb(XvfbServer& server);

// Keeps an environment variable's value to put it back afterwards.
struct SavedVariable {
    const char* name;
    std::optional<std::string> value;
};
SavedVariable save_variable(const char* name);
void restore_variable(const SavedVariable& saved);

// ---- reading the X server --------------------------------------------------

int ignore_x_errors(Display*, XErrorEvent*);
std::vector<Window> viewable_top_levels(Display* display);
// The one window the facility shows, once it is mapped.
std::optional<Window> wait_for_window(Display* display);
bool wait_for_no_window(Display* display);

struct ShownPixel {
    int x;  // on the X screen
    int y;
    uint32_t rgb;  // the X pixel value: 0xRRGGBB at depth 24, 5-6-5 at depth 16
};

// Reads the X screen until every pixel shows its colour or patience runs
// out; the mismatches of the last reading otherwise.
std::string wait_for_pixels(Display* display, const std::vector<ShownPixel>& want);
// Keys from the facility's queue until count have come or patience runs
// out, and then any that follow within a short while, which ought to be none.
std::vector<std::string> collect_keys(size_t count);
void send_close_request(Display* display, Window window);

// ---- the fixture -----------------------------------------------------------

class XvfbTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the screen and waits until its window is mapped and focused, so
    // that keys sent afterwards reach it.
    Window open_and_focus(int32_t width, int32_t height);

    // Set by a derived fixture's constructor, before SetUp starts the server.
    int depth_ = 24;
    std::vector<std::string> xvfb_options_;
    XvfbServer server_;
    Display* display_ = nullptr;
    std::vector<SavedVariable> saved_{save_variable("DISPLAY"), save_variable("WAYLAND_DISPLAY"),
                                      save_variable("SDL_VIDEODRIVER"),
                                      save_variable("SDL_RENDER_DRIVER"),
                                      save_variable("SDL_FRAMEBUFFER_ACCELERATION")};
};
