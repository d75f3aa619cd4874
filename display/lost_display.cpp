// SPDX-License-Identifier: MIT
// Ending the program when the window system goes away (lost_display.h).
// Everything on the way out is async-signal-safe: the end may be reached
// from a signal handler, and on the display thread from inside Xlib.
#include "display/lost_display.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr char kLostDisplayMessage[] = ": lost the connection to the display\n";

// Set by the first thread to start the end; any other waits for it.
std::atomic<bool> g_ending{false};

// Appends text to line (of capacity bytes) at *length, cutting what does not fit.
void append(char* line, size_t capacity, size_t* length, const char* text, size_t text_length) {
    const size_t room = capacity - *length;
    const size_t taken = text_length < room ? text_length : room;
    std::memcpy(line + *length, text, taken);
    *length += taken;
}

#ifdef _WIN32

// The program's file name without folder and extension, as the line's prefix.
size_t program_name(char* name, size_t capacity) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    size_t start = length;
    while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/') --start;
    size_t end = length;
    if (end - start > 4 && _strnicmp(path + end - 4, ".exe", 4) == 0) end -= 4;
    size_t written = 0;
    append(name, capacity, &written, path + start, end - start);
    return written;
}

void write_lost_line() {
    char line[MAX_PATH + sizeof kLostDisplayMessage];
    size_t length = program_name(line, MAX_PATH);
    append(line, sizeof line, &length, kLostDisplayMessage, sizeof kLostDisplayMessage - 1);
    // showcase32 has no console: the handle is then null and nothing is written.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error, line, static_cast<DWORD>(length), &written, nullptr);
    }
}

[[noreturn]] void park_forever() {
    for (;;) Sleep(INFINITE);
}

[[noreturn]] void finish() {
    if (g_ending.exchange(true)) park_forever();
    write_lost_line();
    // Stops every thread at once and runs nothing of the program's on the
    // way out, unlike ExitProcess, which would detach the runtime's DLLs
    // under the program's own thread.
    TerminateProcess(GetCurrentProcess(), kLostDisplayStatus);
    park_forever();
}

}  // namespace

// Windows has no way to make another thread run a handler; the display
// thread ends the process itself, which TerminateProcess does as abruptly
// as _exit does on Linux.
void note_display_owner() {}
void forget_display_owner() {}

void end_for_lost_display() { finish(); }

#else

// How long the display thread waits for the owner to act on the signal
// before it ends the program itself: a thread that keeps the signal blocked
// must not leave a program without a display running for ever.
constexpr long kOwnerPatienceNanoseconds = 500'000'000;

// The thread that opened the screen, valid while g_owner_known is set.
// Written before the display thread starts and after it has been joined.
pthread_t g_owner;
std::atomic<bool> g_owner_known{false};

int lost_display_signal() { return SIGRTMIN; }

void write_lost_line() {
    char line[256];
    size_t length = 0;
    const char* name = program_invocation_short_name;
    append(line, sizeof line, &length, name, std::strlen(name));
    append(line, sizeof line, &length, kLostDisplayMessage, sizeof kLostDisplayMessage - 1);
    // One write, so that the line never comes out in pieces; standard error
    // is unbuffered, so nothing queued in stdio is lost by going around it.
    const ssize_t written = write(STDERR_FILENO, line, length);
    (void)written;
}

[[noreturn]] void park_forever() {
    for (;;) pause();
}

[[noreturn]] void finish() {
    if (g_ending.exchange(true)) park_forever();
    write_lost_line();
    _exit(kLostDisplayStatus);
}

void on_lost_display_signal(int) { finish(); }

void sleep_nanoseconds(long nanoseconds) {
    timespec remaining{0, nanoseconds};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

void note_display_owner() {
    g_owner = pthread_self();
    g_owner_known.store(true, std::memory_order_release);
}

void forget_display_owner() { g_owner_known.store(false, std::memory_order_release); }

void end_for_lost_display() {
    if (!g_owner_known.load(std::memory_order_acquire) || pthread_equal(g_owner, pthread_self())) {
        finish();
    }
    // The owner may be anywhere: in a facility call holding its lock, in the
    // decoder, asleep in a pause, waiting in display_open for this very
    // thread or joining it in display_close. A signal reaches it in any of
    // those, and its handler needs nothing that another thread may hold.
    struct sigaction action {};
    action.sa_handler = on_lost_display_signal;
    sigfillset(&action.sa_mask);
    if (sigaction(lost_display_signal(), &action, nullptr) != 0 ||
        pthread_kill(g_owner, lost_display_signal()) != 0) {
        finish();
    }
    sleep_nanoseconds(kOwnerPatienceNanoseconds);
    finish();
}

#endif
