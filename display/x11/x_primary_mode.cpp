// SPDX-License-Identifier: MIT
// The primary display's mode through RandR (x_primary_mode.h).
#include "display/x11/x_primary_mode.h"

#include <X11/extensions/Xrandr.h>

#include <cmath>

namespace {

// As SDL rounds it: the mode's dot clock over its whole frame.
int refresh_rate_of(const XRRScreenResources& resources, RRMode id) {
    // Scans the resources' mode list for id, and a mode not listed gives 0. Example: a dot clock
    // of 148500000 over hTotal 2200 times vTotal 1125 (2475000) rounds to 60.
    for (int i = 0; i < resources.nmode; ++i) {
        const XRRModeInfo& info = resources.modes[i];
        if (info.id != id) continue;
        // A zero total would divide by zero; 0 is the value PrimaryMode uses for an unknown rate.
        if (info.hTotal == 0 || info.vTotal == 0) return 0;
        return static_cast<int>(std::round(static_cast<double>(info.dotClock) /
                                           (static_cast<double>(info.hTotal) * info.vTotal)));
    }
    return 0;
}

// The mode of one output, when it is connected and shows something.
bool output_mode(Display* display, XRRScreenResources* resources, RROutput output,
                 PrimaryMode& found) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (info == nullptr) return false;
    bool have = false;
    // Only a connected output driving a CRTC counts. A CRTC with no mode or an empty size counts
    // as showing nothing, and found is left untouched then.
    if (info->connection == RR_Connected && info->crtc != None) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc);
        if (crtc != nullptr && crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
            found.x = crtc->x;
            found.y = crtc->y;
            found.width = static_cast<int>(crtc->width);
            found.height = static_cast<int>(crtc->height);
            found.refresh_rate = refresh_rate_of(*resources, crtc->mode);
            have = true;
        }
        // The CRTC info is freed whether or not it qualified, and the output info after it on
        // every path.
        if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
    }
    XRRFreeOutputInfo(info);
    return have;
}

bool first_active_output_mode(Display* display, PrimaryMode& found) {
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) return false;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    bool have = false;
    // Pass 0 tries only the primary output, and pass 1 tries every output in the server's order;
    // both stop at the first output with a mode. With no primary set, XRRGetOutputPrimary gives
    // None and pass 0 matches nothing.
    for (int pass = 0; pass < 2 && !have; ++pass) {
        for (int i = 0; i < resources->noutput && !have; ++i) {
            const RROutput output = resources->outputs[i];
            if (pass == 0 && output != primary) continue;
            have = output_mode(display, resources, output, found);
        }
    }
    XRRFreeScreenResources(resources);
    return have;
}

// RandR 1.5's monitors: what the desktop counts as its displays, the
// primary one flagged.
bool primary_monitor(Display* display, PrimaryMode& found) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (monitors == nullptr) return false;
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
        // The first monitor with a positive size is taken, then replaced only by a later primary
        // one while the chosen one is not primary. Example: with monitors A (0x0), B (1920x1080)
        // and C (primary), B is taken, then C.
        if (chosen < 0 || (monitors[i].primary && !monitors[chosen].primary)) chosen = i;
    }
    if (chosen >= 0) {
        found.x = monitors[chosen].x;
        found.y = monitors[chosen].y;
        found.width = monitors[chosen].width;
        found.height = monitors[chosen].height;
    }
    XRRFreeMonitors(monitors);
    return chosen >= 0;
}

}  // namespace

int root_bits_per_pixel(Display* display) {
    const int depth = DefaultDepth(display, DefaultScreen(display));
    int count = 0;
    int bits = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    for (int i = 0; formats != nullptr && i < count; ++i) {
        // A later matching format overwrites an earlier one; bits stays 0 when no format lists the
        // depth or the list is null.
        if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
    }
    if (formats != nullptr) XFree(formats);
    return bits;
}

bool read_primary_mode(Display* display, PrimaryMode& found, bool want_refresh_rate) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (ScreenCount(display) != 1 || !XRRQueryExtension(display, &event_base, &error_base) ||
        !XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 3) || major < 1) {
        return false;
    }
    // A major version above 1 also counts as 1.5 or later.
    const bool monitors = !want_refresh_rate && (major > 1 || minor >= 5);
    if (!(monitors ? primary_monitor(display, found) : first_active_output_mode(display, found))) {
        return false;
    }
    found.bits_per_pixel = root_bits_per_pixel(display);
    // A mode that was found still fails the call when the depth's storage size is unknown.
    return found.bits_per_pixel > 0;
}
