// The X connection watch of sdl_video.h. SDL reaches X through the same
// libX11 this file links, so the handler set here is the one Xlib calls
// whichever thread finds the connection broken.
#include "platform/sdl_video.h"

#include <X11/Xlib.h>

#include <mutex>

#include "platform/lost_display.h"

namespace {

// Xlib calls this when the server has gone: the socket closed, an X server
// killed. Returning would let Xlib end the process itself with exit(), so it
// never returns.
int end_on_lost_connection(Display* /*display*/) { end_for_lost_display(); }

}  // namespace

void watch_for_lost_display() {
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(end_on_lost_connection); });
}
