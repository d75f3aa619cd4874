// SPDX-License-Identifier: MIT
// The two Windows programs as a person sees them, run under Wine in a
// virtual X server from a copy of the sample folder: the scene on the screen
// at its places, and the end with exit status 0 on a key or a close request.
// The 32-bit program may run under an emulator (scripts/windows/wine-env),
// hence the generous waits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/showcase/expected_scene.h"
#include "tests/showcase/x_session.h"
#include "tools/xshot/x_root_capture.h"

namespace fs = std::filesystem;

namespace {


// Worked by hand: columns (W x i) / 6 - W / 7 to the nearest integer, the
// picture at ((column 3 + column 4) / 2, H x 0.55), the pinned images at
// W x 0.1 and W x 0.6 and H / 2.
const DesktopLayout kFullHd{"1920x1080", 1920, 1080, {46, 366, 686, 1006, 1326, 1646}, 846, 594, 192, 1152, 540};
// H = 950: 950 x 0.55 is 522.5 in double precision, a tie that goes to the
// even 522; formed in x87 extended precision the product keeps the excess of
// the double 0.55 over 0.55 (about 4.2e-14) and rounds to 523. The 32-bit
// program forms it so; everything else on this desktop is the same for both.
const DesktopLayout kTie950ForDouble{"1920x950 (double)", 1920, 950, {46, 366, 686, 1006, 1326, 1646}, 846, 522, 192, 1152, 475};
const DesktopLayout kTie950ForExtended{"1920x950 (extended)", 1920, 950, {46, 366, 686, 1006, 1326, 1646}, 846, 523, 192, 1152, 475};

constexpr double kSceneTimeout = 240.0;  // start-up under Wine, perhaps emulated
constexpr double kEndTimeout = 60.0;     // a key or close request to the process's end

struct WindowsProgram {
    const char* file;                  // in WINDOWS_PROGRAMS_DIR
    const DesktopLayout* tie_layout;   // what the program shows on a 1920 x 950 desktop
};

const WindowsProgram kShowcase64{"showcase64.exe", &kTie950ForDouble};
const WindowsProgram kShowcase32{"showcase32.exe", &kTie950ForExtended};

std::string program_path(const WindowsProgram& program) {
    return (fs::path(WINDOWS_PROGRAMS_DIR) / program.file).string();
}

// Ends every Wine process of the prefix: a Wine server that outlives one X
// server keeps its screen size and would misplace the next run's window.
void end_wine() {
    int status = 0;
    const pid_t ender = start_process({WINE_END}, "", {}, "/dev/null", "/dev/null");
    if (ender > 0 && !wait_for_exit(ender, 30.0, status)) stop_process(ender);
}

// One run of a program: its own X server, its own copy of the samples, all
// stopped and removed when the run goes out of scope.
class WineRun {
public:
    ~WineRun() {
        stop_process(program_pid_);
        end_wine();
        stop_process(screen_.pid);
        if (!base_.empty()) {
            std::error_code ignored;
            fs::remove_all(base_, ignored);
        }
    }

    bool start(const WindowsProgram& program, const DesktopLayout& layout, std::string& error) {
        // Each run gets a Wine of its own, which learns the new server's size.
        end_wine();
        std::string base;
        std::string samples;
        if (!copy_samples_to_temp("showcase-wine", SHOWCASE_SAMPLES_DIR, base, samples, error)) return false;
        base_ = base;
        samples_ = samples;
        if (!start_virtual_screen(layout.width, layout.height, screen_, error)) return false;
        program_pid_ = start_process({WINE_RUN_EXE, program_path(program)}, samples_.string(),
                                     {{"DISPLAY", screen_.display}}, (base_ / "program.out").string(),
                                     (base_ / "program.err").string());
        if (program_pid_ < 0) {
            error = "cannot start " + program_path(program) + " under Wine";
            return false;
        }
        return true;
    }

    SampleSet decode_samples() const {
        SampleSet samples;
        for (int i = 0; i < 10; ++i) samples[i] = decode_sample((samples_ / kSampleFiles[i]).string());
        return samples;
    }

    bool capture(RootCapture& shot, std::string& error) const {
        return capture_root_window(screen_.display, shot, error);
    }

    // True once the program has ended, with its exit status.
    bool has_ended(int& status) {
        if (program_pid_ < 0) return true;
        if (!wait_for_exit(program_pid_, 0.0, status)) return false;
        program_pid_ = -1;
        return true;
    }

    std::optional<int> wait_end(double timeout_seconds) {
        int status = 0;
        if (!wait_for_exit(program_pid_, timeout_seconds, status)) return std::nullopt;
        program_pid_ = -1;
        return status;
    }

    pid_t pid() const { return program_pid_; }
    const std::string& display() const { return screen_.display; }

private:
    fs::path base_;
    fs::path samples_;
    VirtualScreen screen_;
    pid_t program_pid_ = -1;
};

struct SceneUnderTest {
    WineRun run;
    SampleSet samples;
    Picture static_scene;
    Picture frame_without_sprite;
};

void start_scene(SceneUnderTest& scene, const WindowsProgram& program, const DesktopLayout& layout) {
    std::string error;
    ASSERT_TRUE(scene.run.start(program, layout, error)) << error;
    scene.samples = scene.run.decode_samples();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(scene.samples[i].has_value()) << kSampleFiles[i] << " does not decode";
    }
    scene.static_scene = compose_static_scene(layout, scene.samples);
    scene.frame_without_sprite = compose_frame(layout, scene.samples, scene.static_scene, std::nullopt);
}

// Captures until one frame matches the expected scene with the sprite showing,
// or the timeout: the window may show a frame half drawn, so only a run of
// mismatches until the timeout proves a fault.
FrameMatch wait_for_matching_frame(SceneUnderTest& scene, const DesktopLayout& layout,
                                   RootCapture* matching_shot) {
    FrameMatch last;
    last.report = "no capture was taken";
    const double deadline = now_seconds() + kSceneTimeout;
    while (now_seconds() < deadline) {
        int status = 0;
        if (scene.run.has_ended(status)) {
            last.report = "the program ended with status " + std::to_string(status) + " before the scene showed";
            return last;
        }
        RootCapture shot;
        std::string error;
        if (!scene.run.capture(shot, error)) {
            last.report = error;
        } else {
            FrameMatch match = match_frame(shot, layout, scene.samples, scene.static_scene,
                                           scene.frame_without_sprite);
            if (match.matches && match.sprite_corner) {
                if (matching_shot != nullptr) *matching_shot = std::move(shot);
                return match;
            }
            last = match;
            if (match.matches) last.report = "the frame matched but the sprite did not show";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    last.matches = false;
    return last;
}

std::string save_screenshot(const RootCapture& shot, const std::string& name) {
    std::error_code ignored;
    fs::create_directories(SCREENSHOT_DIR, ignored);
    const std::string path = (fs::path(SCREENSHOT_DIR) / name).string();
    std::string error;
    if (!write_rgb_png(path, shot, error)) return "(not saved: " + error + ")";
    return path;
}

std::string skip_reason(const WindowsProgram& program) {
    if (!program_in_path("Xvfb")) return "Xvfb is not installed";
    if (!fs::exists("/usr/lib/wine/wine64")) return "Wine is not installed (scripts/test-windows installs it)";
    if (!fs::exists(program_path(program))) return program_path(program) + " has not been built";
    return "";
}

class WineShowcase : public testing::TestWithParam<WindowsProgram> {
protected:
    void SetUp() override {
        const std::string why = skip_reason(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_P(WineShowcase, ShowsTheSceneAtItsPlacesAndEndsWithStatusZeroOnAKey) {
    if (!program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    SceneUnderTest scene;
    ASSERT_NO_FATAL_FAILURE(start_scene(scene, GetParam(), kFullHd));
    // Every pixel: the board, the row of six and the pinned images blended,
    // the picture at (846, 594), the sprite wherever it has got to.
    RootCapture shot;
    const FrameMatch match = wait_for_matching_frame(scene, kFullHd, &shot);
    ASSERT_TRUE(match.matches) << match.report;
    const std::string saved = save_screenshot(shot, std::string(GetParam().file) + "-1920x1080.png");
    std::cout << "screenshot of " << GetParam().file << ": " << saved << "\n";

    const pid_t typist = start_process({"xdotool", "key", "space"}, "", {{"DISPLAY", scene.run.display()}},
                                       "/dev/null", "/dev/null");
    ASSERT_GT(typist, 0);
    const std::optional<int> status = scene.run.wait_end(kEndTimeout);
    int typist_status = 0;
    wait_for_exit(typist, 5.0, typist_status);
    ASSERT_TRUE(status.has_value()) << "have the program still running " << kEndTimeout
                                    << " s after a key, want it ended";
    EXPECT_EQ(*status, 0) << "have exit status " << *status << ", want 0";
}

TEST_P(WineShowcase, DrawsThePictureAtTheOriginOfItsWordSizeOnA950PixelDesktop) {
    SceneUnderTest scene;
    const DesktopLayout& layout = *GetParam().tie_layout;
    ASSERT_NO_FATAL_FAILURE(start_scene(scene, GetParam(), layout));
    // The whole screen is held against the scene with the picture at
    // (846, plot_y): one pixel lower or higher fails the match.
    RootCapture shot;
    const FrameMatch match = wait_for_matching_frame(scene, layout, &shot);
    ASSERT_TRUE(match.matches) << "picture origin wanted at (846, " << layout.plot_y << "): " << match.report;
    const std::string saved = save_screenshot(shot, std::string(GetParam().file) + "-1920x950.png");
    std::cout << "screenshot of " << GetParam().file << " on 1920 x 950 (picture at y " << layout.plot_y
              << "): " << saved << "\n";
}

TEST_P(WineShowcase, CloseRequestEndsWithStatusZero) {
    SceneUnderTest scene;
    ASSERT_NO_FATAL_FAILURE(start_scene(scene, GetParam(), kFullHd));
    const FrameMatch match = wait_for_matching_frame(scene, kFullHd, nullptr);
    ASSERT_TRUE(match.matches) << match.report;

    std::string error;
    ASSERT_TRUE(request_close_of_titled_window(scene.run.display(), "Bitmap showcase", error)) << error;
    const std::optional<int> status = scene.run.wait_end(kEndTimeout);
    ASSERT_TRUE(status.has_value()) << "have the program still running " << kEndTimeout
                                    << " s after a close request, want it ended";
    EXPECT_EQ(*status, 0) << "have exit status " << *status << ", want 0";
}

INSTANTIATE_TEST_SUITE_P(Programs, WineShowcase, testing::Values(kShowcase64, kShowcase32),
                         [](const testing::TestParamInfo<WindowsProgram>& info) {
                             return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
                         });

}  // namespace
