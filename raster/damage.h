// SPDX-License-Identifier: MIT
// Damage tracking of the visible page: what changed since the display thread
// last looked, what each tile of the page is known to hold, and so which
// draws may be skipped. It knows images only by the stamps that name their
// contents and draws nothing itself: the raster paints through the two
// painters below, and the tracker says where.
//
// The page is watched in square tiles. A tile's record says exactly what it
// holds: one image copied over all of it (its base), then a few images
// blended over it in order (its layers). A copy of the base the tile already
// holds, at the same place, need not be drawn: with nothing over it, the tile
// is left as it is; with layers over it, its restore waits, and the same
// layers blended again at the same places only count themselves back in.
// Anything else that comes first brings the tile's pixels up to its record
// (it "settles"). A tile that would need more layers than it keeps falls
// back to plain drawing: its record becomes unknown, and every later draw
// over it is drawn in full until a copy covers it whole again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/display.h"
#include "raster/graphics.h"

// [left, right) x [top, bottom) on the page.
struct PixelRect {
    int64_t left, top, right, bottom;
};

// How an image's present content is named, kept beside its pixels. stamp is
// taken afresh from the tracker by every write the facility makes to the
// image, so no two contents (of one image or of two) ever share a stamp, and
// a tile that records a stamp is proven to hold that content; 0 names none.
// Once the pixels have been handed out, the caller may write them at any
// time unseen: the image is exposed, and its stamp names the content of
// kept, a copy taken when the image is drawn and kept while the pixels
// still equal it (compared in full).
struct ContentName {
    uint64_t stamp;
    bool exposed;
    bool kept_valid;     // kept holds the content the stamp names
    int64_t kept_bytes;  // storage behind kept
    ArgbPixel* kept;
};

// One image as drawn on the page: its content stamp (0: a content nobody
// can name), its top-left corner at (x, y). image is only handed back to the
// repainter; the tracker never looks behind it.
struct TileLayer {
    uint64_t stamp;
    int64_t x;
    int64_t y;
    const RasterImage* image;
};

// Tiles are kTileSide pixels square: small enough that a sprite's trail costs
// little to restore, large enough that a 3840 x 2160 page has only some
// 8,000 tiles to look at per draw.
inline constexpr int64_t kTileShift = 5;
inline constexpr int64_t kTileSide = int64_t{1} << kTileShift;

// The layers a tile keeps. Each costs every tile 32 bytes twice over (its
// record and what was shown of it), and each is a blend a waiting restore
// may have to draw again; past a few, plain drawing is as cheap. More
// layers than this on one tile are drawn plainly, never wrongly.
inline constexpr int kLayersKept = 4;

// Draws again, only inside `inside`, the content layer names, in mode: for
// an exposed image, the pixels of its kept copy. Implemented by the raster.
class TileRepainter {
public:
    virtual void repaint(const TileLayer& layer, BlitMode mode, const PixelRect& inside) = 0;

protected:
    ~TileRepainter() = default;
};

// Draws the image of the present call, only inside run.
class RunPainter {
public:
    virtual void paint(const PixelRect& run) = 0;

protected:
    ~RunPainter() = default;
};

namespace damage_detail {
// What the part of a tile on the page holds, exactly: the image `base`
// copied over all of it, then the first layer_count `layers` drawn over it in
// alpha mode, in order, each wholly or in part. A base stamp of 0: unknown.
// Since a stamp names one content for good, two equal records are two equal
// sets of pixels. Past layer_count, and past the base when its stamp is 0,
// nothing is read.
struct TileContent {
    TileLayer base;
    int layer_count;
    TileLayer layers[kLayersKept];
};

// A tile of the page. Its pixels are its content's, but for a restore that
// waits: a copy-mode draw of the tile's own base takes the content back to
// the base alone without touching the pixels, which keep the layers drawn
// over it (drawn_layers of them, more than layer_count).
struct Tile {
    int drawn_layers;
    bool touched;    // changed since the display thread last took the changes
    bool unchanged;  // while taking the changes: touched, yet holds what was shown
    bool listed;     // on the list of tiles that may wait
    // Last, so that what a draw looks at first (the flags, the base, the
    // layer count) shares a cache line: a 4K page has 8,160 tiles.
    TileContent content;
};


// Forgets what a tile holds: an unknown base and no layers.
inline void forget_content(TileContent& content) {
    content.base.stamp = 0;
    content.layer_count = 0;
}

// The rectangles of pixels written since the last taking, each wholly on
// the page; fixed room (one spare while joining), so that recording a
// change never allocates.
struct PageChanges {
    bool whole_page = false;
    size_t count = 0;
    PageRect rects[kMaxVisibleChanges + 1];
};

void add_change(PageChanges& changes, const PixelRect& rect);
}  // namespace damage_detail

class PageDamage {
public:
    explicit PageDamage(TileRepainter& repainter) : repainter_(repainter) {}
    ~PageDamage() { close(); }
    PageDamage(const PageDamage&) = delete;
    PageDamage& operator=(const PageDamage&) = delete;

    // A page of width x height (both positive): every tile unknown, the whole
    // page changed. False, and nothing changed, when memory runs out.
    bool open(int64_t width, int64_t height);
    void close();
    // Changes whenever a call may have changed the page, open or not.
    uint64_t generation() const { return generation_; }
    // Whether anything has been drawn since the page was opened (cleared).
    bool drawn() const { return drawn_; }

    // ---- Contents of images

    // The stamp that names an image's present pixels (bytes of them); 0 when
    // none can (no memory for the kept copy of an exposed image).
    uint64_t name_content(ContentName& name, const ArgbPixel* pixels, int64_t bytes);
    // After the facility itself wrote an image's pixels: a content of its own.
    void image_rewritten(ContentName& name) {
        name.stamp = ++last_stamp_;
        name.kept_valid = false;
    }
    // An image about to go: gives its kept copy back. Settle first.
    static void forget(ContentName& name);

    // Brings every tile's pixels up to its record. Before anything reads the
    // whole page, and before an image is written, handed out or destroyed:
    // a waiting tile may still need its old content.
    void settle() {
        if (waiting_count_ != 0) settle_waiting();
    }

    // ---- Draws onto the page (each wholly on it)

    // One pixel was set to a colour nobody can name; call before writing it.
    // Inlined: a picture is drawn pixel by pixel.
    void pixel_set(int64_t x, int64_t y) {
        const int64_t column = x >> kTileShift;
        const int64_t row = y >> kTileShift;
        settle_tile(column, row);
        Tile& tile = touch_tile(column, row);
        damage_detail::forget_content(tile.content);
        tile.drawn_layers = 0;
        record_change(PixelRect{x, y, x + 1, y + 1});
    }
    // The image that layer names is drawn in mode over area: painter is
    // handed the runs that must really be drawn.
    void draw(const TileLayer& layer, BlitMode mode, const PixelRect& area, RunPainter& painter);
    // After a capture of rect into the image that layer names, its corner at
    // the rectangle's: the tiles wholly inside now hold that content.
    void captured(const TileLayer& layer, const PixelRect& rect);

    // From the one display thread: appends the parts of the page that may
    // differ from what the previous taking reported (at most
    // kMaxVisibleChanges rectangles), and forgets them. Settles first.
    void take_changes(std::vector<PageRect>& out);

private:
    using Tile = damage_detail::Tile;

    TileRepainter& repainter_;
    int64_t width_ = 0;
    int64_t height_ = 0;
    int64_t tile_columns_ = 0;
    int64_t tile_rows_ = 0;
    // The tiles, row by row; for each, the record the display thread was
    // last told of; the tiles touched since, by index; the tiles whose
    // restore may wait.
    Tile* tiles_ = nullptr;
    damage_detail::TileContent* shown_ = nullptr;
    int64_t* touched_ = nullptr;
    int64_t touched_count_ = 0;
    int64_t* waiting_ = nullptr;
    int64_t waiting_count_ = 0;
    damage_detail::PageChanges changes_;
    uint64_t generation_ = 0;
    bool drawn_ = false;
    uint64_t last_stamp_ = 0;  // 0 is never one

    void settle_waiting();
    // Brings the pixels of a tile whose restore waits up to its record.
    void settle_tile(int64_t column, int64_t row) {
        const Tile& tile = tiles_[tile_index(column, row)];
        if (tile.drawn_layers != tile.content.layer_count) repaint_tile(column, row);
    }
    void repaint_tile(int64_t column, int64_t row);
    // Marks a tile as changed for the display thread. Every change of a
    // tile's record passes here, pixels written or not.
    Tile& touch_tile(int64_t column, int64_t row) {
        const int64_t index = tile_index(column, row);
        Tile& tile = tiles_[index];
        if (!tile.touched) {
            tile.touched = true;
            touched_[touched_count_++] = index;
        }
        ++generation_;
        drawn_ = true;
        return tile;
    }
    void list_waiting_tile(int64_t column, int64_t row);
    // Records that pixels inside the rectangle (on the page) were written.
    void record_change(const PixelRect& rect) {
        ++generation_;
        drawn_ = true;
        damage_detail::add_change(changes_, rect);
    }
    PixelRect tile_rect(int64_t column, int64_t row) const;
    int64_t tile_index(int64_t column, int64_t row) const { return row * tile_columns_ + column; }
    bool copy_over_tile(const TileLayer& drawn, int64_t column, int64_t row, bool covers_tile);
    void copy_replaces_tile(const TileLayer& drawn, int64_t column, int64_t row, bool covers_tile);
    bool blend_over_tile(const TileLayer& drawn, int64_t column, int64_t row);
    template <typename Take, typename Emit>
    void for_runs(const PixelRect& area, Take take, Emit emit) const;
};
