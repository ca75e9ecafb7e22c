#pragma once

// An app under test with a real display, seen from outside: its page through
// WebKit's remote inspector, its window through the window manager, its
// exit status and standard error. Two kinds:
//
// - The shipped shell, started from a temporary development bundle
//   (ShellBundle) that holds a copy of the built binary and a small fake core
//   service written by the test:
//
//       ShellBundle bundle;                      // idle service by default
//       auto app = AppProcess::launch(bundle);   // ASSERT_TRUE(app.ok()) ...
//       auto url = (*app)->wait_for_start_page();
//       auto status = (*app)->inspector().evaluate(
//           "document.getElementById('status').textContent");
//       auto window = (*app)->window();          // XWindow, for display.h
//       EXPECT_EQ((*app)->stop(), ExitStatus::code(0));
//
// - A forked copy of the test binary that builds a WebShell itself, for what
//   the shipped binary cannot be made to do (calls from chosen threads at
//   chosen moments). The child runs `body` with the read end of a command
//   pipe; the test sends it lines with send_command(). GTK is initialised in
//   the child only; the test process never touches it. gui/forked_shell.h
//   builds the usual child on this.
//
// Only one shell may run at a time: its activation socket has a fixed path
// in /tmp, and a second launch hands over to the first and ends with status
// 0. When other shells may run on the machine, give the tests a private
// /tmp: as root, `unshare --mount --propagation private`, mount a tmpfs on
// /tmp, then start xvfb-run inside. Waits on an app stop early, naming its
// status, once it has ended. Every app is stopped (SIGTERM, then SIGKILL)
// when its object goes, and so are the processes it had started that are
// still running then.

#include "base/result.h"
#include "base/unique_fd.h"
#include "support/deadline.h"
#include "support/display.h"
#include "support/inspector.h"
#include "support/subprocess.h"
#include "support/test_paths.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::test {

// A core service that prints nothing and keeps running until its standard
// input closes, which happens when the app ends however it ends.
std::string idle_service_script();

// <dir>/bin/tessarine: the built shell, hard-linked or copied (not a
// symbolic link: the shell finds its resources beside its real path), its
// window part <dir>/lib/tessarine/lib/tessarine-window.so, hard-linked or copied
// too, and <dir>/lib/tessarine/bin/tessarine.cjs holding the service script.
class ShellBundle {
public:
    explicit ShellBundle(const std::string& service_script = idle_service_script());

    const std::string& root() const { return m_directory.path(); }
    std::string executable() const { return m_directory / "bin/tessarine"; }
    // Spelt as the shell spells it in its texts: "<dir>/bin/../lib/tessarine".
    std::string resource_directory() const { return m_directory / "bin/../lib/tessarine"; }
    std::string service_script_path() const { return resource_directory() + "/bin/tessarine.cjs"; }
    std::string window_module_path() const { return resource_directory() + "/lib/tessarine-window.so"; }

    void write_service_script(const std::string& script);
    // <resources>/runtime/node, an executable file with this content.
    void write_runtime(const std::string& content);

private:
    TemporaryDirectory m_directory;
};

struct AppOptions {
    // Applied on top of the test's environment and the harness's defaults
    // (GSK_RENDERER=cairo, GTK_A11Y=none, the inspector's address, and no
    // XDG_RUNTIME_DIR, so the machine's own is never used); a
    // nullopt value removes the variable, e.g. {"DISPLAY", std::nullopt}.
    EnvironmentChanges environment;
    // Serve the remote inspector on a free local port.
    bool inspector = true;
    // Command-line arguments after the program name (launch only).
    std::vector<std::string> arguments;
    // A command that runs the shell in its own process by exec, such as
    // setpriv to start it as another user (launch only).
    std::vector<std::string> command_prefix;
};

class AppProcess {
public:
    static Result<std::unique_ptr<AppProcess>> launch(const ShellBundle& bundle, const AppOptions& options = {});
    // The shell at this path (an installed or unpacked one, say).
    static Result<std::unique_ptr<AppProcess>> launch(const std::string& executable, const AppOptions& options = {});
    // `body` runs in the child with the command pipe's read end (a blocking
    // descriptor it owns) and returns the child's exit status.
    static Result<std::unique_ptr<AppProcess>> fork(const std::function<int(UniqueFd commands)>& body,
        const AppOptions& options = {});

    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return m_process->pid(); }

    // The page of the app's one web view. Only with options.inspector.
    Inspector& inspector();
    // Waits until the web view shows a parsed document of the app's own
    // (not the initial about:blank) with its element `status`; returns the
    // page's URL.
    Result<std::string> wait_for_start_page(const Deadline& deadline = Deadline());
    // The app's visible top-level window, once it is mapped; remembered. On
    // the display the options gave the app, else on the test's.
    Result<XWindow> window(const Deadline& deadline = Deadline());

    // Writes one line (a LF is added) to a forked child's command pipe.
    Result<void> send_command(const std::string& line);

    // nullopt while the app runs; once it has ended, its status and standard error.
    std::optional<std::string> ended();

    bool send_signal(int signal_number) { return m_process->send_signal(signal_number); }
    bool running() { return m_process->running(); }
    std::optional<ExitStatus> wait_for_exit(const Deadline& deadline = Deadline()) { return m_process->wait_for_exit(deadline); }
    // SIGTERM, then SIGKILL if it has not ended before the deadline; the status it ended with.
    ExitStatus stop(const Deadline& deadline = Deadline());

    // Everything the app wrote so far.
    std::string standard_output() const { return read_file(m_logs / "stdout"); }
    std::string standard_error() const { return read_file(m_logs / "stderr"); }
    // The processes it started (web and network processes, sandbox, service).
    std::vector<ProcessEntry> descendants() const { return descendant_processes(pid()); }
    // Its WebKit web processes, among those.
    std::vector<pid_t> web_processes() const;

private:
    AppProcess() = default;
    static Result<SpawnOptions> prepare(AppProcess& app, const AppOptions& options);

    TemporaryDirectory m_logs;
    std::optional<Subprocess> m_process;
    std::optional<Inspector> m_inspector;
    std::optional<XWindow> m_window;
    std::string m_display; // the app's own DISPLAY when the options set one
    std::vector<ProcessEntry> m_children_at_stop;
    UniqueFd m_commands;
};

} // namespace tessarine::test
