// SPDX-License-Identifier: MIT
// The end of a program whose window system went away, with its threads in
// the states that matter: the thread that opened the screen ends it when it
// can; when it cannot (it keeps the signal blocked, say), the thread that
// noticed the loss ends the program itself shortly after. Either way within
// about a second, with one line and the lost-display status. Each case runs
// in a child process, which it ends.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "display/lost_display.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Owner {
    none,             // no thread opened a screen: the caller ends it
    asleep,           // the opening thread sleeps, the signal open
    busy,             // the opening thread computes, the signal open
    signal_blocked,   // the opening thread keeps the signal blocked
    owner_itself,     // the opening thread notices the loss itself
};

// Never returns: sets the threads up as `owner` says, has the loss noticed,
// and leaves with status 40 should nothing end the process in 3 seconds.
[[noreturn]] void run_child(Owner owner) {
    if (owner == Owner::owner_itself) {
        note_display_owner();
        end_for_lost_display();
    }
    if (owner != Owner::none) note_display_owner();
    if (owner == Owner::signal_blocked) {
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    std::thread display_thread([] { end_for_lost_display(); });
    display_thread.detach();
    const auto give_up = Clock::now() + std::chrono::seconds(3);
    volatile unsigned long spin = 0;
    while (Clock::now() < give_up) {
        if (owner == Owner::busy) {
            for (int i = 0; i < 1000; ++i) spin = spin + 1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    _exit(40);
}

struct Ending {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
    double seconds = 0;
};

Ending end_in_child(Owner owner) {
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return {};
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(err_pipe[0]);
        dup2(err_pipe[1], STDERR_FILENO);
        run_child(owner);
    }
    close(err_pipe[1]);
    Ending ending;
    char buffer[512];
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;) ending.err.append(buffer, static_cast<size_t>(got));
    close(err_pipe[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return ending;
    ending.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ending;
}

TEST(LostDisplay, EndsTheProgramWithinASecondWhateverTheOpeningThreadDoes) {
    struct Row {
        const char* name;
        Owner owner;
    };
    const Row rows[] = {
        {"no screen opened", Owner::none},
        {"the opening thread asleep", Owner::asleep},
        {"the opening thread busy", Owner::busy},
        {"the opening thread blocks the signal: the display thread ends it", Owner::signal_blocked},
        {"the opening thread notices the loss itself", Owner::owner_itself},
    };
    // A sanitized child spends about a second in its runtime before
    // anything of ours runs; there the limit, still under the child's own
    // 3 s give-up, only tells an end from no end. The plain build holds the
    // half-second patience to its second.
#ifdef BMP_SANITIZED_BUILD
    constexpr double kWithin = 2.5;
#else
    constexpr double kWithin = 1.0;
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Ending ending = end_in_child(row.owner);
        EXPECT_EQ(ending.status, kLostDisplayStatus)
            << "have status " << ending.status << " (40: nothing ended the program), want " << kLostDisplayStatus;
        EXPECT_LT(ending.seconds, kWithin) << "have the end after " << ending.seconds << " s";
        const std::string suffix = ": lost the connection to the display\n";
        EXPECT_TRUE(ending.err.size() > suffix.size() &&
                    ending.err.compare(ending.err.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    ending.err.find('\n') == ending.err.size() - 1)
            << "have stderr \"" << ending.err << "\", want one line ending \"" << suffix << "\"";
    }
}

}  // namespace
