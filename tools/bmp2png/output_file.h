// SPDX-License-Identifier: MIT
// Where bmp2png's PNG bytes go, chosen so that no run loses a file:
//
// - a regular file, or nothing yet: the bytes go to a temporary file beside
//   it, which is renamed over it once whole; an existing file keeps its mode
//   (and, when run as root, its owner); one the user may not write is refused;
// - a symbolic link: its target is replaced as above and the link stays;
// - a device or a pipe, or "-" (standard output): written straight through,
//   since renaming over a device node would replace the node itself;
// - a directory, a terminal or a dangling link: refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct OutputPlan {
    enum class Kind : uint8_t { Replace, StraightThrough, StandardOutput };
    Kind kind = Kind::Replace;
    std::string path;       // the file to write or replace, symbolic links resolved
    bool exists = false;    // Replace only: there is a file to keep the mode of
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Looks at the output before anything is decoded. False with a one-line
// reason ("permission denied", "is a directory") when it cannot be written.
bool plan_output(const std::string& output, OutputPlan& plan, std::string& error);

// True when the output names the input's own file: the same path, or the
// same device and inode once links are followed ("-" stands for standard
// input or output).
bool is_same_file(const std::string& input, const std::string& output);

// True when output names an existing file system entry (a link counts, even
// a dangling one); "-" never does.
bool output_exists(const std::string& output);

enum class WriteOutcome : uint8_t { Written, Kept, Failed };

// Writes the bytes as planned. With no_clobber an output that exists by the
// time the file is renamed into place is left alone (Kept). Failed puts a
// one-line reason in error and leaves no temporary file behind.
WriteOutcome write_output(const OutputPlan& plan, const std::vector<uint8_t>& bytes, bool no_clobber,
                          std::string& error);
