// SPDX-License-Identifier: MIT
// xshot OUTPUT.png: saves what the X server of $DISPLAY shows on its root
// window as a PNG.
#include <cstdio>
#include <string>

#include "tools/xshot/x_root_capture.h"

namespace {

constexpr const char* kUsage = "usage: xshot [--] OUTPUT.png\n";
constexpr const char* kHelp =
    "Saves the root window of the X server named by $DISPLAY as an 8-bit RGB\n"
    "PNG; OUTPUT.png is replaced.\n"
    "\n"
    "Options:\n"
    "  -h, --help   print this help and exit\n"
    "  --           end of options: OUTPUT.png may then start with '-'\n"
    "\n"
    "Exit status: 0 saved, 1 no X server or the file could not be written,\n"
    "2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    bool options_done = false;
    // Arguments are read in order, so -h exits at once even after OUTPUT.png, and only the first
    // "--" ends options; a later "--" counts as a file name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && (arg == "-h" || arg == "--help")) {
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "xshot: unexpected option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (output.empty() && !arg.empty()) {
            output = arg;
        } else {
            std::fprintf(stderr, "xshot: expected one OUTPUT.png\n%s", kUsage);
            return 2;
        }
    }
    // Reached with no arguments, or with only "--".
    if (output.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    RootCapture capture;
    std::string error;
    // The empty name selects $DISPLAY; the PNG is written only after a successful capture, and
    // whichever call fails fills error.
    if (!capture_root_window("", capture, error) || !write_rgb_png(output, capture, error)) {
        std::fprintf(stderr, "xshot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
