// SPDX-License-Identifier: MIT
#include "tests/support/raster_differential.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "raster/damage.h"
#include "raster/display.h"
#include "raster/graphics.h"

namespace {

// Screen sides come from one byte as 1 + byte % 160, so every screen is 1 to 160 pixels on a side.
constexpr int64_t kMaxScreenSide = 160;  // five tiles and a part
// A frame repeats up to this many alpha draws: more than a tile keeps, so
// that crowded tiles fall back to plain drawing now and then.
constexpr size_t kFrameAlphaDraws = kLayersKept + 2;
// Room for a crowded scene's background and its kFrameAlphaDraws sprites, plus one more;
// make_image makes nothing once this many images exist.
constexpr size_t kMaxImages = kFrameAlphaDraws + 2;
// A valid but huge image only costs time to fill and to model.
constexpr int64_t kMaxImagePixels = int64_t{1} << 18;
// The colour the model expects in every word of a new image, row tails included; compare_images
// holds the facility to it.
constexpr ArgbPixel kFreshImage = 0xFFFF00FFu;
// The colour the model expects on every pixel of a freshly opened screen.
constexpr ArgbPixel kFreshScreen = 0xFF000000u;

// A cursor over the input bytes; it never fails, so any byte string is a valid sequence.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    // Past the end it yields 0 without advancing, so a short input reads as if padded with zero
    // bytes.
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Four bytes, least significant first: bytes 01 02 03 04 give 0x04030201.
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
    // The bits are taken as they come, so the result may be NaN, infinite or denormal.
    float raw_float() {
        const uint32_t bits = word();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

// The model's own rounding: halves away from zero (std::round), and anything
// not finite or far out lands far off every target.
int64_t model_round(float value) {
    // Widened to double so that the limits below compare exactly; 2.5f gives 3 and -2.5f gives -3,
    // while NaN and -inf both give -1e15.
    const double v = value;
    constexpr double kFar = 1e15;
    if (std::isnan(v) || v <= -kFar) return -static_cast<int64_t>(kFar);
    if (v >= kFar) return static_cast<int64_t>(kFar);
    return static_cast<int64_t>(std::round(v));
}

// One channel of d moved toward s by a/256 of their difference, rounded toward minus infinity. For
// s 255, d 0, a 128: 32640 / 256 gives 127. For s 0, d 255, a 128: -32640 floors to -128, giving
// 127. Even a of 255 leaves 255 over 0 at 254.
uint32_t model_blend_channel(uint32_t s, uint32_t d, uint32_t a) {
    const int64_t moved = (static_cast<int64_t>(s) - static_cast<int64_t>(d)) * a;
    // Floor division by 256, toward minus infinity for negative differences.
    const int64_t step = moved >= 0 ? moved / 256 : -((-moved + 255) / 256);
    return static_cast<uint32_t>(static_cast<int64_t>(d) + step);
}

// The source's alpha weighs all four channels, the alpha channel included, so the result's alpha
// is blended too rather than set.
ArgbPixel model_blend(ArgbPixel s, ArgbPixel d) {
    const uint32_t a = s >> 24;
    ArgbPixel out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        out |= model_blend_channel((s >> shift) & 0xFF, (d >> shift) & 0xFF, a) << shift;
    }
    return out;
}

// The model's copy of one facility image, kept at the same byte layout the facility reports so
// that whole words can be compared.
struct ModelImage {
    Image handle = kNullImage;
    int64_t width = 0;
    int64_t height = 0;
    int64_t pitch = 0;  // bytes
    std::vector<ArgbPixel> storage;  // every word of the storage, row tails included
    ArgbPixel* handed_out = nullptr;  // the pixels the image query gave, once asked
    // Stays 0 until a capture lands, so draw_at_capture_corner on an image never captured into
    // draws it at the origin.
    int64_t capture_x = 0;  // the corner of the last capture into it
    int64_t capture_y = 0;

    // Rows are pitch / 4 words apart; no bounds check, so callers keep x below width and y below
    // height.
    ArgbPixel& at(int64_t x, int64_t y) { return storage[static_cast<size_t>(y * (pitch / 4) + x)]; }
};

// Eight hex digits, used in every failure message about a pixel or word.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Runs one byte-driven sequence against the facility and a model side by side, keeping the model's
// page, last presented page and images in step with each call and stopping at the first
// disagreement.
class Differential {
public:
    explicit Differential(Bytes bytes) : in_(bytes) {}

    // The first three bytes fix the screen's size and the mode; then up to 400 calls follow, as
    // long as input remains and nothing has failed.
    DifferentialOutcome run() {
        const int32_t width = 1 + in_.byte() % kMaxScreenSide;
        const int32_t height = 1 + in_.byte() % kMaxScreenSide;
        // Reading the page makes the facility bring every tile up to date,
        // so half the sequences look at it only when they present.
        const uint8_t mode = in_.byte();
        // Bit 0 of the mode: compare the whole page after every call, not only at presents.
        check_every_call_ = (mode & 1) != 0;
        open(width, height);
        // Bit 1 asks for the animation scene first, and bit 2 makes it crowded.
        if ((mode & 2) != 0 && outcome_.failure.empty()) set_up_scene((mode & 4) != 0);
        for (int step = 0; step < 400 && !in_.done() && outcome_.failure.empty(); ++step) {
            one_call();
            if (outcome_.failure.empty() && check_every_call_) compare_page();
        }
        // A last present and image comparison run only when nothing failed yet, so the first
        // failure stays the one reported.
        if (outcome_.failure.empty()) present();
        if (outcome_.failure.empty()) compare_images();
        // Cleanup runs even after a failure, so each run leaves no screen or image behind.
        close_screen();
        for (ModelImage& image : images_) destroy_image(image.handle);
        return outcome_;
    }

private:
    Bytes in_;
    DifferentialOutcome outcome_;
    // Names the call in progress for fail(); each operation sets it before its first facility
    // call.
    std::string call_name_ = "open_screen";
    int64_t width_ = 0;
    int64_t height_ = 0;
    std::vector<ArgbPixel> page_;
    std::vector<ArgbPixel> presented_;
    // False after each open, so the next present must cover every pixel of the page.
    bool presented_known_ = false;
    std::vector<ModelImage> images_;
    // Taken from the mode byte in run; this default holds only until then.
    bool check_every_call_ = true;
    float last_x_ = 0;
    float last_y_ = 0;
    // What a frame of the animation repeats: the image captured last, drawn
    // back where it came from, then the last few alpha draws again.
    Image last_captured_ = kNullImage;
    // One alpha draw as a frame repeats it; the image is kept by handle, since destroy shifts the
    // indices in images_.
    struct AlphaDraw {
        Image handle;
        float x, y;
    };
    // The last kFrameAlphaDraws alpha draws, oldest first.
    std::vector<AlphaDraw> recent_alpha_;

    // Only the first failure is kept; later calls to fail change nothing, which lets every check
    // call it freely.
    void fail(const std::string& what) {
        if (outcome_.failure.empty()) {
            outcome_.failure = "call " + std::to_string(outcome_.calls) + " (" + call_name_ + "), screen " +
                               std::to_string(width_) + " x " + std::to_string(height_) + ": " + what;
        }
    }

    // The call is counted even when refused; on refusal the old size and model page stay as they
    // were.
    void open(int32_t width, int32_t height) {
        call_name_ = "open_screen";
        ++outcome_.calls;
        if (open_screen(width, height, 32, 2, SCREEN_NO_FRAME | SCREEN_NO_SWITCH, 0) != 0) {
            fail("refused");
            return;
        }
        width_ = width;
        height_ = height;
        // The model page restarts as a fresh screen, while images_ and their contents carry over.
        page_.assign(static_cast<size_t>(width_ * height_), kFreshScreen);
        presented_known_ = false;
    }

    // Mostly places near the screen and its edges and tile corners,
    // sometimes any float at all.
    float coordinate(int64_t side) {
        // kind % 8 picks the family: 7 takes four more bytes as a raw float, the rest take one
        // value byte.
        const uint8_t kind = in_.byte();
        if (kind % 8 == 7) return in_.raw_float();
        const uint8_t value = in_.byte();
        switch (kind % 8) {
            case 0: return 0.0f;
            case 1:
            // -64 to 191, reaching past both edges of the smallest and largest screens.
            case 2: return static_cast<float>(int32_t{value} - 64);
            // Multiples of 32 from -32 to 192.
            case 3: return static_cast<float>(32 * (value % 8) - 32);
            case 4: {
                const float edges[] = {-1.0f, 0.0f, -0.5f, 0.49f, static_cast<float>(side - 1),
                                       static_cast<float>(side), static_cast<float>(side + 1),
                                       static_cast<float>(side) - 0.5f,
                                       static_cast<float>(side) - 1.5f, static_cast<float>(side) - 0.51f};
                // Whole and half-pixel places around both edges, where rounding decides whether a
                // pixel is on the screen.
                return edges[value % (sizeof edges / sizeof edges[0])];
            }
            // Fractional places from -96 to 95.25 in quarter steps, as the signed byte times 0.75.
            case 5: return static_cast<float>(static_cast<int8_t>(value)) * 0.75f;
            // Covers kind % 8 == 6: the previous draw's x or y, again as either coordinate.
            default: return (value & 1) != 0 ? last_x_ : last_y_;
        }
    }

    int32_t side(int64_t screen_side) {
        // The screen's own size comes up often: captures of the whole
        // screen need an image that can hold it.
        const uint8_t kind = in_.byte();
        // Four in six of the cases stay near the screen's own size or small sizes; the last may be
        // negative, zero or huge.
        switch (kind % 6) {
            case 0:
            case 1: return static_cast<int32_t>(screen_side);
            case 2: return 1 + in_.byte() % 80;
            case 3: return 32 * (1 + in_.byte() % 4);
            case 4: return static_cast<int32_t>(screen_side) + in_.byte() % 3;
            // Any 32-bit value, so non-positive and oversized sizes reach make_image.
            default: return static_cast<int32_t>(in_.word());
        }
    }

    // Index into images_, or -1 for the null image.
    int pick_image() {
        // With no images this always yields -1, the null image; otherwise each image and the null
        // image are equally likely for a uniform byte.
        const size_t choice = in_.byte() % (images_.size() + 1);
        return static_cast<int>(choice) - 1;
    }
    Image handle_of(int index) const { return index < 0 ? kNullImage : images_[static_cast<size_t>(index)].handle; }
    int index_of(Image handle) const {
        for (size_t i = 0; i < images_.size(); ++i)
            if (images_[i].handle == handle) return static_cast<int>(i);
        return -1;
    }

    void one_call() {
        const uint8_t op = in_.byte();
        // Fifteen cases: 11 and 12 both repeat a frame, and 13 and 14 both present.
        switch (op % 15) {
            case 0: make_image(); break;
            case 1: plot(); break;
            case 2: draw(BLIT_COPY); break;
            case 3: draw(BLIT_ALPHA); break;
            case 4: draw_at_capture_corner(); break;
            case 5: capture(false); break;
            case 6: capture(true); break;
            case 7: write_through_pointer(); break;
            // Counted and named here, as copy_page has no handler of its own; the model changes
            // nothing.
            case 8:
                call_name_ = "copy_page";
                ++outcome_.calls;
                copy_page();
                break;
            case 9: destroy(); break;
            case 10:
                // Rarely a new screen; images outlive it.
                if (in_.byte() % 4 == 0) {
                    const int32_t width = 1 + in_.byte() % kMaxScreenSide;
                    const int32_t height = 1 + in_.byte() % kMaxScreenSide;
                    open(width, height);
                } else {
                    call_name_ = "poll_key";
                    ++outcome_.calls;
                    (void)poll_key();
                }
                break;
            case 11:
            case 12: repeat_frame(); break;
            // Presents mid-sequence take the changes and compare the page whatever the mode.
            default: present(); break;
        }
    }

    void make_image() {
        call_name_ = "create_image";
        // The limit leaves the call uncounted and the facility uncalled.
        if (images_.size() >= kMaxImages) return;
        const int32_t width = side(width_);
        const int32_t height = side(height_);
        const bool valid = width > 0 && height > 0;
        // Oversized valid sizes are dropped before any call, as they would only cost time;
        // non-positive ones still go to the facility.
        if (valid && int64_t{width} * height > kMaxImagePixels) return;
        ++outcome_.calls;
        const Image handle = create_image(width, height, 32);
        // For a non-positive size the only right answer is the null image.
        if (!valid) {
            if (handle != kNullImage) fail("made an image of a size that is not positive");
            return;
        }
        if (handle == kNullImage) {
            fail("refused " + std::to_string(width) + " x " + std::to_string(height));
            return;
        }
        ModelImage image;
        image.handle = handle;
        image.width = width;
        image.height = height;
        // Rows padded to a multiple of 16 bytes: a width of 5 takes 20 bytes, padded to 32, so 8
        // words a row.
        image.pitch = (int64_t{width} * 4 + 15) / 16 * 16;
        image.storage.assign(static_cast<size_t>(image.pitch / 4 * height), kFreshImage);
        images_.push_back(std::move(image));
    }

    void plot() {
        call_name_ = "set_pixel";
        const int index = pick_image();
        const float x = coordinate(width_);
        const float y = coordinate(height_);
        const ArgbPixel colour = in_.word();
        ++outcome_.calls;
        set_pixel(handle_of(index), x, y, colour);
        // The model rounds as model_round does and drops a pixel that lands off the screen or the
        // image; the facility must do the same.
        const int64_t px = model_round(x);
        const int64_t py = model_round(y);
        if (index < 0) {
            // The null image stands for the screen page itself.
            if (px >= 0 && py >= 0 && px < width_ && py < height_) page_[static_cast<size_t>(py * width_ + px)] = colour;
        } else {
            ModelImage& image = images_[static_cast<size_t>(index)];
            if (px >= 0 && py >= 0 && px < image.width && py < image.height) image.at(px, py) = colour;
        }
    }

    // Places the image's top-left at (left, top) and clips it pixel by pixel against the screen; a
    // null index draws nothing.
    void model_draw(int index, int64_t left, int64_t top, BlitMode mode) {
        if (index < 0) return;
        ModelImage& image = images_[static_cast<size_t>(index)];
        for (int64_t y = 0; y < image.height; ++y) {
            const int64_t sy = top + y;
            if (sy < 0 || sy >= height_) continue;
            for (int64_t x = 0; x < image.width; ++x) {
                const int64_t sx = left + x;
                if (sx < 0 || sx >= width_) continue;
                ArgbPixel& screen = page_[static_cast<size_t>(sy * width_ + sx)];
                // Copy writes the image's word verbatim, alpha included; alpha blends it over what
                // the page holds.
                screen = mode == BLIT_COPY ? image.at(x, y) : model_blend(image.at(x, y), screen);
            }
        }
    }

    void draw(BlitMode mode) {
        call_name_ = mode == BLIT_COPY ? "draw_image copy" : "draw_image alpha";
        const int index = pick_image();
        const float x = coordinate(width_);
        const float y = coordinate(height_);
        last_x_ = x;
        last_y_ = y;
        draw_call(index, x, y, mode);
        // Only alpha draws of a real image go into the window that repeat_frame draws again.
        if (mode == BLIT_ALPHA && index >= 0) {
            recent_alpha_.push_back(AlphaDraw{handle_of(index), x, y});
            // Past kFrameAlphaDraws entries the oldest is dropped.
            if (recent_alpha_.size() > kFrameAlphaDraws) recent_alpha_.erase(recent_alpha_.begin());
        }
    }

    // The facility's draw and the model's are made together, so the model page matches what the
    // facility should show after this one call.
    void draw_call(int index, float x, float y, BlitMode mode) {
        ++outcome_.calls;
        draw_image(x, y, handle_of(index), mode);
        // The model rounds the float corner once and draws from there.
        model_draw(index, model_round(x), model_round(y), mode);
    }

    // The animation's start: a scene drawn, captured whole into an image of
    // the screen's size, and a few images over it; crowded, more images over
    // one spot than a tile keeps layers.
    void set_up_scene(bool crowded) {
        call_name_ = "scene: create_image";
        ++outcome_.calls;
        // Called right after open, when images_ is still empty, so the background becomes
        // images_[0].
        const Image background = create_image(static_cast<int32_t>(width_), static_cast<int32_t>(height_), 32);
        if (background == kNullImage) {
            fail("refused an image of the screen's size");
            return;
        }
        ModelImage image;
        image.handle = background;
        image.width = width_;
        image.height = height_;
        image.pitch = (width_ * 4 + 15) / 16 * 16;
        image.storage.assign(static_cast<size_t>(image.pitch / 4 * height_), kFreshImage);
        images_.push_back(std::move(image));
        // These three pick their image and places from the bytes and may pick the background or
        // the null image.
        for (int i = 0; i < 3; ++i) draw(i == 0 ? BLIT_COPY : BLIT_ALPHA);
        call_name_ = "scene: capture_screen";
        ++outcome_.calls;
        // Corners are inclusive, so (0, 0) to (width - 1, height - 1) is the whole screen, which
        // the background can just hold.
        capture_screen(0, 0, static_cast<float>(width_ - 1), static_cast<float>(height_ - 1), background);
        // Index 0 holds because images_ was empty before the background was made.
        ModelImage& captured = images_[0];  // the first image of the run
        for (int64_t y = 0; y < height_; ++y)
            for (int64_t x = 0; x < width_; ++x) captured.at(x, y) = page_[static_cast<size_t>(y * width_ + x)];
        captured.capture_x = 0;
        captured.capture_y = 0;
        last_captured_ = background;
        // Cleared so the frame repeats only the sprites drawn below, not the three scene draws
        // above.
        recent_alpha_.clear();
        // Crowded makes kFrameAlphaDraws sprites, alternately through the pointer and through
        // set_pixel; otherwise three images from make_image, which may make fewer.
        if (crowded) {
            for (size_t i = 0; i < kFrameAlphaDraws && outcome_.failure.empty(); ++i) make_crowd_sprite(i % 2 == 0);
        } else {
            for (int i = 0; i < 3; ++i) make_image();
        }
        // The sprites, somewhere on the screen, or all within a few pixels
        // of one spot, so that a tile there needs a layer for each.
        const float spot_x = static_cast<float>(in_.byte() % width_);
        // Both divisors are at least 1, since a screen is never smaller than 1 x 1.
        const float spot_y = static_cast<float>(in_.byte() % height_);
        // Starting at 1 skips the background, so every other image, whether sprite or plain, is
        // drawn once with alpha.
        for (size_t i = 1; i < images_.size() && outcome_.failure.empty(); ++i) {
            call_name_ = "scene: draw_image alpha";
            // Crowded sprites land up to 7 pixels left of and above one spot; the others anywhere,
            // shifted 16 left and up.
            const float x = crowded ? spot_x - static_cast<float>(in_.byte() % 8)
                                    : static_cast<float>(in_.byte() % width_) - 16.0f;
            const float y = crowded ? spot_y - static_cast<float>(in_.byte() % 8)
                                    : static_cast<float>(in_.byte() % height_) - 16.0f;
            draw_call(static_cast<int>(i), x, y, BLIT_ALPHA);
            // Added without the window limit draw() applies, so a crowded scene leaves exactly one
            // entry per sprite.
            recent_alpha_.push_back(AlphaDraw{images_[i].handle, x, y});
        }
    }

    // A small sprite of half-clear pixels, its content named by the facility:
    // written with set_pixel, or through the image query's pointer (then the
    // facility names it by a kept copy).
    void make_crowd_sprite(bool through_pointer) {
        call_name_ = "scene: create_image of a sprite";
        // Sides from 8 to 31, so every sprite is small.
        const int32_t width = 8 + in_.byte() % 24;
        const int32_t height = 8 + in_.byte() % 24;
        ++outcome_.calls;
        const Image handle = create_image(width, height, 32);
        if (handle == kNullImage) {
            fail("refused " + std::to_string(width) + " x " + std::to_string(height));
            return;
        }
        ModelImage image;
        image.handle = handle;
        image.width = width;
        image.height = height;
        image.pitch = (int64_t{width} * 4 + 15) / 16 * 16;
        image.storage.assign(static_cast<size_t>(image.pitch / 4 * height), kFreshImage);
        ImageInfo info{};
        if (through_pointer) {
            ++outcome_.calls;
            // The pointer is kept in handed_out, so later writes through it reuse it without
            // asking again.
            query_image(handle, &info);
            image.handed_out = info.pixels;
        }
        // The top byte is cleared, leaving the alpha to come from each pixel's place.
        const uint32_t tint = in_.word() & 0x00FFFFFFu;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // Alpha is (37x + 11y) mod 256 and the colour is the tint xor (x << 8 | y): at x
                // 1, y 2 the alpha is 59 and the tint's low bits flip by 0x102.
                const ArgbPixel colour = uint32_t((x * 37 + y * 11) % 256) << 24 | (tint ^ uint32_t(x << 8 | y));
                image.at(x, y) = colour;
                if (through_pointer) {
                    // Written straight into the facility's storage with the model's pitch, no
                    // facility call made.
                    image.handed_out[y * (image.pitch / 4) + x] = colour;
                } else {
                    ++outcome_.calls;
                    set_pixel(handle, static_cast<float>(x), static_cast<float>(y), colour);
                }
            }
        images_.push_back(std::move(image));
    }

    // The animation's frame: the captured scene back at its place, then the
    // same images at the same places, or some of them moved, as the bytes say.
    void repeat_frame() {
        // Nothing to repeat before a capture, or once the captured image has been destroyed.
        const int captured = index_of(last_captured_);
        if (captured < 0) return;
        call_name_ = "frame: draw_image copy of the captured image";
        const ModelImage& image = images_[static_cast<size_t>(captured)];
        draw_call(captured, static_cast<float>(image.capture_x), static_cast<float>(image.capture_y), BLIT_COPY);
        // One plan byte serves four entries, two bits each, read afresh at entries 0, 4, 8 and so
        // on.
        uint8_t plan = 0;
        for (size_t i = 0; i < recent_alpha_.size() && outcome_.failure.empty(); ++i) {
            if (check_every_call_) compare_page();
            call_name_ = "frame: draw_image alpha again";
            AlphaDraw& draw = recent_alpha_[i];
            // Two bits per image: again at its place, moved, or left out.
            if (i % 4 == 0) plan = in_.byte();
            // Choices 0 and 3 both draw again at the same place.
            const int choice = plan >> (2 * (i % 4)) & 3;
            // Left out of this frame only: the entry stays for later frames.
            if (choice == 2) continue;
            // Moves x by -47 to 47 whole pixels; the entry is a reference, so the move carries
            // into later frames.
            if (choice == 1) draw.x += static_cast<float>(static_cast<int8_t>(in_.byte()) % 48);
            const int index = index_of(draw.handle);
            // An entry whose image was destroyed is passed over.
            if (index >= 0) draw_call(index, draw.x, draw.y, BLIT_ALPHA);
        }
    }

    // Draws an image back where it was captured from: the case in which the
    // facility may find the screen already holds it.
    void draw_at_capture_corner() {
        // Unlike draw(), this changes neither the last coordinates nor the alpha window.
        call_name_ = "draw_image copy at the capture corner";
        const int index = pick_image();
        if (index < 0) return;
        const ModelImage& image = images_[static_cast<size_t>(index)];
        // Whole-pixel corners, so rounding cannot shift the image off its captured place.
        const float x = static_cast<float>(image.capture_x);
        const float y = static_cast<float>(image.capture_y);
        ++outcome_.calls;
        draw_image(x, y, image.handle, BLIT_COPY);
        model_draw(index, model_round(x), model_round(y), BLIT_COPY);
    }

    // The facility is given any image, the null image and bad rectangles included; the model then
    // applies only the captures it can be sure of.
    void capture(bool whole_screen) {
        call_name_ = whole_screen ? "capture_screen of the whole screen" : "capture_screen";
        const int index = pick_image();
        // The defaults are the whole screen's inclusive corners.
        float x1 = 0, y1 = 0;
        float x2 = static_cast<float>(width_ - 1), y2 = static_cast<float>(height_ - 1);
        if (!whole_screen) {
            x1 = coordinate(width_);
            y1 = coordinate(height_);
            x2 = coordinate(width_);
            y2 = coordinate(height_);
        }
        ++outcome_.calls;
        capture_screen(x1, y1, x2, y2, handle_of(index));
        if (index < 0) return;
        ModelImage& image = images_[static_cast<size_t>(index)];
        // Corners are rounded each on its own and then ordered, so either corner may come first.
        int64_t left = model_round(x1), right = model_round(x2);
        int64_t top = model_round(y1), bottom = model_round(y2);
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        // A rectangle reaching off the screen leaves the model image as it was, and the checks
        // hold the facility to that too.
        if (left < 0 || top < 0 || right > width_ - 1 || bottom > height_ - 1) return;
        const int64_t width = right - left + 1;
        const int64_t height = bottom - top + 1;
        // The captured rectangle's own pitch: capturing (2, 3) to (5, 4) gives 4 x 2 with a
        // 16-byte pitch.
        const int64_t pitch = (width * 4 + 15) / 16 * 16;
        // A capture that needs more bytes than the image's storage holds also leaves it unchanged.
        if (height * pitch > static_cast<int64_t>(image.storage.size()) * 4) return;
        // The image takes the captured shape; storage keeps its old size, and words past the new
        // rows keep what they held.
        image.width = width;
        image.height = height;
        image.pitch = pitch;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                image.at(x, y) = page_[static_cast<size_t>((top + y) * width_ + left + x)];
        image.capture_x = left;
        image.capture_y = top;
        // The next repeated frame starts from this image at this corner.
        last_captured_ = image.handle;
    }

    // Writes a short run of pixels the way the decoder does, through the
    // pointer the image query handed out, without telling the facility. The
    // pointer is asked for once per image and kept, as a caller may.
    void write_through_pointer() {
        call_name_ = "write through the image query's pointer";
        const int index = pick_image();
        if (index < 0) return;
        ModelImage& image = images_[static_cast<size_t>(index)];
        // The pointer is asked for once and kept through later captures, which may reshape the
        // image under it.
        if (image.handed_out == nullptr) {
            ImageInfo info{};
            ++outcome_.calls;
            // A query that fails or disagrees on the shape ends the run, since the writes below
            // index by the model's pitch.
            if (query_image(image.handle, &info) != 0 || info.width != image.width ||
                info.height != image.height || info.pitch != image.pitch) {
                fail("query_image: have " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                     " pitch " + std::to_string(info.pitch) + ", want " + std::to_string(image.width) + " x " +
                     std::to_string(image.height) + " pitch " + std::to_string(image.pitch));
                return;
            }
            image.handed_out = info.pixels;
        }
        // Both divisors are at least 1, since a model image is never empty.
        const int64_t y = in_.byte() % image.height;
        const int64_t x = in_.byte() % image.width;
        // 1 to width - x pixels, so the run never leaves its row.
        const int64_t count = 1 + in_.byte() % (image.width - x);
        const ArgbPixel colour = in_.word();
        for (int64_t i = 0; i < count; ++i) {
            image.at(x + i, y) = colour;
            // The model and the facility's storage get the same words; the facility learns of it
            // only through what it finds later.
            image.handed_out[y * (image.pitch / 4) + x + i] = colour;
        }
    }

    // Destroying the null image is not tried; a destroyed image also drops out of the final
    // comparison.
    void destroy() {
        call_name_ = "destroy_image";
        const int index = pick_image();
        if (index < 0) return;
        ++outcome_.calls;
        destroy_image(images_[static_cast<size_t>(index)].handle);
        // Later images move down one index; recent_alpha_ and last_captured_ hold handles, so
        // index_of still finds them or gives -1.
        images_.erase(images_.begin() + index);
    }

    void compare_page() {
        // Held while reading, as the display thread would.
        std::lock_guard<FacilityLock> guard(facility_lock());
        const VisiblePage page = visible_page();
        if (page.pixels == nullptr || page.width != width_ || page.height != height_) {
            fail("the visible page is not the open screen's");
            return;
        }
        for (int64_t y = 0; y < height_; ++y) {
            // Rows are page.pitch bytes apart, which may differ from the model's width times 4.
            const auto* row = reinterpret_cast<const ArgbPixel*>(
                reinterpret_cast<const unsigned char*>(page.pixels) + y * page.pitch);
            for (int64_t x = 0; x < width_; ++x) {
                const ArgbPixel want = page_[static_cast<size_t>(y * width_ + x)];
                if (row[x] != want) {
                    fail("page (" + std::to_string(x) + ", " + std::to_string(y) + ") have " + hex(row[x]) +
                         ", want " + hex(want));
                    return;
                }
            }
        }
    }

    // What the display thread does: takes the changes and shows the page.
    // Every pixel that differs from what it showed before must be covered.
    void present() {
        // The changes are taken under the lock and checked against the page shown at the last
        // present.
        call_name_ = "take_visible_changes";
        ++outcome_.presents;
        std::vector<PageRect> changes;
        {
            std::lock_guard<FacilityLock> guard(facility_lock());
            take_visible_changes(changes);
        }
        // The facility may return only a bounded number of rectangles.
        if (changes.size() > kMaxVisibleChanges) {
            fail(std::to_string(changes.size()) + " rectangles, more than " + std::to_string(kMaxVisibleChanges));
            return;
        }
        // One flag per page pixel, so overlapping rectangles count a pixel once.
        std::vector<uint8_t> covered(page_.size(), 0);
        for (const PageRect& r : changes) {
            if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x + int64_t{r.width} > width_ ||
                r.y + int64_t{r.height} > height_) {
                fail("rectangle (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " +
                     std::to_string(r.width) + " x " + std::to_string(r.height) + " is not wholly on the page");
                return;
            }
            for (int64_t y = r.y; y < r.y + r.height; ++y)
                for (int64_t x = r.x; x < r.x + r.width; ++x) covered[static_cast<size_t>(y * width_ + x)] = 1;
        }
        for (size_t i = 0; i < page_.size(); ++i) {
            outcome_.changed_pixels += covered[i];
            // Until a first present after open, every pixel counts as changed and must be covered.
            const bool differs = !presented_known_ || page_[i] != presented_[i];
            if (differs && covered[i] == 0) {
                const int64_t x = static_cast<int64_t>(i) % width_;
                const int64_t y = static_cast<int64_t>(i) / width_;
                fail("(" + std::to_string(x) + ", " + std::to_string(y) + ") changed from " +
                     (presented_known_ ? hex(presented_[i]) : std::string("nothing shown")) + " to " + hex(page_[i]) +
                     " but no rectangle covers it");
                return;
            }
        }
        // The sums let a caller judge how much of each page the rectangles covered.
        outcome_.page_pixels += static_cast<int64_t>(page_.size());
        // This page becomes what was shown, for the next present's comparison.
        presented_ = page_;
        presented_known_ = true;
        // After the taking, as the display thread reads the page.
        compare_page();
    }

    // Every image left must match the model in shape and in every word.
    void compare_images() {
        call_name_ = "query_image at the end";
        for (size_t index = 0; index < images_.size(); ++index) {
            const ModelImage& image = images_[index];
            ImageInfo info{};
            if (query_image(image.handle, &info) != 0 || info.width != image.width ||
                info.height != image.height || info.pitch != image.pitch) {
                fail("image " + std::to_string(index) + ": have " + std::to_string(info.width) + " x " +
                     std::to_string(info.height) + " pitch " + std::to_string(info.pitch) + ", want " +
                     std::to_string(image.width) + " x " + std::to_string(image.height) + " pitch " +
                     std::to_string(image.pitch));
                return;
            }
            // The rows as the image now stands, tails included.
            const size_t words = static_cast<size_t>(image.height * image.pitch / 4);
            // Only the rows of the image's current shape, at its pitch, are compared; storage
            // words past them are not.
            for (size_t i = 0; i < words; ++i) {
                if (info.pixels[i] != image.storage[i]) {
                    fail("image " + std::to_string(index) + " word " + std::to_string(i) + " have " +
                         hex(info.pixels[i]) + ", want " + hex(image.storage[i]));
                    return;
                }
            }
        }
    }
};

}  // namespace

// Each call builds a fresh driver over the bytes, so runs share no model state.
DifferentialOutcome run_raster_differential(const uint8_t* data, size_t size) {
    return Differential(Bytes{data, size}).run();
}
