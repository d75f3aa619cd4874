// SPDX-License-Identifier: MIT
// The window back end of this build (the native X11 one, or SDL's with
// BMP_DISPLAY_SDL) against real X servers: the window and what it shows.
// Every Xvfb* test starts a private Xvfb of 640 x 480 (depth 24 unless it
// says otherwise, xvfb_session.h), opens the screen through the facility,
// and reads what the window shows back from the X server.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "raster/graphics.h"
#include "tests/display/printable_key.h"
#include "tests/display/xvfb_session.h"

namespace {

// ---- the window ------------------------------------------------------------

using XvfbWindow = XvfbTest;

TEST_F(XvfbWindow, IsBorderlessExactSizeCentredAndGoesOnClose) {
    ASSERT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
    const std::optional<Window> window = wait_for_window(display_);
    ASSERT_TRUE(window.has_value()) << "have no window, want one";

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display_, *window, &attributes), 0);
    // Centred on 640 x 480: (640 - 320) / 2 = 160, (480 - 240) / 2 = 120.
    EXPECT_EQ(attributes.width, 320) << "have width " << attributes.width << ", want 320";
    EXPECT_EQ(attributes.height, 240) << "have height " << attributes.height << ", want 240";
    EXPECT_EQ(attributes.x, 160) << "have x " << attributes.x << ", want 160";
    EXPECT_EQ(attributes.y, 120) << "have y " << attributes.y << ", want 120";
    EXPECT_EQ(attributes.border_width, 0);

    // Window managers read "no decorations" from the Motif hints: flags bit 1
    // (decorations given) set, decorations 0.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom motif_hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    ASSERT_EQ(XGetWindowProperty(display_, *window, motif_hints, 0, 5, False, AnyPropertyType,
                                 &type, &format, &items, &remaining, &data),
              Success);
    ASSERT_EQ(items, 5u) << "have no Motif hints, want decorations switched off";
    const auto* hints = reinterpret_cast<const unsigned long*>(data);
    EXPECT_NE(hints[0] & 2u, 0u) << "have flags " << hints[0] << ", want the decorations bit";
    EXPECT_EQ(hints[2], 0u) << "have decorations " << hints[2] << ", want 0";
    XFree(data);

    // A window, not a full-screen surface.
    data = nullptr;
    const Atom wm_state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    if (XGetWindowProperty(display_, *window, wm_state, 0, 32, False, XA_ATOM, &type, &format,
                           &items, &remaining, &data) == Success &&
        data != nullptr) {
        const auto* states = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) EXPECT_NE(states[i], fullscreen);
        XFree(data);
    }

    close_screen();
    EXPECT_TRUE(wait_for_no_window(display_)) << "have a window after close_screen, want none";
}

// The page reaches the window by each way the back end can show it: an
// image in memory shared with the X server, plain XPutImage where the server
// lacks that extension or cannot reach the program's memory (a connection
// over TCP, as to a remote display), and with SDL an OpenGL texture (Mesa's
// software rasteriser under Xvfb), which is what drivers without a surface
// of their own take.
struct Presentation {
    const char* name;
    const char* framebuffer_acceleration;  // SDL_FRAMEBUFFER_ACCELERATION, nullptr: unset
    std::vector<std::string> xvfb_options;
    bool over_tcp = false;  // the program reaches the server at 127.0.0.1
    bool shares_memory = false;  // the server can read the program's memory
};

void PrintTo(const Presentation& presentation, std::ostream* out) { *out << presentation.name; }

class XvfbPresentation : public XvfbTest, public ::testing::WithParamInterface<Presentation> {
  protected:
    XvfbPresentation() { xvfb_options_ = GetParam().xvfb_options; }
    void SetUp() override {
        XvfbTest::SetUp();
        if (GetParam().over_tcp) {
            setenv("DISPLAY", ("127.0.0.1" + server_.display_name).c_str(), 1);
        }
        if (GetParam().framebuffer_acceleration != nullptr) {
            setenv("SDL_FRAMEBUFFER_ACCELERATION", GetParam().framebuffer_acceleration, 1);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Xvfb, XvfbPresentation,
                         ::testing::Values(Presentation{"SharedMemory", nullptr, {}, false, true},
                                           Presentation{"PutImage", nullptr,
                                                        {"-extension", "MIT-SHM"}},
                                           Presentation{"OverTcp", nullptr, {"-listen", "tcp"}, true}
#ifdef BMP_DISPLAY_SDL
                                           ,
                                           Presentation{"OpenGLTexture", "opengl", {}}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<Presentation>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(XvfbPresentation, ShowsWhatIsDrawnAndLaterChanges) {
    ASSERT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
    ASSERT_TRUE(wait_for_window(display_).has_value());
    // The window's top-left pixel sits at (160, 120) of the X screen.
    EXPECT_EQ(wait_for_pixels(display_, {{160, 120, 0x000000}, {479, 359, 0x000000}}), "")
        << "a new screen is black";

    set_pixel(kNullImage, 0, 0, 0xFF112233u);
    set_pixel(kNullImage, 319, 239, 0xFF445566u);
    // The alpha byte is stored but never shown: transparent white shows white.
    set_pixel(kNullImage, 10, 20, 0x00FFFFFFu);
    Image tile = create_image(2, 2, 32);
    ASSERT_NE(tile, kNullImage);
    set_pixel(tile, 0, 0, 0xFFFF0000u);
    set_pixel(tile, 1, 0, 0xFF00FF00u);
    set_pixel(tile, 0, 1, 0xFF0000FFu);
    set_pixel(tile, 1, 1, 0x80FF0000u);
    draw_image(100, 50, tile, BLIT_COPY);
    // Over black: red 0 + floor(255 x 255 / 256) = 254, 0 + floor(255 x 128 / 256) = 127.
    draw_image(200, 60, tile, BLIT_ALPHA);
    EXPECT_EQ(wait_for_pixels(display_, {{160, 120, 0x112233},
                                         {479, 359, 0x445566},
                                         {170, 140, 0xFFFFFF},
                                         {260, 170, 0xFF0000},
                                         {261, 170, 0x00FF00},
                                         {260, 171, 0x0000FF},
                                         {261, 171, 0xFF0000},
                                         {360, 180, 0xFE0000},
                                         {361, 181, 0x7F0000},
                                         {300, 250, 0x000000}}),
              "");

    // A page that changes after it was shown is shown again.
    set_pixel(kNullImage, 319, 239, 0xFFABCDEFu);
    EXPECT_EQ(wait_for_pixels(display_, {{479, 359, 0xABCDEF}, {160, 120, 0x112233}}), "");
}

TEST_P(XvfbPresentation, RepaintsWhatAnotherWindowUncovers) {
    ASSERT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
    ASSERT_TRUE(wait_for_window(display_).has_value());
    set_pixel(kNullImage, 0, 0, 0xFF112233u);
    set_pixel(kNullImage, 200, 100, 0xFF445566u);
    ASSERT_EQ(wait_for_pixels(display_, {{160, 120, 0x112233}, {360, 220, 0x445566}}), "");

    // A white window over the whole screen, then gone again: the page has not
    // changed, so only the window's repaint on exposure brings it back.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kScreenWidth,
                                       kScreenHeight, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel | CWOverrideRedirect,
                                       &attributes);
    XMapRaised(display_, cover);
    XSync(display_, False);
    ASSERT_EQ(wait_for_pixels(display_, {{160, 120, 0xFFFFFF}, {360, 220, 0xFFFFFF}}), "")
        << "the covering window did not show";
    XDestroyWindow(display_, cover);
    XSync(display_, False);
    EXPECT_EQ(wait_for_pixels(display_, {{160, 120, 0x112233}, {360, 220, 0x445566}}), "");
}

#ifndef BMP_DISPLAY_SDL
// Bytes of System V shared memory this process has attached: the native back
// end's frame, once it has moved there.
size_t attached_shared_memory() {
    std::ifstream maps("/proc/self/maps");
    size_t bytes = 0;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        if (line.find("/SYSV") != std::string::npos && std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) {
            bytes += end - start;
        }
    }
    return bytes;
}

uint32_t band_colour(int x, int y) {
    return 0xFF000000u | (static_cast<uint32_t>(x / 8) << 16) | (static_cast<uint32_t>(y & 0xFF) << 8) |
           static_cast<uint32_t>((x + 3 * y) / 5 & 0xFF);
}

// The native back end starts on a plain image sent through the socket and,
// once the window is up and where the server can read our memory, moves the
// frame to shared memory band by band (a 640 x 480 frame is two bands). The
// window shows nothing but the page throughout, and what is drawn afterwards
// still shows.
TEST_P(XvfbPresentation, MovesToSharedMemoryWhereTheServerCanWithoutAFlicker) {
    ASSERT_EQ(open_screen(kScreenWidth, kScreenHeight, 32, 2, kScreenOptions, 0), 0);
    ASSERT_TRUE(wait_for_window(display_).has_value());
    Image picture = create_image(kScreenWidth, kScreenHeight, 32);
    ASSERT_NE(picture, kNullImage);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) set_pixel(picture, x, y, band_colour(x, y));
    draw_image(0, 0, picture, BLIT_COPY);
    ASSERT_EQ(wait_for_pixels(display_, {{0, 0, band_colour(0, 0) & 0xFFFFFFu},
                                         {639, 479, band_colour(639, 479) & 0xFFFFFFu}}),
              "");

    const size_t frame_bytes = size_t{kScreenWidth} * kScreenHeight * 4;
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> moved;
    std::string flicker;
    const Window root = DefaultRootWindow(display_);
    while (flicker.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (!moved && attached_shared_memory() >= frame_bytes) moved = now;
        if (moved ? now - *moved > std::chrono::milliseconds(300) : now - start > std::chrono::seconds(3)) break;
        XImage* shown = XGetImage(display_, root, 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap);
        ASSERT_NE(shown, nullptr);
        for (int y = 0; y < kScreenHeight && flicker.empty(); ++y)
            for (int x = 0; x < kScreenWidth && flicker.empty(); ++x) {
                const auto have = static_cast<uint32_t>(XGetPixel(shown, x, y)) & 0xFFFFFFu;
                if (have != (band_colour(x, y) & 0xFFFFFFu)) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d) shows %06X, want %06X", x, y, have,
                                  band_colour(x, y) & 0xFFFFFFu);
                    flicker = text;
                }
            }
        XDestroyImage(shown);
    }
    EXPECT_EQ(flicker, "") << "the window showed something else than the page";
    EXPECT_EQ(moved.has_value(), GetParam().shares_memory)
        << "shared memory attached: " << attached_shared_memory() << " bytes";

    set_pixel(kNullImage, 5, 6, 0xFF123456u);
    set_pixel(kNullImage, 630, 470, 0xFF654321u);
    EXPECT_EQ(wait_for_pixels(display_, {{5, 6, 0x123456}, {630, 470, 0x654321}, {7, 7, band_colour(7, 7) & 0xFFFFFFu}}),
              "");
    destroy_image(picture);
}
#endif

// A 16-bit X server: the page is converted to 5-6-5, each channel cut to
// its top bits.
class XvfbSixteenBit : public XvfbTest {
  protected:
    XvfbSixteenBit() { depth_ = 16; }
};

TEST_F(XvfbSixteenBit, ShowsThePageConvertedAndLaterChanges) {
    ASSERT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
    ASSERT_TRUE(wait_for_window(display_).has_value());
    EXPECT_EQ(wait_for_pixels(display_, {{160, 120, 0x0000}, {479, 359, 0x0000}}), "")
        << "a new screen is black";

    // 0x112233: red 0x11 >> 3 = 2, green 0x22 >> 2 = 8, blue 0x33 >> 3 = 6,
    // (2 << 11) | (8 << 5) | 6 = 0x1106. The alpha byte is not shown.
    set_pixel(kNullImage, 0, 0, 0xFF112233u);
    set_pixel(kNullImage, 10, 20, 0x00FFFFFFu);
    EXPECT_EQ(wait_for_pixels(display_, {{160, 120, 0x1106}, {170, 140, 0xFFFF}}), "");

    // 0xABCDEF: 0xAB >> 3 = 21, 0xCD >> 2 = 51, 0xEF >> 3 = 29,
    // (21 << 11) | (51 << 5) | 29 = 0xA800 | 0x0660 | 0x1D = 0xAE7D.
    set_pixel(kNullImage, 319, 239, 0xFFABCDEFu);
    EXPECT_EQ(wait_for_pixels(display_, {{479, 359, 0xAE7D}, {160, 120, 0x1106}}), "");
}

#ifdef BMP_DISPLAY_SDL
// Threads of Mesa's software rasteriser, which runs whenever SDL shows the
// window through OpenGL on a machine without a GPU driver.
std::vector<std::string> software_gl_threads() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) continue;
        char name[64] = {};
        if (std::fgets(name, sizeof name, file) != nullptr &&
            std::strncmp(name, "llvmpipe", 8) == 0) {
            names.emplace_back(name, std::strcspn(name, "\n"));
        }
        std::fclose(file);
    }
    closedir(tasks);
    return names;
}

TEST_F(XvfbWindow, PresentsWithoutOpenGLOnX11) {
    ASSERT_EQ(open_screen(320, 240, 32, 2, kScreenOptions, 0), 0);
    ASSERT_TRUE(wait_for_window(display_).has_value());
    set_pixel(kNullImage, 0, 0, 0xFF112233u);
    ASSERT_EQ(wait_for_pixels(display_, {{160, 120, 0x112233}}), "");
    const std::vector<std::string> threads = software_gl_threads();
    EXPECT_TRUE(threads.empty()) << "have software GL threads " << printable(threads)
                                 << ", want the window shown without GL";
}
#endif

}  // namespace
