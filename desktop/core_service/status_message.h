#pragma once

#include <string>
#include <string_view>

namespace tessarine {

class App;

// "the local service ended (exit status N)" or "(signal N)", for a wait
// status as waitpid reports it.
std::string service_end_description(int wait_status);

// Writes the message into the start page's element `status` of window `main`
// (the script from loading/status_text.h), from any thread. Silent on every
// failure.
void show_message(const App& app, std::string_view message);

} // namespace tessarine
