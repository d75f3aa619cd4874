// SPDX-License-Identifier: MIT
#include "decoder/bitmap_image.h"
#include "raster/image_fill.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

Image make_decoded_image() {
    const DecoderState& state = decoder_state;
    // Nothing decoded means no image is made at all, so the caller gets the null image without any
    // facility call.
    if (state.loaded == 0) return kNullImage;
    Image image = create_image(static_cast<int32_t>(state.width),
                               static_cast<int32_t>(state.height), 32);
    ImageInfo info{};
    if (begin_image_fill(image, &info) != 0 || info.pixels == nullptr) return kNullImage;
    uint8_t* first_row = reinterpret_cast<uint8_t*>(info.pixels);
    const size_t row_bytes = size_t{state.width} * sizeof(ArgbPixel);
    // The record's rows are packed `width` pixels apart, but the image's rows are `info.pitch`
    // bytes apart, so each row is copied on its own; e.g. width 3 gives 12 bytes per row, and with
    // a pitch of 16 the last 4 bytes of each image row stay as the facility left them.
    for (uint32_t r = 0; r < state.height; ++r) {
        std::memcpy(first_row + static_cast<int64_t>(r) * info.pitch,
                    state.argb_pixels + size_t{r} * state.width, row_bytes);
    }
    end_image_fill(image);
    return image;
}

Image load_bitmap_image(const char* name) {
    bmpdecode::BitmapFile file;
    if (!read_bitmap_headers(file, name)) return kNullImage;
    const DecoderState& state = decoder_state;
    Image image = create_image(static_cast<int32_t>(state.width),
                               static_cast<int32_t>(state.height), 32);
    ImageInfo info{};
    // The pitch must be positive because decode_bitmap_into takes it as an unsigned byte distance.
    if (begin_image_fill(image, &info) != 0 || info.pixels == nullptr || info.pitch <= 0) {
        std::snprintf(decoder_state.refusal, kRefusalLength,
                      "the raster facility made no %" PRIu32 " x %" PRIu32 " image", state.width,
                      state.height);
        destroy_image(image);
        return kNullImage;
    }
    const bool decoded = decode_bitmap_into(file, info.pixels, static_cast<size_t>(info.pitch),
                                            static_cast<size_t>(info.size_bytes));
    // The fill is ended before any destroy, so it is closed on both the success and failure paths.
    end_image_fill(image);
    if (!decoded) {
        destroy_image(image);
        return kNullImage;
    }
    return image;
}
