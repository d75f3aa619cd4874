// SPDX-License-Identifier: MIT
// decode_under_limit FILE HEADROOM: decodes FILE with the decoder record
// while the process may grow its address space by only HEADROOM bytes.
// Exit 10: refused as "cannot allocate ...", 11: decoded, 12: another
// refusal, 1: the limit could not be set. Run by the resource tests in a
// fresh process, so that no free memory left by other tests serves the
// decode.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "decoder/bitmap_decoder.h"

namespace {

long long vm_size_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::atoll(line.c_str() + 7);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const long long size_kib = vm_size_kib();
    const rlim_t limit = static_cast<rlim_t>(size_kib * 1024 + std::atoll(argv[2]));
    const rlimit bound{limit, limit};
    if (size_kib < 0 || setrlimit(RLIMIT_AS, &bound) != 0) return 1;
    decode_bitmap(argv[1]);
    if (decoder_state.loaded != 0) return 11;
    std::printf("%s\n", decoder_state.refusal);
    return std::strncmp(decoder_state.refusal, "cannot allocate", 15) == 0 ? 10 : 12;
}
