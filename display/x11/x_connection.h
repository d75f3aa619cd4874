// SPDX-License-Identifier: MIT
// Connections to the X server for the native back end: the window's, on the
// display thread, and the display-size query's, on the program's thread.
#pragma once

#include <X11/Xlib.h>

// Connects to the display DISPLAY names: Xlib made safe for threads first,
// a broken connection set to end the program (x_lost_connection.h), and the
// errors of refused requests recorded per thread (take_x_request_error)
// rather than ending the process as Xlib's default handler does. Null when
// DISPLAY is unset or nobody answers there.
Display* open_x_connection();

// Waits for the server to handle every request sent on display so far, then
// returns the first request error this thread has seen since its last call
// (an X error code), or 0.
int take_x_request_error(Display* display);
// The same without waiting: enough after requests that wait for their reply,
// whose errors have all arrived by then.
int take_x_reply_error();

// True when the connection is a local socket, where the server can read the
// client's shared memory.
bool is_local_connection(Display* display);

// The display-size query's connection, kept for the window that usually
// follows at once: a second connection to the same server would cost its
// setup again, several round trips that a busy server answers slowly. The
// query parks its connection with what it found (its previous one, if any,
// it takes back first); the window takes it when DISPLAY still names the
// same server, and whoever closes the window closes a parked one too, while
// its server is still there. All three may be called from any thread.
struct ParkedConnection {
    Display* display = nullptr;
    int primary_x = 0;  // the primary display's place and size, as the query found them
    int primary_y = 0;
    int primary_width = 0;
    int primary_height = 0;
};
void park_connection(const ParkedConnection& parked);
// The parked connection when DISPLAY names its server; a null display otherwise.
ParkedConnection take_parked_connection();
void close_parked_connection();
