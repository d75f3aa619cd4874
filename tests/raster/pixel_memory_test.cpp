// SPDX-License-Identifier: MIT
// Pixel storage: large blocks come from mappings of their own, aligned and
// rounded to huge pages, small ones from the heap. Whatever the size, all of
// it must be there, belong to no other block, and go back whole.
#include "raster/pixel_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Writes a byte of its own into every 4 KiB of a block and into its last
// byte, so that a block cut short faults and two that overlap disagree.
void mark(unsigned char* block, size_t bytes, unsigned char tag) {
    for (size_t at = 0; at < bytes; at += 4096) block[at] = tag;
    block[bytes - 1] = tag;
}

bool marked(const unsigned char* block, size_t bytes, unsigned char tag) {
    for (size_t at = 0; at < bytes; at += 4096) {
        if (block[at] != tag) return false;
    }
    return block[bytes - 1] == tag;
}

TEST(PixelMemory, EveryByteOfEachBlockIsItsOwnAcrossTheHugePageThreshold) {
    // The threshold is 4 MiB; 8,294,400 is a 1080p page, 33,177,600 a 4K one.
    const size_t sizes[] = {4,           64 * 1024,   4 * kMiB - 4, 4 * kMiB,
                            4 * kMiB + 4, 8294400,     6 * kMiB,     33177600};
    struct Block {
        unsigned char* memory;
        size_t bytes;
        unsigned char tag;
    };
    std::vector<Block> blocks;
    unsigned char tag = 1;
    // Twice each, held at once, so neighbours are mapped side by side.
    for (int round = 0; round < 2; ++round) {
        for (const size_t bytes : sizes) {
            auto* memory = static_cast<unsigned char*>(allocate_pixel_memory(bytes));
            ASSERT_NE(memory, nullptr) << bytes << " bytes";
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 4, 0u) << "pixels are 32-bit words";
            mark(memory, bytes, tag);
            blocks.push_back(Block{memory, bytes, tag});
            ++tag;
        }
    }
    for (const Block& block : blocks) {
        EXPECT_TRUE(marked(block.memory, block.bytes, block.tag)) << block.bytes << " bytes";
    }
    // Every other block goes back; the rest must be untouched by that, and
    // what is allocated next must not land on them.
    for (size_t i = 0; i < blocks.size(); i += 2) free_pixel_memory(blocks[i].memory, blocks[i].bytes);
    std::vector<Block> again;
    for (size_t i = 0; i < blocks.size(); i += 2) {
        auto* memory = static_cast<unsigned char*>(allocate_pixel_memory(blocks[i].bytes));
        ASSERT_NE(memory, nullptr);
        std::memset(memory, 0xEE, blocks[i].bytes);
        again.push_back(Block{memory, blocks[i].bytes, 0xEE});
    }
    for (size_t i = 1; i < blocks.size(); i += 2) {
        EXPECT_TRUE(marked(blocks[i].memory, blocks[i].bytes, blocks[i].tag)) << blocks[i].bytes << " bytes";
        free_pixel_memory(blocks[i].memory, blocks[i].bytes);
    }
    for (const Block& block : again) {
        EXPECT_TRUE(marked(block.memory, block.bytes, block.tag));
        free_pixel_memory(block.memory, block.bytes);
    }
    free_pixel_memory(nullptr, 8294400);  // as free(nullptr): nothing
}

// The address space of this process in bytes, or -1 where it cannot be read.
long long address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = -1;
    if (!(statm >> pages)) return -1;
    return pages * 4096;
}

// The sanitizers' allocators hold freed blocks back for a while (ASan's
// quarantine alone is 256 MiB), and their builds keep pixels on the heap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXEL_MEMORY_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIXEL_MEMORY_TEST_SANITIZED 1
#endif
#endif
#ifdef PIXEL_MEMORY_TEST_SANITIZED
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif

TEST(PixelMemory, BlocksGoBackWhole) {
    if (kSanitizedHeap) GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks mapped";
    if (address_space_bytes() < 0) GTEST_SKIP() << "no /proc/self/statm here";
    // Just past the threshold, where rounding up to huge pages adds the most.
    const size_t bytes = 4 * kMiB + 4;
    const long long before = address_space_bytes();
    for (int i = 0; i < 256; ++i) {
        void* memory = allocate_pixel_memory(bytes);
        ASSERT_NE(memory, nullptr);
        static_cast<unsigned char*>(memory)[bytes - 1] = 1;
        free_pixel_memory(memory, bytes);
    }
    // A block that left 2 MiB behind each time would have grown it by 512 MiB.
    EXPECT_LT(address_space_bytes() - before, 64LL * static_cast<long long>(kMiB));
}

TEST(PixelMemory, HugePagesOnlyWhereTheHostKeepsThem) {
    // The kernel's page_reporting_order, as its parameter file reads: blocks
    // of that order and up go back to the hypervisor once free, so at 9
    // (2 MiB) or below a fresh huge page comes back one small page at a time.
    const struct {
        const char* text;
        bool pay;
    } cases[] = {
        {nullptr, true},  {"", true},      {"4294967295\n", true}, {"-1\n", true},
        {"11\n", true},   {"10\n", true},  {"9\n", false},          {"9", false},
        {"0\n", false},   {"4\n", false},  {"junk", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(huge_pages_pay(c.text), c.pay) << (c.text == nullptr ? "(absent)" : c.text);
    }
}

}  // namespace
