// SPDX-License-Identifier: MIT
// bmp2png --info: one line per file, what its headers say and whether it
// decodes.
#pragma once

#include <string>
#include <vector>

// Prints a line per input on standard output. Returns the exit status: 0
// when every file decodes, 1 otherwise.
int run_info(const std::vector<std::string>& inputs);
