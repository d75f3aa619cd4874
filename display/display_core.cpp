// SPDX-License-Identifier: MIT
// The display thread shared by the window back ends (display_core.h). About
// every 10 ms it takes the window's events, copies the parts of the visible
// page that changed into the back end's frame while it holds the facility
// lock, and has the back end present just those parts after letting go.
#include "display/display_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "display/lost_display.h"

namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(10);
// Beyond this many changed rectangles one covering them all is presented:
// each rectangle is a request to the window system of its own.
constexpr size_t kMostRectanglesPresented = 64;
// How long the first picture waits for the program's first drawing while the
// page is still as the open cleared it. Sending that blank page costs the
// window system and this process a whole frame's transfer (8 MB through the
// X11 socket at 1080p) just as the program's first drawing wants the
// machine; a program that never draws still gets its page shown after this.
constexpr auto kBlankPageWait = std::chrono::milliseconds(100);

enum class Startup : uint8_t { pending, ready, failed };

// One window's life, from display_open to display_close.
struct DisplaySession {
    std::thread thread;
    int32_t width = 0;
    int32_t height = 0;
    std::atomic<bool> stop{false};
    // display_open waits here for the thread to say whether the window exists.
    std::mutex startup_lock;
    std::condition_variable startup_changed;
    Startup startup = Startup::pending;
};

// The open session, if any, and the one being opened between
// display_begin_open and display_end_open. closing is set while
// display_close joins the thread, so that neither a second close nor a new
// open touches it meanwhile.
struct DisplayControl {
    std::mutex lock;
    DisplaySession* session = nullptr;
    DisplaySession* opening = nullptr;
    bool closing = false;
};

// Never destroyed: a program that leaves main with the screen still open
// must not run a destructor under its running display thread.
DisplayControl& display_control() {
    static DisplayControl* const instance = new DisplayControl;
    return *instance;
}

void report_startup(DisplaySession& session, Startup outcome) {
    std::lock_guard<std::mutex> guard(session.startup_lock);
    session.startup = outcome;
    session.startup_changed.notify_all();
}

// What the display thread keeps from one refresh to the next.
struct RefreshState {
    bool frame_filled = false;  // the frame holds the page as of the last refresh
    bool frame_touched = false;  // see touch_frame
    std::chrono::steady_clock::time_point blank_until;  // see kBlankPageWait
    std::vector<PageRect> changes;
};

// rect cut to the first width x height pixels; false when nothing is left.
bool clip_rect(PageRect& rect, int32_t width, int32_t height) {
    const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, height);
    if (rect.x < 0 || rect.y < 0 || right <= rect.x || bottom <= rect.y) return false;
    rect.width = static_cast<int32_t>(right - rect.x);
    rect.height = static_cast<int32_t>(bottom - rect.y);
    return true;
}

void copy_rect(const VisiblePage& page, const WindowFrame& frame, const PageRect& rect) {
    const size_t row_bytes = static_cast<size_t>(rect.width) * sizeof(ArgbPixel);
    const auto* source = reinterpret_cast<const unsigned char*>(page.pixels) +
                         int64_t{rect.y} * page.pitch + int64_t{rect.x} * 4;
    auto* target = reinterpret_cast<unsigned char*>(frame.pixels) + int64_t{rect.y} * frame.pitch +
                   int64_t{rect.x} * 4;
    for (int32_t row = 0; row < rect.height; ++row) {
        std::memcpy(target + row * frame.pitch, source + row * page.pitch, row_bytes);
    }
}

// Writes every memory page of a new frame once, leaving its pixels as they
// are. Fresh memory costs a fault on its first write, and on a virtual
// machine whose host has taken the memory back many times the copy itself;
// taken here, on the display thread while the program draws its first
// picture, that cost stays out of the first whole copy, which holds the
// facility lock the program is waiting for. Each page gets an atomic "or 0",
// a write from the start: a plain read would first map the kernel's zero
// page, and swapping it for a page of our own on the write then interrupts
// every other CPU this process runs on, page by page (ten times the cost of
// the faults with the program drawing beside it, where memory comes in
// small pages). madvise(MADV_POPULATE_WRITE) would do the same in one call
// but holds the process's memory map for all of it, stalling the program's
// own allocations meanwhile.
void touch_frame(const WindowFrame& frame) {
    constexpr int64_t kMemoryPage = 4096;
    auto* bytes = reinterpret_cast<unsigned char*>(frame.pixels);
    const int64_t total = frame.pitch * frame.height;
    for (int64_t at = 0; at < total; at += kMemoryPage) {
        __atomic_fetch_or(bytes + at, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
    }
}

PageRect bounding_rect(const std::vector<PageRect>& rects) {
    int64_t left = rects[0].x, top = rects[0].y;
    int64_t right = left + rects[0].width, bottom = top + rects[0].height;
    for (const PageRect& rect : rects) {
        left = std::min<int64_t>(left, rect.x);
        top = std::min<int64_t>(top, rect.y);
        right = std::max<int64_t>(right, int64_t{rect.x} + rect.width);
        bottom = std::max<int64_t>(bottom, int64_t{rect.y} + rect.height);
    }
    return PageRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

// Brings the frame up to date with the visible page and presents what it
// changed. The facility lock is held only for the copy; presenting, which
// waits for the window system, happens outside it. Returns whether it
// filled the frame whole and presented it: the first picture of a frame.
bool refresh(BackendWindow& window, const DisplaySession& session, const PumpOutcome& outcome,
             RefreshState& state) {
    if (outcome.frame_replaced) {
        state.frame_filled = false;
        state.frame_touched = false;
    }
    bool present_whole = outcome.repaint;
    bool filled = false;
    const WindowFrame frame = backend_frame(window);
    if (frame.pixels != nullptr && !state.frame_touched) {
        touch_frame(frame);
        state.frame_touched = true;
    }
    state.changes.clear();
    {
        std::lock_guard<FacilityLock> guard(facility_lock());
        // Taken every time, so that what changed while the frame was away is
        // not reported again later.
        take_visible_changes(state.changes);
        const VisiblePage page = visible_page();
        // A page of another size, or none, belongs to a screen being closed;
        // the window keeps what it shows until it goes.
        if (frame.pixels == nullptr || page.pixels == nullptr || page.width != session.width ||
            page.height != session.height) {
            state.changes.clear();
        } else if (!page.drawn && std::chrono::steady_clock::now() < state.blank_until) {
            return false;  // nothing drawn yet: the window waits for the first drawing
        } else if (!state.frame_filled) {
            PageRect whole{0, 0, page.width, page.height};
            if (clip_rect(whole, frame.width, frame.height)) copy_rect(page, frame, whole);
            state.frame_filled = true;
            present_whole = true;
            filled = true;
        } else {
            size_t kept = 0;
            for (PageRect rect : state.changes) {
                if (!clip_rect(rect, frame.width, frame.height)) continue;
                copy_rect(page, frame, rect);
                state.changes[kept++] = rect;
            }
            state.changes.resize(kept);
        }
    }
    if (frame.pixels == nullptr) return false;
    bool presented = true;
    if (present_whole) {
        const PageRect whole{0, 0, frame.width, frame.height};
        presented = backend_present(window, &whole, 1);
    } else if (state.changes.size() > kMostRectanglesPresented) {
        const PageRect covering = bounding_rect(state.changes);
        presented = backend_present(window, &covering, 1);
    } else if (!state.changes.empty()) {
        presented = backend_present(window, state.changes.data(), state.changes.size());
    }
    if (!presented) state.frame_filled = false;
    return filled && presented;
}

void name_this_thread() {
#ifndef _WIN32
    // Shown by top and in /proc, where the bench reads each thread's CPU.
    pthread_setname_np(pthread_self(), "display");
#endif
}

// The display thread. It reports whether the window exists before it first
// waits for the facility lock, which display_open's caller still holds.
void display_main(DisplaySession* session) {
    name_this_thread();
    BackendWindow* window = backend_make_window(session->width, session->height);
    report_startup(*session, window != nullptr ? Startup::ready : Startup::failed);
    if (window == nullptr) return;

    RefreshState state;
    auto next_refresh = std::chrono::steady_clock::now();
    state.blank_until = next_refresh + kBlankPageWait;
    bool refreshed_again = false;
    while (!session->stop.load(std::memory_order_acquire)) {
        const PumpOutcome outcome = backend_pump_events(*window);
        if (outcome.display_lost) end_for_lost_display();
        // A first picture goes whole, which at a large size keeps the window
        // system busy for milliseconds (8 MB through the X11 socket at
        // 1080p), and the program is often still finishing that picture
        // meanwhile: what it drew by then goes out at once, not a whole
        // interval later. Once only: a back end that replaced its frame at
        // every pump must not make this loop spin.
        const bool first_picture = refresh(*window, *session, outcome, state);
        if (first_picture && !refreshed_again) {
            refreshed_again = true;
            continue;
        }
        refreshed_again = false;
        next_refresh += kRefreshInterval;
        const auto now = std::chrono::steady_clock::now();
        // After a stall, wait one whole interval rather than race to catch up.
        if (next_refresh <= now) next_refresh = now + kRefreshInterval;
        std::this_thread::sleep_until(next_refresh);
    }
    backend_destroy_window(window);
}

}  // namespace

bool display_begin_open(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    DisplayControl& control = display_control();
    std::lock_guard<std::mutex> control_guard(control.lock);
    // One window at a time; the raster core closes the old one first.
    if (control.session != nullptr || control.opening != nullptr) return false;

    auto* session = new DisplaySession;
    session->width = width;
    session->height = height;
    note_display_owner();
    try {
        session->thread = std::thread(display_main, session);
    } catch (const std::system_error&) {
        forget_display_owner();
        delete session;
        return false;
    }
    control.opening = session;
    // The caller goes on to fill its pages at once; on a busy machine the new
    // thread would otherwise wait for the next scheduler tick (4 ms) to start
    // the window system's connection, which is the longer road by far.
    std::this_thread::yield();
    return true;
}

bool display_end_open() {
    DisplayControl& control = display_control();
    std::lock_guard<std::mutex> control_guard(control.lock);
    DisplaySession* const session = control.opening;
    if (session == nullptr) return false;
    control.opening = nullptr;
    Startup outcome = Startup::pending;
    {
        std::unique_lock<std::mutex> guard(session->startup_lock);
        session->startup_changed.wait(guard, [&] { return session->startup != Startup::pending; });
        outcome = session->startup;
    }
    if (outcome != Startup::ready) {
        session->thread.join();
        forget_display_owner();
        delete session;
        return false;
    }
    control.session = session;
    return true;
}

bool display_open(int32_t width, int32_t height) {
    return display_begin_open(width, height) && display_end_open();
}

void display_close() {
    DisplayControl& control = display_control();
    DisplaySession* session = nullptr;
    {
        std::lock_guard<std::mutex> control_guard(control.lock);
        if (control.session == nullptr || control.closing) return;
        control.closing = true;
        session = control.session;
    }
    // Joined without the control lock: the thread may be waiting for the
    // facility lock, and whoever holds that may be in display_open.
    session->stop.store(true, std::memory_order_release);
    session->thread.join();
    forget_display_owner();
    {
        std::lock_guard<std::mutex> control_guard(control.lock);
        control.session = nullptr;
        control.closing = false;
    }
    delete session;
}
