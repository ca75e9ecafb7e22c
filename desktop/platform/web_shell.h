#pragma once

// The desktop web-view component as the shell sees it: an application handle,
// window operations by label, managed records, hooks, run events and the
// single-instance extension point. Nothing here names the toolkit; the GTK 4 +
// WebKitGTK implementation lives in platform/gtk/.

#include "config/app_context.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tessarine {

// A window reached by its label. Cheap to copy; operations on a window that
// has gone are dropped.
struct Window {
    std::string label;
};

struct ReadyEvent { };
struct ExitRequestedEvent { };
struct WindowCloseRequestedEvent {
    std::string label;
};
struct ExitEvent { };
using RunEvent = std::variant<ReadyEvent, ExitRequestedEvent, WindowCloseRequestedEvent, ExitEvent>;

// What the running component offers behind an App handle. Window operations
// may come from any thread: on the main thread they act before returning,
// from other threads they are queued to the event loop in call order. None
// waits and every failure is dropped.
class AppServices {
public:
    virtual ~AppServices() = default;

    virtual bool window_exists(std::string_view label) const = 0;
    virtual void load_url(const Window&, std::string url) = 0;
    virtual void run_script(const Window&, std::string script) = 0;
    // The service behind the window's page has ended. A page of the
    // service's that the window shows stays, with a bar above it saying so
    // whose button runs `restart` (on the main thread); otherwise the start
    // page says that the service stopped.
    virtual void show_service_stopped(const Window&, std::function<void()> restart) = 0;
    // A new service is being started: the bar goes; a kept page stays until
    // the new address replaces it, else the start page shows as at first.
    // Scripts given after this run in the start page, once it is parsed.
    virtual void service_restarting(const Window&) = 0;
    // The service runs: a window that does not show a document of its
    // origin (start page, blank, web process gone) loads its address again.
    virtual void return_to_service(const Window&) = 0;
    virtual void restore_window(const Window&) = 0;
    virtual void show_window(const Window&) = 0;
    // Brings the window to the front with the focus. `startup_id` is the
    // activation token of the launch that asked for it, if it had one: a
    // compositor may refuse the focus without it.
    virtual void focus_window(const Window&, std::optional<std::string> startup_id) = 0;
    // Tells the desktop that the launch with this startup id is done, so
    // its start-up feedback (a busy cursor, a spinner on the launcher) ends
    // now rather than at its own timeout. Needs no window.
    virtual void end_startup_notification(std::string startup_id) = 0;

    virtual Result<std::string> resource_directory() const = 0;

    // Runs the task on one of the component's worker threads.
    virtual void spawn_worker(std::function<void()> task) = 0;
    // Keeps the resource alive until the event loop has ended, then drops it.
    virtual void manage_resource(std::shared_ptr<void> resource) = 0;
};

// Records registered by type before the build; looked up by type afterwards.
class StateRegistry {
public:
    template<typename T>
    Result<void> put(std::shared_ptr<T> record)
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_records.try_emplace(std::type_index(typeid(T)), std::move(record));
        if (!inserted)
            return Error::text(std::string("state for type '") + typeid(T).name() + "' is already managed");
        return {};
    }

    template<typename T>
    T* get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_records.find(std::type_index(typeid(T)));
        return it == m_records.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_records;
};

// Cheap, copyable handle to the running application.
class App {
public:
    App(std::shared_ptr<AppServices> services, std::shared_ptr<StateRegistry> state)
        : m_services(std::move(services))
        , m_state(std::move(state))
    {
    }

    template<typename T>
    T* get_state() const { return m_state->get<T>(); }

    std::optional<Window> find_window(std::string_view label) const
    {
        if (!m_services->window_exists(label))
            return std::nullopt;
        return Window { std::string(label) };
    }
    void load_url(const Window& window, std::string url) const { m_services->load_url(window, std::move(url)); }
    void run_script(const Window& window, std::string script) const { m_services->run_script(window, std::move(script)); }
    void show_service_stopped(const Window& window, std::function<void()> restart) const
    {
        m_services->show_service_stopped(window, std::move(restart));
    }
    void service_restarting(const Window& window) const { m_services->service_restarting(window); }
    void return_to_service(const Window& window) const { m_services->return_to_service(window); }
    void restore_window(const Window& window) const { m_services->restore_window(window); }
    void show_window(const Window& window) const { m_services->show_window(window); }
    void focus_window(const Window& window, std::optional<std::string> startup_id = std::nullopt) const
    {
        m_services->focus_window(window, std::move(startup_id));
    }
    void end_startup_notification(std::string startup_id) const { m_services->end_startup_notification(std::move(startup_id)); }
    Result<std::string> resource_directory() const { return m_services->resource_directory(); }

    void spawn_worker(std::function<void()> task) const { m_services->spawn_worker(std::move(task)); }
    void manage_resource(std::shared_ptr<void> resource) const { m_services->manage_resource(std::move(resource)); }

private:
    std::shared_ptr<AppServices> m_services;
    std::shared_ptr<StateRegistry> m_state;
};

// The start-up extension point. The component runs it inside build(), with
// the application's handle, before it initialises the toolkit or opens a
// display: what the executable started is taken over there.
class StartUpGuard {
public:
    virtual ~StartUpGuard() = default;
    virtual void start_up_check(const App& app) = 0;
};

using SetupHook = std::function<Result<void>(const App&)>;
using RunEventHandler = std::function<void(const App&, const RunEvent&)>;

class WebShell;

class WebShellBuilder {
public:
    WebShellBuilder();

    WebShellBuilder& plugin(std::unique_ptr<StartUpGuard> guard);
    template<typename T>
    Result<void> put_state(std::shared_ptr<T> record) { return m_state->put(std::move(record)); }
    WebShellBuilder& on_setup(SetupHook hook);

    // Runs the start-up guard, then initialises the toolkit.
    // Fails when no display can be opened. From its start, SIGTERM, SIGINT
    // and SIGHUP are held for the event loop, which quits on them at once.
    Result<WebShell> build(AppContext context);

private:
    std::shared_ptr<StateRegistry> m_state;
    std::unique_ptr<StartUpGuard> m_guard;
    SetupHook m_setup;
};

class WebShellRuntime;

// A built application, ready to enter its event loop.
class WebShell {
public:
    explicit WebShell(std::shared_ptr<WebShellRuntime> runtime);

    App handle() const;

    // Creates the configured windows, runs the setup hook, dispatches events
    // until the loop ends, delivers ExitEvent, cleans up and exits the process.
    [[noreturn]] void run(RunEventHandler handler);

private:
    std::shared_ptr<WebShellRuntime> m_runtime;
};

} // namespace tessarine
