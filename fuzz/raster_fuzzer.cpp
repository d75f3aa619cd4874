// SPDX-License-Identifier: MIT
// Drives the raster operations with arbitrary coordinates, sizes and images,
// and holds the facility against a plain model of it after every call: every
// call must stay inside the pages and the images' storage (ASan), every page
// must equal the model's full redraw, and the changes the display thread
// takes must cover every pixel that differs from the page shown before.
//
// The input is read as a little program: one opcode byte, then its operands
// taken from the bytes (floats sometimes by their raw bit patterns, so NaN,
// infinities and huge values come up). tests/support/raster_differential
// holds the reading and the model; the raster tests run it on random bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tests/support/raster_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DifferentialOutcome outcome = run_raster_differential(data, size);
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "raster_fuzzer: %s\n", outcome.failure.c_str());
        __builtin_trap();
    }
    return 0;
}
