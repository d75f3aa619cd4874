// SPDX-License-Identifier: MIT
// The window back end on Windows, straight on Win32 and GDI: the verbs of
// display_core.h. The display thread makes a borderless popup window exactly
// the screen's size, centred, runs its message loop, queues keys and close
// requests, and shows the parts of its frame that the core refreshed with
// SetDIBitsToDevice. The window is an ordinary window throughout: nothing
// here changes the display mode or takes the display over, so there is
// nothing to switch to full screen and back.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/display_core.h"
#include "display/win32/key_encoding_win32.h"

// What the display thread holds while the window is up. frame is the
// thread's own copy of the visible page, so painting never waits for the
// facility.
struct BackendWindow {
    HWND window = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    BITMAPINFO frame_format{};
    std::vector<uint32_t> frame;
    bool timer_raised = false;
    // Set while backend_destroy_window removes the window; a window that is
    // destroyed without it was taken away by the system.
    bool destroying = false;
    bool taken_away = false;
};

namespace {

// Asks the system timer for 1 ms ticks while the window is up; the default
// 15.6 ms tick would stretch every 10 ms wait to 15.6 ms.
constexpr UINT kTimerResolutionMs = 1;
constexpr char kWindowClassName[] = "BitmapShowcaseWindow";
constexpr char kWindowTitle[] = "Bitmap showcase";

// A top-down 32-bit DIB: GDI reads the ARGB words as B, G, R, unused bytes,
// which is the page's own layout, and ignores the alpha byte.
BITMAPINFO frame_format_for(int32_t width, int32_t height) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    return format;
}

// Shows one rectangle of the frame. GDI is handed just the rectangle's rows,
// as a DIB of the frame's width, so that the source row is 0 whichever way
// GDI counts the rows of a top-down DIB.
void show_rect(const BackendWindow& w, HDC device, const PageRect& rect) {
    BITMAPINFO rows_format = w.frame_format;
    rows_format.bmiHeader.biHeight = -rect.height;
    const uint32_t* first_row = &w.frame[static_cast<size_t>(rect.y) * static_cast<size_t>(w.width)];
    SetDIBitsToDevice(device, rect.x, rect.y, static_cast<DWORD>(rect.width),
                      static_cast<DWORD>(rect.height), rect.x, 0, 0, static_cast<UINT>(rect.height),
                      first_row, &rows_format, DIB_RGB_COLORS);
}

void show_frame(const BackendWindow& w, HDC device) {
    show_rect(w, device, PageRect{0, 0, w.width, w.height});
}

void queue_window_key(UINT message, WPARAM wparam) {
    const std::string key = encode_window_key(message, wparam);
    if (!key.empty()) queue_key(key);
}

// Runs on the display thread only. Nothing here waits for the facility lock
// except queue_key, and only for messages the loop dispatches after start-up:
// while the window is being made, display_open's caller holds that lock.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* w = reinterpret_cast<BackendWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case WM_KEYDOWN:
        case WM_CHAR:
            queue_window_key(message, wparam);
            return 0;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case WM_SYSDEADCHAR:
            // System keys are left unqueued, and kept from the default
            // procedure too: there Alt+F4 would close the window and F10 or
            // Alt alone would enter menu mode and swallow the next key.
            return 0;
        case WM_CLOSE:
            // A close request from the taskbar or the task manager. The
            // program decides: it arrives as a key, and the window stays.
            queue_key(kCloseRequestKey);
            return 0;
        case WM_DESTROY:
            if (w != nullptr && !w->destroying) w->taken_away = true;
            break;
        case WM_SYSCOMMAND:
            // The window keeps exactly the screen's size and place.
            if ((wparam & 0xFFF0) == SC_MAXIMIZE || (wparam & 0xFFF0) == SC_SIZE ||
                (wparam & 0xFFF0) == SC_MOVE) {
                return 0;
            }
            break;
        case WM_ACTIVATE:
            // Above normal only while the user looks at the window.
            SetThreadPriority(GetCurrentThread(), LOWORD(wparam) != WA_INACTIVE
                                                      ? THREAD_PRIORITY_ABOVE_NORMAL
                                                      : THREAD_PRIORITY_NORMAL);
            break;
        case WM_ERASEBKGND:
            // Every pixel is painted from the frame; erasing would only flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC device = BeginPaint(window, &paint);
            if (w != nullptr && device != nullptr) show_frame(*w, device);
            EndPaint(window, &paint);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

bool register_window_class(HINSTANCE instance) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    window_class.lpszClassName = kWindowClassName;
    if (RegisterClassExA(&window_class) != 0) return true;
    // A second screen of the same run finds the class already there.
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

BackendWindow* backend_make_window(int32_t width, int32_t height) {
    // The window is measured in the display's own pixels: without this a
    // scaled desktop would enlarge it past the screen.
    SetProcessDPIAware();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!register_window_class(instance)) return nullptr;
    auto* w = new BackendWindow;
    w->width = width;
    w->height = height;
    w->frame_format = frame_format_for(width, height);
    w->frame.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kScreenClearColour);
    // A popup has no frame, so its client area is the window: W x H exactly.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    w->window = CreateWindowExA(WS_EX_APPWINDOW, kWindowClassName, kWindowTitle, WS_POPUP, left,
                                top, width, height, nullptr, nullptr, instance, nullptr);
    if (w->window == nullptr) {
        delete w;
        return nullptr;
    }
    SetWindowLongPtrA(w->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    ShowWindow(w->window, SW_SHOW);
    SetForegroundWindow(w->window);
    w->timer_raised = timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR;
    return w;
}

PumpOutcome backend_pump_events(BackendWindow& w) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    PumpOutcome outcome;
    outcome.display_lost = w.taken_away;
    return outcome;
}

WindowFrame backend_frame(BackendWindow& w) {
    return WindowFrame{w.frame.data(), int64_t{w.width} * 4, w.width, w.height};
}

bool backend_present(BackendWindow& w, const PageRect* rects, size_t count) {
    HDC device = GetDC(w.window);
    if (device == nullptr) return false;
    for (size_t i = 0; i < count; ++i) show_rect(w, device, rects[i]);
    ReleaseDC(w.window, device);
    return true;
}

void backend_destroy_window(BackendWindow* w) {
    w->destroying = true;
    DestroyWindow(w->window);
    if (w->timer_raised) timeEndPeriod(kTimerResolutionMs);
    delete w;
}
