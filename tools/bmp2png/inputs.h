// SPDX-License-Identifier: MIT
// Where bmp2png's pictures come from (a named file, or standard input read
// into memory) and the words a refusal is given in.
#pragma once

#include <string>

#include "bmpdecode/bmpdecode.h"

// Decodes a named file, or standard input read into memory, into image. On
// refusal puts the one-line reason in error.
bool decode_input(const std::string& input, bmpdecode::Image& image, std::string& error);

// The reason to print for a file the decoder refused: the decoder's own, or,
// where it could not open the file, which of the causes it was.
std::string refusal_reason(const std::string& path, const char* decoder_reason);

// "standard input" for "-", else the name as given.
std::string display_name(const std::string& file);
// "standard output" for "-", else the name as given.
std::string output_display_name(const std::string& file);
