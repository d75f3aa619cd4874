// Start-up of the running showcase, measured from outside: the time from
// starting the program to its full static scene showing in the X server's
// root window, with the milestones on the way (window shown, board shown,
// row of images shown). The expected scene is built in this process with the
// program's own scene code on a screen without a window (a 1920 x 1080
// desktop), so the probe carries no figures of its own. It watches a few
// pixels of the root window that only the last drawing makes right, and
// once they are, reads the whole root window and confirms the scene.
//
//   bench_startup PROGRAM SAMPLES_DIR [RUNS]   (DISPLAY names the server)
//
// The first run warms the caches and is not counted. Prints one line per
// run and the medians; exit status 1 when the scene never showed right.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/bitmap_decoder.h"
#include "raster/display.h"
#include "raster/graphics.h"
#include "showcase/showcase.h"
#include "tools/xshot/x_root_capture.h"

namespace {

constexpr uint32_t kColourBits = 0x00FFFFFFu;
constexpr double kGiveUpSeconds = 10.0;
constexpr auto kPollPause = std::chrono::microseconds(300);

// The static scene as the program builds it, colours only, rows without gaps.
struct Scene {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    ShowcaseScene layout{};
    int64_t plot_width = 0;
    int64_t plot_height = 0;
    int64_t sprite_width = 0;
    int64_t sprite_height = 0;
    uint32_t at(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

uint32_t board_colour(int64_t x, int64_t y) {
    const bool light = (((x >> kBoardCellShift) ^ (y >> kBoardCellShift)) & 1) != 0;
    return (light ? kBoardLight : kBoardDark) & kColourBits;
}

bool build_expected_scene(Scene& scene) {
    if (!build_scene(scene.layout)) return false;
    scene.sprite_width = decoder_state.width;
    scene.sprite_height = decoder_state.height;
    {
        std::lock_guard<std::mutex> guard(facility_lock());
        const VisiblePage page = visible_page();
        if (page.pixels == nullptr) return false;
        scene.width = page.width;
        scene.height = page.height;
        for (int64_t y = 0; y < page.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(
                reinterpret_cast<const unsigned char*>(page.pixels) + y * page.pitch);
            for (int64_t x = 0; x < page.width; ++x) scene.pixels.push_back(row[x] & kColourBits);
        }
    }
    close_screen();
    decode_bitmap(kSampleNames[kPlottedSample]);
    scene.plot_width = decoder_state.width;
    scene.plot_height = decoder_state.height;
    release_decoded_pixels();
    return true;
}

struct Probe {
    int32_t x;
    int32_t y;
    uint32_t want;
};

// Points of the rectangle, scanned from its bottom-right corner back, whose
// final colour differs from the board beneath: they are right only once the
// drawing that covers them has shown.
std::vector<Probe> probes_over_board(const Scene& scene, int64_t left, int64_t top, int64_t width,
                                     int64_t height, size_t count) {
    std::vector<Probe> probes;
    for (int64_t y = std::min<int64_t>(top + height, scene.height) - 1; y >= top && y >= 0; --y) {
        for (int64_t x = std::min<int64_t>(left + width, scene.width) - 1; x >= left && x >= 0; x -= 7) {
            if (scene.at(x, y) != board_colour(x, y)) {
                probes.push_back(Probe{static_cast<int32_t>(x), static_cast<int32_t>(y), scene.at(x, y)});
                if (probes.size() == count) return probes;
            }
        }
    }
    return probes;
}

struct RootReader {
    Display* display = nullptr;
    Window root = 0;
    uint32_t pixel(int32_t x, int32_t y) const {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFFu;
        const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & kColourBits;
        XDestroyImage(image);
        return value;
    }
    bool all_right(const std::vector<Probe>& probes) const {
        for (const Probe& probe : probes)
            if (pixel(probe.x, probe.y) != probe.want) return false;
        return !probes.empty();
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole root window against the scene. The animation may already have
// drawn its first frame: the two pinned images' places are left out, and
// what else differs must fit in one sprite.
bool confirm_scene(const Scene& scene, std::string& why) {
    RootCapture capture;
    if (!capture_root_window("", capture, why)) return false;
    if (capture.width != scene.width || capture.height != scene.height) {
        why = "the root window is " + std::to_string(capture.width) + " x " + std::to_string(capture.height);
        return false;
    }
    // The pinned images' places, as the loop draws them.
    struct Place {
        int64_t left, top, width, height;
    };
    std::vector<Place> pinned;
    const int pinned_images[2] = {kFirstPinnedImage, kSecondPinnedImage};
    const double fractions[2] = {kFirstPinnedFraction, kSecondPinnedFraction};
    for (int i = 0; i < 2; ++i) {
        ImageInfo info{};
        if (query_image(scene.layout.images[static_cast<size_t>(pinned_images[i])], &info) != 0) continue;
        pinned.push_back(Place{round_coordinate(pinned_image_x(static_cast<uint32_t>(scene.width), fractions[i])),
                               scene.height >> 1, info.width, info.height});
    }
    int64_t left = scene.width, top = scene.height, right = -1, bottom = -1;
    for (int64_t y = 0; y < scene.height; ++y)
        for (int64_t x = 0; x < scene.width; ++x) {
            const uint32_t have = capture.pixels[static_cast<size_t>(y * capture.width + x)] & kColourBits;
            if (have == scene.at(x, y)) continue;
            bool under_pinned = false;
            for (const Place& place : pinned)
                under_pinned |= x >= place.left && x < place.left + place.width && y >= place.top &&
                                y < place.top + place.height;
            if (under_pinned) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return true;
    if (right - left < scene.sprite_width && bottom - top < scene.sprite_height) return true;
    why = "pixels differ from (" + std::to_string(left) + ", " + std::to_string(top) + ") to (" +
          std::to_string(right) + ", " + std::to_string(bottom) + ")";
    return false;
}

struct Milestones {
    double window = -1;  // the root window no longer shows what it did before the start
    double board = -1;
    double row = -1;
    double scene = -1;
};

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup PROGRAM SAMPLES_DIR [RUNS]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    if (chdir(argv[2]) != 0) {
        std::fprintf(stderr, "bench_startup: cannot enter %s\n", argv[2]);
        return 2;
    }
    Scene scene;
    if (!build_expected_scene(scene)) {
        std::fprintf(stderr, "bench_startup: cannot build the expected scene\n");
        return 1;
    }
    RootReader root;
    root.display = XOpenDisplay(nullptr);
    if (root.display == nullptr) {
        std::fprintf(stderr, "bench_startup: cannot open the display\n");
        return 1;
    }
    root.root = DefaultRootWindow(root.display);
    const std::vector<Probe> board_probes = {
        {scene.width - 1, scene.height - 1, scene.at(scene.width - 1, scene.height - 1)},
        {scene.width - 17, scene.height - 1, scene.at(scene.width - 17, scene.height - 1)}};
    const std::vector<Probe> row_probes =
        probes_over_board(scene, scene.layout.column_x[kRowImageCount - 1], static_cast<int64_t>(kRowTop),
                          200, 150, 3);
    const std::vector<Probe> scene_probes = probes_over_board(
        scene, scene.layout.plot_origin_x, scene.layout.plot_origin_y, scene.plot_width, scene.plot_height, 4);

    std::vector<double> window_times, board_times, row_times, scene_times;
    int failures = 0;
    for (int run = 0; run <= runs; ++run) {
        // What the root shows before the program's window: its background,
        // at a point where that is not black (the window starts black).
        Probe before{0, 0, 0};
        for (int32_t x = 0; x < 4; ++x) {
            before = Probe{x, 0, root.pixel(x, 0)};
            if (before.want != 0) break;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (child < 0) {
            std::fprintf(stderr, "bench_startup: cannot start %s\n", program.c_str());
            return 1;
        }
        Milestones m;
        while (seconds_since(start) < kGiveUpSeconds) {
            const double now = seconds_since(start);
            if (m.window < 0 && root.pixel(before.x, before.y) != before.want) m.window = now;
            if (m.board < 0 && root.all_right(board_probes)) m.board = now;
            if (m.row < 0 && root.all_right(row_probes)) m.row = now;
            if (root.all_right(scene_probes)) {
                m.scene = now;
                break;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) break;
            std::this_thread::sleep_for(kPollPause);
        }
        std::string why = "never showed within " + std::to_string(static_cast<int>(kGiveUpSeconds)) + " s";
        const bool right = m.scene >= 0 && confirm_scene(scene, why);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        // Milestones passed between two polls read as the later one.
        const double scene_ms = m.scene * 1000;
        auto ms = [&](double t) { return t < 0 ? scene_ms : t * 1000; };
        std::printf("%s run %d: window %.1f ms, board %.1f ms, row %.1f ms, scene %.1f ms%s%s\n",
                    run == 0 ? "warm-up" : "       ", run, ms(m.window), ms(m.board), ms(m.row), scene_ms,
                    right ? "" : "; NOT RIGHT: ", right ? "" : why.c_str());
        if (!right) ++failures;
        if (run > 0 && right) {
            window_times.push_back(ms(m.window));
            board_times.push_back(ms(m.board));
            row_times.push_back(ms(m.row));
            scene_times.push_back(scene_ms);
        }
        // The server repaints the root once the window is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    XCloseDisplay(root.display);
    std::printf("start-up, median of %zu runs: window %.1f ms, board %.1f ms, row %.1f ms, full scene %.1f ms "
                "(target <= 80 ms: %s)\n",
                scene_times.size(), median(window_times), median(board_times), median(row_times),
                median(scene_times),
                !scene_times.empty() && median(scene_times) <= 80 ? "met" : "NOT met");
    return failures == 0 ? 0 : 1;
}
