// SPDX-License-Identifier: MIT
// The library's public header after <X11/Xlib.h>, which defines Status, Bool,
// None and True as macros: an X11 program must be able to embed the decoder.
// GoogleTest goes first: it cannot itself follow Xlib's macros.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

#include "bmpdecode/bmpdecode.h"

namespace {

void put_le(std::vector<std::uint8_t>& bytes, size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(BmpdecodeHeader, CompilesAfterXlibAndDecodes) {
    // 1 x 1, 24 bits, a 40-byte header, no palette.
    std::vector<std::uint8_t> bytes(58, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_le(bytes, 2, 58, 4);
    put_le(bytes, 10, 54, 4);
    put_le(bytes, 14, 40, 4);
    put_le(bytes, 18, 1, 4);
    put_le(bytes, 22, 1, 4);
    put_le(bytes, 26, 1, 2);
    put_le(bytes, 28, 24, 2);
    bytes[54] = 0x01;
    bytes[55] = 0x02;
    bytes[56] = 0x03;

    bmpdecode::Image image;
    const bmpdecode::Result result = bmpdecode::decode(bytes.data(), bytes.size(), image);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ(image.at(0, 0), 0xFF030201u);
}

}  // namespace
