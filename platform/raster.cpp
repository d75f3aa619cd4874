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

#include "platform/blend_kernels.h"
#include "platform/display.h"
#include "platform/graphics.h"

// Screen pages and program images share this record, so that set pixel and the
// blits address both the same way. capacity is what the storage was allocated
// with; a capture may reshape an image only within it.
//
// stamp names the image's present content: it is taken afresh from the
// facility's counter by every write the facility makes to the image, so no
// two contents (of one image or of two) ever share a stamp, and a tile of the
// screen that records a stamp is proven to hold that content. Once the image
// query has handed the pixels out, the caller may write them at any time
// without the facility seeing it; such an image is exposed, and its content
// is never taken as proven.
struct RasterImage {
    int64_t width;
    int64_t height;
    int64_t pitch;     // bytes, a multiple of 16
    int64_t capacity;  // bytes of storage behind pixels
    ArgbPixel* pixels;
    RasterImage* next_image;  // the facility's list of every image made
    uint64_t stamp;
    bool exposed;
};

namespace {

// The screen is watched in square tiles of this side: the unit in which a
// copy-mode draw can prove a part of the screen already holds its pixels.
// Small enough that the sprite's trail costs little to restore, large enough
// that a 3840 x 2160 screen has only some 8,000 tiles to look at per draw.
constexpr int64_t kTileShift = 5;
constexpr int64_t kTileSide = int64_t{1} << kTileShift;

// Where a tile's pixels came from: every pixel of the tile (the part on the
// screen) equals the pixel of the image content `stamp` at its own position
// less (offset_x, offset_y). Stamp 0 proves nothing.
struct TileSource {
    uint64_t stamp;
    int64_t offset_x;
    int64_t offset_y;
};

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
    // The visible page's tiles, row by row, and what changed on it.
    TileSource* tiles = nullptr;
    int64_t tile_columns = 0;
    int64_t tile_rows = 0;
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
    *block = RasterImage{width, height, pitch_for_width(width), bytes, pixels, nullptr, 0, false};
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

// Records that the page may differ inside the rectangle (already on the page)
// from what the display thread took last.
void record_change(Facility& f, int64_t x, int64_t y, int64_t width, int64_t height) {
    ++f.generation;
    PageChanges& changes = f.changes;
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

// ---- Tiles of the visible page -------------------------------------------

TileSource& tile_at(Facility& f, int64_t column, int64_t row) {
    return f.tiles[static_cast<size_t>(row * f.tile_columns + column)];
}

// Forgets where the tiles under the rectangle (on the page) came from.
void forget_tile_sources(Facility& f, int64_t x, int64_t y, int64_t width, int64_t height) {
    const int64_t last_column = (x + width - 1) >> kTileShift;
    const int64_t last_row = (y + height - 1) >> kTileShift;
    for (int64_t row = y >> kTileShift; row <= last_row; ++row) {
        for (int64_t column = x >> kTileShift; column <= last_column; ++column) {
            tile_at(f, column, row).stamp = 0;
        }
    }
}

// The span [first, end) of tile `index` along one side of the page, cut to the page.
struct TileExtent {
    int64_t first;
    int64_t end;
};
TileExtent tile_extent(int64_t index, int64_t page_side) {
    const int64_t first = index << kTileShift;
    return TileExtent{first, std::min(first + kTileSide, page_side)};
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
    f.tiles = nullptr;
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

    RasterImage page{};
    if (!allocate_block(&page, width, height, kScreenClearColour)) return 1;
    const int64_t tile_columns = (int64_t{width} + kTileSide - 1) >> kTileShift;
    const int64_t tile_rows = (int64_t{height} + kTileSide - 1) >> kTileShift;
    // calloc: every tile starts proving nothing (stamp 0).
    auto* tiles = static_cast<TileSource*>(
        std::calloc(static_cast<size_t>(tile_columns * tile_rows), sizeof(TileSource)));
    if (tiles == nullptr) {
        std::free(page.pixels);
        return 1;
    }
    f.page = page;
    f.screen_open = true;
    f.tiles = tiles;
    f.tile_columns = tile_columns;
    f.tile_rows = tile_rows;
    f.changes = PageChanges{};
    f.changes.whole_page = true;
    ++f.generation;
    if (!display_open(width, height)) {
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
    for (RasterImage** link = &f.images; *link != nullptr; link = &(*link)->next_image) {
        if (*link == image) {
            *link = image->next_image;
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
    image->exposed = true;
    *info = ImageInfo{image->width, image->height, 4, image->pitch, image->pixels,
                      image->height * image->pitch};
    return 0;
}

void set_pixel(Image target, float x, float y, ArgbPixel colour) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.screen_open) return;
    RasterImage& block = target == kNullImage ? f.page : *target;
    const int64_t px = round_coordinate(x);
    const int64_t py = round_coordinate(y);
    if (px < 0 || py < 0 || px >= block.width || py >= block.height) return;
    *pixel_address(block.pixels, block.pitch, px, py) = colour;
    if (target == kNullImage) {
        tile_at(f, px >> kTileShift, py >> kTileShift).stamp = 0;
        record_change(f, px, py, 1, 1);
    } else {
        block.stamp = new_stamp(f);
    }
}

// Copy mode onto the screen, tile by tile: a tile wholly covered by the image
// that already holds this very content at this very place is left as it is
// (the animation restores its whole background every frame, and only the
// sprite's trail differs). The rest is copied in runs along each tile row,
// and each run is recorded as changed.
void copy_image_to_screen(Facility& f, const RasterImage& image, int64_t x, int64_t y,
                          const BlitSpan& span) {
    const RasterImage& screen = f.page;
    const uint64_t stamp = image.exposed ? 0 : image.stamp;
    const int64_t span_right = span.dst_x + span.width;
    const int64_t span_bottom = span.dst_y + span.height;
    const int64_t first_column = span.dst_x >> kTileShift;
    const int64_t last_column = (span_right - 1) >> kTileShift;
    const int64_t last_row = (span_bottom - 1) >> kTileShift;
    for (int64_t row = span.dst_y >> kTileShift; row <= last_row; ++row) {
        const TileExtent down = tile_extent(row, screen.height);
        const int64_t top = std::max(down.first, span.dst_y);
        const int64_t bottom = std::min(down.end, span_bottom);
        const bool whole_rows = top == down.first && bottom == down.end;
        int64_t run_left = -1;
        int64_t run_right = -1;
        auto copy_run = [&] {
            if (run_left < 0) return;
            copy_rows(screen.pixels, image.pixels,
                      BlitSpan{run_left, top, run_left - x, top - y, run_right - run_left,
                               bottom - top, span.dst_pitch, span.src_pitch});
            record_change(f, run_left, top, run_right - run_left, bottom - top);
            run_left = -1;
        };
        for (int64_t column = first_column; column <= last_column; ++column) {
            const TileExtent across = tile_extent(column, screen.width);
            const int64_t left = std::max(across.first, span.dst_x);
            const int64_t right = std::min(across.end, span_right);
            const bool whole = whole_rows && left == across.first && right == across.end;
            TileSource& tile = tile_at(f, column, row);
            if (stamp != 0 && whole && tile.stamp == stamp && tile.offset_x == x &&
                tile.offset_y == y) {
                copy_run();
                continue;
            }
            tile = whole && stamp != 0 ? TileSource{stamp, x, y} : TileSource{0, 0, 0};
            if (run_left < 0) run_left = left;
            run_right = right;
        }
        copy_run();
    }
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
        blend_rows(screen.pixels, image->pixels, span);
        forget_tile_sources(f, span.dst_x, span.dst_y, span.width, span.height);
        record_change(f, span.dst_x, span.dst_y, span.width, span.height);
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
    image->width = width;
    image->height = height;
    image->pitch = pitch;
    copy_rows(image->pixels, screen.pixels,
              BlitSpan{0, 0, left, top, width, height, pitch, screen.pitch});
    image->stamp = new_stamp(f);
    if (image->exposed) return;
    // The tiles wholly inside the rectangle now hold the image's new content,
    // placed at the rectangle's corner: drawing it back there copies nothing.
    const int64_t first_column = (left + kTileSide - 1) >> kTileShift;
    const int64_t first_row = (top + kTileSide - 1) >> kTileShift;
    for (int64_t row = first_row; row < f.tile_rows; ++row) {
        if (tile_extent(row, screen.height).end > bottom + 1) break;
        for (int64_t column = first_column; column < f.tile_columns; ++column) {
            if (tile_extent(column, screen.width).end > right + 1) break;
            tile_at(f, column, row) = TileSource{image->stamp, left, top};
        }
    }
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
    const Facility& f = facility();
    if (!f.screen_open) return VisiblePage{nullptr, 0, 0, 0, f.generation};
    const RasterImage& page = f.page;
    return VisiblePage{page.pixels, static_cast<int32_t>(page.width),
                       static_cast<int32_t>(page.height), page.pitch, f.generation};
}

void take_visible_changes(std::vector<PageRect>& changes) {
    Facility& f = facility();
    if (!f.screen_open) return;
    PageChanges& taken = f.changes;
    if (taken.whole_page) {
        const RasterImage& page = f.page;
        changes.push_back(PageRect{0, 0, static_cast<int32_t>(page.width),
                                   static_cast<int32_t>(page.height)});
    } else {
        changes.insert(changes.end(), taken.rects, taken.rects + taken.count);
    }
    taken = PageChanges{};
}

void queue_key(const std::string& key) {
    Facility& f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    f.keys.push_back(key);
}
