#include "platform/gtk/rendering_path.h"

#include "base/own_environment.h"
#include "platform/rendering_path.h"

#include <glib.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace tessarine::gtk {

namespace {

std::optional<std::string> variable(const char* name)
{
    const char* value = g_getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The kernel driver behind a render node, from sysfs: the last part of the
// device's "driver" link.
std::string driver_of(const char* node)
{
    const std::string link = std::string("/sys/class/drm/") + node + "/device/driver";
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

// Reads a folder listing, a link per node and the environment: no GL
// context, which would cost more than the time it could save.
RenderingFacts observe()
{
    RenderingFacts facts;
    if (DIR* dri = opendir("/dev/dri")) {
        while (const dirent* entry = readdir(dri)) {
            if (std::strncmp(entry->d_name, "renderD", 7) != 0)
                continue;
            const std::string path = std::string("/dev/dri/") + entry->d_name;
            facts.render_nodes.push_back({ driver_of(entry->d_name), access(path.c_str(), R_OK | W_OK) == 0 });
        }
        closedir(dri);
    }
    facts.libgl_always_software = variable("LIBGL_ALWAYS_SOFTWARE");
    facts.gallium_driver = variable("GALLIUM_DRIVER");
    for (const char* name : webkit_rendering_switches())
        facts.webkit_switch_set = facts.webkit_switch_set || g_getenv(name) != nullptr;
    facts.gsk_renderer = variable("GSK_RENDERER");
    return facts;
}

} // namespace

void choose_window_renderer()
{
    if (tessarine::draw_window_with_cairo(observe()))
        set_for_own_process("GSK_RENDERER", "cairo");
}

void choose_rendering_path(WebKitWebView* view)
{
    if (tessarine::choose_rendering_path(observe()) == RenderingPath::WithoutCompositing)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace tessarine::gtk
