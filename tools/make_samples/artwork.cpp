// SPDX-License-Identifier: MIT
// The six pictures of the showcase's row, one per layout from 1 to 32 bits.
#include "tools/make_samples/artwork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "tools/make_samples/paint_kit.h"

namespace samples {

Picture paint_moon() {
    constexpr float kCx = 126.0f, kCy = 64.0f, kRadius = 44.0f;
    const Vec3 light = normalised({-0.5f, -0.3f, 0.8f});
    struct Crater {
        float u, v, radius;
    };
    // Positions on the disc, in units of its radius.
    constexpr std::array<Crater, 7> kCraters{{{-0.35f, -0.30f, 0.16f},
                                              {0.20f, -0.45f, 0.10f},
                                              {-0.10f, 0.35f, 0.20f},
                                              {0.45f, 0.15f, 0.12f},
                                              {-0.55f, 0.20f, 0.08f},
                                              {0.05f, -0.05f, 0.07f},
                                              {0.30f, 0.55f, 0.09f}}};
    constexpr int kCell = 11;  // at most one star per cell

    Picture picture = render(kRowWidth, kRowHeight, [&](float x, float y) {
        // A dark hill line along the bottom.
        const float ground = 130.0f + 5.0f * std::sin(x * 0.045f + 0.5f) + 2.0f * std::sin(x * 0.17f + 1.3f);
        if (y > ground) return grey(0.0f);

        const float dx = x - kCx, dy = y - kCy;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= kRadius) {
            const Vec3 normal = sphere_normal(dx, dy, kRadius);
            float albedo = 0.95f;
            // Darker seas, then craters: a dark floor and a bright rim.
            albedo -= 0.25f * smoothstep(0.45f, 0.15f, std::hypot(normal.x + 0.15f, normal.y - 0.1f));
            for (const Crater& c : kCraters) {
                const float d = std::hypot(normal.x - c.u, normal.y - c.v) / c.radius;
                if (d < 1.0f) albedo *= 0.7f;
                else if (d < 1.25f) albedo *= 1.12f;
            }
            const float light_level = std::max(0.0f, dot(normal, light));
            // Earthshine keeps the night side faintly visible.
            return grey(clamp01(0.10f + 0.92f * light_level * albedo));
        }
        // A black sky, the moon's halo and a glow along the hills. Any
        // faint grey all over would dither into dust that hides the stars.
        const float level = 0.30f * std::exp(-(distance - kRadius) / 7.0f) + 0.45f * std::exp(-(ground - y) / 7.0f);
        return grey(clamp01(level));
    });

    // Stars go in afterwards as whole pixels, so the dithering cannot smear
    // them; a few bright ones get short rays.
    for (int cell_y = 0; cell_y * kCell < kRowHeight; ++cell_y) {
        for (int cell_x = 0; cell_x * kCell < kRowWidth; ++cell_x) {
            const uint32_t h = hash2(cell_x, cell_y, 0x51A25u);
            if (h % 100 >= 55) continue;
            const int sx = cell_x * kCell + 1 + static_cast<int>((h >> 8) % (kCell - 2));
            const int sy = cell_y * kCell + 1 + static_cast<int>((h >> 16) % (kCell - 2));
            if (sx >= kRowWidth - 1 || sy >= 112 || std::hypot(sx - kCx, sy - kCy) < kRadius + 12.0f) continue;
            auto put = [&](int px, int py, float level) {
                Rgba& p = picture.pixels[static_cast<size_t>(py) * kRowWidth + px];
                p = grey(std::max(p.r, level));
            };
            put(sx, sy, 1.0f);
            if ((h >> 24) % 7 == 0) {
                put(sx - 1, sy, 0.8f);
                put(sx + 1, sy, 0.8f);
                put(sx, sy - 1, 0.8f);
                put(sx, sy + 1, 0.8f);
            }
        }
    }
    return picture;
}

std::vector<uint32_t> sunset_palette() {
    return {
        0x0C0A1E,  // 0 night
        0x24174A,  // 1 sky, top
        0x4B2470,  // 2
        0x8A3476,  // 3
        0xCF5468,  // 4
        0xF08A4B,  // 5
        0xFAC86E,  // 6 sky at the horizon
        0xFFF0B0,  // 7 sun
        0x8E4A80,  // 8 far ridge
        0x5A2D68,  // 9 middle ridge
        0x2E1A48,  // 10 near hills
        0x3A3C7E,  // 11 water, light
        0x262A5E,  // 12 water
        0x161838,  // 13 water, deep
        0xFFD890,  // 14 glint
        0xB04E6E,  // 15 glow on the water
    };
}

Picture paint_sunset() {
    const std::vector<uint32_t> palette = sunset_palette();
    auto entry = [&](int index) { return rgb(palette[static_cast<size_t>(index)]); };
    constexpr float kHorizon = 104.0f;
    constexpr float kSunX = 134.0f, kSunY = 90.0f, kSunRadius = 22.0f;
    constexpr std::array<std::pair<float, uint32_t>, 6> kSky{
        {{0.0f, 0x24174A}, {0.30f, 0x4B2470}, {0.55f, 0x8A3476}, {0.75f, 0xCF5468}, {0.90f, 0xF08A4B},
         {1.0f, 0xFAC86E}}};
    constexpr std::array<std::pair<float, uint32_t>, 4> kWater{
        {{0.0f, 0xB04E6E}, {0.35f, 0x262A5E}, {0.75f, 0x161838}, {1.0f, 0x0C0A1E}}};

    return render(kRowWidth, kRowHeight, [&](float x, float y) {
        if (y < kHorizon) {
            const float near_hills = kHorizon - 24.0f * std::exp(-std::pow((x - 22.0f) / 38.0f, 2.0f)) -
                                     14.0f * std::exp(-std::pow((x - 192.0f) / 30.0f, 2.0f));
            if (y > near_hills) return entry(10);
            const float middle = 90.0f + 8.0f * std::sin(x * 0.027f + 2.6f) + 3.0f * std::sin(x * 0.094f + 0.4f);
            if (y > middle) return mix(entry(9), entry(10), clamp01((y - middle) / 30.0f));
            const float far = 80.0f + 7.0f * std::sin(x * 0.041f + 0.8f) + 4.0f * std::sin(x * 0.113f + 2.0f);
            if (y > far) return mix(entry(8), entry(9), clamp01((y - far) / 24.0f));
            const float sun = std::hypot(x - kSunX, y - kSunY);
            if (sun < kSunRadius) return mix(entry(7), entry(6), smoothstep(kSunRadius - 5.0f, kSunRadius, sun));
            // The sky brightens towards the horizon and around the sun.
            const float glow = 0.18f * std::exp(-(sun - kSunRadius) / 30.0f);
            return ramp(kSky, clamp01(y / kHorizon + glow));
        }
        const float depth = (y - kHorizon) / (kRowHeight - kHorizon);
        Rgba water = ramp(kWater, depth);
        // Broken streaks of the sun's reflection, narrowing towards us.
        const int row = static_cast<int>(y);
        const float half_width = (4.0f + 22.0f * (1.0f - depth)) * (0.55f + 0.45f * std::sin(row * 1.9f));
        const float wobble = 3.0f * std::sin(row * 0.7f);
        if (row % 3 != 2 && std::fabs(x - kSunX - wobble) < half_width) {
            water = mix(entry(14), entry(5), depth);
        } else if (row % 4 == 0 && std::fabs(x - kSunX + wobble * 8.0f) < half_width * 2.5f) {
            water = mix(water, entry(11), 0.8f);
        }
        return water;
    });
}

IndexedPicture paint_fractal() {
    IndexedPicture picture{kRowWidth, kRowHeight, {}, {}};
    // Entry 0 is the set itself; 1 to 255 run once round a ramp from deep
    // blue through white and amber to black and back, so the cycle has no seam.
    constexpr std::array<std::pair<float, uint32_t>, 6> kCycle{
        {{0.0f, 0x000764}, {0.16f, 0x206BCB}, {0.42f, 0xEDFFFF}, {0.6425f, 0xFFAA00}, {0.8575f, 0x000200},
         {1.0f, 0x000764}}};
    picture.palette.push_back(0x0A0820);
    for (int i = 1; i < 256; ++i) {
        const Rgba c = ramp(kCycle, static_cast<float>(i - 1) / 255.0f);
        auto byte = [](float v) { return static_cast<uint32_t>(std::lround(v * 255.0f)); };
        picture.palette.push_back(byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b));
    }

    constexpr double kCentreX = -0.7435, kCentreY = 0.1314, kSpan = 0.01;  // seahorse valley
    constexpr int kMaxIterations = 600;
    constexpr double kEscape = 256.0;
    const double step = kSpan / kRowWidth;
    picture.indices.resize(static_cast<size_t>(kRowWidth) * kRowHeight);
    for (int py = 0; py < kRowHeight; ++py) {
        for (int px = 0; px < kRowWidth; ++px) {
            const double cx = kCentreX + (px - kRowWidth / 2.0) * step;
            const double cy = kCentreY - (py - kRowHeight / 2.0) * step;
            double zx = 0, zy = 0;
            int n = 0;
            while (n < kMaxIterations && zx * zx + zy * zy < kEscape * kEscape) {
                const double next = zx * zx - zy * zy + cx;
                zy = 2 * zx * zy + cy;
                zx = next;
                ++n;
            }
            uint8_t index = 0;
            if (n < kMaxIterations) {
                // Continuous escape count, so the bands blend into each other;
                // its logarithm keeps the colours from crowding near the set.
                const double smooth = n + 1 - std::log2(std::log(std::sqrt(zx * zx + zy * zy)));
                const double position = std::fmod(std::log(std::max(1.0, smooth)) * 128.0, 255.0);
                index = static_cast<uint8_t>(1 + static_cast<int>(position));
            }
            picture.indices[static_cast<size_t>(py) * kRowWidth + px] = index;
        }
    }
    return picture;
}

Picture paint_waves() {
    constexpr std::array<std::pair<float, uint32_t>, 5> kColours{
        {{0.0f, 0x0A1030}, {0.3f, 0x26288A}, {0.55f, 0x7440C2}, {0.8f, 0x3EB4DA}, {1.0f, 0xEAF8FF}}};
    return render(kRowWidth, kRowHeight, [&](float x, float y) {
        const float d1 = std::hypot(x - 52.0f, y - 48.0f);
        const float d2 = std::hypot(x - 150.0f, y - 104.0f);
        // Each source fades with distance, so the rings calm down far from it.
        const float wave = std::cos(d1 * 0.33f) * std::exp(-d1 / 160.0f) + std::cos(d2 * 0.29f) * std::exp(-d2 / 160.0f);
        const float t = clamp01(0.5f + 0.36f * wave);
        const float vignette = 1.0f - 0.35f * std::pow(std::hypot((x - 100.0f) / 100.0f, (y - 75.0f) / 75.0f) / 1.4142f, 2.0f);
        return scaled(ramp(kColours, t), vignette);
    });
}

Picture paint_bubbles() {
    struct Ball {
        float x, y, radius;
        uint32_t colour;
    };
    constexpr std::array<Ball, 6> kBalls{{{58, 62, 36, 0xE9544F},
                                          {128, 44, 24, 0xF4B942},
                                          {152, 104, 34, 0x3DA5D9},
                                          {84, 120, 20, 0x5FD38D},
                                          {178, 28, 13, 0xEE6FB2},
                                          {22, 126, 14, 0x9B7BEA}}};
    constexpr std::array<std::pair<float, uint32_t>, 3> kBackground{
        {{0.0f, 0x14213D}, {0.55f, 0x3C2A5E}, {1.0f, 0x7A3B69}}};
    const Vec3 light = normalised({-0.5f, -0.6f, 0.62f});
    constexpr float kShadowX = 7.0f, kShadowY = 9.0f;

    return render(kPaddedRowWidth, kRowHeight, [&](float x, float y) {
        Rgba colour = ramp(kBackground, 0.6f * x / kPaddedRowWidth + 0.4f * y / kRowHeight);
        colour = over(rgb(0xFFB38A, 0.22f * std::exp(-std::pow(std::hypot(x - 190.0f, y - 10.0f) / 60.0f, 2.0f))),
                      colour);
        for (const Ball& ball : kBalls) {
            const float d = std::hypot(x - ball.x - kShadowX, y - ball.y - kShadowY);
            colour = over(rgb(0x05030F, 0.45f * smoothstep(ball.radius + 8.0f, ball.radius - 6.0f, d)), colour);
        }
        for (const Ball& ball : kBalls) {
            const float dx = x - ball.x, dy = y - ball.y;
            if (dx * dx + dy * dy > ball.radius * ball.radius) continue;
            const Vec3 normal = sphere_normal(dx, dy, ball.radius);
            const float diffuse = std::max(0.0f, dot(normal, light));
            const Rgba base = rgb(ball.colour);
            Rgba shaded = scaled(base, 0.22f + 0.85f * diffuse);
            // Light bouncing off the ground tints the lower rim.
            shaded = mix(shaded, base, 0.35f * std::pow(1.0f - normal.z, 2.0f) * clamp01(normal.y + 0.3f));
            colour = lit(shaded, 0.9f * specular(normal, light, 60.0f));
        }
        return colour;
    });
}

Picture paint_flower() {
    constexpr float kCx = 100.0f, kCy = 70.0f;
    constexpr float kShadowX = 6.0f, kShadowY = 7.0f;
    // Outline of six round petals: radius as a function of the angle.
    auto outline = [](float angle) {
        return 38.0f + 24.0f * std::pow(0.5f + 0.5f * std::cos(6.0f * angle), 0.7f);
    };
    constexpr std::array<std::pair<float, uint32_t>, 4> kPetal{
        {{0.0f, 0xFFE36E}, {0.35f, 0xFFB36B}, {0.7f, 0xFF6F9C}, {1.0f, 0xC2338C}}};

    return render(kRowWidth, kRowHeight, [&](float x, float y) {
        const float sx = x - kCx - kShadowX, sy = y - kCy - kShadowY;
        const float shadow_distance = std::hypot(sx, sy) - outline(std::atan2(sy, sx));
        const Rgba shadow = rgb(0x000000, 0.45f * smoothstep(7.0f, -6.0f, shadow_distance));

        const float dx = x - kCx, dy = y - kCy;
        const float angle = std::atan2(dy, dx);
        const float radius = std::hypot(dx, dy);
        const float edge = outline(angle);
        const float alpha = smoothstep(1.5f, -2.5f, radius - edge);  // a feathered rim
        if (alpha <= 0.0f) return shadow;

        const float along = radius / edge;
        Rgba petal = ramp(kPetal, along);
        // Each petal is lighter along its middle and darker where it meets the next.
        petal = scaled(petal, 0.82f + 0.18f * (0.5f + 0.5f * std::cos(6.0f * angle)));
        petal = lit(petal, 0.25f * std::exp(-std::pow((along - 0.55f) / 0.15f, 2.0f)) *
                               std::pow(0.5f + 0.5f * std::cos(6.0f * angle), 8.0f));
        if (radius < 15.0f) {
            // Seeds in a sunflower spiral on the brown heart.
            Rgba heart = mix(rgb(0xF2A23C), rgb(0x7A3A18), radius / 15.0f);
            constexpr float kGolden = 2.39996323f;
            for (int i = 0; i < 40; ++i) {
                const float r = 2.2f * std::sqrt(static_cast<float>(i));
                const float seed_x = r * std::cos(i * kGolden), seed_y = r * std::sin(i * kGolden);
                if (std::hypot(dx - seed_x, dy - seed_y) < 0.9f) heart = rgb(0x4A2008);
            }
            petal = mix(heart, petal, smoothstep(13.0f, 15.0f, radius));
        }
        return over(with_alpha(petal, alpha), shadow);
    });
}

}  // namespace samples
