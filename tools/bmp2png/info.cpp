// SPDX-License-Identifier: MIT
#include "tools/bmp2png/info.h"

#include <cstdint>
#include <cstdio>

#include "bmpdecode/bmpdecode.h"
#include "tools/bmp2png/inputs.h"
#include "tools/bmp2png/options.h"

namespace {

constexpr uint16_t kSignatureBM = 0x4D42;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

// The facts before the verdict: layout, size, row order, bits, header,
// compression, palette entries taken and masks, all as the decoder read them.
std::string describe_header(const bmpdecode::Header& header) {
    const bmpdecode::InfoHeader& info = header.info;
    // biHeight is widened first: INT32_MIN has no 32-bit negation.
    const int64_t rows = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    std::string text = bmpdecode::layout_name(header.layout);
    text += ", " + std::to_string(info.width) + " x " + std::to_string(rows);
    text += info.height < 0 ? ", top-down" : ", bottom-up";
    text += ", " + std::to_string(info.bit_count) + " bpp";
    if (header.kind == bmpdecode::HeaderKind::os2_core) {
        text += ", OS/2 1.x header";
    } else {
        if (header.kind == bmpdecode::HeaderKind::os2_v2) {
            text += ", OS/2 2.x header of " + std::to_string(info.size) + " bytes";
        }
        text += ", compression " + std::to_string(info.compression) + " (" +
                bmpdecode::compression_name(info.compression) + ")";
    }
    text += header.palette_count > 0 ? ", palette " + std::to_string(header.palette_count) : ", no palette";
    const bool has_masks = (info.bit_count == 16 || info.bit_count == 32) &&
                           (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields);
    if (has_masks) {
        char masks[96];
        std::snprintf(masks, sizeof masks, ", masks R %08X G %08X B %08X A %08X", header.masks[bmpdecode::kRed],
                      header.masks[bmpdecode::kGreen], header.masks[bmpdecode::kBlue],
                      header.masks[bmpdecode::kAlpha]);
        text += masks;
    } else {
        text += ", no masks";
    }
    return text;
}

}  // namespace

int run_info(const std::vector<std::string>& inputs) {
    bool all_decoded = true;
    for (const std::string& input : inputs) {
        // One open per file: the facts come from the headers as far as the
        // decoder read them, the verdict from decoding it as a conversion
        // would. A file too short for its headers, or not a BMP, has no facts.
        bmpdecode::BitmapFile file;
        bmpdecode::Result status = file.open(input.c_str());
        std::string line = input + ": ";
        if (file.header().file.type == kSignatureBM) line += describe_header(file.header()) + ", ";
        if (status) {
            bmpdecode::Image image;
            status = file.decode(image);
        }
        line += status ? "decoded" : "refused: " + refusal_reason(input, status.message);
        std::printf("%s\n", line.c_str());
        if (!status) all_decoded = false;
    }
    return all_decoded ? kExitOk : kExitFailed;
}
