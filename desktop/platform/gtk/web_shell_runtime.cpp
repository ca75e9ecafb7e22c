#include "platform/gtk/web_shell_runtime.h"

#include "base/resource_directory.h"
#include "platform/gtk/accessibility.h"
#include "platform/gtk/app_scheme.h"
#include "platform/gtk/app_storage.h"
#include "platform/gtk/context_menu.h"
#include "platform/gtk/desktop_appearance.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/full_screen.h"
#include "platform/gtk/keyboard_focus.h"
#include "platform/gtk/leave_prompt.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/navigation_policy.h"
#include "platform/gtk/page_process.h"
#include "platform/gtk/page_storage.h"
#include "platform/gtk/printing.h"
#include "platform/gtk/quit_triggers.h"
#include "platform/gtk/rendering_path.h"
#include "platform/gtk/sandbox_folders.h"
#include "platform/gtk/start_page.h"
#include "platform/gtk/startup_notification.h"
#include "platform/gtk/stopped_bar.h"
#include "platform/gtk/user_input_watch.h"
#include "platform/gtk/window_as_left.h"
#include "platform/gtk/web_notifications.h"
#include "platform/gtk/window_notices.h"
#include "platform/gtk/x11_window.h"

#include "platform/gtk/gdk_x11.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace tessarine {

namespace {

// A window left on another desktop is out of sight as well. Window managers
// refuse an application's request to switch the desktop for it (openbox only
// marks it as demanding attention), so the window comes to the desktop in view.
void move_to_current_desktop(GtkWindow* window)
{
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface && GDK_IS_X11_SURFACE(surface))
        gtk::x11::move_to_current_desktop(surface);
#else
    (void)window;
#endif
}

// On Wayland the token goes where the next present takes it
// for xdg-activation: gtk_window_set_startup_id on a window already mapped
// clears it again at once, and GTK then asks for a token of its own, which
// the compositor may refuse to honour.
void set_startup_id(GtkWindow* window, const std::string& startup_id)
{
#ifdef GDK_WINDOWING_WAYLAND
#if GTK_CHECK_VERSION(4, 10, 0)
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface && GDK_IS_WAYLAND_SURFACE(surface)) {
        gdk_toplevel_set_startup_id(GDK_TOPLEVEL(surface), startup_id.c_str());
        return;
    }
#else
    // Before 4.10 the toplevel's startup id is not kept for the next
    // present on Wayland: the display's is.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, startup_id.c_str());
        return;
    }
#endif
#endif
    gtk_window_set_startup_id(window, startup_id.c_str());
}

} // namespace

WebShellRuntime::WebShellRuntime(std::shared_ptr<StateRegistry> state, SetupHook setup)
    : m_state(std::move(state))
    , m_setup(std::move(setup))
{
}

bool WebShellRuntime::window_exists(std::string_view label) const
{
    std::lock_guard lock(m_labels_mutex);
    return m_open_labels.contains(std::string(label));
}

void WebShellRuntime::load_url(const Window& window, std::string url)
{
    // The page must not find what pages of its host kept in earlier runs:
    // that goes first (for a bounded time), then the page loads.
    on_window(window, [self = shared_from_this(), window, url = std::move(url)](WindowState& state) {
        gtk::clear_earlier_page_storage(webkit_web_view_get_network_session(state.view), url, [self, window, url]() mutable {
            self->on_window(window, [url = std::move(url)](WindowState& target) mutable {
                gtk::grant_notifications_to(target.view, url);
                gtk::load_own_url(target, std::move(url));
            });
        });
    });
}

void WebShellRuntime::run_script(const Window& window, std::string script)
{
    on_window(window, [script = std::move(script)](WindowState& state) mutable {
        gtk::run_or_hold_script(state, std::move(script));
        gtk::describe_page_again(state);
    });
}

void WebShellRuntime::show_service_stopped(const Window& window, std::function<void()> restart)
{
    on_window(window, [restart = std::move(restart)](WindowState& state) mutable {
        gtk::show_service_stopped(state, std::move(restart));
    });
}

void WebShellRuntime::service_restarting(const Window& window)
{
    on_window(window, [](WindowState& state) { gtk::service_restarting(state); });
}

void WebShellRuntime::return_to_service(const Window& window)
{
    on_window(window, [](WindowState& state) { gtk::return_to_service(state); });
}

void WebShellRuntime::restore_window(const Window& window)
{
    on_window(window, [](WindowState& state) { gtk_window_unminimize(state.window); });
}

void WebShellRuntime::show_window(const Window& window)
{
    on_window(window, [](WindowState& state) {
        gtk_widget_set_visible(GTK_WIDGET(state.window), TRUE);
        move_to_current_desktop(state.window);
    });
}

void WebShellRuntime::focus_window(const Window& window, std::optional<std::string> startup_id)
{
    on_window(window, [startup_id = std::move(startup_id)](WindowState& state) {
        // The token must be in place before presenting: present is what
        // hands it to the compositor.
        if (startup_id)
            set_startup_id(state.window, *startup_id);
        gtk_window_present(state.window);
    });
}

void WebShellRuntime::end_startup_notification(std::string startup_id)
{
    // Through the same road as the window operations, so it follows the
    // focus request it belongs to.
    auto end = [startup_id = std::move(startup_id)] { gtk::end_startup_notification(startup_id); };
    if (gtk::on_main_thread())
        end();
    else
        gtk::post_to_main(std::move(end));
}

Result<std::string> WebShellRuntime::resource_directory() const
{
    return resource_directory_of_running_executable();
}

void WebShellRuntime::spawn_worker(std::function<void()> task)
{
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
    }).detach();
}

void WebShellRuntime::manage_resource(std::shared_ptr<void> resource)
{
    std::lock_guard lock(m_resources_mutex);
    m_resources.push_back(std::move(resource));
}

template<typename F>
void WebShellRuntime::on_window(const Window& window, F action)
{
    auto apply = [self = shared_from_this(), label = window.label, action = std::move(action)]() mutable {
        auto it = self->m_windows.find(label);
        if (it != self->m_windows.end())
            action(*it->second);
    };
    if (gtk::on_main_thread())
        apply();
    else
        gtk::post_to_main(std::move(apply));
}

void WebShellRuntime::dispatch(const RunEvent& event)
{
    if (!m_handler)
        return;
    try {
        m_handler(handle(), event);
    } catch (...) {
    }
}

void WebShellRuntime::release_resources()
{
    std::vector<std::shared_ptr<void>> resources;
    {
        std::lock_guard lock(m_resources_mutex);
        resources.swap(m_resources);
    }
    resources.clear();
}

gboolean WebShellRuntime::on_close_request(GtkWindow* window, gpointer data)
{
    auto* self = static_cast<WebShellRuntime*>(data);
    for (const auto& [label, state] : self->m_windows) {
        if (state->window != window)
            continue;
        self->dispatch(WindowCloseRequestedEvent { label });
        // The page has its say first (its beforeunload prompt); the web view
        // answers with "close" when it may go. A page that no longer
        // responds cannot hold the window.
        if (state->page_agreed_to_close || !webkit_web_view_get_is_web_process_responsive(state->view))
            return FALSE;
        state->close_requested = true;
        webkit_web_view_try_close(state->view);
        return TRUE;
    }
    return FALSE;
}

void WebShellRuntime::on_page_closed(WebKitWebView*, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    // The page's own window.close() closes nothing: only the user does.
    if (!state->close_requested)
        return;
    state->page_agreed_to_close = true;
    // Frees the state (through "destroy"): nothing after this touches it.
    gtk_window_destroy(state->window);
}

void WebShellRuntime::on_destroy(GtkWidget* window, gpointer data)
{
    auto* self = static_cast<WebShellRuntime*>(data);
    for (const auto& [label, state] : self->m_windows) {
        if (GTK_WIDGET(state->window) == window) {
            gtk::keep_as_left(*state);
            self->forget_window(label);
            break;
        }
    }
}

void WebShellRuntime::forget_window(const std::string& label)
{
    {
        std::lock_guard lock(m_labels_mutex);
        m_open_labels.erase(label);
    }
    m_windows.erase(label);
    if (m_windows.empty()) {
        dispatch(ExitRequestedEvent {});
        g_main_loop_quit(m_loop);
    }
}

void WebShellRuntime::create_window(const WindowConfig& config)
{
    auto state = std::make_unique<WindowState>();
    state->label = config.label;

    GtkWidget* window = gtk_window_new();
    state->window = GTK_WINDOW(window);
    gtk_window_set_title(state->window, config.title.c_str());
    gtk_window_set_resizable(state->window, config.resizable);
    gtk_window_set_decorated(state->window, config.decorations);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(gtk::page_view_get_type(), "web-context", webkit_web_context_get_default(),
        "network-session", m_session.session.get(), nullptr));
    state->view = view;
    gtk::keep_one_page_process(view);
    gtk::choose_rendering_path(view);
    // The window's own bars stand above the page, in a column with it, and
    // its notices lie over the page: all out of the page's reach.
    GtkWidget* page = gtk::overlay_for_notices(view);
    gtk_widget_set_vexpand(page, TRUE);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), gtk::make_stopped_bar(*state));
    gtk_box_append(GTK_BOX(content), page);
    gtk_window_set_child(state->window, content);
    gtk::open_as_left(*state, config, m_session.kept_in ? m_session.kept_in->state : std::string());

    gtk::watch_user_input(state->window, state->user_input);
    gtk::follow_start_page(*state);
    gtk::ask_before_leaving(*state);
    gtk::guard_navigation(*state, config.file_drop_enabled);
    gtk::save_downloads(*state);
    gtk::trim_context_menu(view);
    gtk::print_on_request(*state);
    gtk::guard_full_screen(*state);
    gtk::show_web_notifications(*state);
    gtk::quit_on_shortcut(state->window, m_loop);
    gtk::keep_focus_in_page(*state);
    gtk::describe_web_view(*state);
    state->connections.emplace_back(view, g_signal_connect(view, "close", G_CALLBACK(on_page_closed), state.get()));
    // The runtime lives for the whole process, so it outlives every window.
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    gtk::set_default_window_icon(state->window, m_context.default_window_icon);

    {
        std::lock_guard lock(m_labels_mutex);
        m_open_labels.insert(config.label);
    }
    state->start_page_uri = gtk::app_page_uri(config.url);
    const std::string start_page = state->start_page_uri;
    m_windows.emplace(config.label, std::move(state));

    // The start page's load comes before the window goes on screen: it
    // starts the web process, which then gets ready while GTK realizes the
    // window (over 100 ms with GL). The page arrives sooner; the window maps
    // the few ms the load holds the main thread later.
    webkit_web_view_load_uri(view, start_page.c_str());
    if (config.visible) {
        gtk_window_present(GTK_WINDOW(window));
        gdk_display_flush(gtk_widget_get_display(window));
    }
}

void WebShellRuntime::start_and_run_loop()
{
    gtk::register_app_scheme(webkit_web_context_get_default(), m_context);
    m_session = gtk::open_app_session(m_context.config.identifier);
    gtk::follow_desktop_appearance();

    for (const auto& window : m_context.config.windows)
        if (window.create_at_start)
            create_window(window);

    if (m_setup) {
        Result<void> result = Error::text("setup hook failed");
        try {
            result = m_setup(handle());
        } catch (const std::exception& e) {
            result = Error::text(e.what());
        }
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
            std::fflush(stderr);
            _exit(101);
        }
    }
    dispatch(ReadyEvent {});

    g_main_loop_run(m_loop);
}

void WebShellRuntime::run(RunEventHandler handler)
{
    m_handler = std::move(handler);
    m_loop = g_main_loop_new(nullptr, FALSE);

    // A quit signal during start-up: straight to the exit path, before any
    // window or core service exists.
    if (!gtk::quit_on_signals(m_loop)) {
        start_and_run_loop();
        // Ctrl+Q and the quit signals end the loop with the window open.
        for (const auto& [label, state] : m_windows)
            gtk::keep_as_left(*state);
    }

    // The core service is stopped first; the activation socket goes after,
    // and its release waits on nobody. The data folder is let go before the
    // socket, so a launch that no longer finds this instance finds it free.
    dispatch(ExitEvent {});
    m_session.data_held.reset();
    release_resources();
    gtk::remove_sandbox_folders();

    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads (the core service's reader, the activation listener)
    // may still be running: skip static destructors rather than race them.
    _exit(0);
}

} // namespace tessarine
