// SPDX-License-Identifier: MIT
// A small ICC profile that libpng accepts on writing and reading: a header of
// the given colour space ("RGB " or "GRAY"), a D50 illuminant and one
// copyright tag. The profile ID holds scattered bytes: libpng's reader
// refuses ("too short") an iCCP whose compressed stream is as tiny as an
// all-zero header makes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> make_icc_profile(const char colour_space[4], uint32_t size_field = 156) {
    std::vector<uint8_t> profile(156, 0);
    auto put_be32 = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) profile[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    put_be32(0, size_field);
    put_be32(8, 0x02100000);  // version 2.1
    std::memcpy(&profile[12], "mntr", 4);
    std::memcpy(&profile[16], colour_space, 4);
    std::memcpy(&profile[20], "XYZ ", 4);
    std::memcpy(&profile[36], "acsp", 4);
    put_be32(68, 0x0000F6D6);  // D50 in s15.16
    put_be32(72, 0x00010000);
    put_be32(76, 0x0000D32D);
    for (size_t i = 0; i < 16; ++i) profile[84 + i] = static_cast<uint8_t>(i * 0x9D + 0x3B);
    put_be32(128, 1);  // tag count
    std::memcpy(&profile[132], "cprt", 4);
    put_be32(136, 144);  // offset
    put_be32(140, 12);   // size
    std::memcpy(&profile[144], "text\0\0\0\0ab\0", 11);
    return profile;
}
