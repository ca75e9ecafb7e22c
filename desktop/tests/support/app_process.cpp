#include "support/app_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace tessarine::test {

namespace fs = std::filesystem;

std::string idle_service_script()
{
    return "// Stands in for the core service: says nothing, ends with its standard input.\n"
           "process.stdin.on('end', () => process.exit(0));\n"
           "process.stdin.on('error', () => process.exit(0));\n"
           "process.stdin.resume();\n";
}

ShellBundle::ShellBundle(const std::string& service_script)
{
    fs::create_directories(m_directory / "bin");
    std::error_code linked;
    fs::create_hard_link(TESSARINE_SHELL_BINARY, executable(), linked);
    if (linked)
        fs::copy_file(TESSARINE_SHELL_BINARY, executable(), fs::copy_options::overwrite_existing);
    fs::create_directories(resource_directory() + "/lib");
    fs::create_hard_link(TESSARINE_WINDOW_MODULE, window_module_path(), linked);
    if (linked)
        fs::copy_file(TESSARINE_WINDOW_MODULE, window_module_path(), fs::copy_options::overwrite_existing);
    write_service_script(service_script);
}

void ShellBundle::write_service_script(const std::string& script)
{
    write_file(service_script_path(), script);
}

void ShellBundle::write_runtime(const std::string& content)
{
    write_file(resource_directory() + "/runtime/node", content, true);
}

Result<SpawnOptions> AppProcess::prepare(AppProcess& app, const AppOptions& options)
{
    SpawnOptions spawn;
    spawn.stdout_path = app.m_logs / "stdout";
    spawn.stderr_path = app.m_logs / "stderr";
    // Faster start on Xvfb's software rendering, and no accessibility bus
    // daemons left behind by every start.
    spawn.environment["GSK_RENDERER"] = "cairo";
    spawn.environment["GTK_A11Y"] = "none";
    // The shell serves a socket in the runtime directory, which a private
    // /tmp does not make private; tests that want one give their own.
    spawn.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    // The app keeps its window's size for the next launch in the user's
    // state folder: each app gets one of its own, so one test's resize never
    // reaches the next, nor the machine's own home. A test that gives a home
    // or such a folder of its own keeps that.
    // The same goes for its data and cache folders: a running app holds its
    // data folder, and an app of another test run at the same time by the
    // same user must not find it taken.
    const bool own_home = options.environment.contains("HOME");
    for (const auto& [variable, folder] : { std::pair { "XDG_STATE_HOME", "state" }, std::pair { "XDG_DATA_HOME", "data" },
             std::pair { "XDG_CACHE_HOME", "cache" } })
        if (!own_home && !options.environment.contains(variable))
            spawn.environment[variable] = app.m_logs / folder;
    if (options.inspector) {
        auto port = free_local_port();
        if (!port)
            return port.error();
        spawn.environment["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(*port);
        AppProcess* self = &app;
        app.m_inspector.emplace(*port, [self] { return self->ended(); });
    }
    for (const auto& [name, value] : options.environment)
        spawn.environment[name] = value;
    if (auto display = options.environment.find("DISPLAY"); display != options.environment.end() && display->second)
        app.m_display = *display->second;
    return spawn;
}

Result<std::unique_ptr<AppProcess>> AppProcess::launch(const ShellBundle& bundle, const AppOptions& options)
{
    return launch(bundle.executable(), options);
}

Result<std::unique_ptr<AppProcess>> AppProcess::launch(const std::string& executable, const AppOptions& options)
{
    std::unique_ptr<AppProcess> app(new AppProcess());
    auto spawn = prepare(*app, options);
    if (!spawn)
        return spawn.error();
    std::vector<std::string> argv = options.command_prefix;
    argv.push_back(executable);
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    auto process = Subprocess::spawn(argv, *spawn);
    if (!process)
        return process.error();
    app->m_process.emplace(std::move(*process));
    return app;
}

Result<std::unique_ptr<AppProcess>> AppProcess::fork(const std::function<int(UniqueFd commands)>& body, const AppOptions& options)
{
    std::unique_ptr<AppProcess> app(new AppProcess());
    auto spawn = prepare(*app, options);
    if (!spawn)
        return spawn.error();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::from_syscall("pipe2", errno);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    auto process = Subprocess::fork(
        [&]() -> int {
            write_end.reset();
            return body(std::move(read_end));
        },
        *spawn);
    if (!process)
        return process.error();
    app->m_process.emplace(std::move(*process));
    app->m_commands = std::move(write_end);
    return app;
}

AppProcess::~AppProcess()
{
    if (m_process && m_process->running())
        stop(Deadline(std::chrono::seconds(5)));
    // Whatever the app left running (a service that outlives a killed app)
    // goes with the test; only now, so a test can still see what the app
    // itself did to its children after stop().
    for (const ProcessEntry& child : m_children_at_stop) {
        std::string name = read_file("/proc/" + std::to_string(child.pid) + "/comm");
        if (process_alive(child.pid) && name == child.name + "\n")
            ::kill(child.pid, SIGKILL);
    }
}

std::vector<pid_t> AppProcess::web_processes() const
{
    std::vector<pid_t> pids;
    for (const ProcessEntry& process : descendants())
        if (process.name == "WebKitWebProces") // the kernel keeps 15 characters
            pids.push_back(process.pid);
    return pids;
}

Inspector& AppProcess::inspector()
{
    if (!m_inspector)
        throw std::logic_error("the app was started without the inspector");
    return *m_inspector;
}

Result<std::string> AppProcess::wait_for_start_page(const Deadline& deadline)
{
    auto url = inspector().wait_for(
        "document.readyState === 'complete' && location.href !== 'about:blank' && document.getElementById('status') !== null"
        " && location.href",
        [](const nlohmann::json& value) { return value.is_string(); }, deadline);
    if (!url)
        return url.error();
    return url->get<std::string>();
}

Result<XWindow> AppProcess::window(const Deadline& deadline)
{
    if (!m_window) {
        std::optional<std::string> gone;
        auto found = wait_for_visible_window(pid(), m_display, deadline, [&] { return (gone = ended()).has_value(); });
        if (!found)
            return Error::text(gone ? "the app ended before it showed a window (" + *gone + ")" : found.error().message);
        m_window = *found;
    }
    return *m_window;
}

std::optional<std::string> AppProcess::ended()
{
    if (m_process->running())
        return std::nullopt;
    ExitStatus status = *m_process->wait_for_exit(Deadline(std::chrono::milliseconds(0)));
    std::ostringstream text;
    text << status;
    if (status == ExitStatus::code(0))
        text << ", as a launch does that hands over to a shell already running with the same /tmp";
    text << "; standard error: " << standard_error();
    return text.str();
}

Result<void> AppProcess::send_command(const std::string& line)
{
    if (!m_commands)
        return Error::text("only a forked app takes commands");
    // A child that has died must fail the test, not kill it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::string data = line + "\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t done = ::write(m_commands.get(), data.data() + sent, data.size() - sent);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return Error::from_syscall("write", errno);
        sent += static_cast<std::size_t>(done);
    }
    return {};
}

ExitStatus AppProcess::stop(const Deadline& deadline)
{
    if (m_process->running())
        m_children_at_stop = descendants();
    m_commands.reset();
    m_process->send_signal(SIGTERM);
    if (auto status = m_process->wait_for_exit(deadline))
        return *status;
    return m_process->kill_and_reap();
}

} // namespace tessarine::test
