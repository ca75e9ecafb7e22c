/*
 * Turns the facts seen at start-up into two choices: how WebKit draws the page, and whether GTK
 * draws the window with cairo. The second follows from the first, so a WebKit switch set by the
 * user also keeps cairo off. Nothing here reads the environment; the values come in as facts.
 */
#include "platform/rendering_path.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tessarine {

namespace {

constexpr std::array<const char*, 6> k_webkit_rendering_switches {
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};

std::string lower(std::string text)
{
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Mesa reads its boolean variables as true for 1, true, y and yes, in any case.
bool mesa_true(const std::optional<std::string>& value)
{
    if (!value)
        return false;
    const std::string text = lower(*value);
    return text == "1" || text == "true" || text == "y" || text == "yes";
}

bool mesa_told_to_render_in_software(const RenderingFacts& facts)
{
    if (mesa_true(facts.libgl_always_software))
        return true;
    if (!facts.gallium_driver)
        return false;
    const std::string driver = lower(*facts.gallium_driver);
    return driver == "llvmpipe" || driver == "softpipe" || driver == "swr";
}

} // namespace

std::span<const char* const> webkit_rendering_switches()
{
    return k_webkit_rendering_switches;
}

bool has_usable_gpu(const RenderingFacts& facts)
{
    if (mesa_told_to_render_in_software(facts))
        return false;
    // A usable node with an unknown (empty) driver name counts as a GPU; with no nodes at all the
    // answer is false.
    return std::any_of(facts.render_nodes.begin(), facts.render_nodes.end(),
        [](const RenderNode& node) { return node.usable && node.driver != "vgem"; });
}

RenderingPath choose_rendering_path(const RenderingFacts& facts)
{
    if (facts.webkit_switch_set || has_usable_gpu(facts))
        return RenderingPath::WebKitDefault;
    return RenderingPath::WithoutCompositing;
}

bool draw_window_with_cairo(const RenderingFacts& facts)
{
    // A GSK_RENDERER that is set but empty still counts as the user's choice.
    return !facts.gsk_renderer && choose_rendering_path(facts) == RenderingPath::WithoutCompositing;
}

} // namespace tessarine
