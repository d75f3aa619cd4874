// SPDX-License-Identifier: MIT
// Differential check of the raster facility against a plain model of it.
//
// A sequence of calls is read from bytes (so the same driver serves random
// sequences in the tests and the fuzzer's inputs) and made both through the
// facility, with the headless back end, and through the model, which keeps
// the screen as a plain array and draws every image pixel by pixel. After
// every call the whole visible page must equal the model's; at the points
// where the sequence "presents", the changes the display thread would take
// must cover every pixel that differs from the page presented before. At the
// end every image's pixels must equal the model's too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DifferentialOutcome {
    std::string failure;        // empty when facility and model agreed throughout
    int64_t calls = 0;          // facility calls made
    int64_t presents = 0;       // times the changes were taken and checked
    int64_t changed_pixels = 0; // pixels the taken rectangles covered, summed over presents
    int64_t page_pixels = 0;    // pixels of the pages at those presents, summed
};

// Opens a screen (its size from the first two bytes), runs the sequence,
// closes the screen and destroys the images it made.
DifferentialOutcome run_raster_differential(const uint8_t* data, size_t size);
