// SPDX-License-Identifier: MIT
#include "decoder_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace decoder_test {

namespace {

// The folder is made once per process, on the first call, and its name carries the process id, so
// test processes running side by side never share fixture files.
const std::filesystem::path& fixture_folder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("decoder_tests_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

}  // namespace

std::string write_fixture(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = (fixture_folder() / name).string();
    // A failed write is only recorded as a test failure; the path is still returned and the caller
    // carries on.
    if (!bmp_writer::write_file(path, bytes)) ADD_FAILURE() << "cannot write fixture " << path;
    return path;
}

// Every call uses the default name, so each decode overwrites the previous fixture file.
void decode_bytes(const std::vector<uint8_t>& bytes) { decode_bitmap(write_fixture(bytes).c_str()); }

void decode_spec(const bmp_writer::BmpSpec& spec) { decode_bytes(bmp_writer::build_bmp(spec)); }

std::string hex(uint32_t value) {
    char text[16];
    // "0x%08X" takes ten characters plus the terminator, so 16 bytes always suffice, e.g.
    // 0xFF030201.
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

::testing::AssertionResult picture_is(const std::vector<ArgbPixel>& want) {
    const DecoderState& state = decoder_state;
    if (state.loaded == 0) {
        return ::testing::AssertionFailure() << "have a refused file (" << state.refusal
                                             << "), want a decoded picture";
    }
    // The product is taken in 64 bits, so 65536 x 65536 gives 2^32 rather than wrapping to 0 and
    // matching an empty want.
    const uint64_t have_count = uint64_t{state.width} * state.height;
    if (have_count != want.size()) {
        return ::testing::AssertionFailure() << "have " << state.width << " x " << state.height
                                             << " pixels, want " << want.size();
    }
    const ArgbPixel* pixels = decoded_pixels();
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    int reported = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (pixels[i] == want[i]) continue;
        // The first difference turns the result into a failure, and later ones append to it; the
        // ninth stops the loop, so at most eight are listed.
        if (reported == 0) result = ::testing::AssertionFailure();
        if (++reported > 8) break;
        result << "\n  at (" << i % state.width << ", " << i / state.width << ") have "
               << hex(pixels[i]) << ", want " << hex(want[i]);
    }
    return result;
}

::testing::AssertionResult refused_with(const std::string& reason) {
    const DecoderState& state = decoder_state;
    if (state.loaded != 0) {
        return ::testing::AssertionFailure() << "have a decoded file, want a refusal containing \""
                                             << reason << "\"";
    }
    // A refusal must also leave both pixel buffers released, not just set a reason.
    if (state.argb_pixels != nullptr || state.pixel_bytes != nullptr) {
        return ::testing::AssertionFailure() << "have buffers still allocated after a refusal, want none";
    }
    const std::string have = state.refusal;
    if (have.find(reason) == std::string::npos) {
        return ::testing::AssertionFailure() << "have refusal \"" << have << "\", want one containing \""
                                             << reason << "\"";
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint32_t> grey_palette() {
    std::vector<uint32_t> palette;
    // Multiplying by 0x111111 repeats the index in each colour byte: entry 3 is 0x333333 and entry
    // 15 is 0xFFFFFF.
    for (uint32_t i = 0; i < 16; ++i) palette.push_back(i * 0x111111u);
    return palette;
}

}  // namespace decoder_test
