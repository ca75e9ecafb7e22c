// The window without a mouse and without sight: the keyboard's way round
// the page and back to its start, what a screen reader reads of the window
// on the desktop's accessibility bus (AT-SPI), and the page's text following
// the desktop's text-scaling factor.

#include "support/app_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

const std::string k_service_failure = "Tessarine could not start its local service. Quit and open it again.";
const std::string k_atspi_watch = TESSARINE_TEST_SOURCE_DIR "/tools/atspi_watch.py";
// Debian's own, with python3-pyatspi; another python3 earlier on PATH may lack it.
const std::string k_python = "/usr/bin/python3";

// A core service that serves one page, titled "Ledger", and prints its
// handshake once <dir>/go exists; with `fail`, it ends there instead,
// having printed nothing. Until then the window shows the start page.
std::string service_on_cue(const std::string& directory, const std::string& page, bool fail = false)
{
    return R"js('use strict';
const fs = require('fs');
const page = )js" + test::js_string(page) + R"js(;
const cue = )js" + test::js_string(directory + "/go") + R"js(;
const server = require('http').createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
});
server.listen(0, '127.0.0.1', () => {
    const waiting = setInterval(() => {
        if (!fs.existsSync(cue))
            return;
        clearInterval(waiting);
        if ()js" + (fail ? "true" : "false") + R"js()
            process.exit(0);
        process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + server.address().port + '/' }) + '\n');
    }, 20);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

void give_cue(const ShellBundle& bundle)
{
    test::write_file(bundle.root() + "/go", "");
}

// Three controls in Tab order: the field, whose tabindex puts it first
// though it stands last, then the button and the link. A hidden, a disabled
// and an unreachable one stand between them, passed over. Every key pressed
// in the page is logged.
const std::string k_controls_page = R"html(<!doctype html><title>Ledger</title>
<button id="middle">Middle</button> <a id="last" href="#end">Last</a>
<button id="hidden" hidden>Hidden</button> <button id="disabled" disabled>Disabled</button>
<span id="unreachable" tabindex="-1">Unreachable</span> <input id="first" tabindex="1">
<script>window.keys = []; addEventListener('keydown', (event) => keys.push(event.key), true);</script>
)html";

Result<void> wait_for_service_page(AppProcess& app)
{
    auto shown = app.inspector().wait_for("location.protocol + document.readyState",
        [](const json& value) { return value == "http:complete"; });
    if (!shown)
        return shown.error();
    return {};
}

// ---------------------------------------------------------------------------
// The keyboard

TEST(KeyboardFocus, tab_goes_round_the_page_and_keys_still_reach_it)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    bundle.write_service_script(service_on_cue(bundle.root(), k_controls_page));
    give_cue(bundle);
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto shown = wait_for_service_page(**app);
    ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    auto& inspector = (*app)->inspector();

    struct Step {
        const char* keys;
        const char* focused; // the id of the page's focused element after them
    };
    const Step steps[] = {
        { "Tab", "first" },
        { "Tab", "middle" },
        { "Tab", "last" },
        { "Tab", "first" }, // past the last control, round to the first
        { "shift+Tab", "last" }, // before the first, round to the last
        { "shift+Tab", "middle" },
        { "Tab", "last" },
        { "Tab", "first" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.keys) + " to " + step.focused);
        auto pressed = test::press_keys(*window, step.keys);
        ASSERT_TRUE(pressed.ok()) << pressed.error().message;
        auto focused = inspector.wait_for_value("document.hasFocus() && document.activeElement.id", step.focused);
        ASSERT_TRUE(focused.ok()) << focused.error().message;
    }

    // Typed keys reach the control that came round, not a hidden widget.
    for (const char* key : { "a", "b", "c" }) {
        auto typed = test::press_keys(*window, key);
        ASSERT_TRUE(typed.ok()) << typed.error().message;
    }
    auto value = inspector.wait_for_value("document.getElementById('first').value", "abc");
    EXPECT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// The start page has no control at all: Tab either way leaves the focus in
// the page, and the next key typed reaches it.
TEST(KeyboardFocus, tab_on_the_start_page_keeps_the_focus_in_the_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto page = (*app)->wait_for_start_page();
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    auto& inspector = (*app)->inspector();

    const std::vector<std::vector<const char*>> rows = { { "Tab" }, { "shift+Tab" }, { "Tab", "Tab", "shift+Tab" }, { "ctrl+Tab" } };
    for (const auto& keys : rows) {
        SCOPED_TRACE(json(keys).dump());
        auto listening = inspector.evaluate("window.keys = []; window.onkeydown = (event) => keys.push(event.key); true");
        ASSERT_TRUE(listening.ok()) << listening.error().message;
        for (const char* key : keys) {
            auto pressed = test::press_keys(*window, key);
            ASSERT_TRUE(pressed.ok()) << pressed.error().message;
        }
        auto typed = test::press_keys(*window, "x");
        ASSERT_TRUE(typed.ok()) << typed.error().message;
        auto reached = inspector.wait_for_value("document.hasFocus() && keys.includes('x')", true);
        EXPECT_TRUE(reached.ok()) << reached.error().message;
    }
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// ---------------------------------------------------------------------------
// The accessibility bus

struct AccessibleNode {
    int depth = 0;
    std::string role;
    std::string name;
    std::string description;
    std::string text; // a heading's, paragraph's, label's or field's
};

// The app's objects as a screen reader finds them; empty while the app has
// not joined the accessibility bus.
std::vector<AccessibleNode> accessible_tree(pid_t pid)
{
    std::vector<AccessibleNode> nodes;
    auto dumped = test::run_command({ k_python, k_atspi_watch, "tree", std::to_string(pid) });
    if (!dumped || dumped->status != ExitStatus::code(0))
        return nodes;
    std::istringstream lines(dumped->out);
    for (std::string line; std::getline(lines, line);) {
        auto node = json::parse(line, nullptr, false);
        if (node.is_discarded())
            continue;
        std::string text = node.contains("text") && node["text"].is_string() ? node["text"].get<std::string>() : "";
        nodes.push_back({ node.value("depth", 0), node.value("role", ""), node.value("name", ""), node.value("description", ""), text });
    }
    return nodes;
}

// The window is the application's only child, a frame. The web view stands
// in the window's content, under the overlay that carries the window's own
// notices and next to bars the window may show: the one object in the window
// with nothing inside it that is a filler (GTK 4.8 joins nothing of the page
// to it).
[[maybe_unused]] std::optional<AccessibleNode> web_view_node(const std::vector<AccessibleNode>& tree)
{
    std::vector<AccessibleNode> in_window;
    bool window_seen = false;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto& node = tree[i];
        const bool leaf = i + 1 == tree.size() || tree[i + 1].depth <= node.depth;
        if (node.depth == 1)
            window_seen = node.role == "frame";
        else if (node.depth >= 2 && window_seen && node.role == "filler" && leaf)
            in_window.push_back(node);
    }
    if (in_window.size() != 1)
        return std::nullopt;
    return in_window.front();
}

std::string describe(const std::vector<AccessibleNode>& tree)
{
    std::string text;
    for (const auto& node : tree)
        text += std::string(node.depth * 2, ' ') + node.role + " \"" + node.name + "\" \"" + node.description + "\""
            + (node.text.empty() ? "" : " text \"" + node.text + "\"") + "\n";
    return text.empty() ? "(the app is not on the accessibility bus)\n" : text;
}

// The page's own document in the window's tree, as the web process
// publishes it: the document named by the page's title, holding a node with
// this text (or a control so named), and the web view that holds it neither named nor described by
// the shell, which would be read over the page.
[[maybe_unused]] bool page_document_reads(const std::vector<AccessibleNode>& tree, const std::string& title, const std::string& text)
{
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].role != "document web" || tree[i].name != title)
            continue;
        bool holder_is_plain = true;
        for (std::size_t j = i; j-- > 0;)
            if (tree[j].depth == tree[i].depth - 1) {
                holder_is_plain = tree[j].name.empty() && tree[j].description.empty();
                break;
            }
        bool text_found = text.empty();
        for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j)
            text_found = text_found || tree[j].text.find(text) != std::string::npos || tree[j].name == text;
        if (holder_is_plain && text_found)
            return true;
    }
    return false;
}

// Waits until a screen reader reads the window's page so: its title and
// text. Before GTK 4.14, the web view stands for the page: a leaf named by
// the page's title, its description the text the app's own page shows.
// From GTK 4.14 on, the page's own document is read (see page_document_reads).
::testing::AssertionResult page_reads(pid_t pid, const std::string& title, const std::string& text,
    const std::string& description_before_4_14)
{
    std::vector<AccessibleNode> tree;
    bool seen = test::poll_until(Deadline(), [&] {
        tree = accessible_tree(pid);
#ifdef TESSARINE_PAGE_TREE_JOINED
        (void)description_before_4_14;
        return page_document_reads(tree, title, text);
#else
        (void)text;
        auto view = web_view_node(tree);
        return view && view->name == title && view->description == description_before_4_14;
#endif
    }, std::chrono::milliseconds(200));
    if (seen)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted the page read as \"" << title << "\" with \"" << text << "\"; the tree:\n"
                                         << describe(tree);
}

// A screen reader's ear: an AT-SPI listener for name and description
// changes of the app's objects, its events logged one JSON line each.
class AccessibilityListener {
public:
    static Result<std::unique_ptr<AccessibilityListener>> start(pid_t pid)
    {
        std::unique_ptr<AccessibilityListener> listener(new AccessibilityListener());
        auto process = test::Subprocess::spawn({ k_python, k_atspi_watch, "events", std::to_string(pid) },
            test::SpawnOptions { {}, listener->log(), listener->m_directory / "stderr" });
        if (!process)
            return process.error();
        listener->m_process.emplace(std::move(*process));
        if (!test::poll_until(Deadline(), [&] { return listener->lines().size() > 0 || !listener->m_process->running(); })
            || listener->lines().empty() || listener->lines().front() != "listening")
            return Error::text("the listener did not start: " + test::read_file(listener->m_directory / "stderr"));
        return listener;
    }

    // Waits for an event of this kind ("property-change:accessible-name",
    // "property-change:accessible-description", "announcement") carrying
    // this value, from an object of this role (the web view: a filler before
    // GTK 4.14, a panel from then on).
    ::testing::AssertionResult wait_for_event(const std::string& kind, const std::string& role, const std::string& value)
    {
        const json wanted = { { "event", "object:" + kind }, { "role", role }, { "value", value } };
        bool heard = test::poll_until(Deadline(), [&] {
            for (const auto& line : lines())
                if (json::parse(line, nullptr, false) == wanted)
                    return true;
            return false;
        });
        if (heard)
            return ::testing::AssertionSuccess();
        std::string heard_lines;
        for (const auto& line : lines())
            heard_lines += line + "\n";
        return ::testing::AssertionFailure() << "no event " << wanted.dump() << "; heard:\n" << heard_lines;
    }

private:
    AccessibilityListener() = default;
    std::string log() const { return m_directory / "events"; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream text(test::read_file(log()));
        for (std::string line; std::getline(text, line);)
            result.push_back(line);
        return result;
    }

    test::TemporaryDirectory m_directory;
    std::optional<test::Subprocess> m_process;
};

// GTK joins the accessibility bus unless told not to; the harness tells it
// not to by default.
test::AppOptions with_accessibility()
{
    test::AppOptions options;
    options.environment["GTK_A11Y"] = std::nullopt;
    return options;
}

// The start page's status text, and what follows it, as a screen reader
// hears them. Before GTK 4.14: the web view's name and description, and the
// events that announce their changes. From GTK 4.14 on: the page's own
// document, and the status text the shell changes announced.
TEST(AccessibilityBus, a_screen_reader_reads_the_start_page_status_and_then_the_service_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        bool service_fails;
        const char* event_kind; // the change announced
        std::string event_value;
        std::string final_title;
        std::string final_text;        // a text node of the final page
        std::string final_description; // the web view's, before GTK 4.14
    };
#ifdef TESSARINE_PAGE_TREE_JOINED
    const char* view_role = "panel";
    const char* failure_event = "announcement";
    const char* title_event = nullptr; // the page's own document says it
#else
    const char* view_role = "filler";
    const char* failure_event = "property-change:accessible-description";
    const char* title_event = "property-change:accessible-name";
#endif
    const Row rows[] = {
        { "the service fails", true, failure_event, k_service_failure, "Tessarine", k_service_failure, k_service_failure },
        { "the service page shows", false, title_event, "Ledger", "Ledger", "Middle", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(service_on_cue(bundle.root(), k_controls_page, row.service_fails));
        auto app = AppProcess::launch(bundle, with_accessibility());
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto page = (*app)->wait_for_start_page();
        ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();

        // The start page: its title, and its text.
        EXPECT_TRUE(page_reads((*app)->pid(), "Tessarine", "Tessarine…", "Tessarine…"));
        auto listener = AccessibilityListener::start((*app)->pid());
        ASSERT_TRUE(listener.ok()) << listener.error().message;
        give_cue(bundle);
        EXPECT_TRUE(page_reads((*app)->pid(), row.final_title, row.final_text, row.final_description));
        if (row.event_kind) {
            EXPECT_TRUE((*listener)->wait_for_event(row.event_kind, view_role, row.event_value));
        }
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

// ---------------------------------------------------------------------------
// Large text

// WebKit follows the desktop's text-scaling factor itself, by zooming the
// whole page: the text is drawn factor times larger and the page's layout
// scales with it, so its CSS pixels (its 14 px font size included) stay as
// they are while the viewport, counted in them, shrinks. The factor shows as
// the window's inner width over the page's.
TEST(TextScale, the_page_follows_the_desktop_text_scaling_factor_live)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    constexpr int unscaled = 96 * 1024;
    auto settings = test::XSettings::start("Adwaita", unscaled * 3 / 2);
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    ShellBundle bundle;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto page = (*app)->wait_for_start_page();
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    auto size = test::window_size(*window);
    ASSERT_TRUE(size.ok()) << size.error().message;

    struct Step {
        std::optional<int> xft_dpi; // nothing: as the app started
        double factor;
    };
    const Step steps[] = {
        { std::nullopt, 1.5 },
        { unscaled, 1 },
        { unscaled * 5 / 4, 1.25 }, // GNOME's "Large text"
        { unscaled * 2, 2 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.xft_dpi ? std::to_string(*step.xft_dpi) : "at start");
        if (step.xft_dpi) {
            auto changed = (*settings)->set_xft_dpi(*step.xft_dpi);
            ASSERT_TRUE(changed.ok()) << changed.error().message;
        }
        auto scaled = (*app)->inspector().wait_for("[innerWidth, getComputedStyle(document.body).fontSize]", [&](const json& value) {
            return value.is_array() && value[0].is_number() && std::abs(size->width / value[0].get<double>() - step.factor) < 0.01
                && value[1] == "14px";
        });
        EXPECT_TRUE(scaled.ok()) << scaled.error().message;
    }
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
