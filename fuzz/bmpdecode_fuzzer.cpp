// SPDX-License-Identifier: MIT
// The bmpdecode library's byte interface on arbitrary bytes: inspect, decode
// into a caller's buffer at a pitch wider than the row in both pixel orders,
// decode into an Image, and convert the inspected pixel data. They must all
// agree (rgba8 being the Image's pixels as red, green, blue, alpha bytes);
// the bytes around the caller's rows must stay as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmpdecode/bmpdecode.h"

namespace {

constexpr bmpdecode::Pixel kGuard = 0xA5A5A5A5u;
// Small enough that a few header bytes claiming a huge (valid) picture do not
// spend the fuzzer's time filling gigabytes.
constexpr bmpdecode::Limits kLimits{std::uint64_t{1} << 22};

// `count` pixels in memory as red, green, blue, alpha bytes of `argb`.
bool is_rgba8_of(const bmpdecode::Pixel* words, const bmpdecode::Pixel* argb, std::size_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
    for (std::size_t i = 0; i < count; ++i) {
        const bmpdecode::Pixel p = argb[i];
        const std::uint8_t want[4] = {static_cast<std::uint8_t>(p >> 16),
                                      static_cast<std::uint8_t>(p >> 8),
                                      static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)};
        if (std::memcmp(bytes + 4 * i, want, 4) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bmpdecode::Header header;
    const bmpdecode::Result inspected = bmpdecode::inspect(data, size, header, kLimits);
    bmpdecode::Image image;
    const bmpdecode::Result decoded = bmpdecode::decode(data, size, image, kLimits);
    if (inspected.error != decoded.error) __builtin_trap();
    if (!decoded) {
        if (decoded.message[0] == '\0' || !image.pixels.empty()) __builtin_trap();
        return 0;
    }
    if (image.width != header.width || image.height != header.height) __builtin_trap();
    if (image.pixels.size() != std::size_t{image.width} * image.height) __builtin_trap();
    if (image.colour_profile.size() != header.profile_size) __builtin_trap();

    // Two pixels of gap after every row, and two after the last.
    const std::size_t pitch_pixels = std::size_t{header.width} + 2;
    std::vector<bmpdecode::Pixel> buffer(pitch_pixels * header.height, kGuard);
    const std::size_t pitch = pitch_pixels * sizeof(bmpdecode::Pixel);
    if (!bmpdecode::decode(data, size, buffer.data(), pitch, buffer.size() * 4, kLimits)) {
        __builtin_trap();
    }
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const bmpdecode::Pixel* row = buffer.data() + y * pitch_pixels;
        if (std::memcmp(row, image.pixels.data() + std::size_t{y} * header.width,
                        std::size_t{header.width} * 4) != 0) {
            __builtin_trap();
        }
        if (row[header.width] != kGuard || row[header.width + 1] != kGuard) __builtin_trap();
    }

    // The same rows as bytes, red, green, blue, alpha, on any machine.
    std::fill(buffer.begin(), buffer.end(), kGuard);
    if (!bmpdecode::decode(data, size, buffer.data(), pitch, buffer.size() * 4, kLimits,
                           bmpdecode::PixelOrder::rgba8)) {
        __builtin_trap();
    }
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const bmpdecode::Pixel* row = buffer.data() + y * pitch_pixels;
        if (!is_rgba8_of(row, image.pixels.data() + std::size_t{y} * header.width, header.width)) {
            __builtin_trap();
        }
        if (row[header.width] != kGuard || row[header.width + 1] != kGuard) __builtin_trap();
    }

    std::vector<bmpdecode::Pixel> converted(image.pixels.size(), kGuard);
    const bmpdecode::Result again = bmpdecode::convert_pixel_data(
        header, data + header.pixel_offset, static_cast<std::size_t>(header.pixel_data_size),
        converted.data(), std::size_t{header.width} * 4, converted.size() * 4, kLimits);
    if (!again || converted != image.pixels) __builtin_trap();
    const bmpdecode::Result bytes = bmpdecode::convert_pixel_data(
        header, data + header.pixel_offset, static_cast<std::size_t>(header.pixel_data_size),
        converted.data(), std::size_t{header.width} * 4, converted.size() * 4, kLimits,
        bmpdecode::PixelOrder::rgba8);
    if (!bytes || !is_rgba8_of(converted.data(), image.pixels.data(), image.pixels.size())) {
        __builtin_trap();
    }
    return 0;
}
