// SPDX-License-Identifier: MIT
#include "tools/bmp2png/inputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/bmp2png/options.h"

namespace {

// Standard input is read whole before decoding; more than the largest file
// the decoder can take (the pixel cap at 4 bytes a pixel, plus room for any
// header, palette and gap) is refused before it fills the memory.
constexpr uint64_t kMaxStandardInputBytes = bmpdecode::Limits{}.max_pixels * 4 + (uint64_t{1} << 20);

// Reads standard input whole, up to the cap. False with a reason.
bool read_standard_input(std::vector<uint8_t>& bytes, std::string& error) {
    if (isatty(STDIN_FILENO)) {
        error = "standard input is a terminal; pipe or redirect a BMP file into it";
        return false;
    }
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (bytes.size() + static_cast<size_t>(got) > kMaxStandardInputBytes) {
            error = "larger than the decoder takes (" + std::to_string(kMaxStandardInputBytes) + " bytes)";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

}  // namespace

// The decoder only learns that a file failed to open; a missing file, a
// directory, a device and a file without read permission all look alike to
// it. Say which, since that is what the user needs to know.
std::string refusal_reason(const std::string& path, const char* decoder_reason) {
    if (path != kStandardStream) {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) return "no such file";
        if (error) return "cannot open: " + error.message();
        if (status.type() == std::filesystem::file_type::directory) return "is a directory, not a file";
        if (status.type() != std::filesystem::file_type::regular) return "not a regular file";
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            std::fclose(file);
        } else {
            // Not strerror: this runs on several threads at once.
            return "cannot open: " + std::generic_category().message(errno);
        }
    }
    const size_t length = strnlen(decoder_reason, sizeof(bmpdecode::Result::message));
    if (length == 0) return "not decoded (the decoder gave no reason)";
    return std::string(decoder_reason, length);
}

// Decodes a named file, or standard input read into memory, into image. On
// refusal puts the reason in error.
bool decode_input(const std::string& input, bmpdecode::Image& image, std::string& error) {
    bmpdecode::Result status;
    if (input != kStandardStream) {
        status = bmpdecode::decode_file(input.c_str(), image);
    } else {
        std::vector<uint8_t> bytes;
        if (!read_standard_input(bytes, error)) return false;
        status = bmpdecode::decode(bytes.data(), bytes.size(), image);
    }
    if (status) return true;
    error = refusal_reason(input, status.message);
    return false;
}

std::string display_name(const std::string& file) {
    if (file == kStandardStream) return "standard input";
    return file;
}

std::string output_display_name(const std::string& file) {
    if (file == kStandardStream) return "standard output";
    return file;
}

