#pragma once

// A stand-in for the desktop's settings portal (tools/fake_settings_portal.cpp)
// on a session bus the test gives, such as a DesktopBus's: it tells the
// desktop's colour scheme (0 no preference, 1 dark, 2 light) and announces
// changes.
//
//     auto portal = SettingsPortal::start(bus->address(), 1);   // prefers dark
//     (*portal)->set_color_scheme(2);                           // SettingChanged

#include "base/result.h"
#include "support/deadline.h"
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::test {

class SettingsPortal {
public:
    // With no scheme, the portal takes every call and never answers.
    static Result<std::unique_ptr<SettingsPortal>> start(const std::string& bus_address, std::optional<std::uint32_t> scheme,
        const Deadline& deadline = Deadline());
    ~SettingsPortal();
    SettingsPortal(const SettingsPortal&) = delete;
    SettingsPortal& operator=(const SettingsPortal&) = delete;

    // Changes the scheme and emits SettingChanged; returns once it is sent.
    Result<void> set_color_scheme(std::uint32_t scheme, const Deadline& deadline = Deadline());
    // The methods called so far, and the changes sent, in order.
    std::vector<std::string> calls() const;

private:
    SettingsPortal() = default;

    TemporaryDirectory m_directory;
    std::optional<Subprocess> m_server;
};

} // namespace tessarine::test
