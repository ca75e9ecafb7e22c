#pragma once

#include <functional>

namespace tessarine::gtk {

// Remembers the calling thread as the one that runs the event loop.
void mark_main_thread();
bool on_main_thread();

// The one road from other threads to the event loop: every post runs on the
// main thread, in the order posted. Nothing runs once the loop has ended.
void post_to_main(std::function<void()> task);

} // namespace tessarine::gtk
