/*
 * Runs a server process on the given session bus and talks to it through files in a temporary
 * directory. The test waits for "ready", writes "color-scheme" and reads "calls.log". start()
 * hands the object out only once "ready" exists. A change of scheme is a file write followed by
 * SIGUSR1, and a new line in the log confirms it.
 */
#include "support/settings_portal.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

namespace tessarine::test {

Result<std::unique_ptr<SettingsPortal>> SettingsPortal::start(const std::string& bus_address, std::optional<std::uint32_t> scheme,
    const Deadline& deadline)
{
    std::unique_ptr<SettingsPortal> portal(new SettingsPortal());
    SpawnOptions options;
    options.stderr_path = portal->m_directory / "stderr";
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    auto server = Subprocess::spawn({ TESSARINE_FAKE_SETTINGS_PORTAL, portal->m_directory.path(),
                                        scheme ? std::to_string(*scheme) : std::string("--silent") },
        options);
    if (!server)
        return server.error();
    portal->m_server.emplace(std::move(*server));
    const std::string ready = portal->m_directory / "ready";
    // The wait also ends when the server dies, so a failed start is reported at once with its
    // stderr. That is why the file is checked again afterwards.
    if (!poll_until(deadline, [&] { return std::filesystem::exists(ready) || !portal->m_server->running(); })
        || !std::filesystem::exists(ready))
        return Error::text("the stand-in settings portal did not start: " + read_file(portal->m_directory / "stderr"));
    return portal;
}

SettingsPortal::~SettingsPortal()
{
    // m_server is empty if the spawn in start() failed. SIGKILL follows only when SIGTERM has not
    // ended the server within five seconds.
    if (m_server && m_server->send_signal(SIGTERM) && !m_server->wait_for_exit(Deadline(std::chrono::seconds(5))))
        m_server->kill_and_reap();
}

Result<void> SettingsPortal::set_color_scheme(std::uint32_t scheme, const Deadline& deadline)
{
    write_file(m_directory / "color-scheme", std::to_string(scheme) + "\n");
    const std::string sent = "SettingChanged " + std::to_string(scheme);
    const auto earlier = calls();
    // The same scheme may have been announced before, so lines are counted: with two
    // "SettingChanged 2" in the log, only a third ends the wait. The count has to be taken before
    // the signal.
    const auto before = std::count(earlier.begin(), earlier.end(), sent);
    m_server->send_signal(SIGUSR1);
    if (!poll_until(deadline, [&] {
            auto now = calls();
            return std::count(now.begin(), now.end(), sent) > before;
        }))
        return Error::text("the stand-in settings portal sent no change");
    return {};
}

std::vector<std::string> SettingsPortal::calls() const
{
    std::vector<std::string> lines;
    std::istringstream text(read_file(m_directory / "calls.log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

} // namespace tessarine::test
