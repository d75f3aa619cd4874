// SPDX-License-Identifier: MIT
// Storage for pages and images. A full-screen page is millions of bytes that
// are all written at once, and on a virtual machine the first write to each
// 4 KiB page of fresh memory costs microseconds: a 1080p page alone took about
// 20 ms, a third of the scene's start. Large blocks therefore ask the kernel for
// transparent huge pages, which it fills 2 MiB at a time, except where huge
// pages would come back from a hypervisor one small page at a time (see
// huge_pages_pay).
#pragma once

#include <cstddef>

// Memory for bytes of pixels, or nullptr. Give it back with
// free_pixel_memory and the same byte count.
void* allocate_pixel_memory(size_t bytes);
void free_pixel_memory(void* memory, size_t bytes);

// Whether large blocks should ask for huge pages, given the text of the
// kernel's page_reporting_order parameter (nullptr or "" where it is absent).
// Where the kernel reports free blocks of a huge page or more to the
// hypervisor (virtio-balloon free page reporting), the host takes their
// memory back a few seconds after they are freed, and a fresh huge page is
// then nearly always such a block: its first write makes the host supply its
// 512 small pages one by one. On such a virtual machine 24 MiB written first
// took 40 to 97 ms in huge pages and 8 ms in small ones, which the kernel
// takes from the smaller free blocks it never reports; without reporting,
// huge pages took 3 ms.
bool huge_pages_pay(const char* reporting_order);
