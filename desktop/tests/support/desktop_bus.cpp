/*
 * Starts the fake bus program as a child process, then sends it requests as signals and reads its
 * answers from files in a temporary directory both sides know. start() hands out an object only
 * once the address file exists, so the other methods use the server without checking that there is
 * one. Readers parse their whole log again on each call and keep no position, so counts cover
 * everything logged so far. The destructor ends the server.
 */
#include "support/desktop_bus.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

namespace tessarine::test {

Result<std::unique_ptr<DesktopBus>> DesktopBus::start(const Deadline& deadline, BodyMarkup markup)
{
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<DesktopBus> bus(new DesktopBus());
    SpawnOptions options;
    options.stderr_path = bus->m_directory / "stderr";
    std::vector<std::string> command { TESSARINE_FAKE_DESKTOP_BUS, bus->m_directory.path() };
    if (markup == BodyMarkup::Read)
        command.push_back("--body-markup");
    auto server = Subprocess::spawn(command, options);
    if (!server)
        return server.error();
    // From here on the destructor stops the server, on the failure return below too.
    bus->m_server.emplace(std::move(*server));
    const std::string address = bus->m_directory / "address";
    // A server that exits early ends the wait at once; the second look at the file tells that case
    // from success.
    if (!poll_until(deadline, [&] { return std::filesystem::exists(address) || !bus->m_server->running(); })
        || !std::filesystem::exists(address))
        return Error::text("the fake desktop bus did not start: " + read_file(bus->m_directory / "stderr"));
    bus->m_address = read_file(address);
    return bus;
}

DesktopBus::~DesktopBus()
{
    if (m_server && m_server->send_signal(SIGTERM) && !m_server->wait_for_exit(Deadline(std::chrono::seconds(5))))
        m_server->kill_and_reap();
}

std::vector<nlohmann::json> DesktopBus::notices() const
{
    std::vector<nlohmann::json> found;
    std::istringstream lines(read_file(m_directory / "notices.log"));
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that does not parse, such as one still being written, is
        // skipped; a later call reads it again.
        auto notice = nlohmann::json::parse(line, nullptr, false);
        if (!notice.is_discarded())
            found.push_back(std::move(notice));
    }
    return found;
}

Result<std::vector<nlohmann::json>> DesktopBus::wait_for_notices(std::size_t count, const Deadline& deadline) const
{
    std::vector<nlohmann::json> found;
    if (poll_until(deadline, [&] {
            found = notices();
            return found.size() >= count;
        }))
        return found;
    return Error::text("expected " + std::to_string(count) + " notices, saw " + nlohmann::json(found).dump());
}

void DesktopBus::invoke_latest_action()
{
    // Returns without waiting for the server to act, so a test has to wait for the effect in the
    // app.
    m_server->send_signal(SIGUSR1);
}

void DesktopBus::dismiss_latest()
{
    m_server->send_signal(SIGUSR2);
}

Result<void> DesktopBus::restart_service(const Deadline& deadline)
{
    auto owned = [&] {
        const std::string log = read_file(m_directory / "owned.log");
        return std::count(log.begin(), log.end(), '\n');
    };
    // Counted before the signal: with 1 line now, only a second line ends the wait, however
    // quickly it comes.
    const auto before = owned();
    m_server->send_signal(SIGHUP);
    if (!poll_until(deadline, [&] { return owned() > before; }))
        return Error::text("the stand-in service did not take its name back");
    return {};
}

std::vector<std::uint32_t> DesktopBus::withdrawn() const
{
    std::vector<std::uint32_t> ids;
    std::istringstream lines(read_file(m_directory / "withdrawn.log"));
    for (std::uint32_t id = 0; lines >> id;)
        ids.push_back(id);
    return ids;
}

} // namespace tessarine::test
