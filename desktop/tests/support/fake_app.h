#pragma once

// An App without a toolkit, for tests of the shell's logic: window operations
// are recorded, worker tasks run on real threads, managed resources are held
// until the test drops them (as the component does when its loop ends).

#include "platform/web_shell.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::test_support {

struct WindowCall {
    enum class Kind { LoadUrl, RunScript, ServiceStopped, ServiceRestarting, ReturnToService, Restore, Show, Focus, EndStartupNotification };

    Kind kind;
    std::string label; // empty for EndStartupNotification, which needs no window
    std::string text;  // the URL, the script or the startup id; empty otherwise

    bool operator==(const WindowCall&) const = default;
};

class FakeAppServices final : public AppServices {
public:
    FakeAppServices();
    ~FakeAppServices() override;

    // Windows that find_window sees; none at first.
    void set_windows(std::set<std::string> labels);
    void set_resource_directory(Result<std::string> directory);
    // spawn_worker then throws std::system_error, as std::thread does when
    // the system cannot create another thread.
    void refuse_workers(bool refuse);

    // Calls recorded so far, in call order.
    std::vector<WindowCall> calls() const;
    // Waits until at least `count` calls are recorded or the bound passes (a
    // guard against hanging, not a timing check); returns whether they came.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

    std::size_t managed_resource_count() const;
    std::size_t spawned_worker_count() const;
    // Drops the managed resources, last registered first, as the component
    // does when its event loop has ended.
    void drop_resources();
    // Waits for every worker task spawned so far to return.
    void join_workers();

    bool window_exists(std::string_view label) const override;
    void load_url(const Window& window, std::string url) override;
    void run_script(const Window& window, std::string script) override;
    void show_service_stopped(const Window& window, std::function<void()> restart) override;
    void service_restarting(const Window& window) override;
    void return_to_service(const Window& window) override;
    // The restart that the last show_service_stopped offered, as its
    // button would run it; empty before that.
    std::function<void()> offered_restart() const;
    void restore_window(const Window& window) override;
    void show_window(const Window& window) override;
    void focus_window(const Window& window, std::optional<std::string> startup_id) override;
    void end_startup_notification(std::string startup_id) override;
    Result<std::string> resource_directory() const override;
    void spawn_worker(std::function<void()> task) override;
    void manage_resource(std::shared_ptr<void> resource) override;

private:
    void record(WindowCall call);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::set<std::string> m_windows;
    Result<std::string> m_resource_directory;
    std::vector<WindowCall> m_calls;
    std::function<void()> m_offered_restart;
    std::vector<std::shared_ptr<void>> m_resources;
    std::vector<std::thread> m_workers;
    bool m_refuse_workers = false;
};

// The services and an App over them. Worker tasks usually hold a copy of the
// App, so tests end with drop_resources() and join_workers() when they
// started any.
struct FakeApp {
    std::shared_ptr<FakeAppServices> services = std::make_shared<FakeAppServices>();
    std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
    App app { services, state };
};

} // namespace tessarine::test_support
