// SPDX-License-Identifier: MIT
// Says which code paths the decoder takes on this machine with this build:
// the row kernels chosen at run time, and the SSE2 loops chosen at compile
// time. scripts/test-cross prints it for the builds it runs under qemu-user.
#include "bmpdecode/src/row_kernels.h"

#include <cstdio>
#include <initializer_list>

int main() {
    using namespace bmpdecode::detail;
    std::printf("row kernels: %s (available:", row_path_name(fastest_row_path()));
    for (const RowPath path : {ROW_PLAIN, ROW_AVX2}) {
        if (row_path_available(path)) std::printf(" %s", row_path_name(path));
    }
#if defined(__SSE2__)
    std::printf("); run-length loops: sse2\n");
#else
    std::printf("); run-length loops: portable\n");
#endif
    return 0;
}
