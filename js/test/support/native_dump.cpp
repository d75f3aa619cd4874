// SPDX-License-Identifier: MIT
// The native build's answer for one BMP file, for the package's tests to
// compare with: "decoded WIDTH HEIGHT\n" and the pixels as R, G, B, A bytes,
// or "refused CODE MESSAGE\n". The limits are the package's: the default
// picture size, no bound on per-row bookkeeping (the package keeps none).
#include <bmpdecode/bmpdecode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: native_dump FILE.bmp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "native_dump: cannot open %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    bmpdecode::Image image;
    const bmpdecode::Result status = bmpdecode::decode(bytes.data(), bytes.size(), image);
    if (!status) {
        std::printf("refused %s %s\n", bmpdecode::error_name(status.error), status.message);
        return 0;
    }
    std::printf("decoded %u %u\n", image.width, image.height);
    std::vector<std::uint8_t> rgba(image.pixels.size() * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const bmpdecode::Pixel argb = image.pixels[i];
        rgba[4 * i] = static_cast<std::uint8_t>(argb >> 16);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(argb >> 8);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(argb);
        rgba[4 * i + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
    std::fwrite(rgba.data(), 1, rgba.size(), stdout);
    return 0;
}
