// SPDX-License-Identifier: MIT
// bmp2png: the decoder's command-line face.
//
//   bmp2png [OPTION]... INPUT.bmp OUTPUT.png
//   bmp2png [OPTION]... --out-dir DIR INPUT.bmp...
//   bmp2png --info INPUT.bmp...
//
// options.* holds the command line and its help, batch.* the conversions
// and their threads, info.* the --info lines, inputs.* the reading of files
// and standard input, png_output.* the PNG layout choice and encoding, and
// output_file.* the writing that never loses a file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/bmp2png/batch.h"
#include "tools/bmp2png/info.h"
#include "tools/bmp2png/options.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    if (const std::optional<int> status = parse_arguments(args, options)) return *status;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    switch (options.mode) {
    case Options::Mode::Info:
        return run_info(options.files);
    case Options::Mode::OutDir:
        return run_out_dir(options);
    case Options::Mode::Single:
        break;
    }
    return run_single(options);
}
