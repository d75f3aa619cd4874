// SPDX-License-Identifier: MIT
// make_samples OUTDIR: writes the showcase's ten sample images into OUTDIR.
#include <cstdio>
#include <string>

#include "tools/make_samples/sample_files.h"

namespace {

// Ends in a newline, so it can be printed on its own when no OUTDIR is given and after every usage
// error.
constexpr const char* kUsage = "usage: make_samples [--] OUTDIR\n";
constexpr const char* kHelp =
    "Paints the showcase's ten sample images (1bit.bmp ... 32BitAlf.bmp) and\n"
    "writes them into OUTDIR, creating it when needed; files of those names\n"
    "already there are replaced.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             end of options: OUTDIR may then start with '-'\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be written, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string directory;
    bool options_done = false;
    // Arguments are read left to right. The first non-option argument becomes OUTDIR, and a second
    // one is a usage error. After "--", every later argument, even "-h" or another "--", is
    // treated only as an OUTDIR candidate.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && (arg == "-h" || arg == "--help")) {
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        } else if (!options_done && (arg == "-V" || arg == "--version")) {
            std::printf("make_samples %s\n", MAKE_SAMPLES_VERSION);
            return 0;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "make_samples: unexpected option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (directory.empty() && !arg.empty()) {
            directory = arg;
        } else {
            std::fprintf(stderr, "make_samples: expected one OUTDIR\n%s", kUsage);
            return 2;
        }
    }
    // Covers no arguments at all and a bare "--".
    if (directory.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // Exit status 1 sets a write failure apart from the usage errors above, which exit with 2.
    if (!samples::write_sample_files(directory)) {
        std::fprintf(stderr, "make_samples: cannot write the sample images into %s\n", directory.c_str());
        return 1;
    }
    return 0;
}
