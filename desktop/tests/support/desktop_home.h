#pragma once

// A temporary home for an app under test: HOME and the XDG base folders
// point into it, its user-dirs.dirs names a Downloads folder of its own, and
// a stand-in file manager, registered as the default handler for folders,
// notes every URI it is asked to open. Apply with
// AppOptions::environment = home.environment().

#include "support/subprocess.h"
#include "support/test_paths.h"

#include <string>
#include <vector>

namespace tessarine::test {

class DesktopHome {
public:
    DesktopHome();

    const std::string& root() const { return m_directory.path(); }
    // The user's Downloads folder as user-dirs.dirs names it (not created).
    std::string downloads() const { return m_directory / "home/Fetched"; }
    EnvironmentChanges environment() const;
    // The URIs given to the stand-in file manager so far, in order.
    std::vector<std::string> opened_folders() const;

private:
    TemporaryDirectory m_directory;
};

} // namespace tessarine::test
