// SPDX-License-Identifier: MIT
// The raster core: the page, images, blits, capture and the key queue, with no
// window code. A back end (display.h) shows the visible page from its own
// thread; everything it may read is guarded by the one facility lock. What
// changed on the page and which draws may be skipped is the damage
// tracker's business (damage.h); this file only tells it what is drawn.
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
#include "raster/damage.h"
#include "raster/display.h"
#include "raster/graphics.h"
#include "raster/image_fill.h"
#include "raster/pixel_memory.h"

// The screen's page and program images share this record, so that set pixel and the
// blits address both the same way. capacity is what the storage was allocated
// with; a capture may reshape an image only within it.
struct RasterImage {
    int64_t width;
    int64_t height;
    int64_t pitch;     // bytes, a multiple of 16
    int64_t capacity;  // bytes of storage behind pixels
    ArgbPixel* pixels;
    RasterImage* next_image;  // the facility's list of the images it made
    ContentName name;         // what the damage tracker knows its content by
};

namespace {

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

// The part of a blit or copy that lies on both source and destination.
struct BlitSpan {
    int64_t dst_x, dst_y;
    int64_t src_x, src_y;
    int64_t width, height;
    int64_t dst_pitch, src_pitch;  // bytes
};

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

// Draws image, its corner at (x, y), onto page inside rect only.
void draw_inside(RasterImage& page, const RasterImage& image, int64_t x, int64_t y, BlitMode mode,
                 const PixelRect& rect) {
    const int64_t left = std::max(rect.left, x);
    const int64_t top = std::max(rect.top, y);
    const int64_t right = std::min(rect.right, x + image.width);
    const int64_t bottom = std::min(rect.bottom, y + image.height);
    if (left >= right || top >= bottom) return;
    const BlitSpan span{left, top, left - x, top - y, right - left, bottom - top, page.pitch, image.pitch};
    if (mode == BLIT_ALPHA) {
        blend_rows(page.pixels, image.pixels, span);
    } else {
        copy_rows(page.pixels, image.pixels, span);
    }
}

struct Facility final : TileRepainter {
    FacilityLock lock;
    bool screen_open = false;
    // The screen has one page, the work page and the visible page at once:
    // the facility never draws anywhere else, so a second page would never
    // differ from it. That saved the start-up a fill of 8 MB at 1920 x 1080
    // (33 MB at 3840 x 2160). Should drawing ever go to a page of its own,
    // copy_page must copy the work page's changes and record them again.
    RasterImage page = {};
    PageDamage damage{*this};
    std::deque<std::string> keys;
    // Every image made and not yet destroyed, which the facility owns.
    RasterImage* images = nullptr;

    // A tile's content drawn again: an exposed image's own pixels may have
    // changed since it was named, its kept copy has not.
    void repaint(const TileLayer& layer, BlitMode mode, const PixelRect& inside) override {
        RasterImage image = *layer.image;
        if (image.name.exposed) image.pixels = image.name.kept;
        draw_inside(page, image, layer.x, layer.y, mode, inside);
    }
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
// Its content has no name yet: only the facility's own writes give one.
bool allocate_block(RasterImage* block, int32_t width, int32_t height, ArgbPixel colour) {
    const int64_t bytes = storage_bytes(width, height);
    if (bytes < 0) return false;
    auto* pixels = static_cast<ArgbPixel*>(allocate_pixel_memory(static_cast<size_t>(bytes)));
    if (pixels == nullptr) return false;
    fill_pixels(pixels, bytes / 4, colour);
    *block = RasterImage{width, height, pitch_for_width(width), bytes, pixels, nullptr, ContentName{}};
    return true;
}

// The image as the damage tracker would find it on the page, its corner at (x, y).
TileLayer layer_of(Facility& f, RasterImage& image, int64_t x, int64_t y) {
    return TileLayer{f.damage.name_content(image.name, image.pixels, image.height * image.pitch), x, y,
                     &image};
}

// The runs of one draw_image call that the tracker cannot skip.
struct ImageRuns final : RunPainter {
    RasterImage& page;
    const RasterImage& image;
    int64_t x, y;
    BlitMode mode;
    ImageRuns(RasterImage& page, const RasterImage& image, int64_t x, int64_t y, BlitMode mode)
        : page(page), image(image), x(x), y(y), mode(mode) {}
    void paint(const PixelRect& run) override { draw_inside(page, image, x, y, mode, run); }
};

// Detaches the open screen's page from the facility, under the lock. The
// caller frees it once the display thread is gone; until then the thread
// sees no screen through visible_page().
struct DetachedPage {
    ArgbPixel* pixels;
    int64_t bytes;
};

DetachedPage detach_screen(Facility& f) {
    DetachedPage detached{f.page.pixels, f.page.capacity};
    f.page = RasterImage{};
    f.screen_open = false;
    f.damage.close();
    return detached;
}

void free_page(const DetachedPage& detached) {
    free_pixel_memory(detached.pixels, static_cast<size_t>(detached.bytes));
}

// Closes the screen if one is open. Called with the lock held through guard;
// returns with it held again. The lock is let go around display_close()
// because that joins the display thread, which may be waiting for the lock.
void close_screen_locked(Facility& f, std::unique_lock<FacilityLock>& guard) {
    if (!f.screen_open) return;
    const DetachedPage detached = detach_screen(f);
    guard.unlock();
    display_close();
    free_page(detached);
    guard.lock();
}

// Ends an open that display_begin_open started when the screen cannot be
// made after all. Lets go of the lock through guard for good: a window that
// did come up has a thread that may be waiting for the lock to refresh it.
void abandon_display_open(std::unique_lock<FacilityLock>& guard) {
    const bool window_made = display_end_open();
    guard.unlock();
    if (window_made) display_close();
}

// Clips a width x height image placed at (x, y) to target; false when
// nothing is left.
bool clip_to(const RasterImage& target, int64_t x, int64_t y, int64_t width, int64_t height,
             PixelRect* clipped) {
    *clipped = PixelRect{std::max<int64_t>(x, 0), std::max<int64_t>(y, 0), std::min(x + width, target.width),
                         std::min(y + height, target.height)};
    return clipped->left < clipped->right && clipped->top < clipped->bottom;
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
    // The facility always makes 32-bit, one-page, borderless screens; the
    // other arguments change nothing.
    (void)bits_per_pixel;
    (void)pages;
    (void)options;
    (void)refresh_rate;
    Facility& f = facility();
    std::unique_lock<FacilityLock> guard(f.lock);
    close_screen_locked(f, guard);
    if (width <= 0 || height <= 0) return 1;

    // The window is made on the display thread while this thread makes and
    // clears the page: the window system's start takes the longer by far.
    // The thread touches no page before this call lets go of the lock.
    if (!display_begin_open(width, height)) return 1;
    RasterImage page{};
    if (!allocate_block(&page, width, height, kScreenClearColour)) {
        abandon_display_open(guard);
        return 1;
    }
    if (!f.damage.open(width, height)) {
        free_pixel_memory(page.pixels, static_cast<size_t>(page.capacity));
        abandon_display_open(guard);
        return 1;
    }
    f.page = page;
    f.screen_open = true;
    if (!display_end_open()) {
        free_page(detach_screen(f));
        return 1;
    }
    return 0;
}

bool screen_is_open() {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    return f.screen_open;
}

void close_screen() {
    Facility& f = facility();
    std::unique_lock<FacilityLock> guard(f.lock);
    close_screen_locked(f, guard);
}

Image create_image(int32_t width, int32_t height, int32_t bits_per_pixel) {
    (void)bits_per_pixel;  // images are always 32-bit
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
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
    std::lock_guard<FacilityLock> guard(f.lock);
    f.damage.settle();
    for (RasterImage** link = &f.images; *link != nullptr; link = &(*link)->next_image) {
        if (*link == image) {
            *link = image->next_image;
            PageDamage::forget(image->name);
            free_pixel_memory(image->pixels, static_cast<size_t>(image->capacity));
            std::free(image);
            return;
        }
    }
}

int query_image(Image image, ImageInfo* info) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    if (info == nullptr) return image == kNullImage ? 1 : 0;
    if (image == kNullImage) {
        *info = ImageInfo{-1, -1, -1, -1, nullptr, -1};
        return 1;
    }
    // From here on the caller can write the pixels behind the facility's back.
    f.damage.settle();
    image->name.exposed = true;
    *info = ImageInfo{image->width, image->height, 4, image->pitch, image->pixels,
                      image->height * image->pitch};
    return 0;
}

int begin_image_fill(Image image, ImageInfo* info) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    if (image == kNullImage || info == nullptr) return 1;
    // A tile whose restore waits may still need the pixels as they are.
    f.damage.settle();
    *info = ImageInfo{image->width, image->height, 4, image->pitch, image->pixels,
                      image->height * image->pitch};
    return 0;
}

void end_image_fill(Image image) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    if (image == kNullImage) return;
    f.damage.image_rewritten(image->name);
}

void set_pixel(Image target, float x, float y, ArgbPixel colour) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    if (!f.screen_open) return;
    RasterImage& block = target == kNullImage ? f.page : *target;
    const int64_t px = round_coordinate(x);
    const int64_t py = round_coordinate(y);
    if (px < 0 || py < 0 || px >= block.width || py >= block.height) return;
    if (target == kNullImage) {
        f.damage.pixel_set(px, py);
    } else {
        f.damage.settle();
        f.damage.image_rewritten(block.name);
    }
    *pixel_address(block.pixels, block.pitch, px, py) = colour;
}

void draw_image(float x, float y, Image image, BlitMode mode) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    if (!f.screen_open || image == kNullImage) return;
    const int64_t left = round_coordinate(x);
    const int64_t top = round_coordinate(y);
    PixelRect area{};
    if (!clip_to(f.page, left, top, image->width, image->height, &area)) return;
    ImageRuns runs(f.page, *image, left, top, mode);
    f.damage.draw(layer_of(f, *image, left, top), mode, area, runs);
}

void capture_screen(float x1, float y1, float x2, float y2, Image image) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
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
    f.damage.settle();
    image->width = width;
    image->height = height;
    image->pitch = pitch;
    copy_rows(image->pixels, screen.pixels,
              BlitSpan{0, 0, left, top, width, height, pitch, screen.pitch});
    f.damage.image_rewritten(image->name);
    f.damage.captured(layer_of(f, *image, left, top), PixelRect{left, top, right + 1, bottom + 1});
}

void copy_page() {
    // The work page is the visible page for the life of a screen,
    // so there is never anything to copy. Still taken under the lock, like
    // every call, so it orders with the display thread as the others do.
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
}

std::string poll_key() {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    if (f.keys.empty()) return std::string();
    std::string key = std::move(f.keys.front());
    f.keys.pop_front();
    return key;
}

void end_program(int status) {
    Facility& f = facility();
    {
        std::unique_lock<FacilityLock> guard(f.lock);
        close_screen_locked(f, guard);
    }
    std::exit(status);
}

FacilityLock& facility_lock() { return facility().lock; }

VisiblePage visible_page() {
    Facility& f = facility();
    if (!f.screen_open) return VisiblePage{nullptr, 0, 0, 0, f.damage.generation(), false};
    f.damage.settle();
    const RasterImage& page = f.page;
    return VisiblePage{page.pixels, static_cast<int32_t>(page.width),
                       static_cast<int32_t>(page.height), page.pitch, f.damage.generation(),
                       f.damage.drawn()};
}

void take_visible_changes(std::vector<PageRect>& changes) {
    Facility& f = facility();
    if (!f.screen_open) return;
    f.damage.take_changes(changes);
}

void queue_key(const std::string& key) {
    Facility& f = facility();
    std::lock_guard<FacilityLock> guard(f.lock);
    f.keys.push_back(key);
}
