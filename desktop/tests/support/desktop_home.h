#pragma once

// A private home for an app under test: HOME and the XDG data, config and
// cache directories in a temporary folder (so what WebKit keeps, cookies
// among it, stays there and can be looked at), and a stand-in for the
// user's default applications: one desktop entry registered for http,
// https and mailto whose command appends each URL it is given to a log.
//
//     DesktopHome home;
//     AppOptions options;
//     options.environment = home.environment();
//     ... home.opened() == std::vector<std::string>{ "mailto:a@b" }

#include "support/subprocess.h"
#include "support/test_paths.h"

#include <string>
#include <vector>

namespace tessarine::test {

class DesktopHome {
public:
    DesktopHome();

    EnvironmentChanges environment() const;
    // $XDG_DATA_HOME.
    std::string data_directory() const { return m_directory / "data"; }
    // The URLs the stand-in handler was started with, in order.
    std::vector<std::string> opened() const;

private:
    TemporaryDirectory m_directory;
};

} // namespace tessarine::test
