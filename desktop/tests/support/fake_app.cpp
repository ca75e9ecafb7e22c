/*
 * Stands in for the shell's window and worker services so tests can check what the logic asked
 * for. Window operations end in record(), which appends a WindowCall under m_mutex and wakes
 * wait_for_calls(). Worker tasks run on real threads kept in m_workers, and managed resources stay
 * in m_resources until drop_resources(). One mutex guards this shared state, so code that may wait
 * for a worker, or set off a release that does, first moves the data out and works without the
 * lock.
 */
#include "support/fake_app.h"

#include <system_error>

namespace tessarine::test_support {

FakeAppServices::FakeAppServices()
    : m_resource_directory(Error::text("no resource directory"))
{
}

// Destroying a std::thread that is still joinable terminates the program, so each remaining worker
// is joined or detached here. After join_workers() the list is empty and the loop does nothing.
FakeAppServices::~FakeAppServices()
{
    drop_resources();
    // The last App copy may be dropped by a worker task itself; that thread
    // cannot join itself.
    for (std::thread& worker : m_workers) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else if (worker.joinable())
            worker.join();
    }
}

void FakeAppServices::set_windows(std::set<std::string> labels)
{
    std::lock_guard lock(m_mutex);
    m_windows = std::move(labels);
}

void FakeAppServices::set_resource_directory(Result<std::string> directory)
{
    std::lock_guard lock(m_mutex);
    m_resource_directory = std::move(directory);
}

std::vector<WindowCall> FakeAppServices::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool FakeAppServices::wait_for_calls(std::size_t count, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(m_mutex);
    // Returns at once when enough calls are already there. The wait gives up the mutex while it
    // sleeps, so workers can go on recording.
    return m_recorded.wait_for(lock, bound, [&] { return m_calls.size() >= count; });
}

std::size_t FakeAppServices::managed_resource_count() const
{
    std::lock_guard lock(m_mutex);
    return m_resources.size();
}

std::size_t FakeAppServices::spawned_worker_count() const
{
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

void FakeAppServices::drop_resources()
{
    std::vector<std::shared_ptr<void>> resources;
    // The offered restart holds an App, and so these services.
    std::function<void()> restart;
    {
        // Until this swap the services own a function that holds an App, which holds the services:
        // a cycle that would keep them alive. The swapped-out restart is destroyed on return,
        // after the lock is gone.
        std::lock_guard lock(m_mutex);
        resources.swap(m_resources);
        restart.swap(m_offered_restart);
    }
    // Outside the lock: a resource's release may wait for a worker that
    // records calls.
    while (!resources.empty())
        resources.pop_back();
}

void FakeAppServices::join_workers()
{
    std::vector<std::thread> workers;
    {
        // Joining under the lock would deadlock with a worker waiting in record(). The swap also
        // takes spawned_worker_count() back to zero, so read the count before joining.
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers)
        worker.join();
}

bool FakeAppServices::window_exists(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    return m_windows.contains(std::string(label));
}

void FakeAppServices::load_url(const Window& window, std::string url)
{
    record({ WindowCall::Kind::LoadUrl, window.label, std::move(url) });
}

void FakeAppServices::run_script(const Window& window, std::string script)
{
    record({ WindowCall::Kind::RunScript, window.label, std::move(script) });
}

void FakeAppServices::show_service_stopped(const Window& window, std::function<void()> restart)
{
    {
        // Stored before the call is recorded, so a test woken by wait_for_calls() already finds
        // the restart in offered_restart().
        std::lock_guard lock(m_mutex);
        m_offered_restart = std::move(restart);
    }
    record({ WindowCall::Kind::ServiceStopped, window.label, {} });
}

std::function<void()> FakeAppServices::offered_restart() const
{
    std::lock_guard lock(m_mutex);
    return m_offered_restart;
}

void FakeAppServices::service_restarting(const Window& window)
{
    record({ WindowCall::Kind::ServiceRestarting, window.label, {} });
}

void FakeAppServices::return_to_service(const Window& window)
{
    record({ WindowCall::Kind::ReturnToService, window.label, {} });
}

void FakeAppServices::restore_window(const Window& window)
{
    record({ WindowCall::Kind::Restore, window.label, {} });
}

void FakeAppServices::show_window(const Window& window)
{
    record({ WindowCall::Kind::Show, window.label, {} });
}

void FakeAppServices::focus_window(const Window& window, std::optional<std::string> startup_id)
{
    // No startup id and an empty one are recorded alike, as empty text.
    record({ WindowCall::Kind::Focus, window.label, startup_id.value_or("") });
}

void FakeAppServices::end_startup_notification(std::string startup_id)
{
    record({ WindowCall::Kind::EndStartupNotification, {}, std::move(startup_id) });
}

Result<std::string> FakeAppServices::resource_directory() const
{
    std::lock_guard lock(m_mutex);
    return m_resource_directory;
}

void FakeAppServices::refuse_workers(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuse_workers = refuse;
}

void FakeAppServices::spawn_worker(std::function<void()> task)
{
    // A task that records straight away waits for this lock, so its thread is in m_workers before
    // its first call appears. A refusal throws before anything is added.
    std::lock_guard lock(m_mutex);
    if (m_refuse_workers)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    m_workers.emplace_back(std::move(task));
}

void FakeAppServices::manage_resource(std::shared_ptr<void> resource)
{
    std::lock_guard lock(m_mutex);
    m_resources.push_back(std::move(resource));
}

void FakeAppServices::record(WindowCall call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Wakes all waiters, as each may wait for a different count.
    m_recorded.notify_all();
}

} // namespace tessarine::test_support
