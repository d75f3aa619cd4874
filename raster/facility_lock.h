// SPDX-License-Identifier: MIT
// The lock every facility call and the display thread take. The program
// takes it millions of times while it builds its scene (the board alone is
// 2,073,600 set_pixel calls), almost always uncontended: the display thread
// holds it only to copy what changed, 100 times a second. glibc's mutex is
// cheap while a process has one thread, but once the display thread exists it
// costs two locked instructions per call, 14 ns a pair on the machines we
// measure, against 6 ns for one exchange and a plain store: 17 ms of a 1080p
// start-up. So this lock is taken with one exchange and given back with a
// store, and a thread that finds it held polls for it (spinning briefly,
// then yielding, then sleeping in short steps) instead of waiting to be
// woken, which a plain-store release could not do without losing wake-ups.
// Waits are short here: the longest hold is a whole-page copy (a few
// milliseconds at 4K).
//
// A thread that finds another waiting steps back before taking the lock, so
// a caller drawing in a tight loop cannot starve the display thread.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

class FacilityLock {
public:
    void lock() {
        if (waiting_.load(std::memory_order_relaxed) != 0) let_waiters_in();
        if (!try_lock()) lock_slowly();
    }

    bool try_lock() {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }

    void unlock() { held_.store(false, std::memory_order_release); }

private:
    // Yields first, then sleeps: a holder on the same core gets to finish.
    static void pause(int attempt) {
        if (attempt < kYieldingAttempts) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kPollPause);
        }
    }

    void lock_slowly() {
        waiting_.fetch_add(1, std::memory_order_relaxed);
        for (int attempt = 0; !try_lock(); ++attempt) pause(attempt);
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }

    // Until those already waiting have had the lock, or for a bounded time
    // should one of them be slow to wake.
    void let_waiters_in() {
        for (int attempt = 0; attempt < kStepBackAttempts && waiting_.load(std::memory_order_relaxed) != 0;
             ++attempt) {
            pause(attempt);
        }
    }

    static constexpr int kYieldingAttempts = 64;
    static constexpr int kStepBackAttempts = 128;  // the last 64 sleep: 3.2 ms at most
    static constexpr auto kPollPause = std::chrono::microseconds(50);

    std::atomic<bool> held_{false};
    std::atomic<int> waiting_{0};
};
