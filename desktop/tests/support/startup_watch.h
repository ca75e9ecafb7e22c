#pragma once

// The X root window's startup-notification messages, as a desktop watches
// them to show its "starting…" feedback for a launch until the launch's
// sequence ends. Runs tools/startup_watch.cpp on the test's display.
//
//     auto watch = StartupWatch::start();      // listening once it returns
//     ... a launch with DESKTOP_STARTUP_ID=<id> ...
//     EXPECT_TRUE((*watch)->wait_for_remove(id)) << (*watch)->seen();

#include "base/result.h"
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarine::test {

class StartupWatch {
public:
    static Result<std::unique_ptr<StartupWatch>> start();

    // Waits for the "remove" message of the sequence with this id (its value
    // may come quoted); false when it has not come by the deadline.
    bool wait_for_remove(const std::string& id) const;
    // Every message seen so far, one a line.
    std::string seen() const;

private:
    StartupWatch() = default;
    bool has_line(const std::string& line) const;
    bool wait_for_line(const std::string& line) const;
    std::string output() const { return m_directory / "messages"; }

    TemporaryDirectory m_directory;
    std::optional<Subprocess> m_process;
};

} // namespace tessarine::test
