#include "platform/gtk/main_thread.h"

#include "platform/gtk/owned_data.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tessarine::gtk {

namespace {

std::atomic<std::thread::id> g_main_thread;

using Task = UserData<std::function<void()>>;

gboolean run_posted(gpointer data)
{
    try {
        Task::borrow(data)();
    } catch (...) {
        // A failed window operation is dropped; it must never unwind into GLib.
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void mark_main_thread()
{
    g_main_thread = std::this_thread::get_id();
}

bool on_main_thread()
{
    return g_main_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> task)
{
    // One mechanism at one priority keeps the order of posts across threads.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, Task::give(std::make_unique<std::function<void()>>(std::move(task))),
        Task::destroy);
}

} // namespace tessarine::gtk
