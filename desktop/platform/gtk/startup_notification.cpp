#include "platform/gtk/startup_notification.h"

#include "platform/gtk/gdk_x11.h"

namespace tessarine::gtk {

void end_startup_notification(const std::string& startup_id)
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || startup_id.empty())
        return;
    x11::end_startup(display, startup_id.c_str());
    // The desktop is waiting on it; nothing else may come soon to flush it.
    gdk_display_flush(display);
#else
    (void)startup_id;
#endif
}

} // namespace tessarine::gtk
