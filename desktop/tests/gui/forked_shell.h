#pragma once

// A WebShell built from the application's own context, in a forked child of
// the gui test binary, doing what the test tells it: show messages, load
// URLs or run scripts, from the main thread or from a second thread. The
// test reads the page through the inspector (support/app_process.h).
//
//     auto app = fork_shell();
//     ASSERT_TRUE(app.ok()) << app.error().message;
//     auto done = perform(**app, Thread::Worker, { Action::show("<b>x</b>") });
//     auto text = (*app)->inspector().evaluate("document.getElementById('status').textContent");

#include "support/app_process.h"

#include <memory>
#include <string>
#include <vector>

namespace tessarine::test {

// What the setup hook does before it returns, while the start page cannot
// have been parsed yet (the event loop has not run).
struct EarlyMessages {
    std::vector<std::string> scripts_first; // run_script on window `main` from the hook, before the messages
    std::vector<std::string> main_thread;   // show_message from the hook itself
    std::vector<std::string> second_thread; // from a thread the hook starts and joins
};

Result<std::unique_ptr<AppProcess>> fork_shell(const EarlyMessages& early = {});

struct Action {
    enum class Kind { Show, Load, Script };
    Kind kind;
    std::string text;

    static Action show(std::string message) { return { Kind::Show, std::move(message) }; }
    static Action load(std::string url) { return { Kind::Load, std::move(url) }; }
    static Action script(std::string source) { return { Kind::Script, std::move(source) }; }
};

enum class Thread { Main, Worker };

// Has the child carry out the actions in order on the chosen thread
// (show_message, load_url or run_script on window `main`), then mark the
// page through the same queue, and waits for the mark: once this returns,
// every action has reached the web view, and a script or message has run.
Result<void> perform(AppProcess& app, Thread thread, const std::vector<Action>& actions, const Deadline& deadline = Deadline());

} // namespace tessarine::test
