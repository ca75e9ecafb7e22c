#pragma once

// A private session bus with a stand-in desktop notification service
// (tools/fake_desktop_bus.cpp), for what an app shows on the desktop. Point
// the app at it with AppOptions::environment["DBUS_SESSION_BUS_ADDRESS"] =
// bus.address().
//
//     auto bus = DesktopBus::start();          // ASSERT_TRUE(bus.ok()) ...
//     auto notices = (*bus)->wait_for_notices(1);
//     (*bus)->invoke_latest_action();          // as a click on its button

#include "base/result.h"
#include "support/deadline.h"
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::test {

// Whether the stand-in service says it reads a notice's body as markup.
enum class BodyMarkup {
    NotRead,
    Read,
};

class DesktopBus {
public:
    static Result<std::unique_ptr<DesktopBus>> start(const Deadline& deadline = Deadline(), BodyMarkup markup = BodyMarkup::NotRead);
    ~DesktopBus();
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    const std::string& address() const { return m_address; }
    // Every notice shown so far, in order: {id, app, summary, body, actions}.
    std::vector<nlohmann::json> notices() const;
    // The notices once there are at least `count`, else an error listing them.
    Result<std::vector<nlohmann::json>> wait_for_notices(std::size_t count, const Deadline& deadline = Deadline()) const;
    // Emits ActionInvoked for the latest notice's last action (its button,
    // else a click on the notice itself).
    void invoke_latest_action();
    // Closes the latest notice as the user dismissing it does.
    void dismiss_latest();
    // Restarts the stand-in service: the name changes owner (gone, then
    // back) and ids start again at 1. Returns once it is owned again.
    Result<void> restart_service(const Deadline& deadline = Deadline());
    // The ids the app asked the service to close (CloseNotification), in order.
    std::vector<std::uint32_t> withdrawn() const;

private:
    DesktopBus() = default;

    TemporaryDirectory m_directory;
    std::optional<Subprocess> m_server;
    std::string m_address;
};

} // namespace tessarine::test
