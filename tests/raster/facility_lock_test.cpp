// SPDX-License-Identifier: MIT
// The facility's lock: one holder at a time, and a thread that waits gets it
// soon while another takes and gives it back in a tight loop, as the program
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

TEST(FacilityLock, AWaiterGetsInBeforeABusyThreadRetakesItMuch) {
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
    // How often the busy thread took the lock again while this one waited
    // for it. A lock that lets the busy thread straight back in allowed
    // hundreds to thousands of retakes per wait; stepping back, at most a
    // few, more only while the waiter cannot be scheduled for 3 ms.
    constexpr int kWaits = 200;
    constexpr long kMostRetakes = 20 * kWaits;
    long retakes_while_waiting = 0;
    int waits = 0;
    for (; waits < kWaits && retakes_while_waiting <= kMostRetakes; ++waits) {
        const long before = retaken.load();
        while (retaken.load() == before) std::this_thread::yield();  // the busy thread holds it again
        const long asked = retaken.load();
        lock.lock();
        retakes_while_waiting += retaken.load() - asked;
        lock.unlock();
    }
    stop.store(true);
    busy.join();
    EXPECT_LE(retakes_while_waiting, kMostRetakes)
        << "the busy thread took the lock " << retakes_while_waiting << " times during " << waits << " waits";
}

}  // namespace
