#pragma once

// A private home for an app under test: HOME and the XDG base folders point
// into a temporary folder (so what WebKit keeps, cookies among it, stays
// there and can be looked at), its user-dirs.dirs names a Downloads folder
// of its own, and two stand-ins for the user's default applications, each
// appending every URI it is given to a log of its own: a web and mail
// handler (http, https, mailto) and a file manager (folders).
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

    const std::string& root() const { return m_directory.path(); }
    EnvironmentChanges environment() const;
    // $XDG_DATA_HOME.
    std::string data_directory() const { return m_directory / "data"; }
    // The user's Downloads folder as user-dirs.dirs names it (not created).
    std::string downloads() const { return m_directory / "home/Fetched"; }
    // Makes the stand-in web and mail handler the default for these URI
    // schemes too (as desktops register handlers for many), so a URL of
    // theirs that the app hands out shows in opened().
    void handle_schemes(const std::vector<std::string>& schemes);
    // The URLs the stand-in web and mail handler was started with, in order.
    std::vector<std::string> opened() const;
    // The URIs given to the stand-in file manager so far, in order.
    std::vector<std::string> opened_folders() const;
    // The environment the stand-in web and mail handler, or file manager,
    // was last started with: a "NAME=value" a line.
    std::vector<std::string> handler_environment() const;
    std::vector<std::string> file_manager_environment() const;

private:
    TemporaryDirectory m_directory;
};

} // namespace tessarine::test
