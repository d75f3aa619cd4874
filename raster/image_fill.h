// SPDX-License-Identifier: MIT
// Filling an image's pixels from beside the facility, for the loaders that
// decode a picture straight into a new image.
//
// query_image hands the pixels out for good: the facility must then assume
// they may change at any moment and compares such an image with a kept copy
// whenever it is drawn again. A loader that writes the pixels once, right
// after creating the image, says so instead with this pair, and the image
// stays as cheap to draw again as one the facility wrote itself.
#pragma once

#include "raster/graphics.h"

// The image's figures, as query_image gives them, for writing its pixels
// until end_image_fill. Until then nothing else may use the image. Non-zero
// (and info untouched) for the null image or a null info.
int begin_image_fill(Image image, ImageInfo* info);

// The pixels written since begin_image_fill are the image's new content.
void end_image_fill(Image image);
