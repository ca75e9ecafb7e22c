#pragma once

#include "platform/gtk/app_storage.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/window_state.h"
#include "platform/web_shell.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessarine {

// Everything the running component owns. Lives for the whole process; GTK
// objects in it are touched on the main thread only.
class WebShellRuntime : public AppServices, public std::enable_shared_from_this<WebShellRuntime> {
public:
    WebShellRuntime(std::shared_ptr<StateRegistry> state, SetupHook setup);

    App handle() { return App(shared_from_this(), m_state); }

    void set_context(AppContext context) { m_context = std::move(context); }
    [[noreturn]] void run(RunEventHandler handler);

    // Drops what the component was given to keep (the activation socket's
    // hold among it): at exit, and when the build fails after the guard.
    void release_resources();

    // AppServices
    bool window_exists(std::string_view label) const override;
    void load_url(const Window& window, std::string url) override;
    void run_script(const Window& window, std::string script) override;
    void show_service_stopped(const Window& window, std::function<void()> restart) override;
    void service_restarting(const Window& window) override;
    void return_to_service(const Window& window) override;
    void restore_window(const Window& window) override;
    void show_window(const Window& window) override;
    void focus_window(const Window& window, std::optional<std::string> startup_id) override;
    void end_startup_notification(std::string startup_id) override;
    Result<std::string> resource_directory() const override;
    void spawn_worker(std::function<void()> task) override;
    void manage_resource(std::shared_ptr<void> resource) override;

private:
    using WindowState = gtk::WindowState;

    // Applies the action to the window with that label, now on the main
    // thread, else queued to it; dropped when the window has gone.
    template<typename F>
    void on_window(const Window& window, F action);

    // Windows, the setup hook, then the event loop until it ends.
    void start_and_run_loop();
    void create_window(const WindowConfig& config);
    void forget_window(const std::string& label);
    void dispatch(const RunEvent& event);

    static gboolean on_close_request(GtkWindow*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_page_closed(WebKitWebView*, gpointer data);

    std::shared_ptr<StateRegistry> m_state;
    SetupHook m_setup;
    RunEventHandler m_handler;
    AppContext m_context;
    GMainLoop* m_loop = nullptr;
    // Shared by every web view; made before the first.
    gtk::AppSession m_session;

    std::map<std::string, std::unique_ptr<WindowState>> m_windows;
    mutable std::mutex m_labels_mutex;
    std::set<std::string> m_open_labels;

    std::mutex m_resources_mutex;
    std::vector<std::shared_ptr<void>> m_resources;
};

} // namespace tessarine
