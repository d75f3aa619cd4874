// SPDX-License-Identifier: MIT
// The window back end on Linux, through SDL2: the verbs of display_core.h.
// The display thread owns SDL's video subsystem, the borderless window and
// its surface; it takes the window's events and queues keys, and presents
// the parts of the surface that the core refreshed. While it runs, SDL is
// touched from no other thread but for the display-size query, which then
// only reads the mode SDL keeps.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "display/display_core.h"
#include "display/sdl/key_encoding.h"
#include "display/sdl/sdl_video.h"

// What the display thread holds while the window is up.
struct BackendWindow {
    SDL_Window* window = nullptr;
    int32_t width = 0;  // the page's size, which the window was made with
    int32_t height = 0;
    // The window surface the frame belongs to; SDL makes a new one after the
    // window changed size, and surface_stale says the old one went.
    SDL_Surface* surface = nullptr;
    bool surface_stale = false;
    // The frame is the surface's own memory when the surface has the page's
    // layout; otherwise it is staging, converted into the surface rectangle
    // by rectangle when presented.
    bool frame_is_surface = false;
    std::vector<ArgbPixel> staging;
    std::vector<SDL_Rect> presented;  // kept to save an allocation per refresh
};

namespace {

constexpr char kWindowTitle[] = "Bitmap showcase";

void set_sdl_hints() {
    // Only drivers that put a window on a desktop. Left to choose, SDL falls
    // back to its offscreen driver and "succeeds" with a window nobody sees
    // and no keys, or takes over a text console through KMSDRM. An
    // SDL_VIDEODRIVER set in the environment still overrides this.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, desktop_video_drivers());
    // The program wants the default action of SIGINT and SIGTERM (ending the
    // process), not SDL's quit events, which nobody would read.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window covers the desktop but is an ordinary window: it must not
    // minimise when the user switches away, nor take the keyboard for itself.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "0");
    // A close request is queued as a key and the program decides; SDL must
    // not add a quit event of its own when the window is asked to close. A
    // quit event then means only that the window system went away.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
}

// On X11 the window surface is an XShm image (XPutImage without the
// extension) that the server copies straight into the window. Left to
// itself SDL would put an OpenGL texture behind it instead, and where the
// GL is Mesa's software rasteriser, as on machines without a GPU driver
// and under Xvfb, showing 30 pages a second of 1920 x 1080 cost about 45% of
// a core that way against about 2% this way. Other drivers have no surface of their own and need
// SDL's texture behind it. SDL reads the hint when the first surface is
// made; one set in the environment still wins.
void choose_window_surface_kind() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    } else {
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    }
}

bool is_page_layout(Uint32 format) {
    // The alpha byte never reaches the screen, so X-R-G-B takes the page's
    // bytes as they are.
    return format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
}

// Takes surface as the one the frame belongs to, cleared to black: a new
// surface holds whatever its memory held.
void attach_surface(BackendWindow& w, SDL_Surface* surface) {
    w.surface = surface;
    w.surface_stale = false;
    w.frame_is_surface = false;
    w.staging.clear();
    if (surface == nullptr) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    // A display of another depth or channel order, such as a 16-bit X
    // server, gets the page converted from staging.
    w.frame_is_surface = is_page_layout(surface->format->format) && !SDL_MUSTLOCK(surface);
    if (!w.frame_is_surface) {
        w.staging.assign(static_cast<size_t>(w.width) * static_cast<size_t>(w.height),
                         kScreenClearColour);
    }
}

void handle_window_event(BackendWindow& w, const SDL_WindowEvent& event, PumpOutcome& outcome) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // A window manager turns Alt+F4 into a close request, and Alt+F4
            // must neither close the window nor count as a key. A close from
            // the taskbar or a menu arrives with Alt up.
            if ((SDL_GetModState() & KMOD_ALT) == 0) queue_key(kCloseRequestKey);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            // The window keeps exactly the screen's size.
            SDL_RestoreWindow(w.window);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Above normal only while the user looks at the window; where the
            // system refuses (no privilege, no RealtimeKit) it stays normal.
            SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            SDL_SetThreadPriority(SDL_THREAD_PRIORITY_NORMAL);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // SDL dropped the surface; the next one starts empty.
            w.surface_stale = true;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
            // The surface still holds the page; the server only needs it again.
            outcome.repaint = true;
            break;
        default:
            break;
    }
}

void handle_event(BackendWindow& w, const SDL_Event& event, PumpOutcome& outcome) {
    switch (event.type) {
        case SDL_KEYDOWN: {
            // Held keys arrive again with repeat set; each one is a key.
            const std::string key = encode_key_press(event.key.keysym);
            if (!key.empty()) queue_key(key);
            break;
        }
        case SDL_WINDOWEVENT:
            handle_window_event(w, event.window, outcome);
            break;
        case SDL_QUIT:
            // With SDL's signal handlers and its quit on the last window's
            // close both off, SDL sends this only when the connection to the
            // window system broke (a Wayland compositor gone). On X11 a
            // broken connection reaches watch_for_lost_display's handler.
            outcome.display_lost = true;
            break;
        default:
            break;
    }
}

// Copies the staged rectangles w.presented into a surface of another layout.
void convert_into_surface(BackendWindow& w) {
    SDL_Surface* surface = w.surface;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bytes_per_pixel = surface->format->BytesPerPixel;
    const int64_t staging_pitch = int64_t{w.width} * 4;
    for (const SDL_Rect& rect : w.presented) {
        const auto* source = reinterpret_cast<const unsigned char*>(w.staging.data()) +
                             rect.y * staging_pitch + int64_t{rect.x} * 4;
        auto* target = static_cast<unsigned char*>(surface->pixels) +
                       int64_t{rect.y} * surface->pitch + int64_t{rect.x} * bytes_per_pixel;
        SDL_ConvertPixels(rect.w, rect.h, SDL_PIXELFORMAT_ARGB8888, source,
                          static_cast<int>(staging_pitch), surface->format->format, target,
                          surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

// SDL keeps per-thread data (its error message, for one) for threads it did
// not start itself until they say they are done; the display thread ends
// after a refused window or after its window is destroyed.
void end_sdl_on_this_thread() { SDL_TLSCleanup(); }

}  // namespace

BackendWindow* backend_make_window(int32_t width, int32_t height) {
    watch_for_lost_display();
    set_sdl_hints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        end_sdl_on_this_thread();
        return nullptr;
    }
    choose_window_surface_kind();
    auto* w = new BackendWindow;
    w->width = width;
    w->height = height;
    // Borderless and not resizable; never SDL_WINDOW_FULLSCREEN, which would
    // change the display mode or take the display over.
    w->window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 width, height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    // Made now so that a window that cannot be shown is refused at once.
    SDL_Surface* surface = w->window != nullptr ? SDL_GetWindowSurface(w->window) : nullptr;
    if (surface == nullptr) {
        backend_destroy_window(w);
        return nullptr;
    }
    attach_surface(*w, surface);
    // Keys are encoded from key events; text input would only start an input
    // method that can swallow key presses.
    SDL_StopTextInput();
    return w;
}

PumpOutcome backend_pump_events(BackendWindow& w) {
    PumpOutcome outcome;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handle_event(w, event, outcome);
    // SDL hands out the surface it has, or makes one after a change of size.
    SDL_Surface* surface = SDL_GetWindowSurface(w.window);
    if (surface != w.surface || w.surface_stale) {
        attach_surface(w, surface);
        outcome.frame_replaced = true;
    }
    return outcome;
}

WindowFrame backend_frame(BackendWindow& w) {
    if (w.surface == nullptr) return WindowFrame{nullptr, 0, 0, 0};
    if (!w.frame_is_surface) {
        return WindowFrame{w.staging.data(), int64_t{w.width} * 4, w.width, w.height};
    }
    // 1:1 into the top-left corner, never scaled, whatever size the window
    // manager gives the window.
    return WindowFrame{static_cast<ArgbPixel*>(w.surface->pixels), w.surface->pitch,
                       w.surface->w < w.width ? w.surface->w : w.width,
                       w.surface->h < w.height ? w.surface->h : w.height};
}

bool backend_present(BackendWindow& w, const PageRect* rects, size_t count) {
    if (w.surface == nullptr || w.surface_stale) return false;
    // Staging has the page's size, which a window the system made smaller
    // does not hold.
    const SDL_Rect on_surface{0, 0, w.surface->w, w.surface->h};
    w.presented.clear();
    for (size_t i = 0; i < count; ++i) {
        const SDL_Rect rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
        SDL_Rect shown;
        if (SDL_IntersectRect(&rect, &on_surface, &shown) == SDL_TRUE) w.presented.push_back(shown);
    }
    if (w.presented.empty()) return true;
    if (!w.frame_is_surface) convert_into_surface(w);
    if (SDL_UpdateWindowSurfaceRects(w.window, w.presented.data(),
                                     static_cast<int>(w.presented.size())) != 0) {
        // The surface went with a change of size before the event said so.
        w.surface_stale = true;
        return false;
    }
    return true;
}

void backend_destroy_window(BackendWindow* w) {
    if (w->window != nullptr) SDL_DestroyWindow(w->window);
    delete w;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    end_sdl_on_this_thread();
}
