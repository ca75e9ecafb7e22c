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
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <functional>
#include <memory>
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
    // A text field's content.
    std::optional<std::string> text;
};

// Depth first; empty while the app has not joined the bus.
std::vector<AccessibleNode> accessible_tree(pid_t pid);

// One line a node, indented by depth, for failure messages.
std::string describe(const std::vector<AccessibleNode>& tree);

// The first node that `wanted` accepts, once there is one, else an error
// showing the last tree read.
Result<AccessibleNode> wait_for_accessible(pid_t pid, const std::function<bool(const AccessibleNode&)>& wanted,
    const Deadline& deadline = Deadline());

// A screen reader's ear on the app: every object added, named, or renamed,
// heard as it happens, so a notice that shows only for a moment is not missed.
class AccessibleEvents {
public:
    static Result<std::unique_ptr<AccessibleEvents>> start(pid_t pid, const Deadline& deadline = Deadline());
    ~AccessibleEvents();
    AccessibleEvents(const AccessibleEvents&) = delete;
    AccessibleEvents& operator=(const AccessibleEvents&) = delete;
    // Waits until an object named `name` was added to the app's tree.
    Result<void> wait_for_added(const std::string& name, const Deadline& deadline = Deadline());

private:
    AccessibleEvents() = default;
    std::vector<std::string> lines() const;

    TemporaryDirectory m_directory;
    std::optional<Subprocess> m_process;
};

} // namespace tessarine::test
