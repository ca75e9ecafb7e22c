#pragma once

// The X11 display as the window manager and other clients see it, read
// through the standard command-line tools (xdotool, xwininfo, xprop, wmctrl;
// Debian packages xdotool, x11-utils, wmctrl), and the system appearance
// served by xsettingsd. Tests with a display skip without one:
//
//     TEST(Window, ...) { TESSARINE_SKIP_WITHOUT_DISPLAY(); ... }
//
// They run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --`
// with openbox started first: without a window manager nothing enforces a
// minimum size or moves the focus.

#include "base/result.h"
#include "support/deadline.h"
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#define TESSARINE_SKIP_WITHOUT_DISPLAY()                                   \
    do {                                                                   \
        if (!::tessarine::test::display_available())                       \
            GTEST_SKIP() << "needs an X display (DISPLAY is not set)";     \
    } while (false)

namespace tessarine::test {

bool display_available();

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
std::ostream& operator<<(std::ostream&, const Size&);

// An X11 window, by id, on the test's display or on the one named.
struct XWindow {
    unsigned long id = 0;
    std::string display; // empty: the test's own DISPLAY
    std::string id_text() const { return std::to_string(id); }
};

// The visible (mapped) top-level window whose _NET_WM_PID is `pid`, once
// there is one; GTK's 1 × 1 leader window is never visible. `give_up`, when
// given, ends the wait early (the process has ended).
Result<XWindow> wait_for_visible_window(pid_t pid, const std::string& display = {}, const Deadline& deadline = Deadline(),
    const std::function<bool()>& give_up = {});

// The visible (mapped) top-level windows of process `pid` now; with
// `title`, only those whose _NET_WM_NAME is exactly that (xdotool's own name
// search also matches other windows of the app).
std::vector<XWindow> visible_windows(pid_t pid, const std::optional<std::string>& title = std::nullopt);

// Inner size as the X server has it (xwininfo).
Result<Size> window_size(const XWindow& window);

// WM_NORMAL_HINTS as the window manager reads them.
struct SizeHints {
    std::optional<Size> minimum;
    std::optional<Size> maximum;
};
Result<SizeHints> size_hints(const XWindow& window);

// The two strings of WM_CLASS: instance name and class name.
Result<std::vector<std::string>> wm_class(const XWindow& window);
// A text property such as _NET_WM_NAME, without its quotes.
Result<std::string> text_property(const XWindow& window, const std::string& property);
// _NET_WM_ICON as 32-bit values: width, height, then width × height ARGB pixels.
Result<std::vector<std::uint32_t>> net_wm_icon(const XWindow& window);
// The root window's _NET_ACTIVE_WINDOW, if the window manager names one.
Result<std::optional<XWindow>> active_window(const std::string& display = {});

// What a user's click on the close button does: asks through the window
// manager (WM_DELETE_WINDOW), so the app may react. wmctrl -c.
Result<void> request_close(const XWindow& window);
// Asks the window manager for a new inner size (xdotool windowsize), which
// it may adjust to the window's hints.
Result<void> request_size(const XWindow& window, Size size);
// Types a key combination into the window, e.g. "ctrl+q" (xdotool key).
Result<void> press_keys(const XWindow& window, const std::string& keys);
// Holds a key down in the window for `held`, with the screen's key
// auto-repeat on (xset r on), then lets it go: the app sees the key go down,
// repeat as a held key does, and come up. The wait is the key's duration.
Result<void> hold_key(const XWindow& window, const std::string& key, std::chrono::milliseconds held);
// A real click (a user gesture for the page) at a point of the window's
// inner area: button 1 left, 2 middle.
Result<void> click(const XWindow& window, int x, int y, int button = 1);

// A second X server of a chosen size, for what the test's own screen cannot
// show (a screen smaller than the window). No window manager runs on it.
// Point an app at it with AppOptions::environment["DISPLAY"] = display().
class VirtualScreen {
public:
    static Result<std::unique_ptr<VirtualScreen>> start(Size size);
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    ~VirtualScreen();

    const std::string& display() const { return m_display; }

private:
    VirtualScreen() = default;

    TemporaryDirectory m_directory;
    std::optional<Subprocess> m_server;
    std::string m_display;
};

// The system appearance: an xsettingsd serving Net/ThemeName on the display
// for as long as the object lives. Start it before the app so the app starts
// in that appearance; set_theme() switches running apps live ("Adwaita" is
// light, "Adwaita-dark" dark). Only one settings manager can own a screen.
// It serves the text-scaling factor too, as Xft/DPI (1024ths of a dot per
// inch; 96 × 1024 is unscaled), when given one.
class XSettings {
public:
    static Result<std::unique_ptr<XSettings>> start(const std::string& theme_name, std::optional<int> xft_dpi = std::nullopt);
    ~XSettings();
    XSettings(const XSettings&) = delete;
    XSettings& operator=(const XSettings&) = delete;

    Result<void> set_theme(const std::string& theme_name);
    Result<void> set_xft_dpi(int xft_dpi);

private:
    XSettings() = default;
    Result<void> write_config();
    Result<void> reload();

    std::string m_theme_name;
    std::optional<int> m_xft_dpi;
    TemporaryDirectory m_directory;
    std::optional<Subprocess> m_daemon;
};

} // namespace tessarine::test
