// SPDX-License-Identifier: MIT
// The damage tracker on its own, without a screen: what it reports changed,
// which runs it hands out to be drawn and which it skips, what it asks to be
// drawn again, and how it names the contents of images.
#include "raster/damage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

bool operator==(const PixelRect& a, const PixelRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& out, const PixelRect& r) {
    return out << "[" << r.left << ", " << r.right << ") x [" << r.top << ", " << r.bottom << ")";
}
bool operator==(const PageRect& a, const PageRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::ostream& operator<<(std::ostream& out, const PageRect& r) {
    return out << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}

namespace {

struct Repaint {
    uint64_t stamp;
    BlitMode mode;
    PixelRect inside;
    ArgbPixel kept_first;  // the first kept pixel of the watched image, at the time
};
bool operator==(const Repaint& a, const Repaint& b) {
    return a.stamp == b.stamp && a.mode == b.mode && a.inside == b.inside;
}
std::ostream& operator<<(std::ostream& out, const Repaint& r) {
    return out << "stamp " << r.stamp << (r.mode == BLIT_ALPHA ? " alpha " : " copy ") << r.inside;
}

// Stands in for the raster: writes down what it is asked to draw.
struct Recorder final : TileRepainter, RunPainter {
    std::vector<Repaint> repaints;
    std::vector<PixelRect> runs;
    const ContentName* watched = nullptr;
    void repaint(const TileLayer& layer, BlitMode mode, const PixelRect& inside) override {
        repaints.push_back(Repaint{layer.stamp, mode, inside, watched != nullptr ? watched->kept[0] : 0});
    }
    void paint(const PixelRect& run) override { runs.push_back(run); }
    void clear() {
        repaints.clear();
        runs.clear();
    }
};

// A page of four by two tiles.
constexpr int64_t kWidth = 4 * kTileSide;
constexpr int64_t kHeight = 2 * kTileSide;
constexpr PixelRect kPage{0, 0, kWidth, kHeight};

PixelRect tile(int64_t column, int64_t row) {
    return PixelRect{column * kTileSide, row * kTileSide, (column + 1) * kTileSide, (row + 1) * kTileSide};
}

// The two tile rows of a rectangle that spans them.
std::vector<PixelRect> by_tile_rows(int64_t left, int64_t right) {
    return {PixelRect{left, 0, right, kTileSide}, PixelRect{left, kTileSide, right, kHeight}};
}

class Damage : public ::testing::Test {
public:
    Recorder recorder;
    PageDamage damage{recorder};
    ContentName scene{};  // the scene, copied over the whole page
    ContentName sprite{};

    void SetUp() override {
        ASSERT_TRUE(damage.open(kWidth, kHeight));
        damage.image_rewritten(scene);
        damage.image_rewritten(sprite);
    }
    TileLayer layer(const ContentName& name, int64_t x, int64_t y) { return TileLayer{name.stamp, x, y, nullptr}; }
    void copy(const TileLayer& drawn, const PixelRect& area) { damage.draw(drawn, BLIT_COPY, area, recorder); }
    void blend(const TileLayer& drawn, const PixelRect& area) { damage.draw(drawn, BLIT_ALPHA, area, recorder); }
    std::vector<PageRect> take() {
        std::vector<PageRect> out;
        damage.take_changes(out);
        return out;
    }
    // The scene copied over the whole page and the changes taken.
    void show_scene() {
        copy(layer(scene, 0, 0), kPage);
        take();
        recorder.clear();
    }
};

TEST_F(Damage, TheWholePageFirstThenWhatWasDrawn) {
    EXPECT_EQ(take(), std::vector<PageRect>{(PageRect{0, 0, kWidth, kHeight})});
    EXPECT_TRUE(take().empty());
    const uint64_t before = damage.generation();
    damage.pixel_set(kWidth - 1, kHeight - 1);
    EXPECT_NE(damage.generation(), before);
    EXPECT_EQ(take(), std::vector<PageRect>{(PageRect{kWidth - 1, kHeight - 1, 1, 1})});
    damage.close();
    EXPECT_TRUE(take().empty());
}

// What a copy-mode draw hands out to be drawn once the page holds the scene.
TEST_F(Damage, ACopyOfWhatTheTilesHoldIsSkipped) {
    ContentName other{};
    damage.image_rewritten(other);
    const struct Row {
        const char* name;
        TileLayer drawn;
        PixelRect area;
        std::vector<PixelRect> runs;
    } rows[] = {
        {"the scene again at its place", layer(scene, 0, 0), kPage, {}},
        {"the scene one column over", layer(scene, 1, 0), PixelRect{1, 0, kWidth, kHeight}, by_tile_rows(1, kWidth)},
        {"another content", layer(other, 0, 0), kPage, by_tile_rows(0, kWidth)},
        {"a content nobody can name", TileLayer{0, 0, 0, nullptr}, kPage, by_tile_rows(0, kWidth)},
        // The edges of the area cut the runs, not the tiles' edges.
        {"the scene over part of its tiles", layer(scene, 0, 0), PixelRect{10, 5, 50, 40},
         {PixelRect{10, 5, 50, kTileSide}, PixelRect{10, kTileSide, 50, 40}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        show_scene();
        copy(row.drawn, row.area);
        EXPECT_EQ(recorder.runs, row.runs);
        EXPECT_TRUE(recorder.repaints.empty());
        EXPECT_EQ(take().empty(), row.runs.empty());
    }
}

// A run of tiles to draw ends at the right edge of the last tile that needs
// it and starts again after the tiles that do not.
TEST_F(Damage, RunsAreCutAtTheTilesThatNeedNothing) {
    show_scene();
    damage.pixel_set(40, 3);  // tile (1, 0)
    damage.pixel_set(120, 3);  // tile (3, 0)
    copy(layer(scene, 0, 0), kPage);
    EXPECT_EQ(recorder.runs, (std::vector<PixelRect>{tile(1, 0), tile(3, 0)}));
}

// The animation's frame: the scene restored, the sprite drawn again. The
// restore of the sprite's tile waits; the sprite at the same place only
// counts itself back in, and then the tile holds what was shown.
TEST_F(Damage, ARestoreWaitsForTheSameLayersAgain) {
    const PixelRect sprite_area{40, 8, 60, 28};  // inside tile (1, 0)
    const Repaint scene_again{scene.stamp, BLIT_COPY, tile(1, 0), 0};
    const struct Row {
        const char* name;
        void (*next)(Damage&, const PixelRect&);
        std::vector<Repaint> repaints;
        bool reported;
    } rows[] = {
        {"the sprite again at its place",
         [](Damage& d, const PixelRect& a) { d.blend(d.layer(d.sprite, a.left, a.top), a); }, {}, false},
        {"the sprite one pixel over",
         [](Damage& d, const PixelRect& a) {
             d.blend(d.layer(d.sprite, a.left + 1, a.top), PixelRect{a.left + 1, a.top, a.right + 1, a.bottom});
         },
         {scene_again}, true},
        {"the page read", [](Damage& d, const PixelRect&) { d.damage.settle(); }, {scene_again}, true},
        {"a pixel set on the tile", [](Damage& d, const PixelRect&) { d.damage.pixel_set(33, 1); }, {scene_again}, true},
        {"a pixel set elsewhere", [](Damage& d, const PixelRect&) { d.damage.pixel_set(100, 1); }, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        show_scene();
        blend(layer(sprite, sprite_area.left, sprite_area.top), sprite_area);
        take();
        recorder.clear();
        copy(layer(scene, 0, 0), kPage);
        EXPECT_TRUE(recorder.runs.empty()) << "the restore was drawn at once";
        row.next(*this, sprite_area);
        EXPECT_EQ(recorder.repaints, row.repaints);
        const std::vector<PageRect> changes = take();
        EXPECT_EQ(!changes.empty(), row.reported);
    }
}

// A tile that needs more layers than it keeps falls back to plain drawing:
// it no longer knows what it holds, so the restore is drawn, and so is every
// layer after it.
TEST_F(Damage, ACrowdedTileFallsBackToPlainDrawing) {
    std::vector<ContentName> layers(kLayersKept + 1);
    for (ContentName& name : layers) damage.image_rewritten(name);
    for (int count = 1; count <= kLayersKept + 1; ++count) {
        SCOPED_TRACE(testing::Message() << count << " layers");
        const bool crowded = count > kLayersKept;
        show_scene();
        auto frame_layers = [&] {
            for (int i = 0; i < count; ++i) blend(layer(layers[size_t(i)], 8 + i, 8), PixelRect{8 + i, 8, 24, 24});
        };
        frame_layers();
        take();
        recorder.clear();
        copy(layer(scene, 0, 0), kPage);
        EXPECT_EQ(recorder.runs, crowded ? std::vector<PixelRect>{tile(0, 0)} : std::vector<PixelRect>{});
        recorder.clear();
        frame_layers();
        EXPECT_EQ(recorder.runs.size(), crowded ? size_t(count) : 0u);
        EXPECT_TRUE(recorder.repaints.empty());
        EXPECT_EQ(take().empty(), !crowded);
    }
}

// The changes taken leave out the tiles that hold again what was shown, and
// cut the rectangles recorded over them at those tiles' edges.
TEST_F(Damage, TilesHoldingWhatWasShownAreCutOutOfTheChanges) {
    show_scene();
    blend(layer(sprite, 40, 8), PixelRect{40, 8, 60, 28});
    take();
    // Two pixels either side of the edge between tiles (0, 0) and (1, 0),
    // joined into one rectangle, then the scene over both tiles again: tile
    // (0, 0) holds the scene as shown, tile (1, 0) lost its sprite.
    damage.pixel_set(31, 5);
    damage.pixel_set(32, 5);
    copy(layer(scene, 0, 0), kPage);
    EXPECT_EQ(take(), std::vector<PageRect>{(PageRect{32, 0, 32, 32})});
}

// An image's content changes: the tiles' records of the old one no longer
// match it, however it changed.
TEST_F(Damage, AnImageChangedOrReplacedIsDrawnAgain) {
    std::vector<ArgbPixel> pixels(64, 0xFF102030u);
    const int64_t bytes = int64_t(pixels.size() * sizeof(ArgbPixel));
    const struct Row {
        const char* name;
        bool exposed;
        void (*change)(Damage&, ContentName&, std::vector<ArgbPixel>&);
    } rows[] = {
        {"rewritten by the facility", false,
         [](Damage& d, ContentName& n, std::vector<ArgbPixel>&) { d.damage.image_rewritten(n); }},
        {"its last handed-out pixel rewritten", true,
         [](Damage&, ContentName&, std::vector<ArgbPixel>& p) { p.back() ^= 1; }},
        {"destroyed, and another made", false,
         [](Damage& d, ContentName& n, std::vector<ArgbPixel>&) {
             d.damage.settle();
             PageDamage::forget(n);
             n = ContentName{};
             d.damage.image_rewritten(n);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContentName image{};
        damage.image_rewritten(image);
        image.exposed = row.exposed;
        const uint64_t named = damage.name_content(image, pixels.data(), bytes);
        ASSERT_NE(named, 0u);
        copy(TileLayer{named, 0, 0, nullptr}, kPage);
        take();
        recorder.clear();
        row.change(*this, image, pixels);
        const uint64_t renamed = damage.name_content(image, pixels.data(), bytes);
        EXPECT_NE(renamed, named);
        copy(TileLayer{renamed, 0, 0, nullptr}, kPage);
        EXPECT_EQ(recorder.runs, by_tile_rows(0, kWidth));
        PageDamage::forget(image);
    }
}

// An exposed image is named by a copy kept of its pixels: the same pixels
// keep the name, other pixels get a new one and a new copy, and a tile that
// waits with the old content is drawn again from the old copy first.
TEST_F(Damage, AnExposedImageIsNamedByItsKeptCopy) {
    std::vector<ArgbPixel> pixels(48, 0xFF000001u);
    const int64_t bytes = int64_t(pixels.size() * sizeof(ArgbPixel));
    ContentName image{};
    image.exposed = true;
    recorder.watched = &image;
    const uint64_t first = damage.name_content(image, pixels.data(), bytes);
    ASSERT_NE(first, 0u);
    ASSERT_NE(image.kept, nullptr);
    EXPECT_EQ(std::vector<ArgbPixel>(image.kept, image.kept + pixels.size()), pixels);
    EXPECT_EQ(damage.name_content(image, pixels.data(), bytes), first);

    // Over the scene's tile (0, 0) with another layer after it, then the
    // scene restored and the image counted back in: the tile waits with one
    // layer still to come.
    ContentName after{};
    damage.image_rewritten(after);
    show_scene();
    blend(TileLayer{first, 4, 4, nullptr}, PixelRect{4, 4, 20, 7});
    blend(layer(after, 2, 2), PixelRect{2, 2, 10, 10});
    copy(layer(scene, 0, 0), kPage);
    blend(TileLayer{first, 4, 4, nullptr}, PixelRect{4, 4, 20, 7});
    recorder.clear();
    pixels[0] = 0xFF000002u;
    const uint64_t second = damage.name_content(image, pixels.data(), bytes);
    EXPECT_NE(second, first);
    EXPECT_EQ(image.kept[0], 0xFF000002u);
    ASSERT_EQ(recorder.repaints.size(), 2u) << "the waiting tile was not drawn again before the copy changed";
    EXPECT_EQ(recorder.repaints[1], (Repaint{first, BLIT_ALPHA, tile(0, 0), 0}));
    EXPECT_EQ(recorder.repaints[1].kept_first, 0xFF000001u);
    PageDamage::forget(image);
    EXPECT_EQ(image.kept, nullptr);
}

}  // namespace
