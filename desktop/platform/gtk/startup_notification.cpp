#include "platform/gtk/startup_notification.h"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace tessarine::gtk {

void end_startup_notification(const std::string& startup_id)
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || startup_id.empty())
        return;
    gdk_x11_display_broadcast_startup_message(display, "remove", "ID", startup_id.c_str(), nullptr);
    // The desktop is waiting on it; nothing else may come soon to flush it.
    gdk_display_flush(display);
#else
    (void)startup_id;
#endif
}

} // namespace tessarine::gtk
