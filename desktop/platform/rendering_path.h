#pragma once

// Which way WebKit draws the page. Its default composites the page with GL
// in the web process; without a usable GPU that GL is Mesa's software
// renderer, and under CPU load the first frame of a page then comes seconds
// after the page has loaded, a white window meanwhile. Drawing without
// compositing shows it at once. The decision is a plain function of what was
// seen on the machine, so it is tested without a display.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarine {

// A DRM render node (/dev/dri/renderD*).
struct RenderNode {
    std::string driver; // the kernel driver's name, empty when unknown
    bool usable = false; // this user may open it for reading and writing
};

// What start-up can see cheaply, without making a GL context. Unset
// variables are nullopt; set ones keep their text, empty or not.
struct RenderingFacts {
    std::vector<RenderNode> render_nodes;
    std::optional<std::string> libgl_always_software;
    std::optional<std::string> gallium_driver;
    // One of WebKit's own switches for its rendering path is set, to any
    // value: the user has chosen, and the shell leaves the choice to them.
    bool webkit_switch_set = false;
    // GTK's GSK_RENDERER, the user's choice of how windows are drawn.
    std::optional<std::string> gsk_renderer;
};

// The environment variables by which WebKit lets a user pick its rendering path.
std::span<const char* const> webkit_rendering_switches();

enum class RenderingPath {
    WebKitDefault, // WebKit decides (and the user's switches with it)
    WithoutCompositing, // hardware acceleration off: the page is drawn on the CPU
};

// Whether GL would run on a GPU here: a render node this user can use, with
// a driver that renders (vgem only shares buffers), and Mesa not told to
// render in software.
bool has_usable_gpu(const RenderingFacts& facts);

RenderingPath choose_rendering_path(const RenderingFacts& facts);

// Whether GTK should draw the window with cairo rather than its default GL
// renderer: where the page is drawn without compositing, GL in software only
// costs the window a few hundred milliseconds to appear, and its libraries
// some 80 MiB, and draws nothing cairo could not. Never over the user's own
// GSK_RENDERER.
bool draw_window_with_cairo(const RenderingFacts& facts);

} // namespace tessarine
