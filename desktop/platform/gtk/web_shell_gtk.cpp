// WebShell on GTK 4 + WebKitGTK 6.0.

#include "platform/web_shell.h"

#include "loading/embedded_content.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/x11_window.h"
#include "platform/resource_directory.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace tessarine {

namespace {

constexpr const char* k_app_scheme = "tessarine";

std::string app_page_uri(std::string_view page)
{
    return std::string(k_app_scheme) + "://localhost/" + std::string(page);
}

// A window left on another desktop is out of sight as well. Window managers
// refuse an application's request to switch the desktop for it (openbox only
// marks it as demanding attention), so the window comes to the desktop in view.
void move_to_current_desktop(GtkWindow* window)
{
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface && GDK_IS_X11_SURFACE(surface))
        gdk_x11_surface_move_to_current_desktop(surface);
#else
    (void)window;
#endif
}

} // namespace

// Everything the running component owns. Lives for the whole process; GTK
// objects in it are touched on the main thread only.
class WebShellRuntime : public AppServices, public std::enable_shared_from_this<WebShellRuntime> {
public:
    WebShellRuntime(std::shared_ptr<StateRegistry> state, SetupHook setup)
        : m_state(std::move(state))
        , m_setup(std::move(setup))
    {
    }

    App handle() { return App(shared_from_this(), m_state); }

    void set_context(AppContext context) { m_context = std::move(context); }
    [[noreturn]] void run(RunEventHandler handler);

    // AppServices
    bool window_exists(std::string_view label) const override
    {
        std::lock_guard lock(m_labels_mutex);
        return m_open_labels.contains(std::string(label));
    }
    void load_url(const Window& window, std::string url) override
    {
        on_window(window, [url = std::move(url)](WindowState& state) {
            webkit_web_view_load_uri(state.view, url.c_str());
        });
    }
    void run_script(const Window& window, std::string script) override
    {
        on_window(window, [script = std::move(script)](WindowState& state) {
            if (!state.first_page_parsed) {
                state.held_scripts.push_back(script);
                return;
            }
            evaluate(state, script);
        });
    }
    void restore_window(const Window& window) override
    {
        on_window(window, [](WindowState& state) { gtk_window_unminimize(state.window); });
    }
    void show_window(const Window& window) override
    {
        on_window(window, [](WindowState& state) {
            gtk_widget_set_visible(GTK_WIDGET(state.window), TRUE);
            move_to_current_desktop(state.window);
        });
    }
    void focus_window(const Window& window) override
    {
        on_window(window, [](WindowState& state) { gtk_window_present(state.window); });
    }
    Result<std::string> resource_directory() const override { return resource_directory_of_running_executable(); }
    void spawn_worker(std::function<void()> task) override
    {
        std::thread([task = std::move(task)] {
            try {
                task();
            } catch (...) {
            }
        }).detach();
    }
    void manage_resource(std::shared_ptr<void> resource) override
    {
        std::lock_guard lock(m_resources_mutex);
        m_resources.push_back(std::move(resource));
    }

    void quit() { if (m_loop) g_main_loop_quit(m_loop); }

private:
    struct WindowState {
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WebShellRuntime* runtime = nullptr;
        // Scripts given before the first page has been parsed would run in an
        // empty document and be lost, so they wait here, in call order.
        bool first_page_parsed = false;
        std::vector<std::string> held_scripts;
        // What was written into the start page, to write again if the web
        // process dies and the page is reloaded.
        bool showing_app_page = true;
        std::vector<std::string> app_page_scripts;
    };

    static void evaluate(WindowState& state, const std::string& script)
    {
        if (state.showing_app_page)
            state.app_page_scripts.push_back(script);
        webkit_web_view_evaluate_javascript(state.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr, nullptr, nullptr);
    }

    template<typename F>
    void on_window(const Window& window, F action)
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

    void create_window(const WindowConfig& config);
    void dispatch(const RunEvent& event)
    {
        if (!m_handler)
            return;
        try {
            m_handler(handle(), event);
        } catch (...) {
        }
    }
    void release_resources()
    {
        std::vector<std::shared_ptr<void>> resources;
        {
            std::lock_guard lock(m_resources_mutex);
            resources.swap(m_resources);
        }
        resources.clear();
    }

    static void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer data);
    static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean on_close_request(GtkWindow*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_quit_signal(gpointer data);
    static gboolean on_quit_shortcut(GtkWidget*, GVariant*, gpointer data);

    std::shared_ptr<StateRegistry> m_state;
    SetupHook m_setup;
    RunEventHandler m_handler;
    AppContext m_context;
    GMainLoop* m_loop = nullptr;

    std::map<std::string, std::unique_ptr<WindowState>> m_windows;
    mutable std::mutex m_labels_mutex;
    std::set<std::string> m_open_labels;

    std::mutex m_resources_mutex;
    std::vector<std::shared_ptr<void>> m_resources;
};

void WebShellRuntime::serve_app_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<WebShellRuntime*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = self->m_context.find_asset(path ? path : "");
    // Every path that is not embedded gets the start page.
    if (!asset)
        asset = self->m_context.find_asset("/index.html");
    auto body = asset ? expand_brotli(asset->brotli) : Result<std::string>(Error::text("no start page is embedded"));
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, body.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    auto stream = gtk::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = gtk::GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime_type).c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void WebShellRuntime::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        bool app_page = uri && g_str_has_prefix(uri, "tessarine:");
        if (!app_page || !state->first_page_parsed)
            state->app_page_scripts.clear();
        state->showing_app_page = app_page;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || state->first_page_parsed)
        return;
    // The document has been parsed (so the start page's elements exist):
    // run what was held, back to back, in call order.
    state->first_page_parsed = true;
    auto held = std::move(state->held_scripts);
    state->held_scripts.clear();
    for (const auto& script : held)
        evaluate(*state, script);
}

gboolean WebShellRuntime::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return FALSE;
    // A dead web process leaves the window blank; reload what it showed and
    // write the start page's status again once it has been parsed.
    if (state->showing_app_page) {
        state->first_page_parsed = false;
        auto scripts = std::move(state->app_page_scripts);
        state->app_page_scripts.clear();
        scripts.insert(scripts.end(), state->held_scripts.begin(), state->held_scripts.end());
        state->held_scripts = std::move(scripts);
    }
    webkit_web_view_reload(view);
    return TRUE;
}

gboolean WebShellRuntime::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A file dropped onto the view would otherwise replace the app with it.
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean WebShellRuntime::on_close_request(GtkWindow*, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    state->runtime->dispatch(WindowCloseRequestedEvent { state->label });
    return FALSE;
}

void WebShellRuntime::on_destroy(GtkWidget*, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    auto* self = state->runtime;
    {
        std::lock_guard lock(self->m_labels_mutex);
        self->m_open_labels.erase(state->label);
    }
    auto label = state->label;
    self->m_windows.erase(label); // frees `state`
    if (self->m_windows.empty()) {
        self->dispatch(ExitRequestedEvent {});
        self->quit();
    }
}

gboolean WebShellRuntime::on_quit_signal(gpointer data)
{
    static_cast<WebShellRuntime*>(data)->quit();
    return G_SOURCE_CONTINUE;
}

gboolean WebShellRuntime::on_quit_shortcut(GtkWidget*, GVariant*, gpointer data)
{
    static_cast<WebShellRuntime*>(data)->quit();
    return TRUE;
}

void WebShellRuntime::create_window(const WindowConfig& config)
{
    auto state = std::make_unique<WindowState>();
    state->label = config.label;
    state->runtime = this;

    GtkWidget* window = gtk_window_new();
    state->window = GTK_WINDOW(window);
    gtk_window_set_title(state->window, config.title.c_str());
    gtk_window_set_default_size(state->window, config.width, config.height);
    gtk_window_set_resizable(state->window, config.resizable);
    gtk_window_set_decorated(state->window, config.decorations);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), nullptr));
    state->view = view;
    if (config.min_width || config.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width.value_or(-1), config.min_height.value_or(-1));
    gtk_window_set_child(state->window, GTK_WIDGET(view));

    auto* raw_state = state.get();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw_state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw_state);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw_state);
    g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), raw_state);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw_state);

    // Dropped files are taken by the window before the web view sees them.
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    g_signal_connect(drop, "drop", G_CALLBACK(+[](GtkDropTarget*, const GValue*, double, double, gpointer) -> gboolean { return TRUE; }),
        nullptr);
    if (config.file_drop_enabled)
        gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(drop));
    else
        g_object_unref(drop);

    // Ctrl+Q quits from the capture phase, so a page cannot swallow it.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>q"), gtk_callback_action_new(on_quit_shortcut, this, nullptr)));
    gtk_widget_add_controller(window, shortcuts);

    gtk::set_default_window_icon(state->window, m_context.default_window_icon);
    gtk::keep_configured_size(state->window, config.width, config.height);

    {
        std::lock_guard lock(m_labels_mutex);
        m_open_labels.insert(config.label);
    }
    m_windows.emplace(config.label, std::move(state));

    webkit_web_view_load_uri(view, app_page_uri(config.url).c_str());
    if (config.visible)
        gtk_window_present(GTK_WINDOW(window));
}

void WebShellRuntime::run(RunEventHandler handler)
{
    m_handler = std::move(handler);
    m_loop = g_main_loop_new(nullptr, FALSE);

    for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
        g_unix_signal_add(signal_number, on_quit_signal, this);

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, k_app_scheme, serve_app_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure and local: the start page is a secure context, and pages from
    // the network can neither load nor navigate to the app's own pages.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_app_scheme);
    webkit_security_manager_register_uri_scheme_as_local(security, k_app_scheme);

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

    // A launch arriving now must find no listener, so what the component holds
    // (the activation socket among it) goes as soon as the loop has ended.
    release_resources();
    dispatch(ExitEvent {});

    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads (the core service's reader, the activation listener)
    // may still be running: skip static destructors rather than race them.
    _exit(0);
}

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
    // A closed pipe or socket should be an error return, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto runtime = std::make_shared<WebShellRuntime>(m_state, std::move(m_setup));
    if (m_guard)
        m_guard->start_up_check(runtime->handle());

    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return Error::text("no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set");

    // The program name becomes the X11 WM_CLASS and the Wayland app id, so
    // desktops match the window with its launcher.
    g_set_prgname(context.config.identifier.c_str());
    g_set_application_name(context.config.product_name.c_str());
    if (!gtk_init_check())
        return Error::text(std::string("cannot open display ") + (display && *display ? display : wayland));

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
