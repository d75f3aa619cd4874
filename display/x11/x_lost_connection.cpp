// SPDX-License-Identifier: MIT
// The X connection watch of x_lost_connection.h. SDL reaches X through the
// same libX11 this file links, so the handler set here is the one Xlib calls
// whichever thread finds the connection broken.
#include "display/x11/x_lost_connection.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <mutex>

#include "display/lost_display.h"

namespace {

// Xlib calls this when the server has gone: the socket closed, an X server
// killed. Returning would let Xlib end the process itself with exit(), so it
// never returns.
int end_on_lost_connection(Display* /*display*/) { end_for_lost_display(); }

// The X connection is a socket: a write to a server that has just gone would
// raise SIGPIPE, whose default action kills the program silently before Xlib
// could call the handler. Ignored, the write fails with EPIPE instead and Xlib
// reports the broken connection. A handler the program set is left alone.
void ignore_broken_pipe() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

void watch_for_lost_display() {
    static std::once_flag once;
    std::call_once(once, [] {
        ignore_broken_pipe();
        XSetIOErrorHandler(end_on_lost_connection);
    });
}
