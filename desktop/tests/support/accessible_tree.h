#pragma once

// An app's objects as a screen reader finds them on the desktop's
// accessibility bus (AT-SPI), read by tools/atspi_watch.py with Debian's
// python3-pyatspi. The app must run with GTK_A11Y unset (the harness sets it
// to none by default).
//
//     options.environment["GTK_A11Y"] = std::nullopt;
//     auto label = wait_for_accessible(app->pid(), [](const AccessibleNode& node) { ... });

#include "base/result.h"
#include "support/deadline.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine::test {

struct AccessibleNode {
    int depth = 0;
    std::string role;
    std::string name;
    std::string description;
    // Where it lies in its window: x, y, width, height.
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Box> extents;
    // A text field's or a label's content.
    std::optional<std::string> text;
};

// Starts the desktop's accessibility bus on the test's own session bus,
// if it is not running yet, and waits for it: it then names itself on the
// display (AT_SPI_BUS), where an app that runs on another session bus (a
// DesktopBus's) finds it too. An app started before it never joins.
Result<void> start_accessibility_bus();

// Depth first; empty while the app has not joined the bus.
std::vector<AccessibleNode> accessible_tree(pid_t pid);

// One line a node, indented by depth, for failure messages.
std::string describe(const std::vector<AccessibleNode>& tree);

// The first node that `wanted` accepts, once there is one, else an error
// showing the last tree read.
Result<AccessibleNode> wait_for_accessible(pid_t pid, const std::function<bool(const AccessibleNode&)>& wanted,
    const Deadline& deadline = Deadline());

} // namespace tessarine::test
