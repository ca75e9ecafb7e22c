#pragma once

namespace tessarine::gtk {

// Follows the desktop's light or dark style as its settings portal
// announces it (org.freedesktop.portal.Settings, which GTK 4.8 does not
// read): at start and whenever it changes, it sets GTK's
// gtk-application-prefer-dark-theme, which the window and the page's
// prefers-color-scheme follow. Asks without waiting: start-up never waits on
// the bus, and a portal that is missing or does not answer changes nothing.
// Once per process, on the main thread, after GTK has started.
void follow_desktop_appearance();

} // namespace tessarine::gtk
