/*
 * Sets variables missing from the environment and records their names under one mutex, for later
 * matching against environment entries.
 */
#include "base/own_environment.h"

#include <cstdlib>
#include <mutex>

namespace tessarine {

namespace {

std::mutex g_lock;
std::vector<std::string> g_names;

} // namespace

void set_for_own_process(const char* name, const char* value)
{
    std::lock_guard guard(g_lock);
    if (std::getenv(name) || ::setenv(name, value, 0) != 0)
        return;
    g_names.emplace_back(name);
}

std::vector<std::string> own_process_settings()
{
    std::lock_guard guard(g_lock);
    return g_names;
}

bool is_own_process_setting(std::string_view entry)
{
    std::lock_guard guard(g_lock);
    // The '=' test stops a recorded FOO from matching "FOOBAR=1".
    for (const std::string& name : g_names)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return true;
    return false;
}

} // namespace tessarine
