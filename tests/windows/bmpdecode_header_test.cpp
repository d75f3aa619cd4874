// SPDX-License-Identifier: MIT
// The library's public header after <windows.h>: it defines none of the
// names Windows does (BITMAPINFOHEADER, BI_RGB, ERROR, min, max) and works
// beside them.
#include <windows.h>

#include "bmpdecode/bmpdecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(BmpdecodeHeader, CompilesAfterWindowsHAndDecodesItsRecords) {
    // A 1 x 1 24-bit file built from the Windows records themselves.
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + 4;
    info.biSize = sizeof(info);
    info.biWidth = 1;
    info.biHeight = 1;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    std::vector<std::uint8_t> bytes(file.bfSize, 0);
    std::memcpy(bytes.data(), &file, sizeof(file));
    std::memcpy(bytes.data() + sizeof(file), &info, sizeof(info));
    bytes[file.bfOffBits] = 0x01;
    bytes[file.bfOffBits + 1] = 0x02;
    bytes[file.bfOffBits + 2] = 0x03;

    bmpdecode::Image image;
    const bmpdecode::Result status = bmpdecode::decode(bytes.data(), bytes.size(), image);
    ASSERT_TRUE(status) << status.message;
    EXPECT_EQ(image.at(0, 0), 0xFF030201u);
    EXPECT_EQ(bmpdecode::Error::none, status.error);
}

}  // namespace
