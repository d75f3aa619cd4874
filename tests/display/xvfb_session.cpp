// SPDX-License-Identifier: MIT
// The window suites' X servers and readings (xvfb_session.h).
#include "tests/display/xvfb_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Runs a private Xvfb server for each window test and reads back what the facility shows on it:
// its top-level windows, the colours of screen pixels and the keys it queues. XvfbTest::SetUp
// starts the server, points DISPLAY at it, opens its own connection and checks the visual's pixel
// layout. TearDown undoes this in reverse: it closes the facility's screen, then the connection,
// then the server, then restores the saved variables. The wait_for helpers poll every 20 ms until
// their condition holds or kPatience has passed. Each reading helper takes the connection that
// SetUp opened.
extern char** environ;

// ---- processes -------------------------------------------------------------

// Runs a program found on PATH with the test's environment; its exit status,
// or -1 when it could not be started or did not end normally.
int run_program(const std::vector<std::string>& args) {
    // The argv pointers point into the strings of args, so they stay valid only while args lives;
    // posix_spawnp wants char*, hence the const_cast.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A child ended by a signal also gives -1, so a crash is never read as an exit status.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void xdotool(std::initializer_list<std::string> args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args);
    // ASSERT_EQ in a void helper returns only from xdotool; the calling test carries on, with the
    // failure recorded.
    ASSERT_EQ(run_program(command), 0) << "xdotool failed";
}

// Starts Xvfb on a free display number, which it reports through a pipe
// (-displayfd) once it accepts connections.
bool start_xvfb(XvfbServer* server, int depth, const std::vector<std::string>& options,
                std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    // The child inherits the pipe's write end under the same descriptor number, and -displayfd
    // names that number to Xvfb.
    const std::string write_fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(kScreenWidth) + "x" +
                               std::to_string(kScreenHeight) + "x" + std::to_string(depth);
    // -noreset keeps the server from resetting each time its last client disconnects, since tests
    // connect and disconnect repeatedly.
    std::vector<const char*> argv{"Xvfb",         "-displayfd", write_fd.c_str(), "-screen", "0",
                                  screen.c_str(), "-nolisten",  "tcp",            "-noreset"};
    for (const std::string& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child closes the read end, so only the parent reads the display number.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr,
                                     const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read returns 0 as soon as Xvfb exits without reporting,
    // instead of poll waiting out its 10 s.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        *error = "cannot start Xvfb (is the xvfb package installed?)";
        return false;
    }
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    // Reads until a newline arrives, since the number may come in pieces; each poll waits at most
    // 10 s for more.
    while (number.find('\n') == std::string::npos && poll(&readable, 1, 10000) > 0) {
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    // Without a newline the server is killed and reaped, so no half-started Xvfb outlives the
    // test.
    if (number.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        *error = "Xvfb did not report a display number";
        return false;
    }
    server->pid = pid;
    // For example, "99\n" read from the pipe gives ":99".
    server->display_name = ":" + number.substr(0, number.find('\n'));
    return true;
}

void stop_xvfb(XvfbServer& server) {
    // A pid of zero or less marks a server that never started or is already stopped, so calling
    // stop twice does nothing.
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

SavedVariable save_variable(const char* name) {
    const char* value = std::getenv(name);
    // nullopt keeps "unset" apart from "set to empty", so restore_variable unsets the variable
    // rather than setting it to "".
    return SavedVariable{name, value ? std::optional<std::string>(value) : std::nullopt};
}

void restore_variable(const SavedVariable& saved) {
    if (saved.value) {
        setenv(saved.name, saved.value->c_str(), 1);
    } else {
        unsetenv(saved.name);
    }
}

// ---- reading the X server --------------------------------------------------

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::vector<Window> viewable_top_levels(Display* display) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> viewable;
    // A zero status from XQueryTree means the query failed, and the empty list is returned.
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                   &count) == 0) {
        return viewable;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // A child whose attributes cannot be read, for example one destroyed after the query, is
        // skipped.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            viewable.push_back(children[i]);
        }
    }
    if (children != nullptr) XFree(children);
    return viewable;
}

// The one window the facility shows, once it is mapped.
std::optional<Window> wait_for_window(Display* display) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
        const std::vector<Window> windows = viewable_top_levels(display);
        // Only exactly one viewable window ends the wait; none or several keep it polling.
        if (windows.size() == 1) return windows[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool wait_for_no_window(Display* display) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
        if (viewable_top_levels(display).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Reads the X screen until every pixel shows its colour or patience runs
// out; the mismatches of the last reading otherwise.
std::string wait_for_pixels(Display* display, const std::vector<ShownPixel>& want) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string mismatches;
    do {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kScreenWidth,
                                  kScreenHeight, AllPlanes, ZPixmap);
        if (image == nullptr) return "XGetImage failed";
        mismatches.clear();
        for (const ShownPixel& pixel : want) {
            // Only the low 24 bits are compared, so anything XGetPixel returns above them is
            // ignored.
            const uint32_t have = static_cast<uint32_t>(XGetPixel(image, pixel.x, pixel.y)) &
                                  0xFFFFFFu;
            if (have != pixel.rgb) {
                char line[96];
                std::snprintf(line, sizeof line, "(%d, %d): have %06X, want %06X\n", pixel.x,
                              pixel.y, have, pixel.rgb);
                mismatches += line;
            }
        }
        XDestroyImage(image);
        // The empty string is the success result.
        if (mismatches.empty()) return mismatches;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return mismatches;
}

// Keys from the facility's queue until count have come or patience runs
// out, and then any that follow within a short while, which ought to be none.
std::vector<std::string> collect_keys(size_t count) {
    std::vector<std::string> keys;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Settling starts once count keys have arrived and the queue is empty. The deadline then
    // becomes 300 ms from that moment, and any further keys are still collected so the caller sees
    // the surplus.
    bool settling = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string key = poll_key();
        if (!key.empty()) {
            keys.push_back(std::move(key));
            // Goes straight to the next poll without sleeping, so a burst of keys drains at once.
            continue;
        }
        if (keys.size() >= count && !settling) {
            settling = true;
            // For example, with count 2, the second key arrives, the next poll finds the queue
            // empty, and collection ends 300 ms later unless more keys come.
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return keys;
}

void send_close_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW is the close request a window manager sends
    // under ICCCM.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSync sends the request before the function returns, so the facility can see it right away.
    XSync(display, False);
}


void XvfbTest::SetUp() {
    std::string error;
    ASSERT_TRUE(start_xvfb(&server_, depth_, xvfb_options_, &error)) << error;
    // Points the facility at this server and clears variables from the host that could choose
    // another display or SDL driver.
    setenv("DISPLAY", server_.display_name.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
    display_ = XOpenDisplay(server_.display_name.c_str());
    ASSERT_NE(display_, nullptr) << "cannot connect to " << server_.display_name;
    // Queries on windows that have vanished would otherwise raise X errors, which Xlib's default
    // handler treats as fatal.
    XSetErrorHandler(ignore_x_errors);
    // SDL writes Motif decoration hints only where a window manager has
    // made their atom known; stand in for one that reads them.
    XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XSync(display_, False);
    const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const unsigned long want_red_mask = depth_ == 16 ? 0xF800u : 0xFF0000u;
    // The pixel checks assume a red mask of 0xF800 at depth 16 and 0xFF0000 at any other depth.
    ASSERT_EQ(visual->red_mask, want_red_mask) << "the pixel checks expect this layout";
}

void XvfbTest::TearDown() {
    // The screen is closed first, while the server it is shown on still runs.
    close_screen();
    if (display_ != nullptr) XCloseDisplay(display_);
    stop_xvfb(server_);
    // Restores the variables saved in saved_.
    for (const SavedVariable& saved : saved_) restore_variable(saved);
}

Window XvfbTest::open_and_focus(int32_t width, int32_t height) {
    EXPECT_EQ(open_screen(width, height, 32, 2, kScreenOptions, 0), 0);
    const std::optional<Window> window = wait_for_window(display_);
    EXPECT_TRUE(window.has_value()) << "have no window, want one";
    // Returns 0 when no single window appeared within kPatience.
    if (!window) return 0;
    // Gives the window input focus, so that key events aimed at the focused window reach it.
    XSetInputFocus(display_, *window, RevertToParent, CurrentTime);
    XSync(display_, False);
    return *window;
}
