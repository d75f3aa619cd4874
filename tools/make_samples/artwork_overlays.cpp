// SPDX-License-Identifier: MIT
// The pictures drawn over the row: the two pinned images, the picture drawn
// pixel by pixel and the bouncing sprite.
#include "tools/make_samples/artwork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "tools/make_samples/paint_kit.h"

namespace samples {

Picture paint_halo() {
    constexpr float kCx = 100.0f, kCy = 75.0f;
    constexpr float kBubble = 22.0f;
    struct Ring {
        float radius, width, alpha, hue_offset;
    };
    constexpr std::array<Ring, 3> kRings{{{62.0f, 8.0f, 0.85f, 0.0f}, {46.0f, 4.5f, 0.7f, 0.33f}, {33.0f, 2.5f, 0.6f, 0.66f}}};
    const Vec3 light = normalised({-0.5f, -0.6f, 0.62f});

    return render(kRowWidth, kRowHeight, [&](float x, float y) {
        const float dx = x - kCx, dy = y - kCy;
        const float radius = std::hypot(dx, dy);
        const float angle = std::atan2(dy, dx);
        const float hue = angle / (2.0f * kPi);

        // A faint rainbow haze around the outer ring.
        Rgba colour = with_alpha(hsv(hue + 0.5f, 0.5f, 1.0f), 0.3f * std::exp(-std::pow((radius - 62.0f) / 13.0f, 2.0f)));
        for (const Ring& ring : kRings) {
            const float across = std::fabs(radius - ring.radius);
            const float coverage = smoothstep(ring.width / 2 + 0.8f, ring.width / 2 - 0.8f, across);
            if (coverage <= 0.0f) continue;
            // Brighter along the middle of the band, like a glass tube, with
            // a glint where it faces the light at the top left.
            const float profile = 0.7f + 0.3f * std::cos(kPi * clamp01(across / ring.width));
            const float glint = std::pow(std::max(0.0f, std::cos(angle + 2.36f)), 12.0f) * (1.0f - across / ring.width);
            colour = over(with_alpha(lit(scaled(hsv(hue + ring.hue_offset, 0.7f, 1.0f), profile), 0.8f * glint),
                                     ring.alpha * coverage),
                          colour);
        }
        // A glass bubble in the middle: clear in the centre, denser towards
        // its rim as glass seen edge-on is, with one bright reflection.
        if (radius < kBubble + 1.0f) {
            const Vec3 normal = sphere_normal(dx, dy, kBubble);
            const float rim = std::pow(1.0f - normal.z, 1.5f);
            const float spot = specular(normal, light, 40.0f);
            const float alpha = smoothstep(kBubble + 1.0f, kBubble - 1.0f, radius) * clamp01(0.15f + 0.6f * rim + spot);
            colour = over(with_alpha(lit(rgb(0xBFD8FF), spot), alpha), colour);
        }
        return colour;
    });
}

Picture paint_star() {
    constexpr float kCx = 100.0f, kCy = 80.0f;
    constexpr float kOuter = 60.0f, kInnerRatio = 0.46f;
    // Signed distance to a five-pointed star with a point upwards (Inigo
    // Quilez's construction), in a frame with y pointing up.
    auto star_distance = [&](float px, float py) {
        constexpr float k1x = 0.809016994f, k1y = -0.587785252f;
        constexpr float k2x = -k1x, k2y = k1y;
        px = std::fabs(px);
        float d = 2.0f * std::max(k1x * px + k1y * py, 0.0f);
        px -= d * k1x;
        py -= d * k1y;
        d = 2.0f * std::max(k2x * px + k2y * py, 0.0f);
        px -= d * k2x;
        py -= d * k2y;
        px = std::fabs(px);
        py -= kOuter;
        const float bax = kInnerRatio * -k1y, bay = kInnerRatio * k1x - 1.0f;
        const float h = std::clamp((px * bax + py * bay) / (bax * bax + bay * bay), 0.0f, kOuter);
        const float length = std::hypot(px - bax * h, py - bay * h);
        return (py * bax - px * bay) < 0.0f ? -length : length;
    };
    const Vec3 light = normalised({-0.5f, 0.6f, 0.9f});  // y up here

    return render(kRowWidth, kRowHeight, [&](float x, float y) {
        const float px = x - kCx, py = kCy - y;
        const float d = star_distance(px, py);
        if (d > 0.0f) return rgb(0xFFB04A, 0.65f * std::exp(-d / 9.0f));

        // Bevel: each half-arm is a flat facet leaning out across its outer
        // edge, which runs from the nearest point to the nearest inner corner.
        const float angle = std::atan2(py, px);
        const float arm = std::round((angle - kPi / 2) / (2 * kPi / 5)) * (2 * kPi / 5) + kPi / 2;
        float offset = angle - arm;
        offset = std::atan2(std::sin(offset), std::cos(offset));
        const float side = offset >= 0.0f ? 1.0f : -1.0f;
        const float corner = arm + side * kPi / 5;
        const float tip_x = kOuter * std::cos(arm), tip_y = kOuter * std::sin(arm);
        const float edge_x = kInnerRatio * kOuter * std::cos(corner) - tip_x;
        const float edge_y = kInnerRatio * kOuter * std::sin(corner) - tip_y;
        // The edge's normal that points away from the centre.
        float nx = -edge_y, ny = edge_x;
        if (nx * tip_x + ny * tip_y < 0.0f) {
            nx = -nx;
            ny = -ny;
        }
        const float n_length = std::hypot(nx, ny);
        const Vec3 normal = normalised({0.8f * nx / n_length, 0.8f * ny / n_length, 1.0f});
        const float shade = 0.45f + 0.7f * std::max(0.0f, dot(normal, light));
        const Rgba fill = mix(rgb(0xFFF6B0), rgb(0xFF9A2E), clamp01(std::hypot(px, py) / kOuter));
        // A thin bright rim just inside the outline.
        return lit(scaled(fill, shade), 0.35f * smoothstep(-2.5f, -0.5f, d));
    });
}

Picture paint_truchet() {
    constexpr int kTile = 20;
    constexpr float kTube = 3.4f;  // half the tube's width
    constexpr float kFrame = 3.0f;

    return render(kPlotWidth, kPlotHeight, [&](float x, float y) {
        // A dark frame with a light inner line keeps the picture apart from
        // the board it is plotted on.
        const float border = std::min(std::min(x, kPlotWidth - x), std::min(y, kPlotHeight - y));
        if (border < kFrame) return rgb(0x0A0E18);
        if (border < kFrame + 1.0f) return rgb(0x7C8DB5);

        const int tile_x = static_cast<int>(x) / kTile, tile_y = static_cast<int>(y) / kTile;
        float u = x - static_cast<float>(tile_x * kTile);
        const float v = y - static_cast<float>(tile_y * kTile);
        if (hash2(tile_x, tile_y, 0x7E11u) & 1u) u = kTile - u;  // the tile's other orientation
        // Two quarter circles round opposite corners; they meet the
        // neighbouring tiles' arcs at the middles of the edges.
        const float half = kTile / 2.0f;
        const float across = std::min(std::fabs(std::hypot(u, v) - half), std::fabs(std::hypot(u - kTile, v - kTile) - half));

        const float vignette = 1.0f - 0.3f * std::pow(std::hypot(x / kPlotWidth - 0.5f, y / kPlotHeight - 0.5f), 2.0f);
        Rgba ground = scaled(rgb(0x161D33), vignette);
        if (across >= kTube) {
            // A faint shadow beside each tube.
            return mix(ground, rgb(0x06080F), 0.6f * smoothstep(kTube + 2.5f, kTube, across));
        }
        const float height = std::sqrt(1.0f - (across / kTube) * (across / kTube));
        const Rgba tube = hsv(0.50f + 0.38f * (x + y) / (kPlotWidth + kPlotHeight), 0.6f, 1.0f);
        return lit(scaled(tube, 0.3f + 0.7f * height), 0.55f * std::pow(height, 10.0f));
    });
}

Picture paint_ball() {
    constexpr float kCentre = kSpriteSide / 2.0f;
    constexpr float kRadius = 42.0f;
    constexpr float kTilt = 0.35f, kSpin = 0.45f;  // radians
    constexpr float kSegment = kPi / 8.0f;
    const Vec3 light = normalised({-0.45f, -0.55f, 0.7f});

    return render(kSpriteSide, kSpriteSide, [&](float x, float y) {
        const float dx = x - kCentre, dy = y - kCentre;
        const float radius = std::hypot(dx, dy);
        // Full alpha inside, fading over the outer three pixels.
        const float alpha = smoothstep(kRadius + 0.5f, kRadius - 2.5f, radius);
        if (alpha <= 0.0f) return Rgba{};

        const Vec3 normal = sphere_normal(dx, dy, kRadius + 0.5f);
        // Turn the chequer's axis a little so the ball looks rolled over.
        const float tx = normal.x * std::cos(kTilt) - normal.y * std::sin(kTilt);
        const float ty = normal.x * std::sin(kTilt) + normal.y * std::cos(kTilt);
        const float sx = tx * std::cos(kSpin) + normal.z * std::sin(kSpin);
        const float sz = -tx * std::sin(kSpin) + normal.z * std::cos(kSpin);
        const float longitude = std::atan2(sx, sz);
        const float latitude = std::asin(std::clamp(ty, -1.0f, 1.0f));
        const int cell = static_cast<int>(std::floor(longitude / kSegment)) + static_cast<int>(std::floor(latitude / kSegment));
        const Rgba base = (cell & 1) != 0 ? rgb(0xE0242E) : rgb(0xF4F2EE);

        const float diffuse = std::max(0.0f, dot(normal, light));
        const Rgba shaded = lit(scaled(base, 0.3f + 0.8f * diffuse), 0.8f * specular(normal, light, 50.0f));
        return with_alpha(shaded, alpha);
    });
}

}  // namespace samples
