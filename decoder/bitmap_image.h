// SPDX-License-Identifier: MIT
// Decoded pictures as images of the raster facility: the meeting point of
// the decoder record and the raster side, which is why it lives here and
// not in the decoder (the decoder knows nothing of images).
#pragma once

#include "decoder/bitmap_decoder.h"
#include "raster/graphics.h"

// A new 32-bit image holding the record's decoded picture, or the null image
// when nothing is decoded or the facility refuses. The caller owns it; later
// decodes leave it alone.
Image make_decoded_image();

// Decodes `name` straight into a new image of its size (one buffer, no copy
// of the picture). The record learns the file's headers, size and layout
// and its refusal as with decode_bitmap, but holds no picture of its own
// afterwards: loaded is clear. The null image when the file is refused or
// the facility cannot make the image.
Image load_bitmap_image(const char* name);
