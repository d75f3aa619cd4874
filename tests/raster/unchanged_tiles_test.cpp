// SPDX-License-Identifier: MIT
// The changes handed to the display thread leave out tiles that hold again
// exactly what it was last shown: a sprite drawn and wiped by the scene's
// restore before the thread looks leaves nothing to copy, while the same
// sprite left standing, or wiped by something else, is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "raster/display.h"
#include "raster/graphics.h"

namespace {

constexpr int32_t kWidth = 128;
constexpr int32_t kHeight = 96;

std::vector<PageRect> take_changes() {
    std::vector<PageRect> changes;
    std::lock_guard<FacilityLock> guard(facility_lock());
    take_visible_changes(changes);
    return changes;
}

bool covers(const std::vector<PageRect>& changes, int64_t x, int64_t y) {
    for (const PageRect& r : changes)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

ArgbPixel place_colour(int64_t x, int64_t y) { return 0xFF000000u | uint32_t(y) << 12 | uint32_t(x); }

class UnchangedTiles : public ::testing::Test {
protected:
    Image background = kNullImage;
    Image sprite = kNullImage;
    void SetUp() override {
        ASSERT_EQ(open_screen(kWidth, kHeight, 32, 2, 0, 0), 0);
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x)
                set_pixel(kNullImage, static_cast<float>(x), static_cast<float>(y), place_colour(x, y));
        background = create_image(kWidth, kHeight, 32);
        ASSERT_NE(background, kNullImage);
        capture_screen(0, 0, kWidth - 1, kHeight - 1, background);
        sprite = create_image(24, 24, 32);
        ASSERT_NE(sprite, kNullImage);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                set_pixel(sprite, static_cast<float>(x), static_cast<float>(y), 0xC0FF2010u);
        take_changes();
    }
    void TearDown() override { close_screen(); }
};

TEST_F(UnchangedTiles, ASpriteWipedByTheRestoreBeforeTheTakeLeavesNothing) {
    draw_image(40, 30, sprite, BLIT_ALPHA);
    draw_image(0, 0, background, BLIT_COPY);
    const std::vector<PageRect> changes = take_changes();
    EXPECT_TRUE(changes.empty()) << "have " << changes.size()
                                 << " rectangles reported for a page that holds what was shown";
}

TEST_F(UnchangedTiles, ASpriteLeftStandingOrWipedByHandIsReported) {
    draw_image(40, 30, sprite, BLIT_ALPHA);
    const std::vector<PageRect> standing = take_changes();
    EXPECT_TRUE(covers(standing, 40, 30) && covers(standing, 63, 53)) << "have the standing sprite unreported";

    // Wiped pixel by pixel with the scene's own colours: the page holds the
    // scene again, but nothing names it so; the change must be reported.
    for (int64_t y = 30; y < 54; ++y)
        for (int64_t x = 40; x < 64; ++x)
            set_pixel(kNullImage, static_cast<float>(x), static_cast<float>(y), place_colour(x, y));
    const std::vector<PageRect> wiped = take_changes();
    EXPECT_TRUE(covers(wiped, 40, 30) && covers(wiped, 63, 53)) << "have the wiped sprite unreported";
}

}  // namespace
