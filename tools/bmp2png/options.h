// SPDX-License-Identifier: MIT
// bmp2png's command line: the help text, the options and their checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// "-" names standard input or standard output.
inline constexpr const char* kStandardStream = "-";

struct Options {
    enum class Mode { Single, OutDir, Info };
    Mode mode = Mode::Single;
    std::string out_dir;
    std::vector<std::string> files;
    bool no_clobber = false;
    bool quiet = false;
    bool verbose = false;
    unsigned jobs = 0;  // 0: the number of cores
};

// Parses the arguments; returns an exit status when the run ends here
// (help, version, usage error, each printed), nothing when there is work to do.
std::optional<int> parse_arguments(const std::vector<std::string>& args, Options& options);
