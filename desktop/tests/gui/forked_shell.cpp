/*
 * Runs a web shell in a forked child and drives it from the test process. The parent turns a list
 * of actions into one line of JSON and sends it down a pipe; a reader thread in the child parses
 * it and carries it out there or on the main thread. Each command ends by writing its step number
 * into the page, and the parent waits until the inspector reads that number back.
 */
#include "gui/forked_shell.h"

#include "config/app_context.h"
#include "core_service/status_message.h"
#include "platform/gtk/main_thread.h"
#include "platform/web_shell.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace tessarine::test {

namespace {

using nlohmann::json;

constexpr std::string_view k_main_window = "main";

void carry_out(const App& app, const json& command)
{
    // Without a window, messages are still shown, but loads, scripts and the step mark are
    // skipped.
    auto window = app.find_window(k_main_window);
    for (const json& action : command["actions"]) {
        std::string text = action["text"];
        if (action["kind"] == "show")
            show_message(app, text);
        else if (window && action["kind"] == "load")
            app.load_url(*window, text);
        else if (window)
            app.run_script(*window, text);
    }
    if (window)
        app.run_script(*window, "document.documentElement.dataset.step = " + js_string(command["step"].get<std::string>()) + ";");
}

// One JSON command a line, until the test closes the pipe.
void serve_commands(App app, UniqueFd commands)
{
    // Holds bytes across reads, since a read may end in mid-command: after one and a half lines,
    // the first command runs and the half waits for the rest.
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(commands.get(), buffer, sizeof buffer);
        if (got <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            json command = json::parse(pending.substr(0, end));
            pending.erase(0, end + 1);
            // The posted lambda copies the app and the command because it may run after this loop
            // has moved on. Other commands run right here, so this reader is the second thread.
            if (command["thread"] == "main")
                gtk::post_to_main([app, command] { carry_out(app, command); });
            else
                carry_out(app, command);
        }
    }
}

int run_shell(UniqueFd commands, const EarlyMessages& early)
{
    WebShellBuilder builder;
    builder.on_setup([&](const App& app) -> Result<void> {
        if (auto window = app.find_window(k_main_window))
            for (const auto& script : early.scripts_first)
                app.run_script(*window, script);
        for (const auto& text : early.main_thread)
            show_message(app, text);
        // Joining keeps the order fixed: these messages are issued after the main thread's and
        // before any piped command.
        if (!early.second_thread.empty()) {
            std::thread([&] {
                for (const auto& text : early.second_thread)
                    show_message(app, text);
            }).join();
        }
        // Started last so that no command overtakes the early messages. The descriptor is moved
        // out, so the hook can serve only one setup.
        std::thread(serve_commands, app, std::move(commands)).detach();
        return {};
    });
    auto context = make_context();
    if (!context) {
        std::fprintf(stderr, "make_context: %s\n", context.error().message.c_str());
        // Exit codes 3 and 4 tell a failed context from a failed build.
        return 3;
    }
    auto shell = builder.build(std::move(context.value()));
    if (!shell) {
        std::fprintf(stderr, "build: %s\n", shell.error().message.c_str());
        return 4;
    }
    shell->run([](const App&, const RunEvent&) { });
}

} // namespace

Result<std::unique_ptr<AppProcess>> fork_shell(const EarlyMessages& early)
{
    // Captured by copy, so the closure does not depend on the caller's argument, which may be a
    // temporary.
    return AppProcess::fork([early](UniqueFd commands) { return run_shell(std::move(commands), early); });
}

Result<void> perform(AppProcess& app, Thread thread, const std::vector<Action>& actions, const Deadline& deadline)
{
    // Shared by all calls, so a mark left by step 2 cannot satisfy the wait for step 3.
    static int s_steps = 0;
    std::string step = std::to_string(++s_steps);
    json command = { { "thread", thread == Thread::Main ? "main" : "worker" }, { "step", step }, { "actions", json::array() } };
    for (const Action& action : actions) {
        const char* kind = action.kind == Action::Kind::Show ? "show" : action.kind == Action::Kind::Load ? "load" : "script";
        command["actions"].push_back({ { "kind", kind }, { "text", action.text } });
    }
    // dump() without an indent gives a single line and escapes newlines inside texts, which the
    // reader's splitting at newlines relies on.
    if (auto sent = app.send_command(command.dump()); !sent)
        return sent.error();
    auto marked = app.inspector().wait_for_value("document.documentElement.dataset.step ?? null", step, deadline);
    if (!marked)
        return marked.error();
    return {};
}

} // namespace tessarine::test
