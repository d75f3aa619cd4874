// SPDX-License-Identifier: MIT
// What the display thread is told about the visible page: the rectangles
// take_visible_changes hands out, held against the page itself. The
// differential runs compare every page with a plain model after every call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "raster/damage.h"
#include "raster/display.h"
#include "raster/graphics.h"
#include "raster/image_fill.h"
#include "tests/support/raster_differential.h"

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::vector<PageRect> take_changes() {
    std::vector<PageRect> changes;
    std::lock_guard<FacilityLock> guard(facility_lock());
    take_visible_changes(changes);
    return changes;
}

// The visible page as rows without gaps.
std::vector<ArgbPixel> page_copy() {
    std::lock_guard<FacilityLock> guard(facility_lock());
    const VisiblePage page = visible_page();
    std::vector<ArgbPixel> pixels;
    for (int64_t y = 0; y < page.height; ++y) {
        const auto* row = reinterpret_cast<const ArgbPixel*>(
            reinterpret_cast<const unsigned char*>(page.pixels) + y * page.pitch);
        pixels.insert(pixels.end(), row, row + page.width);
    }
    return pixels;
}

// What a display thread does each refresh: takes the changes and copies
// just those rectangles of the page into its own window, width pixels a row.
void follow_changes(std::vector<ArgbPixel>& window, int64_t width) {
    std::vector<PageRect> changes;
    std::lock_guard<FacilityLock> guard(facility_lock());
    take_visible_changes(changes);
    const VisiblePage page = visible_page();
    for (const PageRect& r : changes)
        for (int64_t y = r.y; y < r.y + r.height; ++y)
            for (int64_t x = r.x; x < r.x + r.width; ++x)
                window[static_cast<size_t>(y * width + x)] = reinterpret_cast<const ArgbPixel*>(
                    reinterpret_cast<const unsigned char*>(page.pixels) + y * page.pitch)[x];
}

int64_t covered_area(const std::vector<PageRect>& changes, int64_t width, int64_t height) {
    std::vector<uint8_t> covered(static_cast<size_t>(width * height), 0);
    for (const PageRect& r : changes)
        for (int64_t y = r.y; y < r.y + r.height; ++y)
            for (int64_t x = r.x; x < r.x + r.width; ++x) covered[static_cast<size_t>(y * width + x)] = 1;
    int64_t area = 0;
    for (uint8_t c : covered) area += c;
    return area;
}

bool covers(const std::vector<PageRect>& changes, int64_t x, int64_t y) {
    for (const PageRect& r : changes)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

// Each screen pixel names its own place, so a misplaced copy shows.
ArgbPixel place_colour(int64_t x, int64_t y) { return 0xFF000000u | uint32_t(y) << 12 | uint32_t(x); }

// A sprite with opaque, clear and half-clear pixels.
Image make_sprite(int32_t side) {
    Image sprite = create_image(side, side, 32);
    ImageInfo info{};
    EXPECT_EQ(query_image(sprite, &info), 0);
    for (int64_t y = 0; y < side; ++y)
        for (int64_t x = 0; x < side; ++x) {
            const uint32_t alpha = (x + y) % 3 == 0 ? 0 : (x % 2 == 0 ? 0xFF : 0x80);
            info.pixels[y * (info.pitch / 4) + x] = alpha << 24 | 0x00C03010u;
        }
    return sprite;
}

// A screen drawn with set_pixel and captured whole into a background that
// the facility alone has written, as the showcase does before its loop.
class CapturedScene : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 256;
    static constexpr int32_t kHeight = 192;
    Image background = kNullImage;
    void SetUp() override {
        ASSERT_EQ(open_screen(kWidth, kHeight, 32, 2, 0, 0), 0);
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x)
                set_pixel(kNullImage, static_cast<float>(x), static_cast<float>(y), place_colour(x, y));
        background = create_image(kWidth, kHeight, 32);
        ASSERT_NE(background, kNullImage);
        capture_screen(0, 0, kWidth - 1, kHeight - 1, background);
        take_changes();
    }
    void TearDown() override { close_screen(); }
};
using VisibleChanges = CapturedScene;

TEST(VisibleChangesAfterOpen, FirstTakeIsTheWholePageThenNothingUntilADraw) {
    ASSERT_EQ(open_screen(40, 30, 32, 2, 0, 0), 0);
    std::vector<PageRect> first = take_changes();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].x, 0);
    EXPECT_EQ(first[0].y, 0);
    EXPECT_EQ(first[0].width, 40);
    EXPECT_EQ(first[0].height, 30);
    EXPECT_TRUE(take_changes().empty());
    copy_page();
    (void)poll_key();
    EXPECT_TRUE(take_changes().empty()) << "calls that draw nothing reported a change";
    set_pixel(kNullImage, 39, 29, 0xFF123456u);
    const std::vector<PageRect> one = take_changes();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 39);
    EXPECT_EQ(one[0].y, 29);
    EXPECT_EQ(one[0].width, 1);
    EXPECT_EQ(one[0].height, 1);
    close_screen();
    EXPECT_TRUE(take_changes().empty());
}

TEST_F(VisibleChanges, RestoringTheCapturedSceneReportsOnlyTheSpriteTrail) {
    const std::vector<ArgbPixel> scene = page_copy();
    draw_image(0, 0, background, BLIT_COPY);
    EXPECT_TRUE(take_changes().empty()) << "the screen already held the captured scene";

    const Image sprite = make_sprite(24);
    draw_image(100, 50, sprite, BLIT_ALPHA);
    const std::vector<PageRect> drawn = take_changes();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].x, 100);
    EXPECT_EQ(drawn[0].y, 50);
    EXPECT_EQ(drawn[0].width, 24);
    EXPECT_EQ(drawn[0].height, 24);

    draw_image(0, 0, background, BLIT_COPY);
    const std::vector<PageRect> restored = take_changes();
    EXPECT_EQ(page_copy(), scene);
    for (int64_t y = 50; y < 74; ++y)
        for (int64_t x = 100; x < 124; ++x) ASSERT_TRUE(covers(restored, x, y)) << "(" << x << ", " << y << ")";
    const int64_t area = covered_area(restored, kWidth, kHeight);
    EXPECT_LT(area, kWidth * kHeight / 8) << "have " << area << " pixels reported for a 24 x 24 trail";
}

TEST_F(VisibleChanges, AnotherPlaceOrAnotherContentIsCopiedInFull) {
    struct Row {
        const char* name;
        float x, y;
        bool set_pixel_first;
    };
    const Row rows[] = {
        {"one column to the right", 1, 0, false},
        {"one row down", 0, 1, false},
        {"same place after set_pixel into the image", 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        draw_image(0, 0, background, BLIT_COPY);
        take_changes();
        if (row.set_pixel_first) set_pixel(background, 200, 100, 0xFFABCDEFu);
        draw_image(row.x, row.y, background, BLIT_COPY);
        const std::vector<ArgbPixel> page = page_copy();
        const std::vector<PageRect> changes = take_changes();
        if (row.set_pixel_first) {
            EXPECT_EQ(page[100 * kWidth + 200], 0xFFABCDEFu) << "have " << hex(page[100 * kWidth + 200]);
            EXPECT_TRUE(covers(changes, 200, 100));
            set_pixel(background, 200, 100, place_colour(200, 100));
        } else {
            const int64_t dx = static_cast<int64_t>(row.x), dy = static_cast<int64_t>(row.y);
            EXPECT_EQ(page[(10 + dy) * kWidth + 10 + dx], place_colour(10, 10));
            EXPECT_GE(covered_area(changes, kWidth, kHeight), (kWidth - dx) * (kHeight - dy));
        }
    }
}

// The pixels a caller writes through the image query's pointer are never
// seen by the facility: the next copy must still bring them to the screen,
// whether the pointer was asked for before the screen held the image or after.
TEST_F(VisibleChanges, WritesThroughTheQueriedPointerShowOnTheNextCopy) {
    draw_image(0, 0, background, BLIT_COPY);
    take_changes();
    ImageInfo info{};
    ASSERT_EQ(query_image(background, &info), 0);
    info.pixels[40 * (info.pitch / 4) + 30] = 0xFF010203u;
    draw_image(0, 0, background, BLIT_COPY);
    EXPECT_EQ(page_copy()[40 * kWidth + 30], 0xFF010203u);
    EXPECT_TRUE(covers(take_changes(), 30, 40));

    // The same pointer, long after it was handed out.
    draw_image(0, 0, make_sprite(8), BLIT_ALPHA);
    draw_image(0, 0, background, BLIT_COPY);
    take_changes();
    info.pixels[41 * (info.pitch / 4) + 31] = 0xFF040506u;
    draw_image(0, 0, background, BLIT_COPY);
    EXPECT_EQ(page_copy()[41 * kWidth + 31], 0xFF040506u);
    EXPECT_TRUE(covers(take_changes(), 31, 41));
}

// A loader's fill is the image's new content: drawn again where the screen
// already holds its old content, the new pixels arrive; drawn once more, the
// unchanged image is proven in place and copies nothing.
TEST_F(VisibleChanges, AFilledImageShowsItsNewPixelsThenCopiesNothingAgain) {
    draw_image(0, 0, background, BLIT_COPY);
    take_changes();
    ImageInfo info{};
    ASSERT_EQ(begin_image_fill(background, &info), 0);
    info.pixels[40 * (info.pitch / 4) + 30] = 0xFF010203u;
    end_image_fill(background);
    draw_image(0, 0, background, BLIT_COPY);
    EXPECT_EQ(page_copy()[40 * kWidth + 30], 0xFF010203u);
    EXPECT_TRUE(covers(take_changes(), 30, 40));
    draw_image(0, 0, background, BLIT_COPY);
    const std::vector<PageRect> again = take_changes();
    EXPECT_TRUE(again.empty()) << "have " << again.size() << " rectangles for an image already in place";
    EXPECT_EQ(begin_image_fill(kNullImage, &info), 1);
    EXPECT_EQ(begin_image_fill(background, nullptr), 1);
}

TEST_F(VisibleChanges, ScatteredPixelsStayWithinTheBoundAndAreAllCovered) {
    std::vector<std::pair<int64_t, int64_t>> places;
    for (int64_t y = 3; y < kHeight; y += 37)
        for (int64_t x = 5; x < kWidth; x += 41) places.push_back({x, y});
    ASSERT_GT(places.size(), kMaxVisibleChanges);
    for (const auto& [x, y] : places) set_pixel(kNullImage, static_cast<float>(x), static_cast<float>(y), 0xFFFFFFFFu);
    const std::vector<PageRect> changes = take_changes();
    EXPECT_LE(changes.size(), kMaxVisibleChanges);
    for (const auto& [x, y] : places) EXPECT_TRUE(covers(changes, x, y)) << "(" << x << ", " << y << ")";
}

TEST_F(VisibleChanges, APictureSetPixelByPixelGrowsIntoOneRectangle) {
    for (int64_t y = 0; y < 30; ++y)
        for (int64_t x = 0; x < 40; ++x)
            set_pixel(kNullImage, static_cast<float>(70 + x), static_cast<float>(20 + y), 0xFF00FF00u);
    const std::vector<PageRect> changes = take_changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].x, 70);
    EXPECT_EQ(changes[0].y, 20);
    EXPECT_EQ(changes[0].width, 40);
    EXPECT_EQ(changes[0].height, 30);
}

// A stand-in for the display thread that keeps its own copy of the page up
// to date from the changes alone, against the showcase's frame drawn over
// and over: at the end the copy must equal the page.
TEST_F(VisibleChanges, AThreadFollowingOnlyTheChangesEndsWithThePage) {
    const Image sprite = make_sprite(24);
    const Image pinned = make_sprite(40);
    std::vector<ArgbPixel> window = page_copy();
    std::atomic<bool> stop{false};
    auto follow = [&] { follow_changes(window, kWidth); };
    std::thread display([&] {
        while (!stop.load()) {
            follow();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int32_t x = 100, y = 80, speed_x = 7, speed_y = -5;
    for (int frame = 0; frame < 300; ++frame) {
        draw_image(0, 0, background, BLIT_COPY);
        x += speed_x;
        y += speed_y;
        if (x <= -12 || x >= kWidth - 12) speed_x = -speed_x;
        if (y <= -12 || y >= kHeight - 12) speed_y = -speed_y;
        draw_image(static_cast<float>(x), static_cast<float>(y), sprite, BLIT_ALPHA);
        draw_image(20, 130, pinned, BLIT_ALPHA);
        if (frame % 50 == 0) set_pixel(kNullImage, static_cast<float>(frame % kWidth), 5, 0xFF0000FFu);
        copy_page();
        // Let the follower in between frames too, not only between calls.
        if (frame % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop.store(true);
    display.join();
    follow();
    const std::vector<ArgbPixel> page = page_copy();
    for (size_t i = 0; i < page.size(); ++i)
        ASSERT_EQ(window[i], page[i]) << "(" << i % kWidth << ", " << i / kWidth << ") have " << hex(window[i])
                                      << ", want " << hex(page[i]);
}

// The animation's restore can leave the sprite's last place for later: the
// scene's tiles there still show the sprite until something needs them. Each
// row does one call right then; the same calls made while reading the page
// after every one (which brings every tile up to date at once) must leave
// the same page, and a follower of the changes must end with it.
struct SceneImages {
    Image background;
    Image sprite;
    Image other;
};

ArgbPixel plotted_sprite_pixel(int64_t x, int64_t y, ArgbPixel base) {
    const uint32_t alpha = (x + y) % 3 == 0 ? 0 : (x % 2 == 0 ? 0xFF : 0x80);
    return alpha << 24 | (base + uint32_t(x * 3 + y));
}

// A sprite the facility alone has written, so it can be named on the screen.
Image make_plotted_sprite(int32_t side, ArgbPixel base) {
    Image sprite = create_image(side, side, 32);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            set_pixel(sprite, static_cast<float>(x), static_cast<float>(y), plotted_sprite_pixel(x, y, base));
    return sprite;
}

// The alpha blit's rule, channel by channel: d + floor((s - d) * a / 256).
ArgbPixel blend(ArgbPixel s, ArgbPixel d) {
    const int64_t a = s >> 24;
    ArgbPixel out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int64_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        const int64_t moved = (sc - dc) * a;
        const int64_t step = moved >= 0 ? moved / 256 : -((-moved + 255) / 256);
        out |= static_cast<uint32_t>(dc + step) << shift;
    }
    return out;
}

std::vector<ArgbPixel> run_restore_case(void (*disturb)(const SceneImages&), bool read_after_every_call,
                                        std::vector<ArgbPixel>* follower) {
    constexpr int32_t kWidth = 128, kHeight = 96;
    EXPECT_EQ(open_screen(kWidth, kHeight, 32, 2, 0, 0), 0);
    for (int64_t y = 0; y < kHeight; ++y)
        for (int64_t x = 0; x < kWidth; ++x)
            set_pixel(kNullImage, static_cast<float>(x), static_cast<float>(y), place_colour(x, y));
    SceneImages images{create_image(kWidth, kHeight, 32), make_plotted_sprite(24, 0x00400000u),
                       make_plotted_sprite(40, 0x00004000u)};
    capture_screen(0, 0, kWidth - 1, kHeight - 1, images.background);
    std::vector<ArgbPixel> window = page_copy();
    take_changes();
    auto follow = [&] { follow_changes(window, kWidth); };
    auto maybe_read = [&] {
        if (read_after_every_call) (void)page_copy();
    };
    draw_image(0, 0, images.background, BLIT_COPY);
    maybe_read();
    draw_image(40, 30, images.sprite, BLIT_ALPHA);
    maybe_read();
    draw_image(70, 50, images.other, BLIT_ALPHA);
    maybe_read();
    follow();
    draw_image(0, 0, images.background, BLIT_COPY);
    maybe_read();
    disturb(images);
    maybe_read();
    draw_image(70, 50, images.other, BLIT_ALPHA);
    follow();
    std::vector<ArgbPixel> page = page_copy();
    // The background and the images again, as the animation's next frame.
    draw_image(0, 0, images.background, BLIT_COPY);
    draw_image(40, 30, images.sprite, BLIT_ALPHA);
    follow();
    const std::vector<ArgbPixel> next = page_copy();
    page.insert(page.end(), next.begin(), next.end());
    if (follower != nullptr) *follower = window;
    close_screen();
    destroy_image(images.background);
    destroy_image(images.sprite);
    destroy_image(images.other);
    return page;
}

TEST(WaitingRestore, EveryCallInBetweenSeesTheRestoredScene) {
    struct Row {
        const char* name;
        void (*disturb)(const SceneImages&);
    };
    const Row rows[] = {
        {"nothing", [](const SceneImages&) {}},
        {"the sprite again at its place", [](const SceneImages& i) { draw_image(40, 30, i.sprite, BLIT_ALPHA); }},
        {"the sprite moved", [](const SceneImages& i) { draw_image(52, 30, i.sprite, BLIT_ALPHA); }},
        {"set_pixel on the sprite's place", [](const SceneImages&) { set_pixel(kNullImage, 45, 35, 0xFF0000FFu); }},
        {"set_pixel into the background", [](const SceneImages& i) { set_pixel(i.background, 45, 35, 0xFF00FF00u); }},
        {"set_pixel into the sprite", [](const SceneImages& i) { set_pixel(i.sprite, 5, 5, 0xFFFFFFFFu); }},
        {"capture over the sprite's place", [](const SceneImages& i) { capture_screen(30, 20, 69, 59, i.other); }},
        {"capture into the background", [](const SceneImages& i) { capture_screen(0, 0, 127, 95, i.background); }},
        {"the sprite queried and written through the pointer",
         [](const SceneImages& i) {
             ImageInfo info{};
             query_image(i.sprite, &info);
             for (int64_t x = 0; x < 24; ++x) info.pixels[4 * (info.pitch / 4) + x] = 0xFF808000u;
         }},
        {"the background queried and written through the pointer",
         [](const SceneImages& i) {
             ImageInfo info{};
             query_image(i.background, &info);
             info.pixels[35 * (info.pitch / 4) + 45] = 0xFF123456u;
         }},
        {"another image copied over part of the sprite's place",
         [](const SceneImages& i) { draw_image(50, 40, i.sprite, BLIT_COPY); }},
        {"the background copied one pixel off", [](const SceneImages& i) { draw_image(1, 0, i.background, BLIT_COPY); }},
        {"another image blended over the sprite's place",
         [](const SceneImages& i) { draw_image(36, 26, i.other, BLIT_ALPHA); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ArgbPixel> follower;
        const std::vector<ArgbPixel> lazy = run_restore_case(row.disturb, false, &follower);
        const std::vector<ArgbPixel> eager = run_restore_case(row.disturb, true, nullptr);
        ASSERT_EQ(lazy.size(), eager.size());
        for (size_t i = 0; i < lazy.size(); ++i)
            ASSERT_EQ(lazy[i], eager[i]) << "frame " << i / (128 * 96) << " (" << i % 128 << ", " << i / 128 % 96
                                         << ") have " << hex(lazy[i]) << ", want " << hex(eager[i]);
        const std::vector<ArgbPixel> last(lazy.end() - 128 * 96, lazy.end());
        for (size_t i = 0; i < last.size(); ++i)
            ASSERT_EQ(follower[i], last[i]) << "follower (" << i % 128 << ", " << i / 128 << ") have "
                                            << hex(follower[i]) << ", want " << hex(last[i]);
    }
}

// A copy whose run of tiles to draw is cut at a tile's right edge, because
// the next tile in the row waits for its restore: the run must end there.
// Drawn on into the waiting tile, the copy would wipe the sprite that the
// next draw only counts back in.
TEST_F(VisibleChanges, ARunEndsWhereAWaitingTileBegins) {
    const Image sprite = make_plotted_sprite(24, 0x00402000u);
    // Rows: the tile made unknown (so drawn) left of the sprite's tile, and
    // on the tile row below, whose run then starts at the page's left edge.
    const struct Row {
        const char* name;
        float plot_x, plot_y;
        float sprite_x, sprite_y;
    } rows[] = {
        {"drawn tile then waiting tile", 40, 10, 70, 5},
        {"drawn tile at the page's edge then waiting tile", 3, 40, 34, 36},
        {"waiting tile between two drawn tiles", 40, 10, 64, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = [&] {
            draw_image(0, 0, background, BLIT_COPY);
            draw_image(row.sprite_x, row.sprite_y, sprite, BLIT_ALPHA);
        };
        frame();
        const std::vector<ArgbPixel> want = page_copy();
        take_changes();
        set_pixel(kNullImage, row.plot_x, row.plot_y, 0xFF0000FFu);
        set_pixel(kNullImage, row.plot_x + 64, row.plot_y, 0xFF0000FFu);
        frame();
        const std::vector<ArgbPixel> have = page_copy();
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(have[i], want[i]) << "(" << i % kWidth << ", " << i / kWidth << ") have " << hex(have[i])
                                        << ", want " << hex(want[i]);
        take_changes();
    }
}

// A copy whose edge cuts a tile, so that its run is cut inside that tile:
// the tile is drawn in part and must not be taken to hold the copied image
// all over. Were it, the image copied back would leave the tile's sprite
// waiting to be counted back in, and the sprite, blended again each time
// over the part the copy does not reach, would be blended there only once.
TEST_F(VisibleChanges, ACopyCutInsideATileLeavesTheRestOfTheTileToItsOwnDraws) {
    const Image sprite = make_plotted_sprite(24, 0x00402000u);
    const Image piece = create_image(64, 32, 32);
    const struct Row {
        const char* name;
        int64_t left, right;  // the columns of the piece, both included
        int64_t sprite_x;
    } rows[] = {
        {"its right edge inside a tile", 0, 39, 44},
        {"its left edge inside a tile", 40, 95, 20},
    };
    constexpr int kFrames = 3;
    constexpr int64_t kSpriteY = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        draw_image(0, 0, background, BLIT_COPY);
        capture_screen(static_cast<float>(row.left), 0, static_cast<float>(row.right), 31, piece);
        for (int frame = 0; frame < kFrames; ++frame) {
            draw_image(static_cast<float>(row.left), 0, piece, BLIT_COPY);
            draw_image(static_cast<float>(row.sprite_x), kSpriteY, sprite, BLIT_ALPHA);
        }
        const std::vector<ArgbPixel> page = page_copy();
        for (int64_t y = 0; y < 24; ++y)
            for (int64_t x = 0; x < 24; ++x) {
                const int64_t px = row.sprite_x + x, py = kSpriteY + y;
                // Inside the piece the sprite is blended once over the
                // restored scene; outside it once a frame, one over another.
                const bool restored = px >= row.left && px <= row.right;
                ArgbPixel want = place_colour(px, py);
                for (int frame = 0; frame < (restored ? 1 : kFrames); ++frame)
                    want = blend(plotted_sprite_pixel(x, y, 0x00402000u), want);
                ASSERT_EQ(page[static_cast<size_t>(py * kWidth + px)], want)
                    << "(" << px << ", " << py << ") have " << hex(page[static_cast<size_t>(py * kWidth + px)]);
            }
    }
}

// An image whose pixels the caller rewrote through the query's pointer after
// the facility kept its copy: the next frame must show the new pixels, not
// the kept ones, wherever in the image the change lies; and a tile settled
// after such a rewrite must be drawn as it was drawn, from the kept copy.
TEST_F(VisibleChanges, AnImageRewrittenAfterItsCopyWasKeptIsNeverShownStale) {
    constexpr int32_t kSide = 24;
    const Image sprite = create_image(kSide, kSide, 32);
    // Drawn nowhere before, so drawn plainly: the page the sprite must give.
    const Image fresh = create_image(kSide, kSide, 32);
    const Image other = make_plotted_sprite(16, 0x00204000u);
    ImageInfo info{}, fresh_info{};
    ASSERT_EQ(query_image(sprite, &info), 0);
    ASSERT_EQ(query_image(fresh, &fresh_info), 0);
    const int64_t stride = info.pitch / 4;
    auto paint_sprite = [&](ArgbPixel colour) {
        for (int64_t y = 0; y < kSide; ++y)
            for (int64_t x = 0; x < kSide; ++x) info.pixels[y * stride + x] = colour;
    };
    const struct Row {
        const char* name;
        int64_t x, y;  // the pixel of the sprite rewritten
    } rows[] = {{"its first pixel", 0, 0}, {"a middle pixel", 11, 12}, {"its last pixel", kSide - 1, kSide - 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        paint_sprite(0x80FF8000u);
        auto frame = [&](Image drawn) {
            draw_image(0, 0, background, BLIT_COPY);
            draw_image(70, 5, drawn, BLIT_ALPHA);
            draw_image(80, 10, other, BLIT_ALPHA);
        };
        frame(sprite);
        take_changes();
        info.pixels[row.y * stride + row.x] = 0xFF00FF00u;
        frame(sprite);
        const std::vector<ArgbPixel> have = page_copy();
        EXPECT_TRUE(covers(take_changes(), 70 + row.x, 5 + row.y));
        for (int64_t y = 0; y < kSide; ++y)
            for (int64_t x = 0; x < kSide; ++x) fresh_info.pixels[y * stride + x] = info.pixels[y * stride + x];
        frame(fresh);
        const std::vector<ArgbPixel> want = page_copy();
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(have[i], want[i]) << "(" << i % kWidth << ", " << i / kWidth << ") have " << hex(have[i])
                                        << ", want " << hex(want[i]);
    }
    // Counted back in, then rewritten, then its tile settled while the
    // restore still waits for the next image: the tile is drawn again as the
    // sprite was drawn, from the kept copy, not from the rewritten pixels.
    paint_sprite(0x80FF8000u);
    draw_image(0, 0, background, BLIT_COPY);
    draw_image(70, 5, sprite, BLIT_ALPHA);
    draw_image(80, 10, other, BLIT_ALPHA);
    draw_image(0, 0, background, BLIT_COPY);
    draw_image(70, 5, sprite, BLIT_ALPHA);  // counted back in
    paint_sprite(0x800000FFu);
    set_pixel(kNullImage, 65, 30, 0xFF123456u);  // settles the sprite's tile
    const std::vector<ArgbPixel> have = page_copy();
    for (int64_t y = 0; y < kSide; ++y)
        for (int64_t x = 0; x < kSide; ++x) fresh_info.pixels[y * stride + x] = 0x80FF8000u;
    draw_image(0, 0, background, BLIT_COPY);
    draw_image(70, 5, fresh, BLIT_ALPHA);
    set_pixel(kNullImage, 65, 30, 0xFF123456u);
    const std::vector<ArgbPixel> want = page_copy();
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(have[i], want[i]) << "(" << i % kWidth << ", " << i / kWidth << ") have " << hex(have[i])
                                    << ", want " << hex(want[i]);
}

// More alpha images stacked on one tile than the tile keeps layers: the
// tile falls back to plain drawing. The frame drawn again over the restored
// scene must leave the same page, and the crowded tile, no longer proven to
// hold what was shown, is reported; with no more images than it keeps, the
// same frame again reports nothing.
TEST_F(VisibleChanges, ACrowdedTileFallsBackToPlainDrawing) {
    struct Row {
        const char* name;
        int sprites;
        bool crowded_tile_reported;
    };
    const Row rows[] = {
        {"as many images as a tile keeps", kLayersKept, false},
        {"one image more than a tile keeps", kLayersKept + 1, true},
        {"twice as many", 2 * kLayersKept, true},
    };
    std::vector<Image> sprites;
    for (int i = 0; i < 2 * kLayersKept; ++i) sprites.push_back(make_plotted_sprite(12 + i, 0x00101010u * uint32_t(i)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each sprite a pixel further down and right, all over the tile at (64, 64).
        auto frame = [&] {
            draw_image(0, 0, background, BLIT_COPY);
            for (int i = 0; i < row.sprites; ++i)
                draw_image(static_cast<float>(66 + i), static_cast<float>(67 + i), sprites[static_cast<size_t>(i)],
                           BLIT_ALPHA);
        };
        frame();
        const std::vector<ArgbPixel> first = page_copy();
        take_changes();
        frame();
        const std::vector<PageRect> again = take_changes();
        const std::vector<ArgbPixel> second = page_copy();
        for (size_t i = 0; i < first.size(); ++i)
            ASSERT_EQ(second[i], first[i]) << "(" << i % kWidth << ", " << i / kWidth << ") have " << hex(second[i])
                                           << ", want " << hex(first[i]);
        EXPECT_EQ(covers(again, 70, 70), row.crowded_tile_reported);
        EXPECT_EQ(again.empty(), !row.crowded_tile_reported);
    }
}

// The same random sequences, each starting from a scene with more images
// over one spot than a tile keeps layers, drawn again frame after frame.
TEST(RasterDifferential, CrowdedScenesAgreeWithAFullRedraw) {
    std::mt19937_64 random(7);
    for (int run = 0; run < 200; ++run) {
        std::vector<uint8_t> bytes(200 + random() % 600);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        bytes[2] |= 6;  // the scene, crowded
        // Many frames drawn again, the sprites in place or moved.
        for (size_t i = 3; i < bytes.size(); i += 3) bytes[i] = static_cast<uint8_t>(11 + 15 * (bytes[i] % 8));
        const DifferentialOutcome outcome = run_raster_differential(bytes.data(), bytes.size());
        ASSERT_TRUE(outcome.failure.empty()) << "run " << run << ": " << outcome.failure;
    }
}

// Random sequences of every call, the model redrawing in full.
TEST(RasterDifferential, RandomSequencesAgreeWithAFullRedraw) {
    std::mt19937_64 random(20261212);
    int64_t changed = 0, shown = 0;
    for (int run = 0; run < 300; ++run) {
        std::vector<uint8_t> bytes(200 + random() % 1200);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        const DifferentialOutcome outcome = run_raster_differential(bytes.data(), bytes.size());
        ASSERT_TRUE(outcome.failure.empty()) << "run " << run << ": " << outcome.failure;
        changed += outcome.changed_pixels;
        shown += outcome.page_pixels;
    }
    // Most presents follow a few small calls: reporting the whole page each
    // time would be correct but would defeat the purpose.
    EXPECT_LT(changed * 2, shown) << "reported " << changed << " of " << shown << " page pixels";
}

}  // namespace
