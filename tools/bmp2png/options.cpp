// SPDX-License-Identifier: MIT
#include "tools/bmp2png/options.h"

#include <algorithm>
#include <cstdio>

#ifndef BMP2PNG_VERSION
// The build may define the version; without it, --version prints "unknown".
#define BMP2PNG_VERSION "unknown"
#endif

namespace {

// Upper bound for -j, shared by parse_jobs and the refusal message.
constexpr unsigned kMaxJobs = 256;

// Printed both by --help and after every usage error, so it ends with a newline of its own.
constexpr const char* kUsage =
    "usage: bmp2png [OPTION]... INPUT.bmp OUTPUT.png\n"
    "       bmp2png [OPTION]... --out-dir DIR INPUT.bmp...\n"
    "       bmp2png --info INPUT.bmp...\n";

constexpr const char* kHelp =
    "Converts Windows BMP files to PNG with the showcase's own decoder.\n"
    "\n"
    "Each PNG is the smallest lossless layout that holds the picture: a palette\n"
    "of 1, 2, 4 or 8 bits (with tRNS for translucent entries) for up to 256\n"
    "colours, grey when every pixel is grey, RGB when every pixel is opaque,\n"
    "RGBA otherwise; a colour profile in the BMP goes along as iCCP.\n"
    "\n"
    "INPUT or OUTPUT may be '-' for standard input or standard output.\n"
    "\n"
    "Options:\n"
    "  --out-dir DIR    convert every INPUT into DIR/NAME.png (DIR is created);\n"
    "                   a second INPUT that maps to a name already written in\n"
    "                   this run is refused (a name belongs to the first\n"
    "                   INPUT, in the order given, that decodes)\n"
    "  --info           print one line per INPUT: layout, size, bits,\n"
    "                   compression, palette, masks and whether it decodes\n"
    "  -n, --no-clobber keep outputs that already exist\n"
    "  -j, --jobs N     convert on N threads (default: the number of cores);\n"
    "                   files and messages are the same for every N\n"
    "  -q, --quiet      print only refusals and errors: no warnings, no progress\n"
    "  -v, --verbose    print a line per file: size, PNG layout and bytes written\n"
    "  -h, --help       print this help and exit\n"
    "  -V, --version    print the version and exit\n"
    "  --               end of options: later arguments are file names\n"
    "\n"
    "Outputs are never half written: a file is written beside its final name\n"
    "and renamed into place; an existing file keeps its mode; one you may not\n"
    "write is refused; a symbolic link keeps pointing at the replaced file;\n"
    "devices and pipes are written straight through. An output that is the\n"
    "input itself is refused before anything is written.\n"
    "\n"
    "A batch on a terminal shows a progress line on standard error.\n"
    "\n"
    "Exit status:\n"
    "  0  every file converted (or kept with --no-clobber)\n"
    "  1  a file was refused or could not be written; the others were done\n"
    "  2  usage error: nothing was done\n";

// Writes the problem, the usage and a pointer to --help on standard error, and returns kExitUsage
// so that parse_arguments can return its result directly as the exit status.
int usage_error(const std::string& problem) {
    std::fprintf(stderr, "bmp2png: %s\n%sTry 'bmp2png --help' for more.\n", problem.c_str(), kUsage);
    return kExitUsage;
}

// Only plain digits, at most four of them, are taken. This keeps std::stoul from throwing or
// overflowing, and it refuses forms stoul would accept, such as " 8", "+8" or "8x". "0" passes the
// digit check but fails the range check, while "0008" is read as 8.
bool parse_jobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    jobs = static_cast<unsigned>(std::stoul(text));
    return jobs >= 1 && jobs <= kMaxJobs;
}

}  // namespace

std::optional<int> parse_arguments(const std::vector<std::string>& args, Options& options) {
    bool options_done = false;
    bool mode_given = false;
    // At most one mode option may appear; a second one, even the same option repeated, makes
    // set_mode return false.
    auto set_mode = [&](Options::Mode mode) {
        if (mode_given) return false;
        mode_given = true;
        options.mode = mode;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value of an option given as --name=VALUE or as the next argument.
        auto value_of = [&](const std::string& name, std::string& value) {
            if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
                return true;
            }
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        // After "--", and for an empty string, a word without a leading dash, or a lone "-", the
        // argument is a file name. Files are kept in the order given, which the batch relies on
        // for deciding who owns each output name.
        if (options_done || arg.empty() || arg[0] != '-' || arg == kStandardStream) {
            options.files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            // --help and --version stop parsing at once with status 0, so arguments after them,
            // even bad ones, are never checked.
            std::printf("%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("bmp2png %s\n", BMP2PNG_VERSION);
            return kExitOk;
        } else if (arg == "--info") {
            if (!set_mode(Options::Mode::Info)) return usage_error("--info and --out-dir do not go together");
        } else if (arg == "--out-dir" || arg.rfind("--out-dir=", 0) == 0) {
            if (!set_mode(Options::Mode::OutDir)) return usage_error("--info and --out-dir do not go together");
            if (!value_of("--out-dir", options.out_dir) || options.out_dir.empty()) {
                return usage_error("--out-dir needs a folder");
            }
        } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 || arg.rfind("-j", 0) == 0) {
            std::string value;
            if (arg.size() > 2 && arg[1] == 'j') {
                value = arg.substr(2);
            } else if (!value_of("--jobs", value)) {
                return usage_error(arg + " needs a number of threads");
            }
            if (!parse_jobs(value, options.jobs)) {
                return usage_error("-j wants a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'");
            }
        } else if (arg == "-n" || arg == "--no-clobber") {
            options.no_clobber = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else {
            return usage_error("unexpected option " + arg);
        }
    }
    // These checks run after the loop, so the order of the options on the command line does not
    // matter.
    if (options.quiet && options.verbose) return usage_error("-q and -v do not go together");
    switch (options.mode) {
    case Options::Mode::Info:
        if (options.files.empty()) return usage_error("--info needs at least one file");
        // Standard input cannot be listed here; the decoder's open takes a path.
        if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 0) {
            return usage_error("--info reads named files, not standard input");
        }
        break;
    case Options::Mode::OutDir:
        if (options.files.empty()) return usage_error("--out-dir needs at least one file");
        if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 0) {
            return usage_error("--out-dir takes named files; convert standard input with 'bmp2png - OUTPUT.png'");
        }
        break;
    case Options::Mode::Single:
        // Single mode needs exactly two names, the input first and the output second; either may
        // be "-".
        if (options.files.size() != 2) return usage_error("expected an input and an output file");
        break;
    }
    // An empty result tells main to go on and run the chosen mode. Any other value is the exit
    // status to return at once.
    return std::nullopt;
}

