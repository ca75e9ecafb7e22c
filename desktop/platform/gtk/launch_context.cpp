/*
 * Builds a launch context, a plain one when display is null, and strips variables from it.
 */
#include "platform/gtk/launch_context.h"

#include "base/own_environment.h"

namespace tessarine::gtk {

GObjectPtr<GAppLaunchContext> desktop_launch_context(GdkDisplay* display)
{
    auto context = display ? GObjectPtr<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                           : GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    // This changes only what launched programs inherit; the shell's own environment stays.
    for (const std::string& name : own_process_settings())
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    return context;
}

} // namespace tessarine::gtk
