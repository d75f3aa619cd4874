// SPDX-License-Identifier: MIT
// Pixel storage (pixel_memory.h).
#include "raster/pixel_memory.h"

#include <cstdint>
#include <cstdlib>

// The sanitizers watch malloc's blocks, not mappings of our own: their builds
// keep every block on the heap.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIXEL_MEMORY_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXEL_MEMORY_SANITIZED 1
#endif
#if defined(__linux__) && !defined(PIXEL_MEMORY_SANITIZED)
#include <sys/mman.h>

#include <cstdio>
#include <string>
#define PIXEL_MEMORY_HUGE_PAGES 1
#endif

namespace {

#ifdef PIXEL_MEMORY_HUGE_PAGES
constexpr size_t kHugePage = size_t{2} << 20;
// Below two huge pages the rounding up would waste too large a share.
constexpr size_t kHugeThreshold = 2 * kHugePage;

// The kernel's page_reporting_order parameter as text, or "" where there is none.
std::string reporting_order_parameter() {
    std::FILE* parameter = std::fopen("/sys/module/page_reporting/parameters/page_reporting_order", "r");
    if (parameter == nullptr) return {};
    char text[32] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, parameter);
    std::fclose(parameter);
    return std::string(text, length);
}

bool huge_pages_pay_here() {
    static const bool pay = huge_pages_pay(reporting_order_parameter().c_str());
    return pay;
}

size_t rounded_to_huge_pages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

bool wants_huge_pages(size_t bytes) {
    return bytes >= kHugeThreshold && bytes <= SIZE_MAX - 2 * kHugePage;
}

// A mapping aligned to a huge page, so that the kernel can back all of it
// with huge pages; the slack around it is given back at once.
void* map_huge(size_t bytes) {
    const size_t length = rounded_to_huge_pages(bytes);
    const size_t reserved = length + kHugePage;
    void* reservation = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reservation == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(reservation);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (aligned > start) munmap(reservation, aligned - start);
    const uintptr_t end = aligned + length;
    if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
    auto* memory = reinterpret_cast<void*>(aligned);
    // Only advice: where the kernel has no huge pages to give, the mapping
    // still works with small ones. Where they would come from the host, it is
    // told to keep to small ones even if the system wants huge pages always.
    madvise(memory, length, huge_pages_pay_here() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return memory;
}
#endif

}  // namespace

bool huge_pages_pay(const char* reporting_order) {
    constexpr long long kHugePageOrder = 9;  // 2 MiB in 4 KiB pages
    // Nothing is reported where the parameter is absent or unreadable, or
    // where no device has set it (it reads -1 as an unsigned word,
    // 4294967295). Above 9 only blocks larger than a huge page go back, and
    // the kernel takes huge pages from free blocks of their own size first.
    if (reporting_order == nullptr) return true;
    char* end = nullptr;
    const long long order = std::strtoll(reporting_order, &end, 10);
    if (end == reporting_order) return true;
    return order < 0 || order > kHugePageOrder;
}

void* allocate_pixel_memory(size_t bytes) {
#ifdef PIXEL_MEMORY_HUGE_PAGES
    if (wants_huge_pages(bytes)) return map_huge(bytes);
#endif
    return std::malloc(bytes);
}

void free_pixel_memory(void* memory, size_t bytes) {
    if (memory == nullptr) return;
#ifdef PIXEL_MEMORY_HUGE_PAGES
    if (wants_huge_pages(bytes)) {
        munmap(memory, rounded_to_huge_pages(bytes));
        return;
    }
#else
    (void)bytes;
#endif
    std::free(memory);
}
