// SPDX-License-Identifier: MIT
// Raster speed on a 1920 x 1080 screen without a window: alpha and copy
// blits against SDL2's blitter, pixman and memcpy; one animation frame as the
// showcase draws it; the whole start-up scene.
//
//   bench_raster [--samples DIR] [--rounds N] [--csv PATH]
//
// With --samples (the folder of the showcase's ten sample files) the frame
// uses the real scene and the start-up scene is timed; without it the frame
// uses stand-in images of the samples' sizes and the start-up is skipped.
#include <unistd.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "raster/graphics.h"

#ifdef BENCH_HAVE_PIXMAN
#include <pixman.h>
#endif
#ifdef BENCH_HAVE_SHOWCASE
#include "showcase/showcase.h"
#endif

namespace {

// Every screen-sized buffer, blit target and megapixel figure in this file uses these sizes; 1920
// x 1080 is 2,073,600 pixels, so a full-screen row counts 2.0736 megapixels per call.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// Alpha patterns for the test images: opaque everywhere, disc-shaped sprites, or every pixel
// partial, which gives a blender no opaque or clear pixels to take a short path on.
enum class AlphaKind { kOpaque, kSpriteLike, kAllPartial };

// Sprite-like alpha: soft-edged discs in 256-pixel tiles, so a 256 x 256
// image is one disc: about 41% opaque, 15% partial at the rim, 44% clear.
uint32_t alpha_at(AlphaKind kind, int x, int y, uint32_t hash) {
    // Returns 0 to 255; hash only matters for kAllPartial, where it gives each pixel an unrelated
    // alpha.
    switch (kind) {
        case AlphaKind::kOpaque:
            return 255;
        case AlphaKind::kAllPartial:
            // 1 + hash % 254 spans 1 to 254, so no pixel is ever fully clear or fully opaque.
            return 1 + hash % 254;
        case AlphaKind::kSpriteLike: {
            // Masking with 255 repeats the pattern every 256 pixels, and subtracting 128 puts each
            // disc's centre at (128, 128) of its tile.
            const int dx = (x & 255) - 128;
            const int dy = (y & 255) - 128;
            const int distance_sq = dx * dx + dy * dy;
            if (distance_sq <= 92 * 92) return 255;
            if (distance_sq >= 108 * 108) return 0;
            // The rim between radius 92 and 108 is ramped by the first ring whose square holds the
            // distance: ring 93 gives 15 * 255 / 16 = 239, ring 107 gives 255 / 16 = 15.
            for (int r = 93; r < 108; ++r) {
                if (distance_sq <= r * r) return static_cast<uint32_t>((108 - r) * 255 / 16);
            }
            // Reached for squared distances above 107 * 107 = 11449 and below 108 * 108 = 11664,
            // the thinnest outer ring, which gets the faintest non-zero alpha.
            return 1;
        }
    }
    // Only reached for a value outside the three enumerators.
    return 255;
}

ArgbPixel test_pixel(AlphaKind kind, int x, int y) {
    // A fixed hash of the position, so every image with the same size and kind gets the same
    // pixels on every run: the low 24 bits become the colour and the top 24 bits feed the alpha
    // pattern.
    const uint32_t hash = bench::mix_bits(static_cast<uint32_t>(y * 7919 + x));
    return (alpha_at(kind, x, y, hash >> 8) << 24) | (hash & 0xFFFFFF);
}

// Builds a 32-bit image through the raster library and fills it in place, row by row.
Image make_test_image(int width, int height, AlphaKind kind) {
    Image image = create_image(width, height, 32);
    ImageInfo info{};
    // On a failed query the caller gets kNullImage instead of an unfilled image.
    if (query_image(image, &info) != 0) return kNullImage;
    for (int y = 0; y < height; ++y) {
        // Rows are pitch bytes apart, and the pitch may exceed width * 4, so each row start is
        // computed from the pitch.
        auto* row = reinterpret_cast<ArgbPixel*>(reinterpret_cast<uint8_t*>(info.pixels) +
                                                 y * info.pitch);
        for (int x = 0; x < width; ++x) row[x] = test_pixel(kind, x, y);
    }
    return image;
}

ArgbPixel board_colour(int x, int y) {
    // Squares of 16 x 16 pixels in two opaque greys; for example (20, 5) gives 1 XOR 0 = 1, the
    // lighter 0xFF9B9B9B.
    return (((x >> 4) ^ (y >> 4)) & 1) != 0 ? 0xFF9B9B9Bu : 0xFF6E6E6Eu;
}

// The same pixels outside the facility, for the peers.
struct PixelBlock {
    // Pixels are packed with no row padding, so the row stride is width * 4 bytes.
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Copies an image into a tight block, one memcpy of width * 4 bytes per row, so SDL and pixman get
// the same source pixels as draw_image.
PixelBlock block_of(Image image) {
    ImageInfo info{};
    query_image(image, &info);
    PixelBlock block;
    block.width = static_cast<int>(info.width);
    block.height = static_cast<int>(info.height);
    block.pixels.resize(static_cast<size_t>(block.width) * block.height);
    for (int y = 0; y < block.height; ++y) {
        std::memcpy(&block.pixels[static_cast<size_t>(y) * block.width],
                    reinterpret_cast<uint8_t*>(info.pixels) + y * info.pitch,
                    static_cast<size_t>(block.width) * 4);
    }
    return block;
}

// A fresh 1920 x 1080 checkerboard that each contender draws onto, so every blit blends over the
// same background.
PixelBlock board_block() {
    PixelBlock block;
    block.width = kScreenWidth;
    block.height = kScreenHeight;
    block.pixels.resize(static_cast<size_t>(kScreenWidth) * kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            block.pixels[static_cast<size_t>(y) * kScreenWidth + x] = board_colour(x, y);
        }
    }
    return block;
}

SDL_Surface* sdl_surface_of(PixelBlock& block) {
    // The surface uses the block's own pixel memory, so the block must outlive the surface and
    // must not be resized while it is in use.
    return SDL_CreateRGBSurfaceWithFormatFrom(block.pixels.data(), block.width, block.height, 32,
                                              block.width * 4, SDL_PIXELFORMAT_ARGB8888);
}

#ifdef BENCH_HAVE_PIXMAN
pixman_image_t* pixman_image_of(PixelBlock& block) {
    // Like sdl_surface_of, the pixman image draws straight into the block's pixel vector.
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, block.width, block.height,
                                    block.pixels.data(), block.width * 4);
}
#endif

struct BlitCase {
    const char* name;
    int width;
    int height;
    AlphaKind alpha;
    // Calls timed together as one round; more calls for small images keep each round's work near
    // the size of a full-screen round.
    int calls_per_round;
};

// Fills each row's ratio to the fastest of the peer rows and to the limit row
// (limit_index -1: none).
void fill_ratios(std::vector<bench::ResultRow>& rows, const std::vector<size_t>& peer_indexes,
                 long limit_index) {
    // Stays -1 when there are no peers, so ratio_best_peer is left untouched on every row.
    double best = -1;
    for (size_t i : peer_indexes) best = std::max(best, rows[i].megapixels_per_s);
    const double limit = limit_index >= 0 ? rows[static_cast<size_t>(limit_index)].megapixels_per_s
                                          : -1;
    for (bench::ResultRow& row : rows) {
        // Rows with a negative speed are not per-pixel figures and get no ratio. For example,
        // peers at 400 and 500 Mpx/s give a row at 1000 Mpx/s a ratio of 2.0.
        if (row.megapixels_per_s < 0) continue;
        if (best > 0) row.ratio_best_peer = row.megapixels_per_s / best;
        if (limit > 0) row.ratio_limit = row.megapixels_per_s / limit;
    }
}

double speed_ratio(const bench::ResultRow& a, const bench::ResultRow& b) {
    // Returns -1 when either speed is missing or zero, which format_ratio then prints as it sees
    // fit.
    if (a.megapixels_per_s <= 0 || b.megapixels_per_s <= 0) return -1;
    return a.megapixels_per_s / b.megapixels_per_s;
}

std::vector<bench::ResultRow> bench_alpha_blits(int rounds) {
    // With 200 calls a 256 x 256 round blends 13.1 million pixels, and with 4 calls a full-screen
    // round blends 8.3 million, so both rounds do similar work.
    const BlitCase cases[] = {
        {"alpha_256_sprite", 256, 256, AlphaKind::kSpriteLike, 200},
        {"alpha_256_partial", 256, 256, AlphaKind::kAllPartial, 200},
        {"alpha_1080p_sprite", kScreenWidth, kScreenHeight, AlphaKind::kSpriteLike, 4},
        {"alpha_1080p_partial", kScreenWidth, kScreenHeight, AlphaKind::kAllPartial, 4},
    };
    std::vector<bench::ResultRow> all_rows;
    PixelBlock board = board_block();
    for (const BlitCase& blit : cases) {
        const Image image = make_test_image(blit.width, blit.height, blit.alpha);
        PixelBlock source = block_of(image);
        // Centres the image: a 256 x 256 source lands at (832, 412); a full-screen source lands at
        // (0, 0).
        const int x = (kScreenWidth - blit.width) / 2;
        const int y = (kScreenHeight - blit.height) / 2;

        // Each peer gets its own copy of the board, because blending over a target changes it for
        // the next call.
        PixelBlock sdl_target = board;
        SDL_Surface* sdl_source = sdl_surface_of(source);
        SDL_Surface* sdl_screen = sdl_surface_of(sdl_target);
        // Blend mode makes SDL composite with source alpha, matching BLIT_ALPHA and pixman's OVER.
        SDL_SetSurfaceBlendMode(sdl_source, SDL_BLENDMODE_BLEND);

        std::vector<bench::Contender> contenders;
        contenders.push_back({"draw_image ALPHA",
                              [&] {
                                  // draw_image draws onto the screen opened in main, not onto a
                                  // PixelBlock.
                                  draw_image(static_cast<float>(x), static_cast<float>(y), image,
                                             BLIT_ALPHA);
                                  return true;
                              },
                              nullptr});
        contenders.push_back({"SDL_BlitSurface",
                              [&] {
                                  SDL_Rect place{x, y, blit.width, blit.height};
                                  return SDL_BlitSurface(sdl_source, nullptr, sdl_screen, &place) ==
                                         0;
                              },
                              nullptr});
#ifdef BENCH_HAVE_PIXMAN
        PixelBlock pixman_target = board;
        pixman_image_t* pixman_source = pixman_image_of(source);
        pixman_image_t* pixman_screen = pixman_image_of(pixman_target);
        contenders.push_back({"pixman OVER",
                              [&] {
                                  // Source and mask origins are 0, 0, with no mask image, and the
                                  // destination origin is the centred position.
                                  pixman_image_composite32(PIXMAN_OP_OVER, pixman_source, nullptr,
                                                           pixman_screen, 0, 0, 0, 0, x, y,
                                                           blit.width, blit.height);
                                  return true;
                              },
                              nullptr});
#endif
        bench::RunOptions run_options;
        run_options.rounds = rounds;
        run_options.calls_per_round = blit.calls_per_round;
        // Runs the contenders interleaved round by round, giving one timing per contender in push
        // order.
        const auto timings = bench::run_interleaved(contenders, run_options);
        const double megapixels = static_cast<double>(blit.width) * blit.height / 1e6;
        std::vector<bench::ResultRow> rows;
        std::vector<size_t> peers;
        for (size_t i = 0; i < contenders.size(); ++i) {
            rows.push_back(bench::row_from_timing("blit", blit.name, contenders[i].name,
                                                  timings[i], megapixels));
            // Row 0 is draw_image; every later row is a peer it is compared with.
            if (i > 0) peers.push_back(i);
        }
        fill_ratios(rows, peers, -1);
        // The targets are set for partial alpha; sprite-like alpha lets
        // pixman copy its opaque pixels, which the exact rule may not.
        const bool targeted = blit.alpha == AlphaKind::kAllPartial;
        auto verdict = [targeted](double ratio, double target) {
            if (!targeted) return std::string();
            return std::string(" (target ") + bench::format_ratio(target) + ": " +
                   (ratio >= target ? "met" : "NOT met") + ")";
        };
        // Row 1 is always SDL, so this is draw_image's speed over SDL's, with a target of at least
        // 2.
        const double versus_sdl = speed_ratio(rows[0], rows[1]);
        std::string note = "x SDL " + bench::format_ratio(versus_sdl) + verdict(versus_sdl, 2);
#ifdef BENCH_HAVE_PIXMAN
        // Row 2 exists only in pixman builds; the target against pixman is parity, 1.0.
        const double versus_pixman = speed_ratio(rows[0], rows[2]);
        note += ", x pixman " + bench::format_ratio(versus_pixman) + verdict(versus_pixman, 1);
        // The images and surfaces are released after timing, while their PixelBlocks are still
        // alive.
        pixman_image_unref(pixman_source);
        pixman_image_unref(pixman_screen);
#endif
        rows[0].note = note;
        SDL_FreeSurface(sdl_source);
        SDL_FreeSurface(sdl_screen);
        bench::print_rows(stdout, rows);
        std::printf("\n");
        all_rows.insert(all_rows.end(), rows.begin(), rows.end());
    }
    return all_rows;
}

std::vector<bench::ResultRow> bench_copy_blit(int rounds) {
    const Image image = make_test_image(kScreenWidth, kScreenHeight, AlphaKind::kSpriteLike);
    PixelBlock source = block_of(image);
    PixelBlock target = board_block();
    SDL_Surface* sdl_source = sdl_surface_of(source);
    SDL_Surface* sdl_screen = sdl_surface_of(target);
    // No blending, so SDL copies the pixels, matching BLIT_COPY and pixman's SRC.
    SDL_SetSurfaceBlendMode(sdl_source, SDL_BLENDMODE_NONE);
    std::vector<uint32_t> memcpy_target(source.pixels.size());

    std::vector<bench::Contender> contenders;
    contenders.push_back({"draw_image COPY",
                          [&] {
                              draw_image(0, 0, image, BLIT_COPY);
                              return true;
                          },
                          nullptr});
    contenders.push_back({"SDL_BlitSurface",
                          [&] { return SDL_BlitSurface(sdl_source, nullptr, sdl_screen, nullptr) == 0; },
                          nullptr});
#ifdef BENCH_HAVE_PIXMAN
    pixman_image_t* pixman_source = pixman_image_of(source);
    pixman_image_t* pixman_screen = pixman_image_of(target);
    contenders.push_back({"pixman SRC",
                          [&] {
                              pixman_image_composite32(PIXMAN_OP_SRC, pixman_source, nullptr,
                                                       pixman_screen, 0, 0, 0, 0, 0, 0,
                                                       kScreenWidth, kScreenHeight);
                              return true;
                          },
                          nullptr});
#endif
    // A plain memcpy of the same 1920 x 1080 pixels is the limit row every copy is measured
    // against; it must stay last.
    contenders.push_back({"memcpy",
                          [&] {
                              std::memcpy(memcpy_target.data(), source.pixels.data(),
                                          source.pixels.size() * 4);
                              return true;
                          },
                          nullptr});
    bench::RunOptions run_options;
    run_options.rounds = rounds;
    // Eight full-screen copies per round.
    run_options.calls_per_round = 8;
    const auto timings = bench::run_interleaved(contenders, run_options);
    const double megapixels = static_cast<double>(kScreenWidth) * kScreenHeight / 1e6;
    std::vector<bench::ResultRow> rows;
    std::vector<size_t> peers;
    for (size_t i = 0; i < contenders.size(); ++i) {
        rows.push_back(
            bench::row_from_timing("blit", "copy_1080p", contenders[i].name, timings[i], megapixels));
        // Peers are the library rows between draw_image and memcpy; memcpy is left out as it is
        // the limit, not a peer.
        if (i > 0 && i + 1 < contenders.size()) peers.push_back(i);
    }
    fill_ratios(rows, peers, static_cast<long>(rows.size() - 1));
    // The first ratio is speed over memcpy's speed with a target of 0.9; the second compares best
    // times, for example memcpy 1.8 ms over draw_image 2.0 ms gives 0.90.
    rows[0].note = std::string("x memcpy ") + bench::format_ratio(rows[0].ratio_limit) +
                   " (target 0.9: " + (rows[0].ratio_limit >= 0.9 ? "met" : "NOT met") +
                   "); on fastest rounds x memcpy " +
                   bench::format_ratio(rows.back().min_ms / rows[0].min_ms);
#ifdef BENCH_HAVE_PIXMAN
    pixman_image_unref(pixman_source);
    pixman_image_unref(pixman_screen);
#endif
    SDL_FreeSurface(sdl_source);
    SDL_FreeSurface(sdl_screen);
    bench::print_rows(stdout, rows);
    std::printf("\n");
    return rows;
}

// What one frame of the animation draws: the captured scene restored in copy
// mode, the sprite and the two pinned images in alpha mode, the page copy.
struct FrameImages {
    // background is restored in copy mode, so it must cover the whole screen.
    Image background = kNullImage;
    Image sprite = kNullImage;
    Image first_pinned = kNullImage;
    Image second_pinned = kNullImage;
    // Used to centre the sprite on its path and to turn it at the screen edges.
    int sprite_width = 0;
    int sprite_height = 0;
    std::string origin;  // where the images came from
};

struct SpritePath {
    // Starts at the screen centre, moving 11 pixels right and 7 down per frame.
    int32_t x = kScreenWidth / 2;
    int32_t y = kScreenHeight / 2;
    int32_t speed_x = 11;
    int32_t speed_y = 7;
};

// path is changed on every call, so across all rounds the sprite keeps moving and bouncing instead
// of drawing in one spot.
void draw_frame(const FrameImages& images, SpritePath& path) {
    const int32_t hw = images.sprite_width >> 1;
    const int32_t hh = images.sprite_height >> 1;
    draw_image(0, 0, images.background, BLIT_COPY);
    path.x += path.speed_x;
    path.y += path.speed_y;
    // Speed flips once the centre passes a margin of half the sprite, with no clamping, so the
    // sprite may overshoot by less than one step. For a 96-wide sprite from x 960, the 83rd step
    // reaches 1873, past 1872, and turns back.
    if (path.x >= kScreenWidth - hw) path.speed_x = -path.speed_x;
    if (path.y >= kScreenHeight - hh) path.speed_y = -path.speed_y;
    if (path.x <= hw) path.speed_x = -path.speed_x;
    if (path.y <= hh) path.speed_y = -path.speed_y;
    draw_image(static_cast<float>(path.x - hw), static_cast<float>(path.y - hh), images.sprite,
               BLIT_ALPHA);
    // The pinned images are fixed at x 192 and x 1152, with their top edge at y 540.
    draw_image(static_cast<float>(kScreenWidth * 0.1), kScreenHeight >> 1, images.first_pinned,
               BLIT_ALPHA);
    draw_image(static_cast<float>(kScreenWidth * 0.6), kScreenHeight >> 1, images.second_pinned,
               BLIT_ALPHA);
    // Presents the finished page, so each frame's time includes the page copy.
    copy_page();
}

FrameImages stand_in_frame_images() {
    FrameImages images;
    images.background = make_test_image(kScreenWidth, kScreenHeight, AlphaKind::kOpaque);
    // A 96 x 96 image covers the top-left corner of one 256-pixel tile, so it holds clear, rim and
    // opaque pixels, not a whole disc.
    images.sprite = make_test_image(96, 96, AlphaKind::kSpriteLike);
    images.first_pinned = make_test_image(200, 150, AlphaKind::kAllPartial);
    images.second_pinned = make_test_image(200, 150, AlphaKind::kAllPartial);
    images.sprite_width = 96;
    images.sprite_height = 96;
    images.origin = "stand-in images: sprite 96x96, pinned 200x150";
    return images;
}

std::vector<bench::ResultRow> bench_frame(int rounds, const FrameImages& images) {
    // A filled screen-sized buffer, copied to another each call, is the baseline the frame is
    // measured in.
    std::vector<uint32_t> from(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0xFF6E6E6Eu);
    std::vector<uint32_t> to(from.size());
    SpritePath path;
    std::vector<bench::Contender> contenders;
    contenders.push_back({"frame", [&] {
                              draw_frame(images, path);
                              return true;
                          },
                          nullptr});
    contenders.push_back({"memcpy of screen", [&] {
                              std::memcpy(to.data(), from.data(), from.size() * 4);
                              return true;
                          },
                          nullptr});
    bench::RunOptions run_options;
    run_options.rounds = rounds;
    run_options.calls_per_round = 8;
    const auto timings = bench::run_interleaved(contenders, run_options);
    const double megapixels = static_cast<double>(kScreenWidth) * kScreenHeight / 1e6;
    std::vector<bench::ResultRow> rows;
    for (size_t i = 0; i < contenders.size(); ++i) {
        rows.push_back(bench::row_from_timing("scene", "frame_1080p", contenders[i].name,
                                              timings[i], megapixels));
    }
    // With no peers and row 1 as the limit, row 0's ratio_limit is the frame's speed over one
    // screen memcpy.
    fill_ratios(rows, {}, 1);
    if (rows[0].median_ms > 0 && rows[1].median_ms > 0) {
        // For example, a frame of 6 ms against a 1.5 ms memcpy gives 4.00, which misses the target
        // of at most 3.
        const double memcpys = rows[0].median_ms / rows[1].median_ms;
        char text[200];
        std::snprintf(text, sizeof text, "%.2f memcpy-of-screen times (target <= 3: %s); %s",
                      memcpys, memcpys <= 3 ? "met" : "NOT met", images.origin.c_str());
        rows[0].note = text;
    }
    bench::print_rows(stdout, rows);
    std::printf("\n");
    return rows;
}

#ifdef BENCH_HAVE_SHOWCASE
// The start-up scene as the program builds it, against 2,073,600 plain
// stores of the checkerboard's colours into a reused buffer.
std::vector<bench::ResultRow> bench_start_up(int rounds, FrameImages* frame_images) {
    ShowcaseScene scene{};
    std::vector<uint32_t> stores(static_cast<size_t>(kScreenWidth) * kScreenHeight);
    std::vector<bench::Contender> contenders;
    contenders.push_back({"build_scene", [&] {
                              // Each call starts from an empty scene, so every round times a
                              // complete build; the contender's result is build_scene's own.
                              scene = ShowcaseScene{};
                              return build_scene(scene);
                          },
                          nullptr});
    contenders.push_back({"2073600 plain stores", [&] {
                              uint32_t* out = stores.data();
                              for (int y = 0; y < kScreenHeight; ++y) {
                                  for (int x = 0; x < kScreenWidth; ++x) *out++ = board_colour(x, y);
                              }
                              // Keep the stores: the buffer is read after the timing.
                              __asm__ volatile("" : : "r"(stores.data()) : "memory");
                              return true;
                          },
                          nullptr});
    // calls_per_round is left at the harness default, as a scene build is already long.
    bench::RunOptions run_options;
    run_options.rounds = rounds;
    const auto timings = bench::run_interleaved(contenders, run_options);
    const double megapixels = static_cast<double>(kScreenWidth) * kScreenHeight / 1e6;
    std::vector<bench::ResultRow> rows;
    for (size_t i = 0; i < contenders.size(); ++i) {
        rows.push_back(bench::row_from_timing("scene", "start_up_1080p", contenders[i].name,
                                              timings[i], megapixels));
        // The -1 keeps the row out of per-pixel ratios, as fill_ratios skips negative speeds.
        rows.back().megapixels_per_s = -1;  // not a per-pixel figure
    }
    if (rows[0].median_ms > 0 && rows[1].median_ms > 0) {
        char text[160];
        std::snprintf(text, sizeof text, "%.1f x the plain stores; target < 100 ms: %s",
                      rows[0].median_ms / rows[1].median_ms,
                      rows[0].median_ms < 100 ? "met" : "NOT met");
        rows[0].note = text;
        // Plain stores' time over build time: a build of 50 ms against stores of 2 ms gives 25.0
        // in the note and a ratio_limit of 0.04.
        rows[0].ratio_limit = rows[1].median_ms / rows[0].median_ms;
    }
    bench::print_rows(stdout, rows);
    std::printf("\n");

    // The last scene built stays open; the frame benchmark draws from it.
    if (scene.background != kNullImage && scene.sprite != kNullImage) {
        ImageInfo info{};
        // The sprite size is read back from the image, not assumed.
        query_image(scene.sprite, &info);
        frame_images->background = scene.background;
        frame_images->sprite = scene.sprite;
        frame_images->first_pinned = scene.images[kFirstPinnedImage];
        frame_images->second_pinned = scene.images[kSecondPinnedImage];
        frame_images->sprite_width = static_cast<int>(info.width);
        frame_images->sprite_height = static_cast<int>(info.height);
        frame_images->origin = "the sample scene";
    }
    return rows;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    bench::CommonOptions options;
    if (!bench::parse_common_options(argc, argv, &options)) return 2;
    bench::keep_freed_memory();

    // The screen must be open before any case, since draw_image and copy_page draw onto it.
    if (open_screen(kScreenWidth, kScreenHeight, 32, 2, 0, 0) != 0) {
        std::fprintf(stderr, "bench_raster: no screen\n");
        return 1;
    }
    // Rows are gathered in the order run, and that order is the CSV row order.
    std::vector<bench::ResultRow> rows = bench_alpha_blits(options.rounds);
    const std::vector<bench::ResultRow> copy_rows = bench_copy_blit(options.rounds);
    rows.insert(rows.end(), copy_rows.begin(), copy_rows.end());

    FrameImages frame_images;
#ifdef BENCH_HAVE_SHOWCASE
    // build_scene runs with the samples folder as the working directory; if the chdir fails the
    // start-up case is skipped like a missing folder.
    if (!options.samples_dir.empty() && chdir(options.samples_dir.c_str()) == 0) {
        const auto start_rows = bench_start_up(options.rounds, &frame_images);
        rows.insert(rows.end(), start_rows.begin(), start_rows.end());
    } else {
        std::printf("start-up scene: skipped (no --samples folder)\n\n");
    }
#else
    std::printf("start-up scene: skipped (the showcase is not in this build)\n\n");
#endif
    // If the start-up case gave no scene, the frame draws the generated test images, so the frame
    // case always runs.
    if (frame_images.background == kNullImage) frame_images = stand_in_frame_images();
    const auto frame_rows = bench_frame(options.rounds, frame_images);
    rows.insert(rows.end(), frame_rows.begin(), frame_rows.end());

    // The CSV is written only with --csv; a failed write makes the exit status 1 after all tables
    // are printed.
    if (!options.csv_path.empty() && !bench::append_csv(options.csv_path, rows)) {
        std::fprintf(stderr, "bench_raster: cannot write %s\n", options.csv_path.c_str());
        return 1;
    }
    return 0;
}
