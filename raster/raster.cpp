// The raster core: pages, images, blits, capture and the key queue, with no
// window code. A back end (display.h) shows the visible page from its own
// thread; everything it may read is guarded by the one facility lock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "raster/blend_kernels.h"
#include "raster/display.h"
#include "raster/graphics.h"
#include "raster/image_fill.h"

// Screen pages and program images share this record, so that set pixel and the
// blits address both the same way. capacity is what the storage was allocated
// with; a capture may reshape an image only within it.
//
// stamp names the image's present content: it is taken afresh from the
// facility's counter by every write the facility makes to the image, so no
// two contents (of one image or of two) ever share a stamp, and a tile of the
// screen that records a stamp is proven to hold that content. Once the image
// query has handed the pixels out, the caller may write them at any time
// without the facility seeing it: such an image is exposed, and its stamp
// names the content of `kept`, a copy the facility takes when the image is
// drawn and keeps while the pixels still equal it (compared in full).
struct RasterImage {
    int64_t width;
    int64_t height;
    int64_t pitch;     // bytes, a multiple of 16
    int64_t capacity;  // bytes of storage behind pixels
    ArgbPixel* pixels;
    RasterImage* next_image;  // the facility's list of every image made
    uint64_t stamp;
    bool exposed;
    bool kept_valid;     // kept holds the content the stamp names
    int64_t kept_bytes;  // storage behind kept
    ArgbPixel* kept;
};

namespace {

// The screen is watched in square tiles of this side: the unit in which the
// facility knows exactly what the screen holds. Small enough that the
// sprite's trail costs little to restore, large enough that a 3840 x 2160
// screen has only some 8,000 tiles to look at per draw.
constexpr int64_t kTileShift = 5;
constexpr int64_t kTileSide = int64_t{1} << kTileShift;

// One image as drawn on the screen: its content `stamp`, its top-left corner
// at (x, y). Stamp 0 stands for a content nobody can name.
struct TileLayer {
    uint64_t stamp;
    int64_t x;
    int64_t y;
    const RasterImage* image;
};

bool same_layer(const TileLayer& a, const TileLayer& b) {
    return a.stamp == b.stamp && a.x == b.x && a.y == b.y;
}

// As many alpha images as the animation draws over its restored scene.
constexpr int kMaxTileLayers = 3;

// What the part of a tile on the screen holds, exactly: the image `base`
// copied over all of it, then the first layer_count `layers` drawn over it in
// alpha mode, in order, each wholly or in part. A base stamp of 0: unknown.
// Since a stamp names one content for good, two equal records are two equal
// sets of pixels.
struct TileContent {
    TileLayer base;
    int layer_count;
    TileLayer layers[kMaxTileLayers];
};

bool same_content(const TileContent& a, const TileContent& b) {
    if (a.base.stamp == 0 || !same_layer(a.base, b.base) || a.layer_count != b.layer_count) return false;
    for (int i = 0; i < a.layer_count; ++i) {
        if (!same_layer(a.layers[i], b.layers[i])) return false;
    }
    return true;
}

// A tile of the visible page. Its pixels are its content's, but for a
// restore that waits: a copy-mode draw of the tile's own base takes the
// content back to the base alone without touching the pixels, which keep
// the layers drawn over it (drawn_layers of them, more than layer_count).
// The animation then draws the same images at the same places again, each
// of which only counts itself back in; whatever else comes first, or
// anything that reads the page, brings the pixels to the content first.
struct Tile {
    int drawn_layers;
    bool touched;    // changed since the display thread last took the changes
    bool unchanged;  // while taking the changes: touched, yet holds what was shown
    bool listed;     // on the facility's list of tiles that may wait
    // Last, so that what a draw looks at first (the flags, the base, the
    // layer count) shares a cache line: a 4K screen has 8,160 tiles.
    TileContent content;
};

TileContent unknown_content() { return TileContent{}; }

// Past this many rectangles the two whose union wastes least are joined: a
// back end presents each rectangle on its own, and a few larger ones cost
// less than many small ones.
constexpr size_t kMaxChangeRects = kMaxVisibleChanges;

// The changes of the visible page since the display thread last took them.
// Fixed room, so that recording a change never allocates.
struct PageChanges {
    bool whole_page = false;
    size_t count = 0;
    PageRect rects[kMaxChangeRects + 1];  // each wholly on the page; one spare while joining
};

struct Facility {
    std::mutex lock;
    bool screen_open = false;
    // The screen's work page is its visible page for the life of a screen.
    // Its second page is never drawn on, shown or copied from, so it gets no
    // storage: that saved the start-up a fill of 8 MB at 1920 x 1080 (33 MB
    // at 3840 x 2160). Should drawing ever go to a page of its own, copy_page
    // must copy the work page's recorded changes and record them again here.
    RasterImage page = {};
    uint64_t generation = 0;
    // The visible page's tiles, row by row; for each, the content the display
    // thread was last told of (as of its last taking of the changes); the
    // tiles touched since, by index; the tiles whose restore may wait.
    Tile* tiles = nullptr;
    TileContent* shown = nullptr;
    int64_t* touched = nullptr;
    int64_t touched_count = 0;
    int64_t* waiting = nullptr;
    int64_t waiting_count = 0;
    int64_t tile_columns = 0;
    int64_t tile_rows = 0;
    // The rectangles whose pixels were written since the changes were taken.
    PageChanges changes;
    // The last stamp handed out; 0 is never one.
    uint64_t last_stamp = 0;
    std::deque<std::string> keys;
    // Images are never destroyed; the facility keeps every one on this list,
    // which owns them to the end of the process (and keeps leak checkers quiet).
    RasterImage* images = nullptr;
};

// Never destroyed: a display thread or an atexit path may still reach the
// lock while static objects are being torn down. Inlined: the scene sets
// millions of pixels one call each, and the call would cost as much as the
// guard check inside it.
[[gnu::always_inline]] inline Facility& facility() {
    static Facility* const instance = new Facility;
    return *instance;
}

// Far beyond any 32-bit target size, yet small enough that a coordinate plus a
// 32-bit width or the difference of two coordinates cannot overflow int64.
constexpr int64_t kCoordinateLimit = int64_t{1} << 53;

constexpr int64_t pitch_for_width(int64_t width) { return (width * 4 + 15) & ~int64_t{15}; }

// Bytes for height rows of pitch_for_width(width), or -1 when that does not
// fit an allocation size. width and height are positive 32-bit values.
int64_t storage_bytes(int64_t width, int64_t height) {
    const int64_t pitch = pitch_for_width(width);
    if (pitch > std::numeric_limits<int64_t>::max() / height) return -1;
    const int64_t bytes = pitch * height;
    if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max()) return -1;
    return bytes;
}

void fill_pixels(ArgbPixel* pixels, int64_t count, ArgbPixel colour) {
    for (int64_t i = 0; i < count; ++i) pixels[i] = colour;
}

// Allocates a width x height block filled with colour, row tails included.
// False (and nothing allocated) when the size overflows or memory runs out.
bool allocate_block(RasterImage* block, int32_t width, int32_t height, ArgbPixel colour) {
    const int64_t bytes = storage_bytes(width, height);
    if (bytes < 0) return false;
    auto* pixels = static_cast<ArgbPixel*>(std::malloc(static_cast<size_t>(bytes)));
    if (pixels == nullptr) return false;
    fill_pixels(pixels, bytes / 4, colour);
    *block = RasterImage{width, height, pitch_for_width(width), bytes, pixels, nullptr, 0, false,
                         false, 0, nullptr};
    return true;
}

uint64_t new_stamp(Facility& f) { return ++f.last_stamp; }

// ---- What changed on the visible page ------------------------------------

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

// Adds a rectangle (on the page) to the changes, joining where it pays.
void add_change(PageChanges& changes, int64_t x, int64_t y, int64_t width, int64_t height) {
    if (changes.whole_page) return;
    const PageRect rect{static_cast<int32_t>(x), static_cast<int32_t>(y),
                        static_cast<int32_t>(width), static_cast<int32_t>(height)};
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
    if (changes.count <= kMaxChangeRects) return;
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

// Records that pixels inside the rectangle (on the page) were written.
void record_change(Facility& f, int64_t x, int64_t y, int64_t width, int64_t height) {
    ++f.generation;
    add_change(f.changes, x, y, width, height);
}

// Detaches the open screen's pages from the facility, under the lock. The
// caller frees them once the display thread is gone; until then the thread
// sees no screen through visible_page().
struct DetachedPages {
    ArgbPixel* pixels;
};

DetachedPages detach_screen(Facility& f) {
    DetachedPages detached{f.page.pixels};
    f.page = RasterImage{};
    f.screen_open = false;
    std::free(f.tiles);
    std::free(f.shown);
    std::free(f.touched);
    std::free(f.waiting);
    f.tiles = nullptr;
    f.shown = nullptr;
    f.touched = nullptr;
    f.touched_count = 0;
    f.waiting = nullptr;
    f.waiting_count = 0;
    f.tile_columns = 0;
    f.tile_rows = 0;
    f.changes = PageChanges{};
    ++f.generation;
    return detached;
}

void free_pages(const DetachedPages& detached) { std::free(detached.pixels); }

// Closes the screen if one is open. Called with the lock held through guard;
// returns with it held again. The lock is let go around display_close()
// because that joins the display thread, which may be waiting for the lock.
void close_screen_locked(Facility& f, std::unique_lock<std::mutex>& guard) {
    if (!f.screen_open) return;
    const DetachedPages detached = detach_screen(f);
    guard.unlock();
    display_close();
    free_pages(detached);
    guard.lock();
}

// Ends an open that display_begin_open started when the screen cannot be
// made after all. Lets go of the lock through guard for good: a window that
// did come up has a thread that may be waiting for the lock to refresh it.
void abandon_display_open(std::unique_lock<std::mutex>& guard) {
    const bool window_made = display_end_open();
    guard.unlock();
    if (window_made) display_close();
}

// The part of a blit or copy that lies on both source and destination.
struct BlitSpan {
    int64_t dst_x, dst_y;
    int64_t src_x, src_y;
    int64_t width, height;
    int64_t dst_pitch, src_pitch;  // bytes
};

// Clips image placed at (x, y) to target; false when nothing is left.
bool clip_to(const RasterImage& target, const RasterImage& image, int64_t x, int64_t y,
             BlitSpan* span) {
    const int64_t left = x < 0 ? 0 : x;
    const int64_t top = y < 0 ? 0 : y;
    const int64_t right = x + image.width < target.width ? x + image.width : target.width;
    const int64_t bottom = y + image.height < target.height ? y + image.height : target.height;
    if (left >= right || top >= bottom) return false;
    *span = BlitSpan{left, top, left - x, top - y, right - left, bottom - top,
                     target.pitch, image.pitch};
    return true;
}

// The first pixel of row y, column x, of a block of pixels with the given pitch.
inline ArgbPixel* pixel_address(ArgbPixel* first, int64_t pitch, int64_t x, int64_t y) {
    return reinterpret_cast<ArgbPixel*>(reinterpret_cast<unsigned char*>(first) + y * pitch) + x;
}

inline const ArgbPixel* pixel_address(const ArgbPixel* first, int64_t pitch, int64_t x,
                                      int64_t y) {
    return reinterpret_cast<const ArgbPixel*>(reinterpret_cast<const unsigned char*>(first) +
                                              y * pitch) +
           x;
}

void copy_rows(ArgbPixel* dst, const ArgbPixel* src, const BlitSpan& span) {
    copy_block(pixel_address(dst, span.dst_pitch, span.dst_x, span.dst_y), span.dst_pitch,
               pixel_address(src, span.src_pitch, span.src_x, span.src_y), span.src_pitch,
               static_cast<size_t>(span.width) * 4, span.height);
}

void blend_rows(ArgbPixel* dst, const ArgbPixel* src, const BlitSpan& span) {
    const BlendPath path = fastest_blend_path();
    for (int64_t row = 0; row < span.height; ++row) {
        blend_row(path, pixel_address(dst, span.dst_pitch, span.dst_x, span.dst_y + row),
                  pixel_address(src, span.src_pitch, span.src_x, span.src_y + row),
                  span.width);
    }
}

// ---- Tiles of the visible page -------------------------------------------

// [left, right) x [top, bottom) on the page.
struct PixelRect {
    int64_t left, top, right, bottom;
};

int64_t tile_index(const Facility& f, int64_t column, int64_t row) { return row * f.tile_columns + column; }

PixelRect tile_rect(const Facility& f, int64_t column, int64_t row) {
    const int64_t left = column << kTileShift;
    const int64_t top = row << kTileShift;
    return PixelRect{left, top, std::min(left + kTileSide, f.page.width),
                     std::min(top + kTileSide, f.page.height)};
}

// The tiles a rectangle on the page reaches, first and last included.
struct TileRange {
    int64_t first_column, last_column, first_row, last_row;
};
TileRange tiles_under(const PixelRect& r) {
    return TileRange{r.left >> kTileShift, (r.right - 1) >> kTileShift, r.top >> kTileShift,
                     (r.bottom - 1) >> kTileShift};
}

// Marks a tile as changed for the display thread. Every change of a tile's
// content passes here, pixels written or not.
Tile& touch_tile(Facility& f, int64_t column, int64_t row) {
    const int64_t index = tile_index(f, column, row);
    Tile& tile = f.tiles[index];
    if (!tile.touched) {
        tile.touched = true;
        f.touched[f.touched_count++] = index;
    }
    ++f.generation;
    return tile;
}

// Draws image, its corner at (x, y), onto the page inside rect only.
void draw_inside(Facility& f, const RasterImage& image, int64_t x, int64_t y, BlitMode mode,
                 const PixelRect& rect) {
    const int64_t left = std::max(rect.left, x);
    const int64_t top = std::max(rect.top, y);
    const int64_t right = std::min(rect.right, x + image.width);
    const int64_t bottom = std::min(rect.bottom, y + image.height);
    if (left >= right || top >= bottom) return;
    const BlitSpan span{left, top, left - x, top - y, right - left, bottom - top, f.page.pitch, image.pitch};
    if (mode == BLIT_ALPHA) {
        blend_rows(f.page.pixels, image.pixels, span);
    } else {
        copy_rows(f.page.pixels, image.pixels, span);
    }
}

// The image of a layer with the pixels its stamp names: an exposed image's
// own may have changed since.
RasterImage named_pixels(const TileLayer& layer) {
    RasterImage image = *layer.image;
    if (image.exposed) image.pixels = image.kept;
    return image;
}

// Brings the pixels of a tile whose restore waits to its content: the base
// copied again, the layers counted back in drawn again over it. The images
// still hold those contents: nothing writes an image while a tile waits.
void settle_tile(Facility& f, int64_t column, int64_t row) {
    Tile& tile = f.tiles[tile_index(f, column, row)];
    if (tile.drawn_layers == tile.content.layer_count) return;
    const PixelRect rect = tile_rect(f, column, row);
    const TileContent& content = tile.content;
    draw_inside(f, named_pixels(content.base), content.base.x, content.base.y, BLIT_COPY, rect);
    for (int i = 0; i < content.layer_count; ++i) {
        draw_inside(f, named_pixels(content.layers[i]), content.layers[i].x, content.layers[i].y, BLIT_ALPHA,
                    rect);
    }
    tile.drawn_layers = content.layer_count;
    touch_tile(f, column, row);
    record_change(f, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// Puts a tile whose restore is to wait on the list settle_all_tiles goes by.
void list_waiting_tile(Facility& f, int64_t column, int64_t row) {
    const int64_t index = tile_index(f, column, row);
    Tile& tile = f.tiles[index];
    if (tile.listed) return;
    tile.listed = true;
    f.waiting[f.waiting_count++] = index;
}

// Before anything reads the whole page, and before any image is written,
// exposed or destroyed (a waiting tile may need its old content). The list
// may hold tiles whose images have been counted back in meanwhile; settling
// those does nothing.
void settle_all_tiles(Facility& f) {
    for (int64_t i = 0; i < f.waiting_count; ++i) {
        const int64_t index = f.waiting[i];
        settle_tile(f, index % f.tile_columns, index / f.tile_columns);
        f.tiles[index].listed = false;
    }
    f.waiting_count = 0;
}

// Walks the tiles under span row by row and hands each tile to visit, which
// says whether the tile's part of the span must be drawn; the parts to draw
// go to draw in runs along each tile row, already cut to the span.
template <typename Visit, typename Draw>
void for_tiles_under(Facility& f, const BlitSpan& span, Visit visit, Draw draw) {
    const PixelRect whole{span.dst_x, span.dst_y, span.dst_x + span.width, span.dst_y + span.height};
    const TileRange range = tiles_under(whole);
    for (int64_t row = range.first_row; row <= range.last_row; ++row) {
        const PixelRect first_tile = tile_rect(f, range.first_column, row);
        const int64_t top = std::max(first_tile.top, whole.top);
        const int64_t bottom = std::min(first_tile.bottom, whole.bottom);
        int64_t run_left = -1;
        int64_t run_right = -1;
        for (int64_t column = range.first_column; column <= range.last_column; ++column) {
            const PixelRect tile = tile_rect(f, column, row);
            const PixelRect part{std::max(tile.left, whole.left), top, std::min(tile.right, whole.right), bottom};
            const bool covers_tile = part.left == tile.left && part.right == tile.right &&
                                     part.top == tile.top && part.bottom == tile.bottom;
            if (visit(column, row, covers_tile)) {
                if (run_left < 0) run_left = part.left;
                run_right = part.right;
            } else if (run_left >= 0) {
                draw(PixelRect{run_left, top, run_right, bottom});
                run_left = -1;
            }
        }
        if (run_left >= 0) draw(PixelRect{run_left, top, run_right, bottom});
    }
}

// The stamp that names an image's present pixels; 0 when none can. An
// exposed image keeps its stamp while its pixels equal the copy kept for it;
// else it gets a new copy and a new stamp.
uint64_t name_content(Facility& f, RasterImage& image) {
    if (!image.exposed) return image.stamp;
    const int64_t bytes = image.height * image.pitch;
    if (image.kept_valid && image.kept_bytes >= bytes &&
        std::memcmp(image.pixels, image.kept, static_cast<size_t>(bytes)) == 0) {
        return image.stamp;
    }
    // A waiting tile may still need the kept pixels.
    settle_all_tiles(f);
    image.kept_valid = false;
    if (image.kept_bytes < bytes) {
        std::free(image.kept);
        image.kept = static_cast<ArgbPixel*>(std::malloc(static_cast<size_t>(bytes)));
        image.kept_bytes = image.kept == nullptr ? 0 : bytes;
        if (image.kept == nullptr) return 0;
    }
    std::memcpy(image.kept, image.pixels, static_cast<size_t>(bytes));
    image.kept_valid = true;
    image.stamp = new_stamp(f);
    return image.stamp;
}

// The image as it would be named on a tile, its corner at (x, y).
TileLayer layer_of(Facility& f, RasterImage& image, int64_t x, int64_t y) {
    return TileLayer{name_content(f, image), x, y, &image};
}

// Copy mode onto the screen. A tile wholly covered by an image whose content
// it already holds at this place needs nothing: with nothing over it, it is
// left as it is (the animation restores its whole scene every frame, and
// only the sprite's trail differs); with layers over it, its restore waits.
void copy_image_to_screen(Facility& f, RasterImage& image, int64_t x, int64_t y,
                          const BlitSpan& span) {
    const TileLayer drawn = layer_of(f, image, x, y);
    auto visit = [&](int64_t column, int64_t row, bool covers_tile) {
        Tile& tile = f.tiles[tile_index(f, column, row)];
        if (drawn.stamp != 0 && covers_tile && same_layer(tile.content.base, drawn)) {
            if (tile.content.layer_count > 0) {
                list_waiting_tile(f, column, row);
                tile.content.layer_count = 0;
                touch_tile(f, column, row);
            }
            return false;
        }
        // A tile drawn over in full needs no settling; the rest of a tile
        // drawn over in part must first be right.
        if (!covers_tile) settle_tile(f, column, row);
        tile.content = covers_tile && drawn.stamp != 0 ? TileContent{drawn, 0, {}} : unknown_content();
        tile.drawn_layers = 0;
        touch_tile(f, column, row);
        return true;
    };
    auto draw = [&](const PixelRect& run) {
        draw_inside(f, image, x, y, BLIT_COPY, run);
        record_change(f, run.left, run.top, run.right - run.left, run.bottom - run.top);
    };
    for_tiles_under(f, span, visit, draw);
}

// Alpha mode onto the screen. A tile whose restore waits, and whose next
// layer already drawn is this very image at this very place, only counts
// the layer back in: its pixels already hold the result.
void blend_image_onto_screen(Facility& f, RasterImage& image, int64_t x, int64_t y,
                             const BlitSpan& span) {
    const TileLayer drawn = layer_of(f, image, x, y);
    auto visit = [&](int64_t column, int64_t row, bool) {
        Tile& tile = f.tiles[tile_index(f, column, row)];
        TileContent& content = tile.content;
        if (drawn.stamp != 0 && tile.drawn_layers > content.layer_count &&
            same_layer(content.layers[content.layer_count], drawn)) {
            ++content.layer_count;
            touch_tile(f, column, row);
            return false;
        }
        settle_tile(f, column, row);
        if (drawn.stamp != 0 && content.base.stamp != 0 && content.layer_count < kMaxTileLayers) {
            content.layers[content.layer_count++] = drawn;
        } else {
            content = unknown_content();
        }
        tile.drawn_layers = content.layer_count;
        touch_tile(f, column, row);
        return true;
    };
    auto draw = [&](const PixelRect& run) {
        draw_inside(f, image, x, y, BLIT_ALPHA, run);
        record_change(f, run.left, run.top, run.right - run.left, run.bottom - run.top);
    };
    for_tiles_under(f, span, visit, draw);
}

// After a capture of rect into image: the tiles wholly inside now hold the
// image's content with its corner at the rectangle's. A tile the display
// thread has not been told of since its last change holds what it was shown,
// so what it was shown is that content too.
void name_captured_tiles(Facility& f, RasterImage& image, const PixelRect& rect) {
    const TileLayer captured = layer_of(f, image, rect.left, rect.top);
    if (captured.stamp == 0) return;
    const int64_t first_column = (rect.left + kTileSide - 1) >> kTileShift;
    const int64_t first_row = (rect.top + kTileSide - 1) >> kTileShift;
    for (int64_t row = first_row; row < f.tile_rows; ++row) {
        if (tile_rect(f, 0, row).bottom > rect.bottom) break;
        for (int64_t column = first_column; column < f.tile_columns; ++column) {
            if (tile_rect(f, column, row).right > rect.right) break;
            const int64_t index = tile_index(f, column, row);
            Tile& tile = f.tiles[index];
            tile.content = TileContent{captured, 0, {}};
            tile.drawn_layers = 0;
            if (!tile.touched) f.shown[index] = tile.content;
        }
    }
}

// The changes recorded since the last taking, less the tiles that hold again
// exactly what the display thread was shown (the two pinned images, restored
// and drawn again each frame, for one).
void take_changes_locked(Facility& f, std::vector<PageRect>& out) {
    settle_all_tiles(f);
    bool any_unchanged = false;
    for (int64_t i = 0; i < f.touched_count; ++i) {
        Tile& tile = f.tiles[f.touched[i]];
        tile.unchanged = same_content(tile.content, f.shown[f.touched[i]]);
        any_unchanged |= tile.unchanged;
        f.shown[f.touched[i]] = tile.content;
    }
    PageChanges& taken = f.changes;
    if (taken.whole_page) {
        out.push_back(PageRect{0, 0, static_cast<int32_t>(f.page.width), static_cast<int32_t>(f.page.height)});
    } else if (!any_unchanged) {
        out.insert(out.end(), taken.rects, taken.rects + taken.count);
    } else {
        // Each rectangle cut, tile row by tile row, into runs of tiles that
        // changed, and recorded afresh.
        const PageChanges recorded = taken;
        taken = PageChanges{};
        for (size_t i = 0; i < recorded.count; ++i) {
            const PageRect& r = recorded.rects[i];
            const PixelRect rect{r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height};
            const TileRange range = tiles_under(rect);
            for (int64_t row = range.first_row; row <= range.last_row; ++row) {
                const PixelRect row_tiles = tile_rect(f, range.first_column, row);
                const int64_t top = std::max(row_tiles.top, rect.top);
                const int64_t bottom = std::min(row_tiles.bottom, rect.bottom);
                int64_t run_left = -1;
                for (int64_t column = range.first_column; column <= range.last_column + 1; ++column) {
                    const bool changed = column <= range.last_column && !f.tiles[tile_index(f, column, row)].unchanged;
                    if (changed && run_left < 0) run_left = std::max(column << kTileShift, rect.left);
                    if (!changed && run_left >= 0) {
                        const int64_t run_right = std::min(column << kTileShift, rect.right);
                        add_change(taken, run_left, top, run_right - run_left, bottom - top);
                        run_left = -1;
                    }
                }
            }
        }
        out.insert(out.end(), taken.rects, taken.rects + taken.count);
    }
    for (int64_t i = 0; i < f.touched_count; ++i) {
        Tile& tile = f.tiles[f.touched[i]];
        tile.touched = false;
        tile.unchanged = false;
    }
    f.touched_count = 0;
    taken = PageChanges{};
}

}  // namespace

int64_t round_coordinate(float value) {
    const double v = value;
    const double limit = static_cast<double>(kCoordinateLimit);
    // One test for the usual case; NaN fails it too and lands with the
    // values far below.
    if (v > -limit && v < limit) {
        // The conversion truncates toward zero, which after adding the half
        // away from zero is the rounding asked for.
        return static_cast<int64_t>(v > 0 ? v + 0.5 : v - 0.5);
    }
    return v >= limit ? kCoordinateLimit : -kCoordinateLimit;
}

int open_screen(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t pages,
                uint32_t options, int32_t refresh_rate) {
    // The facility always makes 32-bit, two-page, borderless screens; the
    // other arguments describe exactly that and change nothing.
    (void)bits_per_pixel;
    (void)pages;
    (void)options;
    (void)refresh_rate;
    Facility& f = facility();
    std::unique_lock<std::mutex> guard(f.lock);
    close_screen_locked(f, guard);
    if (width <= 0 || height <= 0) return 1;

    // The window is made on the display thread while this thread makes and
    // clears the pages: the window system's start takes the longer by far.
    // The thread touches no page before this call lets go of the lock.
    if (!display_begin_open(width, height)) return 1;
    RasterImage page{};
    if (!allocate_block(&page, width, height, kScreenClearColour)) {
        abandon_display_open(guard);
        return 1;
    }
    const int64_t tile_columns = (int64_t{width} + kTileSide - 1) >> kTileShift;
    const int64_t tile_rows = (int64_t{height} + kTileSide - 1) >> kTileShift;
    // calloc: every tile starts unknown, untouched, with no restore waiting.
    const size_t tile_count = static_cast<size_t>(tile_columns * tile_rows);
    auto* tiles = static_cast<Tile*>(std::calloc(tile_count, sizeof(Tile)));
    auto* shown = static_cast<TileContent*>(std::calloc(tile_count, sizeof(TileContent)));
    auto* touched = static_cast<int64_t*>(std::calloc(tile_count, sizeof(int64_t)));
    auto* waiting = static_cast<int64_t*>(std::calloc(tile_count, sizeof(int64_t)));
    if (tiles == nullptr || shown == nullptr || touched == nullptr || waiting == nullptr) {
        std::free(tiles);
        std::free(shown);
        std::free(touched);
        std::free(waiting);
        std::free(page.pixels);
        abandon_display_open(guard);
        return 1;
    }
    f.page = page;
    f.screen_open = true;
    f.tiles = tiles;
    f.shown = shown;
    f.touched = touched;
    f.touched_count = 0;
    f.waiting = waiting;
    f.waiting_count = 0;
    f.tile_columns = tile_columns;
    f.tile_rows = tile_rows;
    f.changes = PageChanges{};
    f.changes.whole_page = true;
    ++f.generation;
    if (!display_end_open()) {
        free_pages(detach_screen(f));
        return 1;
    }
    return 0;
}

bool screen_is_open() {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.screen_open;
}

void close_screen() {
    Facility& f = facility();
    std::unique_lock<std::mutex> guard(f.lock);
    close_screen_locked(f, guard);
}

Image create_image(int32_t width, int32_t height, int32_t bits_per_pixel) {
    (void)bits_per_pixel;  // images are always 32-bit
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.screen_open || width <= 0 || height <= 0) return kNullImage;
    auto* image = static_cast<RasterImage*>(std::malloc(sizeof(RasterImage)));
    if (image == nullptr) return kNullImage;
    if (!allocate_block(image, width, height, kImageDefaultFill)) {
        std::free(image);
        return kNullImage;
    }
    image->next_image = f.images;
    f.images = image;
    return image;
}

void destroy_image(Image image) {
    if (image == kNullImage) return;
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    settle_all_tiles(f);
    for (RasterImage** link = &f.images; *link != nullptr; link = &(*link)->next_image) {
        if (*link == image) {
            *link = image->next_image;
            std::free(image->kept);
            std::free(image->pixels);
            std::free(image);
            return;
        }
    }
}

int query_image(Image image, ImageInfo* info) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (info == nullptr) return image == kNullImage ? 1 : 0;
    if (image == kNullImage) {
        *info = ImageInfo{-1, -1, -1, -1, nullptr, -1};
        return 1;
    }
    // From here on the caller can write the pixels behind the facility's back.
    settle_all_tiles(f);
    image->exposed = true;
    *info = ImageInfo{image->width, image->height, 4, image->pitch, image->pixels,
                      image->height * image->pitch};
    return 0;
}

int begin_image_fill(Image image, ImageInfo* info) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (image == kNullImage || info == nullptr) return 1;
    // A tile whose restore waits may still need the pixels as they are.
    settle_all_tiles(f);
    *info = ImageInfo{image->width, image->height, 4, image->pitch, image->pixels,
                      image->height * image->pitch};
    return 0;
}

void end_image_fill(Image image) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (image == kNullImage) return;
    image->stamp = new_stamp(f);
    image->kept_valid = false;
}

void set_pixel(Image target, float x, float y, ArgbPixel colour) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.screen_open) return;
    RasterImage& block = target == kNullImage ? f.page : *target;
    const int64_t px = round_coordinate(x);
    const int64_t py = round_coordinate(y);
    if (px < 0 || py < 0 || px >= block.width || py >= block.height) return;
    if (target == kNullImage) {
        const int64_t column = px >> kTileShift;
        const int64_t row = py >> kTileShift;
        settle_tile(f, column, row);
        Tile& tile = touch_tile(f, column, row);
        tile.content = unknown_content();
        tile.drawn_layers = 0;
        record_change(f, px, py, 1, 1);
    } else {
        settle_all_tiles(f);
        block.stamp = new_stamp(f);
        block.kept_valid = false;
    }
    *pixel_address(block.pixels, block.pitch, px, py) = colour;
}

void draw_image(float x, float y, Image image, BlitMode mode) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.screen_open || image == kNullImage) return;
    const RasterImage& screen = f.page;
    const int64_t left = round_coordinate(x);
    const int64_t top = round_coordinate(y);
    BlitSpan span{};
    if (!clip_to(screen, *image, left, top, &span)) return;
    if (mode == BLIT_ALPHA) {
        blend_image_onto_screen(f, *image, left, top, span);
    } else {
        copy_image_to_screen(f, *image, left, top, span);
    }
}

void capture_screen(float x1, float y1, float x2, float y2, Image image) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.screen_open || image == kNullImage) return;
    const RasterImage& screen = f.page;
    int64_t left = round_coordinate(x1);
    int64_t right = round_coordinate(x2);
    int64_t top = round_coordinate(y1);
    int64_t bottom = round_coordinate(y2);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // Both corners are included, so the last column and row on the screen
    // are width - 1 and height - 1.
    if (left < 0 || top < 0 || right >= screen.width || bottom >= screen.height) return;

    const int64_t width = right - left + 1;
    const int64_t height = bottom - top + 1;
    const int64_t pitch = pitch_for_width(width);
    // The storage was sized at creation; a larger rectangle would write past it.
    if (height > image->capacity / pitch) return;
    // The captured part must be right on the page, and the image may be the
    // base or a layer of a tile whose restore waits.
    settle_all_tiles(f);
    image->width = width;
    image->height = height;
    image->pitch = pitch;
    copy_rows(image->pixels, screen.pixels,
              BlitSpan{0, 0, left, top, width, height, pitch, screen.pitch});
    image->stamp = new_stamp(f);
    image->kept_valid = false;
    name_captured_tiles(f, *image, PixelRect{left, top, right + 1, bottom + 1});
}

void copy_page() {
    // The work page is the visible page for the life of a screen,
    // so there is never anything to copy. Still taken under the lock, like
    // every call, so it orders with the display thread as the others do.
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
}

std::string poll_key() {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (f.keys.empty()) return std::string();
    std::string key = std::move(f.keys.front());
    f.keys.pop_front();
    return key;
}

void end_program(int status) {
    Facility& f = facility();
    {
        std::unique_lock<std::mutex> guard(f.lock);
        close_screen_locked(f, guard);
    }
    std::exit(status);
}

std::mutex& facility_lock() { return facility().lock; }

VisiblePage visible_page() {
    Facility& f = facility();
    if (!f.screen_open) return VisiblePage{nullptr, 0, 0, 0, f.generation};
    settle_all_tiles(f);
    const RasterImage& page = f.page;
    return VisiblePage{page.pixels, static_cast<int32_t>(page.width),
                       static_cast<int32_t>(page.height), page.pitch, f.generation};
}

void take_visible_changes(std::vector<PageRect>& changes) {
    Facility& f = facility();
    if (!f.screen_open) return;
    take_changes_locked(f, changes);
}

void queue_key(const std::string& key) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    f.keys.push_back(key);
}
