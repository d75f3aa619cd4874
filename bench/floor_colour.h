// SPDX-License-Identifier: MIT
// The colour bench_floor fills its window with, which bench_startup waits for.
#pragma once

#include <cstdint>

inline constexpr uint32_t kFloorColour = 0x3A5F8Cu;
