// SPDX-License-Identifier: MIT
#include "raster/damage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "raster/pixel_memory.h"

namespace {

using damage_detail::PageChanges;
using damage_detail::TileContent;
using damage_detail::forget_content;

bool same_layer(const TileLayer& a, const TileLayer& b) {
    return a.stamp == b.stamp && a.x == b.x && a.y == b.y;
}

bool same_content(const TileContent& a, const TileContent& b) {
    if (a.base.stamp == 0 || !same_layer(a.base, b.base) || a.layer_count != b.layer_count) return false;
    for (int i = 0; i < a.layer_count; ++i) {
        if (!same_layer(a.layers[i], b.layers[i])) return false;
    }
    return true;
}

// ---- Rectangles of changed pixels -----------------------------------------
//
// Past kMaxVisibleChanges rectangles the two whose union wastes least are
// joined: a back end presents each rectangle on its own, and a few larger
// ones cost less than many small ones.

int64_t rect_area(const PageRect& r) { return int64_t{r.width} * r.height; }

PageRect rect_union(const PageRect& a, const PageRect& b) {
    const int32_t left = a.x < b.x ? a.x : b.x;
    const int32_t top = a.y < b.y ? a.y : b.y;
    const int32_t right = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
    const int32_t bottom = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
    return PageRect{left, top, right - left, bottom - top};
}

int64_t overlap_area(const PageRect& a, const PageRect& b) {
    const int64_t width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int64_t height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

// Pixels the union of a and b covers that neither of them does.
int64_t union_waste(const PageRect& a, const PageRect& b) {
    return rect_area(rect_union(a, b)) - rect_area(a) - rect_area(b) + overlap_area(a, b);
}

bool rect_contains(const PageRect& outer, const PageRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Two rectangles are joined when their union costs hardly more than the two
// apart: presenting a rectangle has a fixed cost worth some pixels, and the
// pixel-by-pixel drawing of a picture then grows one rectangle row by row.
bool worth_joining(const PageRect& a, const PageRect& b) {
    constexpr int64_t kFreePixels = 256;
    const int64_t waste = union_waste(a, b);
    return waste <= kFreePixels || waste * 4 <= std::min(rect_area(a), rect_area(b));
}

// Takes rects[gone] out by moving the last rectangle into its place; returns
// where the rectangle that was at `kept` is now.
size_t remove_rect(PageChanges& changes, size_t gone, size_t kept) {
    --changes.count;
    changes.rects[gone] = changes.rects[changes.count];
    return kept == changes.count ? gone : kept;
}

// Joins rects[at] with every other rectangle worth joining, again and again,
// since each union may reach the next.
void join_around(PageChanges& changes, size_t at) {
    for (size_t other = 0; other < changes.count;) {
        if (other != at && worth_joining(changes.rects[at], changes.rects[other])) {
            changes.rects[at] = rect_union(changes.rects[at], changes.rects[other]);
            at = remove_rect(changes, other, at);
            other = 0;
        } else {
            ++other;
        }
    }
}

}  // namespace

// Adds a rectangle (on the page) to the changes, joining where it pays.
void damage_detail::add_change(PageChanges& changes, const PixelRect& r) {
    if (changes.whole_page) return;
    const PageRect rect{static_cast<int32_t>(r.left), static_cast<int32_t>(r.top),
                        static_cast<int32_t>(r.right - r.left), static_cast<int32_t>(r.bottom - r.top)};
    PageRect* rects = changes.rects;
    // The newest rectangle first: drawing pixel by pixel keeps adding next to it.
    for (size_t i = changes.count; i-- > 0;) {
        if (rect_contains(rects[i], rect)) return;
        if (worth_joining(rects[i], rect)) {
            rects[i] = rect_union(rects[i], rect);
            join_around(changes, i);
            return;
        }
    }
    rects[changes.count++] = rect;
    if (changes.count <= kMaxVisibleChanges) return;
    size_t best_a = 0;
    size_t best_b = 1;
    int64_t best_waste = std::numeric_limits<int64_t>::max();
    for (size_t a = 0; a < changes.count; ++a) {
        for (size_t b = a + 1; b < changes.count; ++b) {
            const int64_t waste = union_waste(rects[a], rects[b]);
            if (waste < best_waste) {
                best_waste = waste;
                best_a = a;
                best_b = b;
            }
        }
    }
    rects[best_a] = rect_union(rects[best_a], rects[best_b]);
    join_around(changes, remove_rect(changes, best_b, best_a));
}

// ---- The page's tiles ---------------------------------------------------------

bool PageDamage::open(int64_t width, int64_t height) {
    const int64_t columns = (width + kTileSide - 1) >> kTileShift;
    const int64_t rows = (height + kTileSide - 1) >> kTileShift;
    // calloc: every tile starts unknown, untouched, with no restore waiting.
    const size_t count = static_cast<size_t>(columns * rows);
    auto* tiles = static_cast<Tile*>(std::calloc(count, sizeof(Tile)));
    auto* shown = static_cast<TileContent*>(std::calloc(count, sizeof(TileContent)));
    auto* touched = static_cast<int64_t*>(std::calloc(count, sizeof(int64_t)));
    auto* waiting = static_cast<int64_t*>(std::calloc(count, sizeof(int64_t)));
    if (tiles == nullptr || shown == nullptr || touched == nullptr || waiting == nullptr) {
        std::free(tiles);
        std::free(shown);
        std::free(touched);
        std::free(waiting);
        return false;
    }
    close();
    width_ = width;
    height_ = height;
    tile_columns_ = columns;
    tile_rows_ = rows;
    tiles_ = tiles;
    shown_ = shown;
    touched_ = touched;
    waiting_ = waiting;
    changes_.whole_page = true;
    ++generation_;
    drawn_ = false;
    return true;
}

void PageDamage::close() {
    if (tiles_ == nullptr) return;
    std::free(tiles_);
    std::free(shown_);
    std::free(touched_);
    std::free(waiting_);
    tiles_ = nullptr;
    shown_ = nullptr;
    touched_ = nullptr;
    touched_count_ = 0;
    waiting_ = nullptr;
    waiting_count_ = 0;
    width_ = height_ = tile_columns_ = tile_rows_ = 0;
    changes_ = PageChanges{};
    ++generation_;
    drawn_ = false;
}

PixelRect PageDamage::tile_rect(int64_t column, int64_t row) const {
    const int64_t left = column << kTileShift;
    const int64_t top = row << kTileShift;
    return PixelRect{left, top, std::min(left + kTileSide, width_), std::min(top + kTileSide, height_)};
}

// The base copied again, the layers counted back in drawn again over it. The
// images still hold those contents: nothing writes an image while a tile waits.
void PageDamage::repaint_tile(int64_t column, int64_t row) {
    Tile& tile = tiles_[tile_index(column, row)];
    const PixelRect rect = tile_rect(column, row);
    const TileContent& content = tile.content;
    repainter_.repaint(content.base, BLIT_COPY, rect);
    for (int i = 0; i < content.layer_count; ++i) repainter_.repaint(content.layers[i], BLIT_ALPHA, rect);
    tile.drawn_layers = content.layer_count;
    touch_tile(column, row);
    record_change(rect);
}

void PageDamage::list_waiting_tile(int64_t column, int64_t row) {
    const int64_t index = tile_index(column, row);
    Tile& tile = tiles_[index];
    if (tile.listed) return;
    tile.listed = true;
    waiting_[waiting_count_++] = index;
}

// The list may hold tiles whose layers have been counted back in meanwhile;
// settling those does nothing.
void PageDamage::settle_waiting() {
    for (int64_t i = 0; i < waiting_count_; ++i) {
        const int64_t index = waiting_[i];
        settle_tile(index % tile_columns_, index / tile_columns_);
        tiles_[index].listed = false;
    }
    waiting_count_ = 0;
}

// Walks the tiles under area row by row; take(column, row, covers_tile) says
// whether the tile's part of area belongs to a run, and each run, cut to
// area, goes to emit. The one place where tiles become rectangles.
template <typename Take, typename Emit>
void PageDamage::for_runs(const PixelRect& area, Take take, Emit emit) const {
    const int64_t first_column = area.left >> kTileShift;
    const int64_t last_column = (area.right - 1) >> kTileShift;
    const int64_t last_row = (area.bottom - 1) >> kTileShift;
    // Read once: take may write the tiles, which the compiler cannot tell
    // from the page's size.
    const int64_t page_width = width_;
    const int64_t page_height = height_;
    for (int64_t row = area.top >> kTileShift; row <= last_row; ++row) {
        const int64_t tile_top = row << kTileShift;
        const int64_t tile_bottom = std::min(tile_top + kTileSide, page_height);
        const int64_t top = std::max(tile_top, area.top);
        const int64_t bottom = std::min(tile_bottom, area.bottom);
        const bool covers_rows = top == tile_top && bottom == tile_bottom;
        int64_t run_left = -1;
        int64_t run_right = -1;
        for (int64_t column = first_column; column <= last_column; ++column) {
            const int64_t tile_left = column << kTileShift;
            const int64_t tile_right = std::min(tile_left + kTileSide, page_width);
            const int64_t left = std::max(tile_left, area.left);
            const int64_t right = std::min(tile_right, area.right);
            const bool covers_tile = covers_rows && left == tile_left && right == tile_right;
            if (take(column, row, covers_tile)) {
                if (run_left < 0) run_left = left;
                run_right = right;
            } else if (run_left >= 0) {
                emit(PixelRect{run_left, top, run_right, bottom});
                run_left = -1;
            }
        }
        if (run_left >= 0) emit(PixelRect{run_left, top, run_right, bottom});
    }
}

// ---- Contents of images -------------------------------------------------------

uint64_t PageDamage::name_content(ContentName& name, const ArgbPixel* pixels, int64_t bytes) {
    if (!name.exposed) return name.stamp;
    if (name.kept_valid && name.kept_bytes >= bytes &&
        std::memcmp(pixels, name.kept, static_cast<size_t>(bytes)) == 0) {
        return name.stamp;
    }
    // A waiting tile may still need the kept pixels.
    settle();
    name.kept_valid = false;
    if (name.kept_bytes < bytes) {
        free_pixel_memory(name.kept, static_cast<size_t>(name.kept_bytes));
        name.kept = static_cast<ArgbPixel*>(allocate_pixel_memory(static_cast<size_t>(bytes)));
        name.kept_bytes = name.kept == nullptr ? 0 : bytes;
        if (name.kept == nullptr) return 0;
    }
    std::memcpy(name.kept, pixels, static_cast<size_t>(bytes));
    name.kept_valid = true;
    name.stamp = ++last_stamp_;
    return name.stamp;
}

void PageDamage::forget(ContentName& name) {
    free_pixel_memory(name.kept, static_cast<size_t>(name.kept_bytes));
    name.kept = nullptr;
    name.kept_bytes = 0;
    name.kept_valid = false;
}

// ---- Draws ----------------------------------------------------------------------

// Copy mode. A tile wholly covered by the content it already has as its
// base, at this place, needs nothing: with nothing over it, it is left as it
// is; with layers over it, its restore waits. Inlined into the walk: a
// restored scene asks this of every tile of the page.
[[gnu::always_inline]] inline bool PageDamage::copy_over_tile(const TileLayer& drawn, int64_t column, int64_t row,
                                                              bool covers_tile) {
    Tile& tile = tiles_[tile_index(column, row)];
    if (drawn.stamp != 0 && covers_tile && same_layer(tile.content.base, drawn)) {
        if (tile.content.layer_count > 0) {
            list_waiting_tile(column, row);
            tile.content.layer_count = 0;
            touch_tile(column, row);
        }
        return false;
    }
    copy_replaces_tile(drawn, column, row, covers_tile);
    return true;
}

void PageDamage::copy_replaces_tile(const TileLayer& drawn, int64_t column, int64_t row, bool covers_tile) {
    Tile& tile = tiles_[tile_index(column, row)];
    // A tile drawn over in full needs no settling; the rest of a tile drawn
    // over in part must first be right.
    if (!covers_tile) settle_tile(column, row);
    if (covers_tile && drawn.stamp != 0) {
        tile.content.base = drawn;
        tile.content.layer_count = 0;
    } else {
        forget_content(tile.content);
    }
    tile.drawn_layers = 0;
    touch_tile(column, row);
}

// Alpha mode. A tile whose restore waits, and whose next layer already drawn
// is this very content at this very place, only counts the layer back in:
// its pixels already hold the result. A tile with no room for one more layer
// falls back to plain drawing.
bool PageDamage::blend_over_tile(const TileLayer& drawn, int64_t column, int64_t row) {
    Tile& tile = tiles_[tile_index(column, row)];
    TileContent& content = tile.content;
    if (drawn.stamp != 0 && tile.drawn_layers > content.layer_count &&
        same_layer(content.layers[content.layer_count], drawn)) {
        ++content.layer_count;
        touch_tile(column, row);
        return false;
    }
    settle_tile(column, row);
    if (drawn.stamp != 0 && content.base.stamp != 0 && content.layer_count < kLayersKept) {
        content.layers[content.layer_count++] = drawn;
    } else {
        forget_content(content);
    }
    tile.drawn_layers = content.layer_count;
    touch_tile(column, row);
    return true;
}

void PageDamage::draw(const TileLayer& layer, BlitMode mode, const PixelRect& area, RunPainter& painter) {
    auto emit = [&](const PixelRect& run) {
        painter.paint(run);
        record_change(run);
    };
    if (mode == BLIT_ALPHA) {
        for_runs(area, [&](int64_t column, int64_t row, bool) { return blend_over_tile(layer, column, row); },
                 emit);
    } else {
        for_runs(area,
                 [&](int64_t column, int64_t row, bool covers_tile) {
                     return copy_over_tile(layer, column, row, covers_tile);
                 },
                 emit);
    }
}

// A tile the display thread has not been told of since its last change holds
// what it was shown, so what it was shown is the captured content too.
void PageDamage::captured(const TileLayer& layer, const PixelRect& rect) {
    if (layer.stamp == 0) return;
    const int64_t first_column = (rect.left + kTileSide - 1) >> kTileShift;
    const int64_t first_row = (rect.top + kTileSide - 1) >> kTileShift;
    for (int64_t row = first_row; row < tile_rows_; ++row) {
        if (tile_rect(0, row).bottom > rect.bottom) break;
        for (int64_t column = first_column; column < tile_columns_; ++column) {
            if (tile_rect(column, row).right > rect.right) break;
            const int64_t index = tile_index(column, row);
            Tile& tile = tiles_[index];
            tile.content.base = layer;
            tile.content.layer_count = 0;
            tile.drawn_layers = 0;
            if (!tile.touched) shown_[index] = tile.content;
        }
    }
}

// ---- What the display thread is told -------------------------------------------

// The changes recorded since the last taking, less the tiles that hold again
// exactly what the display thread was shown (images restored and drawn
// again at their places, for one).
void PageDamage::take_changes(std::vector<PageRect>& out) {
    if (tiles_ == nullptr) return;
    settle();
    bool any_unchanged = false;
    for (int64_t i = 0; i < touched_count_; ++i) {
        Tile& tile = tiles_[touched_[i]];
        tile.unchanged = same_content(tile.content, shown_[touched_[i]]);
        any_unchanged |= tile.unchanged;
        shown_[touched_[i]] = tile.content;
    }
    if (changes_.whole_page) {
        out.push_back(PageRect{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)});
    } else if (!any_unchanged) {
        out.insert(out.end(), changes_.rects, changes_.rects + changes_.count);
    } else {
        // Each rectangle cut, tile row by tile row, into runs of tiles that
        // changed, and recorded afresh.
        const PageChanges recorded = changes_;
        changes_ = PageChanges{};
        for (size_t i = 0; i < recorded.count; ++i) {
            const PageRect& r = recorded.rects[i];
            const PixelRect rect{r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height};
            for_runs(rect, [&](int64_t column, int64_t row, bool) { return !tiles_[tile_index(column, row)].unchanged; },
                     [&](const PixelRect& run) { add_change(changes_, run); });
        }
        out.insert(out.end(), changes_.rects, changes_.rects + changes_.count);
    }
    for (int64_t i = 0; i < touched_count_; ++i) {
        Tile& tile = tiles_[touched_[i]];
        tile.touched = false;
        tile.unchanged = false;
    }
    touched_count_ = 0;
    changes_ = PageChanges{};
}
