// SPDX-License-Identifier: MIT
// Storage for pages and images. A full-screen page is millions of bytes that
// are all written at once, and on a virtual machine the first write to each
// 4 KiB page of fresh memory costs microseconds: a 1080p page alone took about
// 20 ms, a third of the scene's start. Large blocks therefore ask the kernel for
// transparent huge pages, which it fills 2 MiB at a time.
#pragma once

#include <cstddef>

// Memory for bytes of pixels, or nullptr. Give it back with
// free_pixel_memory and the same byte count.
void* allocate_pixel_memory(size_t bytes);
void free_pixel_memory(void* memory, size_t bytes);
