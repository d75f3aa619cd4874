// SPDX-License-Identifier: MIT
// Prints a BMP file's size and the colour of one pixel:
//   bmp_info FILE [X Y]
#include <bmpdecode/bmpdecode.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Either a file alone or a file with both coordinates. A single coordinate gets the usage text
    // and status 2, and a decode failure gets status 1.
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: bmp_info FILE [X Y]\n");
        return 2;
    }
    bmpdecode::Image image;
    const bmpdecode::Result status = bmpdecode::decode_file(argv[1], image);
    if (!status) {
        std::fprintf(stderr, "%s: %s (%s)\n", argv[1], status.message,
                     bmpdecode::error_name(status.error));
        return 1;
    }
    // strtoul has no end pointer here, so text that is not a number reads as 0. Without
    // coordinates, pixel (0, 0) is printed.
    const unsigned long x = argc == 4 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const unsigned long y = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
    // The casts keep only the low 32 bits of each coordinate before at() sees it.
    std::printf("%u x %u, pixel (%lu, %lu) = 0x%08X\n", image.width, image.height, x, y,
                static_cast<unsigned>(image.at(static_cast<std::uint32_t>(x),
                                               static_cast<std::uint32_t>(y))));
    return 0;
}
