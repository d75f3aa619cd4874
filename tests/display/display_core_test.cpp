// SPDX-License-Identifier: MIT
// The display thread shared by the window back ends, against a recording back
// end and a page of the test's own: what it copies into the frame, what it
// asks to present, and how it starts, stops and ends on a lost display. The
// facility's side (facility_lock, visible_page, take_visible_changes,
// queue_key) is played by the test too, so the changed rectangles are
// exactly the ones each case reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display_core.h"
#include "display/lost_display.h"

// ---- the facility's side -----------------------------------------------------

namespace {

struct FakeFacility {
    FacilityLock lock;
    bool open = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<ArgbPixel> page;
    std::vector<PageRect> changes;  // reported at the next take
    bool drawn = false;             // painted since the open
};

FakeFacility& fake_facility() {
    static FakeFacility* const instance = new FakeFacility;
    return *instance;
}

}  // namespace

FacilityLock& facility_lock() { return fake_facility().lock; }

VisiblePage visible_page() {
    const FakeFacility& f = fake_facility();
    if (!f.open) return VisiblePage{nullptr, 0, 0, 0, 0, false};
    return VisiblePage{f.page.data(), f.width, f.height, int64_t{f.width} * 4, 0, f.drawn};
}

void take_visible_changes(std::vector<PageRect>& changes) {
    FakeFacility& f = fake_facility();
    changes.insert(changes.end(), f.changes.begin(), f.changes.end());
    f.changes.clear();
}

void queue_key(const std::string&) {}

// ---- the recording back end --------------------------------------------------

struct BackendWindow {
    int32_t width;
    int32_t height;
};

namespace {

struct FakeBackend {
    std::mutex lock;
    bool refuse_window = false;
    bool fail_next_present = false;
    int32_t frame_width = 0;  // 0: the window's size
    int32_t frame_height = 0;
    ArgbPixel frame_fill = kScreenClearColour;  // what a new frame holds
    std::deque<PumpOutcome> outcomes;  // returned by the next pumps, then empty ones
    std::vector<std::vector<PageRect>> presents;
    int windows_made = 0;
    int windows_refused = 0;
    int windows_destroyed = 0;
    int pumps = 0;
    // Written by the core under the facility lock, read by the tests under it.
    std::vector<ArgbPixel> frame;
    int32_t frame_pitch_pixels = 0;
    // Run once, inside the next present of the whole frame: the program
    // drawing while the window system takes a large picture.
    std::function<void()> during_whole_present;
    std::vector<std::chrono::steady_clock::time_point> present_ends;
};

FakeBackend& fake_backend() {
    static FakeBackend* const instance = new FakeBackend;
    return *instance;
}

}  // namespace

BackendWindow* backend_make_window(int32_t width, int32_t height) {
    FakeBackend& b = fake_backend();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.refuse_window) {
        ++b.windows_refused;
        return nullptr;
    }
    ++b.windows_made;
    const int32_t frame_width = b.frame_width != 0 ? b.frame_width : width;
    const int32_t frame_height = b.frame_height != 0 ? b.frame_height : height;
    // A pitch wider than a row, as window surfaces may have.
    b.frame_pitch_pixels = frame_width + 3;
    b.frame.assign(static_cast<size_t>(b.frame_pitch_pixels) * static_cast<size_t>(frame_height),
                   b.frame_fill);
    return new BackendWindow{width, height};
}

PumpOutcome backend_pump_events(BackendWindow&) {
    FakeBackend& b = fake_backend();
    std::lock_guard<std::mutex> guard(b.lock);
    ++b.pumps;
    if (b.outcomes.empty()) return PumpOutcome{};
    const PumpOutcome outcome = b.outcomes.front();
    b.outcomes.pop_front();
    return outcome;
}

WindowFrame backend_frame(BackendWindow& window) {
    FakeBackend& b = fake_backend();
    std::lock_guard<std::mutex> guard(b.lock);
    return WindowFrame{b.frame.data(), int64_t{b.frame_pitch_pixels} * 4,
                       b.frame_width != 0 ? b.frame_width : window.width,
                       b.frame_height != 0 ? b.frame_height : window.height};
}

bool backend_present(BackendWindow& window, const PageRect* rects, size_t count) {
    FakeBackend& b = fake_backend();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.fail_next_present) {
        b.fail_next_present = false;
        return false;
    }
    b.presents.emplace_back(rects, rects + count);
    const bool whole = count == 1 && rects[0].x == 0 && rects[0].y == 0 &&
                       rects[0].width == window.width && rects[0].height == window.height;
    if (whole && b.during_whole_present) {
        b.during_whole_present();
        b.during_whole_present = nullptr;
    }
    b.present_ends.push_back(std::chrono::steady_clock::now());
    return true;
}

void backend_destroy_window(BackendWindow* window) {
    FakeBackend& b = fake_backend();
    std::lock_guard<std::mutex> guard(b.lock);
    ++b.windows_destroyed;
    delete window;
}

namespace {

constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 30;
constexpr auto kPatience = std::chrono::seconds(3);

std::string describe(const std::vector<PageRect>& rects) {
    std::string text = "{";
    for (const PageRect& r : rects) {
        if (text.size() > 1) text += ", ";
        text += "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " +
                std::to_string(r.width) + "x" + std::to_string(r.height);
    }
    return text + "}";
}

// A colour unique to each place and to the round that painted it.
ArgbPixel paint_colour(int round, int32_t x, int32_t y) {
    return 0xFF000000u | (static_cast<uint32_t>(round) << 16) | (static_cast<uint32_t>(y) << 8) |
           static_cast<uint32_t>(x);
}

// Paints the whole page with round's colours; reports rects as changed.
void paint_page(int round, const std::vector<PageRect>& reported) {
    FakeFacility& f = fake_facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
            f.page[static_cast<size_t>(y * f.width + x)] = paint_colour(round, x, y);
        }
    }
    f.changes.insert(f.changes.end(), reported.begin(), reported.end());
    f.drawn = true;
}

size_t present_count() {
    std::lock_guard<std::mutex> guard(fake_backend().lock);
    return fake_backend().presents.size();
}

// Waits until more than count presents were made; the one after count.
std::vector<PageRect> wait_for_present_after(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            if (fake_backend().presents.size() > count) return fake_backend().presents[count];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "have no present after " << count << ", want one";
    return {};
}

// Lets the display thread run a few refreshes.
void wait_for_pumps(int more) {
    int start = 0;
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        start = fake_backend().pumps;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            if (fake_backend().pumps >= start + more) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the display thread stopped pumping";
}

// Compares every frame pixel with the colour of the round that should show
// there: inside[] for pixels in any of rects, outside elsewhere.
std::string frame_mismatches(const std::vector<PageRect>& rects, int inside, int outside) {
    FakeFacility& f = fake_facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    const FakeBackend& b = fake_backend();
    int32_t frame_width = b.frame_width != 0 ? b.frame_width : kWidth;
    int32_t frame_height = b.frame_height != 0 ? b.frame_height : kHeight;
    std::string report;
    int reported = 0;
    for (int32_t y = 0; y < frame_height; ++y) {
        for (int32_t x = 0; x < frame_width; ++x) {
            bool in_rect = false;
            for (const PageRect& r : rects) {
                in_rect |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            }
            const ArgbPixel want = paint_colour(in_rect ? inside : outside, x, y);
            const ArgbPixel have = b.frame[static_cast<size_t>(y * b.frame_pitch_pixels + x)];
            if (have != want && reported++ < 5) {
                char line[96];
                std::snprintf(line, sizeof line, "(%d, %d): have %08X, want %08X\n", x, y, have, want);
                report += line;
            }
        }
    }
    return report;
}

class DisplayCore : public ::testing::Test {
protected:
    void SetUp() override { reset_fakes(); }
    void TearDown() override { display_close(); }

    static void reset_fakes() {
        {
            FakeFacility& f = fake_facility();
            std::lock_guard<FacilityLock> guard(f.lock);
            f.open = true;
            f.width = kWidth;
            f.height = kHeight;
            f.page.assign(static_cast<size_t>(kWidth * kHeight), kScreenClearColour);
            f.changes.clear();
            f.drawn = false;
        }
        FakeBackend& b = fake_backend();
        std::lock_guard<std::mutex> guard(b.lock);
        b.refuse_window = false;
        b.fail_next_present = false;
        b.frame_width = 0;
        b.frame_height = 0;
        b.frame_fill = kScreenClearColour;
        b.outcomes.clear();
        b.presents.clear();
        b.windows_made = 0;
        b.windows_refused = 0;
        b.windows_destroyed = 0;
        b.during_whole_present = nullptr;
        b.present_ends.clear();
    }

    // Opens with the page painted in round 1 and waits for the first present.
    void open_painted() {
        paint_page(1, {});
        ASSERT_TRUE(display_open(kWidth, kHeight));
        const std::vector<PageRect> first = wait_for_present_after(0);
        ASSERT_EQ(describe(first), describe({{0, 0, kWidth, kHeight}}))
            << "the first present shows the whole page";
    }
};

TEST_F(DisplayCore, FirstRefreshCopiesAndPresentsTheWholePage) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    EXPECT_EQ(frame_mismatches({}, 1, 1), "");
}

// A page still as the open cleared it is not sent while the program is
// about to draw: the first present is the first drawing, whole.
TEST_F(DisplayCore, TheFirstPresentWaitsForTheFirstDrawing) {
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(display_open(kWidth, kHeight));
    wait_for_pumps(2);
    const size_t early = present_count();
    // The wait is 100 ms; a machine too busy to pump twice well within it
    // tells nothing here.
    if (std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(60)) {
        EXPECT_EQ(early, 0u) << "have the blank page presented before anything was drawn";
    }
    paint_page(1, {{2, 3, 4, 5}});
    const std::vector<PageRect> first = wait_for_present_after(early);
    if (early == 0) {
        EXPECT_EQ(describe(first), describe({{0, 0, kWidth, kHeight}}))
            << "the first present shows the whole page";
        EXPECT_EQ(frame_mismatches({}, 1, 1), "");
    }
}

// The thread writes a new frame's memory before the first copy needs it; what
// the window shows from the frame meanwhile must not change.
TEST_F(DisplayCore, ANewFrameKeepsItsPixelsUntilTheFirstCopy) {
    constexpr ArgbPixel kWindowShows = 0xFF123456u;
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        fake_backend().frame_fill = kWindowShows;
    }
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(display_open(kWidth, kHeight));
    wait_for_pumps(2);
    // The copy happens under the facility lock, and past the 100 ms wait the
    // cleared page is copied in, as it should be.
    std::lock_guard<FacilityLock> facility_guard(facility_lock());
    if (std::chrono::steady_clock::now() - opened >= std::chrono::milliseconds(60)) {
        GTEST_SKIP() << "the machine is too busy to look before the first copy";
    }
    FakeBackend& b = fake_backend();
    std::lock_guard<std::mutex> guard(b.lock);
    size_t changed = 0;
    for (const ArgbPixel pixel : b.frame) changed += pixel != kWindowShows ? 1 : 0;
    EXPECT_EQ(changed, 0u) << "of " << b.frame.size() << " frame words";
}

// What the program draws while its first picture is being presented goes
// out right after, not a refresh interval (10 ms) later. The shortest of
// three tries is judged: a busy machine may delay one by chance, and
// without the prompt refresh none comes within 5 ms.
TEST_F(DisplayCore, WhatIsDrawnDuringTheFirstPictureFollowsAtOnce) {
    std::chrono::duration<double, std::milli> shortest{1e9};
    for (int attempt = 0; attempt < 3; ++attempt) {
        reset_fakes();
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            fake_backend().during_whole_present = [] { paint_page(2, {{1, 2, 3, 4}}); };
        }
        ASSERT_NO_FATAL_FAILURE(open_painted());
        const std::vector<PageRect> second = wait_for_present_after(1);
        ASSERT_EQ(describe(second), describe({{1, 2, 3, 4}}));
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            const auto& ends = fake_backend().present_ends;
            ASSERT_GE(ends.size(), 2u);
            shortest = std::min<std::chrono::duration<double, std::milli>>(shortest, ends[1] - ends[0]);
        }
        display_close();
    }
    EXPECT_LT(shortest.count(), 5.0) << "ms from the first picture to what was drawn during it";
}

// A program that never draws still gets its page shown, after a short wait.
TEST_F(DisplayCore, AnUndrawnPageIsShownAfterAShortWait) {
    ASSERT_TRUE(display_open(kWidth, kHeight));
    const std::vector<PageRect> first = wait_for_present_after(0);
    EXPECT_EQ(describe(first), describe({{0, 0, kWidth, kHeight}}));
}

TEST_F(DisplayCore, LaterRefreshesCopyAndPresentOnlyTheReportedRectangles) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    // The whole page changes, but only two rectangles are reported: only they
    // may reach the frame, touching the right and bottom edges.
    const std::vector<PageRect> reported{{3, 4, 5, 6}, {30, 25, 10, 5}};
    const size_t before = present_count();
    paint_page(2, reported);
    const std::vector<PageRect> presented = wait_for_present_after(before);
    EXPECT_EQ(describe(presented), describe(reported));
    EXPECT_EQ(frame_mismatches(reported, 2, 1), "");
}

TEST_F(DisplayCore, NothingReportedPresentsNothing) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    const size_t before = present_count();
    paint_page(2, {});
    wait_for_pumps(5);
    EXPECT_EQ(present_count(), before) << "have a present with nothing changed, want none";
    EXPECT_EQ(frame_mismatches({}, 1, 1), "");
}

TEST_F(DisplayCore, RectanglesAreCutToASmallerFrame) {
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        fake_backend().frame_width = 25;
        fake_backend().frame_height = 20;
    }
    paint_page(1, {});
    ASSERT_TRUE(display_open(kWidth, kHeight));
    EXPECT_EQ(describe(wait_for_present_after(0)), describe({{0, 0, 25, 20}}));
    const size_t before = present_count();
    // One rectangle across the frame's corner, one wholly right of it, one
    // wholly below it.
    paint_page(2, {{20, 15, 10, 10}, {30, 2, 5, 5}, {2, 22, 5, 5}});
    EXPECT_EQ(describe(wait_for_present_after(before)), describe({{20, 15, 5, 5}}));
    EXPECT_EQ(frame_mismatches({{20, 15, 5, 5}}, 2, 1), "");
}

TEST_F(DisplayCore, ManyRectanglesArePresentedAsOneCoveringThem) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    std::vector<PageRect> reported;
    for (int32_t i = 0; i < 100; ++i) reported.push_back(PageRect{2 + i % 30, 3 + i % 20, 1, 1});
    const size_t before = present_count();
    paint_page(2, reported);
    // Columns 2 to 31, rows 3 to 22.
    EXPECT_EQ(describe(wait_for_present_after(before)), describe({{2, 3, 30, 20}}));
    EXPECT_EQ(frame_mismatches(reported, 2, 1), "");
}

// What a pump's outcome makes the next refresh do.
struct WholeRefreshCase {
    const char* name;
    PumpOutcome outcome;
    int frame_round;  // the round the frame shows afterwards
};

TEST_F(DisplayCore, RepaintAndReplacedFramePresentTheWholeFrame) {
    const WholeRefreshCase cases[] = {
        // The window system lost the window's pixels: show the frame again,
        // as it is; the page's unreported changes stay out of it.
        {"repaint", PumpOutcome{false, true, false}, 1},
        // New frame memory: the whole page goes into it.
        {"frame replaced", PumpOutcome{true, false, false}, 2},
    };
    for (const WholeRefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            fake_backend().presents.clear();
        }
        ASSERT_NO_FATAL_FAILURE(open_painted());
        const size_t before = present_count();
        paint_page(2, {});
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            fake_backend().outcomes.push_back(c.outcome);
        }
        EXPECT_EQ(describe(wait_for_present_after(before)), describe({{0, 0, kWidth, kHeight}}));
        EXPECT_EQ(frame_mismatches({}, c.frame_round, c.frame_round), "");
        display_close();
    }
}

TEST_F(DisplayCore, APresentThatFailsIsFollowedByTheWholePage) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    const size_t before = present_count();
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        fake_backend().fail_next_present = true;
    }
    paint_page(2, {{1, 1, 2, 2}});
    // The failed present is not recorded; the next one copies everything.
    EXPECT_EQ(describe(wait_for_present_after(before)), describe({{0, 0, kWidth, kHeight}}));
    EXPECT_EQ(frame_mismatches({}, 2, 2), "");
}

TEST_F(DisplayCore, APageOfAnotherSizeOrNoneIsNotCopied) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    const size_t before = present_count();
    {
        FakeFacility& f = fake_facility();
        std::lock_guard<FacilityLock> guard(f.lock);
        f.width = kWidth - 1;  // the page of a screen being closed and reopened
        f.changes.push_back(PageRect{0, 0, 5, 5});
    }
    wait_for_pumps(5);
    {
        FakeFacility& f = fake_facility();
        std::lock_guard<FacilityLock> guard(f.lock);
        f.width = kWidth;
        f.open = false;
        f.changes.push_back(PageRect{0, 0, 5, 5});
    }
    wait_for_pumps(5);
    EXPECT_EQ(present_count(), before);
    EXPECT_EQ(frame_mismatches({}, 1, 1), "");
}

TEST_F(DisplayCore, ARefusedWindowFailsTheOpenAndTheNextOpenSucceeds) {
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        fake_backend().refuse_window = true;
    }
    EXPECT_FALSE(display_open(kWidth, kHeight));
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        fake_backend().refuse_window = false;
    }
    EXPECT_FALSE(display_open(0, kHeight));
    EXPECT_TRUE(display_open(kWidth, kHeight));
    EXPECT_FALSE(display_open(kWidth, kHeight)) << "one window at a time";
    display_close();
    std::lock_guard<std::mutex> guard(fake_backend().lock);
    EXPECT_EQ(fake_backend().windows_made, 1);
    EXPECT_EQ(fake_backend().windows_destroyed, 1);
}

// The open in two halves: the window is made while the caller works, a
// second open is refused until the first has ended, and a refused window
// still fails the end with the thread gone.
TEST_F(DisplayCore, AnOpenInTwoHalvesMakesTheWindowMeanwhile) {
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "window refused" : "window made");
        {
            std::lock_guard<std::mutex> guard(fake_backend().lock);
            fake_backend().refuse_window = refuse;
        }
        ASSERT_TRUE(display_begin_open(kWidth, kHeight));
        EXPECT_FALSE(display_begin_open(kWidth, kHeight)) << "one open at a time";
        EXPECT_FALSE(display_open(kWidth, kHeight)) << "one open at a time";
        // The thread makes the window without waiting for the end.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(fake_backend().lock);
                if (fake_backend().windows_made + fake_backend().windows_refused > 0) break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no window made before the end";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(display_end_open(), !refuse);
        EXPECT_FALSE(display_end_open()) << "an end without a begun open";
        display_close();
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        EXPECT_EQ(fake_backend().windows_made, refuse ? 0 : 1);
        EXPECT_EQ(fake_backend().windows_destroyed, refuse ? 0 : 1);
        fake_backend().windows_refused = 0;
    }
}

TEST_F(DisplayCore, CloseStopsTheThreadAndDestroysTheWindowOnce) {
    ASSERT_NO_FATAL_FAILURE(open_painted());
    display_close();
    display_close();
    int pumps = 0;
    {
        std::lock_guard<std::mutex> guard(fake_backend().lock);
        EXPECT_EQ(fake_backend().windows_destroyed, 1);
        pumps = fake_backend().pumps;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> guard(fake_backend().lock);
    EXPECT_EQ(fake_backend().pumps, pumps) << "have the thread pumping after close";
}

// The display thread finds the window system gone while the thread that
// opened the screen is busy elsewhere (here, waiting with the facility lock
// held): that thread is made to end the program, with one line and status 1.
TEST_F(DisplayCore, ALostDisplayEndsTheProgramFromTheOpeningThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            paint_page(1, {});
            if (!display_open(kWidth, kHeight)) std::_Exit(3);
            {
                std::lock_guard<std::mutex> guard(fake_backend().lock);
                fake_backend().outcomes.push_back(PumpOutcome{false, false, true});
            }
            std::lock_guard<FacilityLock> held(facility_lock());
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(kLostDisplayStatus), "^[^\n]*: lost the connection to the display\n$");
}

}  // namespace
