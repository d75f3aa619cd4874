// SPDX-License-Identifier: MIT
// The painter's kit shared by the sample pictures: colour arithmetic in
// straight alpha, a fixed hash instead of randomness, a little vector maths
// for lit spheres, and the supersampling renderer every picture goes through.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/make_samples/artwork.h"

namespace samples {

inline constexpr float kPi = 3.14159265358979f;

// Sub-samples per pixel along each axis: 4 x 4 samples give clean edges at
// any slope without blurring the shapes.
inline constexpr int kSamplesPerAxis = 4;

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

inline float smoothstep(float edge0, float edge1, float v) {
    const float t = clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

inline float mixf(float p, float q, float t) { return p + (q - p) * t; }

inline Rgba rgb(uint32_t hex, float alpha = 1.0f) {
    return {static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
            static_cast<float>(hex & 0xFF) / 255.0f, alpha};
}

inline Rgba grey(float level) { return {level, level, level, 1.0f}; }

inline Rgba mix(Rgba p, Rgba q, float t) {
    return {mixf(p.r, q.r, t), mixf(p.g, q.g, t), mixf(p.b, q.b, t), mixf(p.a, q.a, t)};
}

inline Rgba scaled(Rgba c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

inline Rgba with_alpha(Rgba c, float alpha) { return {c.r, c.g, c.b, alpha}; }

// Adds light to a colour (a highlight), leaving alpha alone.
inline Rgba lit(Rgba c, float amount) {
    return {clamp01(c.r + amount), clamp01(c.g + amount), clamp01(c.b + amount), c.a};
}

// Porter-Duff "over" for straight alpha.
inline Rgba over(Rgba top, Rgba under) {
    const float alpha = top.a + under.a * (1.0f - top.a);
    if (alpha <= 0.0f) return {};
    const float keep = under.a * (1.0f - top.a);
    return {(top.r * top.a + under.r * keep) / alpha, (top.g * top.a + under.g * keep) / alpha,
            (top.b * top.a + under.b * keep) / alpha, alpha};
}

// Piecewise-linear colour ramp through (position, colour) stops in rising order.
template <size_t N>
inline Rgba ramp(const std::array<std::pair<float, uint32_t>, N>& stops, float t) {
    if (t <= stops.front().first) return rgb(stops.front().second);
    for (size_t i = 1; i < N; ++i) {
        if (t <= stops[i].first) {
            const float span = stops[i].first - stops[i - 1].first;
            return mix(rgb(stops[i - 1].second), rgb(stops[i].second), (t - stops[i - 1].first) / span);
        }
    }
    return rgb(stops.back().second);
}

inline Rgba hsv(float hue, float saturation, float value) {
    const float h = (hue - std::floor(hue)) * 6.0f;
    auto channel = [&](float offset) {
        const float k = std::fmod(offset + h, 6.0f);
        return value - value * saturation * clamp01(std::min(k, 4.0f - k));
    };
    return {channel(5.0f), channel(3.0f), channel(1.0f), 1.0f};
}

// A fixed integer hash (a variant of the "lowbias32" mixer): the stand-in for
// randomness, so that every run paints the same stars and tiles.
inline uint32_t hash2(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

struct Vec3 {
    float x, y, z;
};

inline float dot(Vec3 p, Vec3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }

inline Vec3 normalised(Vec3 v) {
    const float length = std::sqrt(dot(v, v));
    return {v.x / length, v.y / length, v.z / length};
}

// Surface normal of a sphere of radius `radius` seen from the front, at the
// offset (dx, dy) from its centre (y pointing down the picture).
inline Vec3 sphere_normal(float dx, float dy, float radius) {
    const float nx = dx / radius;
    const float ny = dy / radius;
    return {nx, ny, std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny))};
}

// Blinn-Phong specular term for a viewer straight in front.
inline float specular(Vec3 normal, Vec3 light, float power) {
    const Vec3 halfway = normalised({light.x, light.y, light.z + 1.0f});
    return std::pow(std::max(0.0f, dot(normal, halfway)), power);
}

// Paints by sampling `shade(x, y)` at kSamplesPerAxis^2 points in every pixel
// and averaging them with alpha multiplied in, so that a shape's edge comes
// out antialiased and a transparent sample lends the average no colour.
template <class Shade>
Picture render(int width, int height, Shade shade) {
    Picture picture{width, height, std::vector<Rgba>(static_cast<size_t>(width) * height)};
    constexpr float kStep = 1.0f / kSamplesPerAxis;
    constexpr float kSamples = kSamplesPerAxis * kSamplesPerAxis;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgba sum;
            for (int j = 0; j < kSamplesPerAxis; ++j) {
                for (int i = 0; i < kSamplesPerAxis; ++i) {
                    const Rgba c = shade(x + (i + 0.5f) * kStep, y + (j + 0.5f) * kStep);
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            Rgba& out = picture.pixels[static_cast<size_t>(y) * width + x];
            if (sum.a > 0.0f) out = {sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / kSamples};
        }
    }
    return picture;
}

}  // namespace samples
