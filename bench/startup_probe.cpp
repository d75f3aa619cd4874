// SPDX-License-Identifier: MIT
// Start-up of the running showcase against its floor, all in one run on one
// X server, round by round:
//   - the floor: bench_floor, which maps a window the size of the root and
//     fills it with one colour, timed from exec to that colour in the root
//     window;
//   - the scene: build_scene in this process on a screen without a window,
//     the program's own work with no window system at all;
//   - each showcase given (one per window back end), timed from exec to its
//     full static scene in the root window, with the milestones on the way
//     (window shown, board shown, row of images shown).
// Both programs are watched from outside the same way: a few pixels of the
// root window polled until they are right. The expected scene is built here
// with the program's own scene code (a 1920 x 1080 desktop), so the probe
// carries no figures of its own; once the pixels are right the whole root
// window is read and the scene confirmed. An ideal start overlaps the
// window system's part with the scene's: the target is a showcase within
// 1.3 times floor plus scene.
//
//   bench_startup SAMPLES_DIR RUNS FLOOR NAME=SHOWCASE... [--csv PATH]
//                 (DISPLAY names the server)
//
// The first round warms the caches and is not counted. Prints one line per
// round and the medians; exit status 1 when a scene never showed right.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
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

#include "bench/floor_colour.h"
#include "bench/harness.h"
#include "decoder/bitmap_decoder.h"
#include "raster/display.h"
#include "raster/graphics.h"
#include "showcase/showcase.h"
#include "tools/xshot/x_root_capture.h"

namespace {

constexpr uint32_t kColourBits = 0x00FFFFFFu;
constexpr double kGiveUpSeconds = 10.0;
// Between two polls of the root window. Each poll is several round trips to
// the X server; polled much faster, the probe and the server would take a
// core from the program they time on a machine of two.
constexpr auto kPollPause = std::chrono::milliseconds(1);
constexpr double kStartUpTarget = 1.3;  // showcase / (floor + scene)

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
        std::lock_guard<FacilityLock> guard(facility_lock());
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

// What each kind of start waits for in the root window.
struct Watch {
    std::vector<Probe> board, row, scene;  // empty board and row: only the final look counts
    bool with_window_milestone = true;
};

pid_t start_program(const std::string& program) {
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// One start of program, polled until watch.scene is right. The program is
// left running for the caller to look at and end (end_started_program).
Milestones time_one_start(const RootReader& root, const std::string& program, const Watch& watch,
                          pid_t& child) {
    // What the root shows before the program's window: its background,
    // at a point where that is not black (the window starts black).
    Probe before{0, 0, 0};
    for (int32_t x = 0; x < 4; ++x) {
        before = Probe{x, 0, root.pixel(x, 0)};
        if (before.want != 0) break;
    }
    Milestones m;
    const auto start = std::chrono::steady_clock::now();
    child = start_program(program);
    if (child < 0) return m;
    while (seconds_since(start) < kGiveUpSeconds) {
        const double now = seconds_since(start);
        if (watch.with_window_milestone && m.window < 0 && root.pixel(before.x, before.y) != before.want) {
            m.window = now;
        }
        if (m.board < 0 && !watch.board.empty() && root.all_right(watch.board)) m.board = now;
        if (m.row < 0 && !watch.row.empty() && root.all_right(watch.row)) m.row = now;
        if (root.all_right(watch.scene)) {
            m.scene = now;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(kPollPause);
    }
    return m;
}

// Ends the program and gives the server time to repaint the root window.
void end_started_program(pid_t child) {
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The scene's own work: build_scene on the screen without a window, and
// everything it made given back so that the next build starts alike.
double time_scene_build() {
    const auto start = std::chrono::steady_clock::now();
    ShowcaseScene scene{};
    const bool built = build_scene(scene);
    const double took = seconds_since(start);
    destroy_image(scene.background);
    for (Image image : scene.images) destroy_image(image);
    destroy_image(scene.sprite);
    close_screen();
    release_decoded_pixels();
    return built ? took : -1;
}

struct ShowcaseUnderTest {
    std::string name;
    std::string program;
    std::vector<double> window, board, row, scene;
};

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double min_of(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

struct Arguments {
    std::string samples_dir;
    int runs = 9;
    std::string floor;
    std::vector<ShowcaseUnderTest> showcases;
    std::string csv_path;
};

bool parse_arguments(int argc, char** argv, Arguments& arguments) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--csv" && i + 1 < argc) {
            arguments.csv_path = argv[++i];
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() < 4) return false;
    arguments.samples_dir = positional[0];
    arguments.runs = std::max(1, std::atoi(positional[1].c_str()));
    arguments.floor = positional[2];
    for (size_t i = 3; i < positional.size(); ++i) {
        const size_t equals = positional[i].find('=');
        if (equals == std::string::npos || equals == 0) return false;
        arguments.showcases.push_back({positional[i].substr(0, equals), positional[i].substr(equals + 1), {}, {}, {}, {}});
    }
    return true;
}

bench::ResultRow start_up_row(const std::string& contender, const std::vector<double>& ms, const std::string& note) {
    bench::ResultRow row;
    row.section = "showcase";
    row.case_name = "xvfb_1080p_start_up";
    row.contender = contender;
    row.median_ms = median(ms);
    row.min_ms = min_of(ms);
    row.note = note;
    return row;
}

// What the rounds found, warm-up left out.
struct Tally {
    std::vector<double> floor, scene;  // ms
    int failures = 0;
};

// One round: the scene without a window, the floor, then each showcase;
// prints one line.
void run_round(int run, const RootReader& root, const Scene& scene, const Watch& floor_watch,
               const Watch& showcase_watch, Arguments& arguments, Tally& tally) {
    std::string line = std::string(run == 0 ? "warm-up" : "       ") + " round " + std::to_string(run) + ":";
    char text[256];
    const double scene_ms = time_scene_build() * 1000;
    std::snprintf(text, sizeof text, " scene %.1f ms;", scene_ms);
    line += text;
    pid_t child = -1;
    const Milestones floor = time_one_start(root, arguments.floor, floor_watch, child);
    end_started_program(child);
    std::snprintf(text, sizeof text, " floor %.1f ms;", floor.scene * 1000);
    line += text;
    if (floor.scene < 0) ++tally.failures;
    if (run > 0 && floor.scene >= 0) tally.floor.push_back(floor.scene * 1000);
    if (run > 0 && scene_ms >= 0) tally.scene.push_back(scene_ms);

    for (ShowcaseUnderTest& showcase : arguments.showcases) {
        const Milestones m = time_one_start(root, showcase.program, showcase_watch, child);
        std::string why = "never showed within " + std::to_string(static_cast<int>(kGiveUpSeconds)) + " s";
        const bool right = m.scene >= 0 && confirm_scene(scene, why);
        end_started_program(child);
        const double full_ms = m.scene * 1000;
        // Milestones passed between two polls read as the later one.
        auto ms = [&](double t) { return t < 0 ? full_ms : t * 1000; };
        std::snprintf(text, sizeof text, " %s %.1f ms (window %.1f, board %.1f, row %.1f)%s%s;",
                      showcase.name.c_str(), full_ms, ms(m.window), ms(m.board), ms(m.row),
                      right ? "" : " NOT RIGHT: ", right ? "" : why.c_str());
        line += text;
        if (!right) ++tally.failures;
        if (run > 0 && right) {
            showcase.window.push_back(ms(m.window));
            showcase.board.push_back(ms(m.board));
            showcase.row.push_back(ms(m.row));
            showcase.scene.push_back(full_ms);
        }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Exec to exit of a showcase started with DISPLAY unset: it should say so
// and end at once.
constexpr double kNoDisplayTargetMs = 100;

double time_no_display_start(const std::string& program) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double ms = seconds_since(start) * 1000;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? ms : -1;
}

std::vector<bench::ResultRow> no_display_rows(const Arguments& arguments) {
    std::vector<bench::ResultRow> rows;
    for (const ShowcaseUnderTest& showcase : arguments.showcases) {
        std::vector<double> ms;
        bool failed = false;
        for (int run = 0; run < std::max(arguments.runs, 9); ++run) {
            const double took = time_no_display_start(showcase.program);
            if (took < 0) failed = true;
            ms.push_back(took);
        }
        const double at_median = median(ms);
        char note[160];
        std::snprintf(note, sizeof note, "exec to exit 1 with DISPLAY unset (target <= %.0f ms: %s)",
                      kNoDisplayTargetMs, !failed && at_median <= kNoDisplayTargetMs ? "met" : "NOT met");
        std::printf("  showcase (%s back end) without a display: median %.1f ms of %zu starts; %s\n",
                    showcase.name.c_str(), at_median, ms.size(), note);
        rows.push_back(start_up_row("no_display_" + showcase.name, ms, note));
    }
    return rows;
}

// The medians and each showcase's ratio to floor plus scene, printed and as
// rows of the bench table.
std::vector<bench::ResultRow> summarise(const Tally& tally, const std::vector<ShowcaseUnderTest>& showcases) {
    const double floor_ms = median(tally.floor);
    const double scene_ms = median(tally.scene);
    std::printf("start-up, median of %zu rounds: floor %.1f ms (bench_floor: window the size of the root, "
                "filled), scene %.1f ms (build_scene without a window)\n",
                tally.floor.size(), floor_ms, scene_ms);
    std::vector<bench::ResultRow> rows{start_up_row("floor", tally.floor, "exec to a root-sized window filled"),
                                       start_up_row("scene", tally.scene, "build_scene without a window")};
    for (const ShowcaseUnderTest& showcase : showcases) {
        const double full = median(showcase.scene);
        const double ratio = full > 0 && floor_ms > 0 && scene_ms > 0 ? full / (floor_ms + scene_ms) : -1;
        char note[256];
        std::snprintf(note, sizeof note, "showcase / (floor + scene) = %.2f (target <= %.1f: %s)", ratio,
                      kStartUpTarget, ratio > 0 && ratio <= kStartUpTarget ? "met" : "NOT met");
        std::printf("  showcase (%s back end): window %.1f ms, board %.1f ms, row %.1f ms, full scene %.1f ms; %s\n",
                    showcase.name.c_str(), median(showcase.window), median(showcase.board),
                    median(showcase.row), full, note);
        rows.push_back(start_up_row("showcase_" + showcase.name, showcase.scene, note));
        if (ratio > 0) rows.back().ratio_limit = 1.0 / ratio;
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse_arguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: bench_startup SAMPLES_DIR RUNS FLOOR NAME=SHOWCASE... [--csv PATH]\n");
        return 2;
    }
    if (chdir(arguments.samples_dir.c_str()) != 0) {
        std::fprintf(stderr, "bench_startup: cannot enter %s\n", arguments.samples_dir.c_str());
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
    Watch showcase_watch;
    showcase_watch.board = {{scene.width - 1, scene.height - 1, scene.at(scene.width - 1, scene.height - 1)},
                            {scene.width - 17, scene.height - 1, scene.at(scene.width - 17, scene.height - 1)}};
    showcase_watch.row = probes_over_board(scene, scene.layout.column_x[kRowImageCount - 1],
                                           static_cast<int64_t>(kRowTop), 200, 150, 3);
    showcase_watch.scene = probes_over_board(scene, scene.layout.plot_origin_x, scene.layout.plot_origin_y,
                                             scene.plot_width, scene.plot_height, 4);
    // The floor's colour at the four corners and the middle: the whole window filled.
    Watch floor_watch;
    floor_watch.with_window_milestone = false;
    for (const auto& [x, y] : {std::pair<int32_t, int32_t>{0, 0}, {scene.width - 1, 0}, {0, scene.height - 1},
                               {scene.width - 1, scene.height - 1}, {scene.width / 2, scene.height / 2}}) {
        floor_watch.scene.push_back(Probe{x, y, kFloorColour});
    }

    Tally tally;
    for (int run = 0; run <= arguments.runs; ++run) {
        run_round(run, root, scene, floor_watch, showcase_watch, arguments, tally);
    }
    XCloseDisplay(root.display);
    std::vector<bench::ResultRow> rows = summarise(tally, arguments.showcases);
    for (bench::ResultRow& row : no_display_rows(arguments)) rows.push_back(std::move(row));
    if (!arguments.csv_path.empty()) bench::append_csv(arguments.csv_path, rows);
    return tally.failures == 0 ? 0 : 1;
}
