// SPDX-License-Identifier: MIT
// Connections to the X server (x_connection.h).
#include "display/x11/x_connection.h"

#include <X11/XKBlib.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "display/x11/x_lost_connection.h"

namespace {

// Each connection is used by one thread, and Xlib calls the error handler
// on the thread that reads the error, so a per-thread note is exact.
thread_local int t_first_error = 0;

int note_request_error(Display* /*display*/, XErrorEvent* error) {
    if (t_first_error == 0) t_first_error = error->error_code;
    return 0;
}

}  // namespace

Display* open_x_connection() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // The window's connection and the size query's may be open at once
        // on two threads; Xlib's own shared state needs its locks for that.
        XInitThreads();
        // Keys are decoded from the core keyboard mapping (key_encoding_x11.h);
        // Xlib's keyboard extension would only add two round trips to every
        // connection's start.
        XkbIgnoreExtension(True);
        watch_for_lost_display();
        XSetErrorHandler(note_request_error);
    });
    return XOpenDisplay(nullptr);
}

int take_x_request_error(Display* display) {
    XSync(display, False);
    return take_x_reply_error();
}

int take_x_reply_error() {
    const int error = t_first_error;
    t_first_error = 0;
    return error;
}

namespace {

std::mutex g_parked_lock;
ParkedConnection g_parked;

}  // namespace

void park_connection(const ParkedConnection& parked) {
    std::lock_guard<std::mutex> guard(g_parked_lock);
    if (g_parked.display != nullptr && g_parked.display != parked.display) XCloseDisplay(g_parked.display);
    g_parked = parked;
}

ParkedConnection take_parked_connection() {
    std::lock_guard<std::mutex> guard(g_parked_lock);
    ParkedConnection taken{};
    const char* name = std::getenv("DISPLAY");
    if (g_parked.display != nullptr && name != nullptr && std::strcmp(name, XDisplayString(g_parked.display)) == 0) {
        taken = g_parked;
        g_parked = ParkedConnection{};
    }
    return taken;
}

void close_parked_connection() {
    std::lock_guard<std::mutex> guard(g_parked_lock);
    if (g_parked.display != nullptr) XCloseDisplay(g_parked.display);
    g_parked = ParkedConnection{};
}

bool is_local_connection(Display* display) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    return address.ss_family == AF_UNIX;
}
