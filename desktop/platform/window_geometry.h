#pragma once

// How big the window opens: the size it should have, fitted to the room its
// monitor leaves. Plain values, so the rules are tested without a display.

#include <optional>
#include <ostream>

namespace tessarine {

// Logical pixels, as GTK sizes windows.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};
std::ostream& operator<<(std::ostream&, const WindowSize&);

// What a window manager's frame adds on each side, in device pixels (X11's
// _NET_FRAME_EXTENTS).
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The inner size that a monitor's work area (logical pixels, as GDK gives
// it) leaves once the frame is drawn around it; never below 1 × 1.
WindowSize room_inside(WindowSize work_area, FrameExtents frame, int scale);

struct FittedSize {
    WindowSize size;
    WindowSize minimum;
    bool operator==(const FittedSize&) const = default;
};

// The wanted size, shrunk to the room where it does not fit; it never goes
// below the minimum unless the room itself is smaller than that, and then
// the minimum shrinks to the room too, or the window could not be shown
// whole. Without a known room (the compositor fits the window itself) the
// wanted size stands.
FittedSize fit_window(WindowSize wanted, WindowSize minimum, std::optional<WindowSize> room);

} // namespace tessarine
