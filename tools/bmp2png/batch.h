// SPDX-License-Identifier: MIT
// bmp2png's conversions: each file decoded, encoded and written by one -j
// worker, through the bmpdecode library, which keeps no state between files.
// Workers take files in input order from a window of bounded length, so a
// batch of any length holds at most one decoded picture per worker. Messages
// come out in input order, and which input an --out-dir name belongs to is
// decided in input order too, so files and messages are the same whatever
// the threads do.
#pragma once

#include "tools/bmp2png/options.h"

// INPUT to OUTPUT, the two files of a single conversion. Returns the exit status.
int run_single(const Options& options);

// Every input into the --out-dir folder (created if need be) under its own
// name with .png. Returns the exit status.
int run_out_dir(const Options& options);
