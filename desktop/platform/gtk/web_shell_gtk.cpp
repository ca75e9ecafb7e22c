// WebShell on GTK 4 + WebKitGTK 6.0: the builder and the built shell.

#include "platform/web_shell.h"

#include "platform/gtk/main_thread.h"
#include "platform/gtk/io_types.h"
#include "platform/gtk/quit_triggers.h"
#include "platform/gtk/rendering_path.h"
#include "platform/gtk/web_shell_runtime.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace tessarine {

namespace {

// WebKit starts its remote inspector's server, when the environment asks for
// one, while GLib sets up WebKit's first type, under GLib's one lock for type
// set-up. Its socket has GIO load the proxy resolver, and glib-networking's
// libproxy resolver (Debian 13) starts the network monitor with a blocking
// bus call whose answer needs that lock on the bus's own thread: start-up
// hung for good in 18 of 20 launches. Made here, outside that lock, the
// resolver is only looked up by then (0 of 20).
void make_proxy_resolver_before_webkit()
{
    if (g_getenv("WEBKIT_INSPECTOR_SERVER") || g_getenv("WEBKIT_INSPECTOR_HTTP_SERVER"))
        g_proxy_resolver_get_default();
}

} // namespace

WebShellBuilder::WebShellBuilder()
    : m_state(std::make_shared<StateRegistry>())
{
}

WebShellBuilder& WebShellBuilder::plugin(std::unique_ptr<StartUpGuard> guard)
{
    m_guard = std::move(guard);
    return *this;
}

WebShellBuilder& WebShellBuilder::on_setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Result<WebShell> WebShellBuilder::build(AppContext context)
{
    gtk::mark_main_thread();
    // First, before the guard takes over the activation socket: from then on
    // a quit signal must end in the normal exit, which releases it. Where the
    // executable has set the signals up, this leaves them as they are.
    gtk::hold_quit_signals();

    auto runtime = std::make_shared<WebShellRuntime>(m_state, std::move(m_setup));
    if (m_guard)
        m_guard->start_up_check(runtime->handle());

    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A failed build ends the process at once, so the guard's socket goes
    // now rather than stay behind for the next launch to clear away.
    if ((!display || !*display) && (!wayland || !*wayland)) {
        runtime->release_resources();
        return Error::text("no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set");
    }

    // The program name becomes the X11 WM_CLASS and the Wayland app id, so
    // desktops match the window with its launcher.
    g_set_prgname(context.config.identifier.c_str());
    g_set_application_name(context.config.product_name.c_str());
    gtk::choose_window_renderer();
    gtk::register_io_types();
    if (!gtk_init_check()) {
        runtime->release_resources();
        return Error::text(std::string("cannot open display ") + (display && *display ? display : wayland));
    }

    make_proxy_resolver_before_webkit();
    runtime->set_context(std::move(context));
    return WebShell(runtime);
}

WebShell::WebShell(std::shared_ptr<WebShellRuntime> runtime)
    : m_runtime(std::move(runtime))
{
}

App WebShell::handle() const
{
    return m_runtime->handle();
}

void WebShell::run(RunEventHandler handler)
{
    m_runtime->run(std::move(handler));
}

} // namespace tessarine
