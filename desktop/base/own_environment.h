#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// Variables the shell sets for the libraries of its own process, chosen for
// this machine rather than by the user, which must not reach the programs it
// starts (the core service, the app that opens a link). Each is set only
// where the user has not set it, and is never unset again: setenv is called
// once, early, on the main thread, and the variable stays for the whole run
// because the library may read it at any time.
//
// Kept per copy of this code: the window part sets its own and starts the
// service again from the same copy.
void set_for_own_process(const char* name, const char* value);

// The names set by set_for_own_process, in the order they were set.
std::vector<std::string> own_process_settings();

// Whether an environment entry "NAME=value" is one of those.
bool is_own_process_setting(std::string_view entry);

} // namespace tessarine
