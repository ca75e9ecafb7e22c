/*
 * Reads an app's accessibility objects through external commands and turns their output into
 * nodes. The helper script prints one JSON object a line, which accessible_tree parses in the
 * order printed. A failed dump gives an empty tree rather than an error, so wait_for_accessible
 * simply tries again until its deadline, and describe words the last tree for the failure message.
 */
#include "support/accessible_tree.h"

#include "support/subprocess.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace tessarine::test {

namespace {

const std::string k_atspi_watch = TESSARINE_TEST_SOURCE_DIR "/tools/atspi_watch.py";
// Debian's own, with python3-pyatspi; another python3 earlier on PATH may lack it.
const std::string k_python = "/usr/bin/python3";

} // namespace

Result<void> start_accessibility_bus()
{
    // Asking for the address makes the session bus start the service if needed, and waiting for
    // the reply shows that it is up. The address itself is not used.
    auto asked = run_command({ "dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress" });
    if (!asked)
        return asked.error();
    if (asked->status != ExitStatus::code(0))
        return Error::text("the accessibility bus did not start: " + asked->err);
    return {};
}

std::vector<AccessibleNode> accessible_tree(pid_t pid)
{
    std::vector<AccessibleNode> nodes;
    auto dumped = run_command({ k_python, k_atspi_watch, "tree", std::to_string(pid) });
    if (!dumped || dumped->status != ExitStatus::code(0))
        return nodes;
    std::istringstream lines(dumped->out);
    for (std::string line; std::getline(lines, line);) {
        // With exceptions turned off, a line that is not JSON comes back as discarded and is
        // skipped, and the other nodes are kept.
        auto node = nlohmann::json::parse(line, nullptr, false);
        if (node.is_discarded())
            continue;
        AccessibleNode read { node.value("depth", 0), node.value("role", ""), node.value("name", ""), node.value("description", ""), {}, {} };
        // The extents stay unset unless exactly four entries came: [10, 20, 300, 40] becomes x 10,
        // y 20, width 300, height 40.
        if (auto box = node.find("extents"); box != node.end() && box->is_array() && box->size() == 4)
            read.extents = AccessibleNode::Box { (*box)[0].get<int>(), (*box)[1].get<int>(), (*box)[2].get<int>(), (*box)[3].get<int>() };
        if (auto text = node.find("text"); text != node.end() && text->is_string())
            read.text = text->get<std::string>();
        nodes.push_back(std::move(read));
    }
    return nodes;
}

std::string describe(const std::vector<AccessibleNode>& tree)
{
    std::string text;
    // A node at depth 3 is indented six spaces. Text appears only when set, so an empty field
    // differs from an object without text.
    for (const auto& node : tree)
        text += std::string(node.depth * 2, ' ') + node.role + " \"" + node.name + "\" \"" + node.description + "\""
            + (node.text ? " text \"" + *node.text + "\"" : "") + "\n";
    return text.empty() ? "(the app is not on the accessibility bus)\n" : text;
}

Result<AccessibleNode> wait_for_accessible(pid_t pid, const std::function<bool(const AccessibleNode&)>& wanted,
    const Deadline& deadline)
{
    // Both live outside the polling lambda: the last tree read must survive for the error, and the
    // match is copied out of it. Each attempt runs the helper anew.
    std::vector<AccessibleNode> tree;
    std::optional<AccessibleNode> found;
    poll_until(deadline, [&] {
        tree = accessible_tree(pid);
        for (const auto& node : tree)
            if (wanted(node)) {
                found = node;
                return true;
            }
        return false;
    }, std::chrono::milliseconds(100));
    if (found)
        return *found;
    return Error::text("no such object; the tree:\n" + describe(tree));
}

} // namespace tessarine::test
