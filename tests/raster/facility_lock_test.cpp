// SPDX-License-Identifier: MIT
// The facility's lock: one holder at a time, and a thread that waits gets it
// while another takes and gives it back in a tight loop, as the program
// does while the display thread waits to copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "raster/facility_lock.h"

namespace {

TEST(FacilityLock, LetsOneHolderInAtATime) {
    FacilityLock lock;
    // Plain counters: a second holder would lose increments (and
    // ThreadSanitizer, which runs this suite, would name the race).
    long counted = 0;
    long inside = 0;
    long most_inside = 0;
    constexpr long kRounds = 200000;
    auto work = [&] {
        for (long i = 0; i < kRounds; ++i) {
            std::lock_guard<FacilityLock> guard(lock);
            ++inside;
            most_inside = std::max(most_inside, inside);
            ++counted;
            --inside;
        }
    };
    std::thread first(work), second(work);
    first.join();
    second.join();
    EXPECT_EQ(counted, 2 * kRounds);
    EXPECT_EQ(most_inside, 1);
}

TEST(FacilityLock, TryLockFailsWhileHeldAndSucceedsAfter) {
    FacilityLock lock;
    lock.lock();
    bool taken_while_held = true;
    std::thread([&] { taken_while_held = lock.try_lock(); }).join();
    EXPECT_FALSE(taken_while_held);
    lock.unlock();
    bool taken_after = false;
    std::thread([&] {
        taken_after = lock.try_lock();
        if (taken_after) lock.unlock();
    }).join();
    EXPECT_TRUE(taken_after);
}

TEST(FacilityLock, AWaiterGetsInWhileAnotherThreadKeepsRetaking) {
    FacilityLock lock;
    std::atomic<bool> stop{false};
    std::atomic<long> retaken{0};
    std::thread busy([&] {
        while (!stop.load()) {
            std::lock_guard<FacilityLock> guard(lock);
            // Held far longer than it is free, as while the board is drawn.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            retaken.fetch_add(1);
        }
    });
    while (retaken.load() < 100) std::this_thread::yield();
    // 1000 entries take well under a second; a lock that lets the busy
    // thread straight back in gave 300 in 10 s at best.
    int entries = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (entries < 1000 && std::chrono::steady_clock::now() < give_up) {
        std::lock_guard<FacilityLock> guard(lock);
        ++entries;
    }
    stop.store(true);
    busy.join();
    EXPECT_EQ(entries, 1000) << "the waiting thread got the lock only " << entries << " times in 10 s";
}

}  // namespace
