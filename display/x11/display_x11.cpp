// SPDX-License-Identifier: MIT
// The window back end on Linux, straight through Xlib: the verbs of
// display_core.h. The display thread owns the window's connection, the
// window and its frame (x_frame.h); nothing else touches them. The window is
// made over the display-size query's connection where that is still open,
// with a single round trip to learn that the window exists: the program goes
// on building its scene meanwhile. The map, the frame and the keyboard's
// modifier map follow on the display thread's first pass, and the first
// refresh with something drawn shows the page.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include "display/display_core.h"
#include "display/x11/key_encoding_x11.h"
#include "display/x11/x_connection.h"
#include "display/x11/x_frame.h"
#include "display/x11/x_primary_mode.h"

namespace {

constexpr char kWindowTitle[] = "Bitmap showcase";
constexpr char kWindowClass[] = "showcase\0Showcase";
// Window coordinates are 16-bit signed on the wire: no window larger than
// this can be placed or drawn in whole.
constexpr int32_t kLargestWindowSide = SHRT_MAX;
// _MOTIF_WM_HINTS: flags (decorations given), functions, decorations (none),
// input mode, status.
constexpr unsigned long kMotifDecorationsGiven = 1u << 1;
constexpr int kMotifHintFields = 5;

struct Atoms {
    Atom wm_protocols;
    Atom wm_delete_window;
    Atom net_wm_ping;
    Atom net_wm_pid;
    Atom net_wm_name;
    Atom utf8_string;
    Atom motif_wm_hints;
    Atom net_supporting_wm_check;
};

}  // namespace

// What the display thread holds while the window is up.
struct BackendWindow {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFrame frame;
    Atoms atoms{};
    // The modifier bits Alt and Num Lock sit on in this server's mapping.
    unsigned int alt_mask = Mod1Mask;
    unsigned int num_lock_mask = Mod2Mask;
    bool window_manager = false;  // one runs: it gives the focus, not we
    bool mapped = false;
    bool finished = false;        // the frame, the modifier map and the above are there
};

namespace {

Atoms intern_atoms(Display* display) {
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                           "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_MOTIF_WM_HINTS",
                           "_NET_SUPPORTING_WM_CHECK"};
    Atom atoms[sizeof names / sizeof names[0]] = {};
    // One round trip for all of them.
    XInternAtoms(display, const_cast<char**>(names), sizeof names / sizeof names[0], False, atoms);
    return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
}

// Which modifier bits Alt and Num Lock are on; the defaults otherwise. Read
// from the core keyboard mapping, which is what key events are decoded by.
void read_modifier_masks(BackendWindow& w) {
    int first_code = 0, last_code = 0;
    XDisplayKeycodes(w.display, &first_code, &last_code);
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(w.display, static_cast<KeyCode>(first_code), last_code - first_code + 1,
                                       &per_code);
    XModifierKeymap* map = XGetModifierMapping(w.display);
    for (int modifier = 0; map != nullptr && syms != nullptr && modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code < first_code || code > last_code) continue;
            const KeySym sym = syms[(code - first_code) * per_code];
            if (sym == XK_Num_Lock) w.num_lock_mask = 1u << modifier;
            if (sym == XK_Alt_L || sym == XK_Alt_R) w.alt_mask = 1u << modifier;
        }
    }
    if (map != nullptr) XFreeModifiermap(map);
    if (syms != nullptr) XFree(syms);
}

bool window_manager_runs(Display* display, const Atoms& atoms) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), atoms.net_supporting_wm_check,
                                          0, 1, False, XA_WINDOW, &type, &format, &items, &remaining,
                                          &data) == Success &&
                       items == 1;
    if (data != nullptr) XFree(data);
    return found;
}

// Borderless, fixed size, a close button that asks rather than kills, and
// the process id by which the desktop (and the tests) find the window.
void describe_window(BackendWindow& w, int x, int y, int32_t width, int32_t height) {
    Display* display = w.display;
    XSizeHints size{};
    size.flags = PPosition | USPosition | PSize | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    size.width = size.min_width = size.max_width = width;
    size.height = size.min_height = size.max_height = height;
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XClassHint class_hint{const_cast<char*>(kWindowClass), const_cast<char*>(kWindowClass + 9)};
    XTextProperty title{};
    char* title_text = const_cast<char*>(kWindowTitle);
    XStringListToTextProperty(&title_text, 1, &title);
    // WM_CLIENT_MACHINE comes with it, which _NET_WM_PID needs to mean anything.
    XSetWMProperties(display, w.window, &title, &title, nullptr, 0, &size, &hints, &class_hint);
    if (title.value != nullptr) XFree(title.value);
    XChangeProperty(display, w.window, w.atoms.net_wm_name, w.atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kWindowTitle), sizeof kWindowTitle - 1);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, w.window, w.atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const unsigned long motif[kMotifHintFields] = {kMotifDecorationsGiven, 0, 0, 0, 0};
    XChangeProperty(display, w.window, w.atoms.motif_wm_hints, w.atoms.motif_wm_hints, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(motif), kMotifHintFields);
    Atom protocols[] = {w.atoms.wm_delete_window, w.atoms.net_wm_ping};
    XSetWMProtocols(display, w.window, protocols, 2);
}

// The primary display's rectangle: as the query found it, or asked of
// RandR, or the whole screen where RandR cannot tell.
PrimaryMode primary_display(Display* display, const ParkedConnection& parked) {
    PrimaryMode mode;
    if (parked.display != nullptr) {
        mode.x = parked.primary_x;
        mode.y = parked.primary_y;
        mode.width = parked.primary_width;
        mode.height = parked.primary_height;
    } else if (!read_primary_mode(display, mode, false) || take_x_reply_error() != 0) {
        mode = PrimaryMode{};
        mode.width = DisplayWidth(display, DefaultScreen(display));
        mode.height = DisplayHeight(display, DefaultScreen(display));
    }
    return mode;
}

// The window, centred on the primary display, mapped. False when the server
// refuses it.
bool make_window(BackendWindow& w, const PrimaryMode& primary, int32_t width, int32_t height) {
    Display* display = w.display;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    // The page's colours go into pixels through the visual's channel masks;
    // a palette visual has none.
    if (visual->c_class != TrueColor && visual->c_class != DirectColor) return false;
    w.atoms = intern_atoms(display);
    const int x = primary.x + (primary.width - width) / 2;
    const int y = primary.y + (primary.height - height) / 2;
    XSetWindowAttributes attributes{};
    // No background for the server to paint: the first refresh with
    // something drawn (or the page undrawn, a little later) puts the whole
    // frame over the window anyway.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
    w.window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, depth, InputOutput, visual,
                             CWBackPixmap | CWBorderPixel | CWBitGravity | CWEventMask, &attributes);
    describe_window(w, x, y, width, height);
    w.gc = XCreateGC(display, w.window, 0, nullptr);
    // The one round trip that says whether the window exists. The map comes
    // after it, on the display thread's first pass: a server paints a mapped
    // window before it answers, and a busy one takes its time.
    return take_x_request_error(display) == 0;
}

// What the window needs before its first present and its first key, made
// on the display thread once the program has gone on. False while there is
// no frame (no memory for it); the next pass tries again.
bool finish_window(BackendWindow& w, int32_t width, int32_t height) {
    Display* display = w.display;
    if (!w.mapped) {
        XMapRaised(display, w.window);
        w.mapped = true;
    }
    const int screen = DefaultScreen(display);
    if (!make_frame(display, DefaultVisual(display, screen), DefaultDepth(display, screen), width, height,
                    w.frame)) {
        return false;
    }
    read_modifier_masks(w);
    w.window_manager = window_manager_runs(display, w.atoms);
    w.finished = true;
    return true;
}

bool alt_is_held(BackendWindow& w) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(w.display, w.window, &root, &child, &root_x, &root_y, &x, &y, &mask);
    return (mask & w.alt_mask) != 0;
}

void handle_client_message(BackendWindow& w, XClientMessageEvent& message) {
    if (message.message_type != w.atoms.wm_protocols || message.format != 32) return;
    const auto protocol = static_cast<Atom>(message.data.l[0]);
    if (protocol == w.atoms.wm_delete_window) {
        // A window manager turns Alt+F4 into a close request, and Alt+F4
        // must neither close the window nor count as a key. A close from the
        // taskbar or a menu arrives with Alt up.
        if (!alt_is_held(w)) queue_key(kCloseRequestKey);
    } else if (protocol == w.atoms.net_wm_ping) {
        // The window manager asks whether the program still answers.
        message.window = DefaultRootWindow(w.display);
        XSendEvent(w.display, message.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
                   reinterpret_cast<XEvent*>(&message));
    }
}

void handle_key_press(BackendWindow& w, XKeyEvent& key) {
    KeyModifiers modifiers;
    modifiers.shift = (key.state & ShiftMask) != 0;
    modifiers.ctrl = (key.state & ControlMask) != 0;
    modifiers.caps_lock = (key.state & LockMask) != 0;
    modifiers.alt = (key.state & w.alt_mask) != 0;
    modifiers.num_lock = (key.state & w.num_lock_mask) != 0;
    // Held keys arrive again as presses; each one is a key.
    const std::string typed = encode_x11_key_press(XLookupKeysym(&key, 0), modifiers);
    if (!typed.empty()) queue_key(typed);
}

}  // namespace

BackendWindow* backend_make_window(int32_t width, int32_t height) {
    if (width > kLargestWindowSide || height > kLargestWindowSide) return nullptr;
    auto* w = new BackendWindow;
    w->frame.width = width;
    w->frame.height = height;
    const ParkedConnection parked = take_parked_connection();
    w->display = parked.display != nullptr ? parked.display : open_x_connection();
    if (w->display == nullptr || !make_window(*w, primary_display(w->display, parked), width, height)) {
        backend_destroy_window(w);
        return nullptr;
    }
    return w;
}

PumpOutcome backend_pump_events(BackendWindow& w) {
    PumpOutcome outcome;
    if (!w.finished) {
        if (finish_window(w, w.frame.width, w.frame.height)) outcome.frame_replaced = true;
    } else if (ready_shared_frame(w.display, w.window, w.gc, w.frame)) {
        outcome.frame_replaced = true;
    }
    // XPending reads the socket: a server that went away is found here, and
    // the lost-connection handler ends the program.
    while (XPending(w.display) > 0) {
        XEvent event;
        XNextEvent(w.display, &event);
        switch (event.type) {
            case KeyPress:
                handle_key_press(w, event.xkey);
                break;
            case Expose:
                outcome.repaint = true;
                break;
            case MapNotify:
                // Without a window manager nobody gives the window the
                // keyboard; keys would go wherever the pointer is.
                if (!w.window_manager) XSetInputFocus(w.display, w.window, RevertToParent, CurrentTime);
                break;
            case ClientMessage:
                handle_client_message(w, event.xclient);
                break;
            default:
                break;
        }
    }
    return outcome;
}

WindowFrame backend_frame(BackendWindow& w) {
    XFrame& frame = w.frame;
    if (frame.image == nullptr) return WindowFrame{nullptr, 0, 0, 0};
    if (!frame.page_layout) {
        return WindowFrame{frame.staging.data(), int64_t{frame.width} * 4, frame.width, frame.height};
    }
    return WindowFrame{reinterpret_cast<ArgbPixel*>(frame.image->data), frame.image->bytes_per_line,
                       frame.width, frame.height};
}

bool backend_present(BackendWindow& w, const PageRect* rects, size_t count) {
    // The frame never changes with the window's size: the server cuts what
    // does not fit.
    put_frame(w.display, w.window, w.gc, w.frame, rects, count);
    return true;
}

void backend_destroy_window(BackendWindow* w) {
    // A query made while the window was up left its connection parked; the
    // server is still there to close it with.
    close_parked_connection();
    if (w->display != nullptr) {
        free_frame(w->display, w->frame);
        if (w->gc != nullptr) XFreeGC(w->display, w->gc);
        if (w->window != 0) XDestroyWindow(w->display, w->window);
        XCloseDisplay(w->display);
    }
    delete w;
}
