// One running instance of the shipped shell per user, seen from outside: a
// later launch hands over and ends with status 0 without a window or a core
// service of its own; the running window comes back from wherever the user
// left it, and the launch's startup notification ends; the socket file goes
// with a normal exit, after the core service; each user keeps an instance of
// their own, with or without a runtime directory;
// and nothing another process or user does (holding files locked or
// connections open, leaving files behind, sending signals early) makes the
// shell wait, lose a launch or run twice.

#include "support/app_process.h"
#include "support/startup_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarine {
namespace {

using test::AppOptions;
using test::AppProcess;
using test::CommandOutput;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;
using test::XWindow;

const std::string k_socket_name = "com_corvane_tessarine_si.sock";
const std::string k_socket_path = "/tmp/" + k_socket_name;
constexpr uid_t k_nobody = 65534;

bool socket_file_exists(const std::string& path = k_socket_path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Names in a directory that start with the shell's socket name (the socket,
// its flock file), as the shell would leave them.
std::vector<std::string> tessarine_files(const std::string& directory)
{
    std::vector<std::string> found;
    if (DIR* listing = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(listing))
            if (std::string(entry->d_name).starts_with("com_corvane_tessarine"))
                found.push_back(directory + "/" + entry->d_name);
        ::closedir(listing);
    }
    return found;
}

// A user's private directory in /tmp, where the shell keeps its socket and
// claim when the user has no runtime directory it can trust.
std::string private_directory(uid_t uid = ::geteuid())
{
    return "/tmp/tessarine-" + std::to_string(uid);
}

// Every private directory of the shell in /tmp, as it would leave them.
std::vector<std::string> private_directories()
{
    std::vector<std::string> found;
    if (DIR* listing = ::opendir("/tmp")) {
        while (dirent* entry = ::readdir(listing)) {
            // "tessarine-<uid>"; the tests' own folders are "tessarine-test-…".
            std::string name = entry->d_name;
            if (name.starts_with("tessarine-") && name.size() > 10 && name.find_first_not_of("0123456789", 10) == std::string::npos)
                found.push_back("/tmp/" + name);
        }
        ::closedir(listing);
    }
    return found;
}

// What another user left at the shared socket path before this user's first
// launch: a socket nobody listens on and the flock file beside it, both
// theirs. Removed again when it goes, as that user could.
class PlantedSharedPath {
public:
    explicit PlantedSharedPath(uid_t owner)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, k_socket_path.c_str(), k_socket_path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ADD_FAILURE() << "bind " << k_socket_path << ": " << std::strerror(errno);
        ::close(fd);
        test::write_file(k_socket_path + ".lock", "");
        if (::lchown(k_socket_path.c_str(), owner, owner) != 0 || ::chown((k_socket_path + ".lock").c_str(), owner, owner) != 0)
            ADD_FAILURE() << "chown: " << std::strerror(errno);
    }
    ~PlantedSharedPath()
    {
        ::unlink(k_socket_path.c_str());
        ::unlink((k_socket_path + ".lock").c_str());
    }
    PlantedSharedPath(const PlantedSharedPath&) = delete;
    PlantedSharedPath& operator=(const PlantedSharedPath&) = delete;

    // Whether both files are still the other user's.
    bool intact(uid_t owner) const
    {
        struct stat socket {};
        struct stat flock_file {};
        return ::lstat(k_socket_path.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode) && socket.st_uid == owner
            && ::lstat((k_socket_path + ".lock").c_str(), &flock_file) == 0 && flock_file.st_uid == owner;
    }
};

// Another user's process that has taken this user's name in /tmp (the
// private directory) and listens at the shared socket path, as any local
// user can before this user's first launch. Ended, and its files removed,
// when it goes.
class SquattingUser {
public:
    SquattingUser(uid_t owner, const std::string& taken_directory)
        : m_taken_directory(taken_directory)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_hold, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return;
        }
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, k_socket_path.c_str(), k_socket_path.size() + 1);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_hold[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(owner) != 0 || ::setuid(owner) != 0)
                ::_exit(1);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::mkdir(taken_directory.c_str(), 0700) != 0 || fd < 0
                || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0)
                ::_exit(2);
            char byte = 'r';
            (void)!::write(ready[1], &byte, 1);
            // Listens, never accepting, until the test lets go.
            while (::read(m_hold[0], &byte, 1) < 0 && errno == EINTR) { }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_hold[0]);
        char byte = 0;
        if (m_pid < 0 || ::read(ready[0], &byte, 1) != 1)
            ADD_FAILURE() << "the other user could not take the paths";
        ::close(ready[0]);
    }
    ~SquattingUser()
    {
        ::close(m_hold[1]);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        ::unlink(k_socket_path.c_str());
        ::rmdir(m_taken_directory.c_str());
    }
    SquattingUser(const SquattingUser&) = delete;
    SquattingUser& operator=(const SquattingUser&) = delete;

private:
    std::string m_taken_directory;
    int m_hold[2] { -1, -1 };
    pid_t m_pid = -1;
};

// The lowest descriptor number the process has free, from its /proc entry.
int lowest_free_descriptor(pid_t pid)
{
    std::vector<int> used;
    if (DIR* listing = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.')
                used.push_back(std::atoi(entry->d_name));
        ::closedir(listing);
    }
    std::sort(used.begin(), used.end());
    int free = 0;
    for (int fd : used)
        if (fd == free)
            ++free;
    return free;
}

// Whether one of the process's threads waits in poll on one descriptor for
// at most a tenth of a second: the listener holding off accepting after it
// ran short of descriptors (the toolkit's threads that poll one descriptor
// wait without a bound). Read as a debugger would, from /proc.
bool a_thread_pauses_accepting(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    bool found = false;
    if (DIR* listing = ::opendir(tasks.c_str())) {
        while (dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.')
                continue;
            std::istringstream text(test::read_file(tasks + "/" + entry->d_name + "/syscall"));
            long number = -1;
            std::string descriptors;
            std::string count;
            std::string timeout;
            if (!(text >> number >> descriptors >> count >> timeout) || number != SYS_poll)
                continue;
            int milliseconds = static_cast<int>(std::stoul(timeout, nullptr, 16));
            found = found || (std::stoul(count, nullptr, 16) == 1 && milliseconds >= 0 && milliseconds <= 101);
        }
        ::closedir(listing);
    }
    return found;
}

// Sets another process's soft limit on descriptors, as prlimit does; the
// one it had, to set back.
std::optional<rlim_t> limit_descriptors(pid_t pid, rlim_t soft)
{
    rlimit old {};
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &old) != 0)
        return std::nullopt;
    rlimit lowered = old;
    lowered.rlim_cur = soft;
    if (::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr) != 0)
        return std::nullopt;
    return old.rlim_cur;
}

// What a launch says when it runs beside another instance of this user: it
// keeps nothing, as the data folder is that instance's.
std::string keeping_nothing(const std::string& data_home)
{
    return "tessarine: keeping nothing this run (no cookies, no page storage, no window size): " + data_home
        + "/com.corvane.tessarine: in use by another running instance\n";
}

// A cache home under the test's home, 64 bytes long: too deep for the
// activation socket in the app's cache folder under it (a socket address
// holds 107 bytes and a zero), yet not for WebKit's own sockets, which its
// sandbox puts there without a runtime directory and which break (the web
// process aborts) when their paths do not fit either.
std::string cache_home_too_deep_for_a_socket(const test::TemporaryDirectory& home)
{
    const std::size_t length = 64;
    return home.path() + "/" + std::string(length - std::min(length - 2, home.path().size()) - 1, 'c');
}

// A connected client of the activation socket, or -1.
int connect_to(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A runtime directory as a session manager makes it: mode 0700, owned by the user.
class RuntimeDirectory {
public:
    explicit RuntimeDirectory(uid_t owner = ::geteuid())
    {
        ::chmod(m_parent.path().c_str(), 0755);
        ::mkdir(path().c_str(), 0700);
        if (::chown(path().c_str(), owner, owner) != 0)
            ADD_FAILURE() << "chown " << path() << ": " << std::strerror(errno);
    }
    std::string path() const { return m_parent / "run"; }
    std::string socket_path() const { return path() + "/" + k_socket_name; }

private:
    test::TemporaryDirectory m_parent;
};

// An X client tool run to its end; its standard output, or what went wrong.
Result<std::string> x_tool(const std::vector<std::string>& argv)
{
    auto output = test::run_command(argv, Deadline(std::chrono::seconds(10)));
    if (!output)
        return output.error();
    if (output->status != ExitStatus::code(0)) {
        std::ostringstream message;
        message << argv[0] << " " << argv[1] << ": " << output->status << ": " << output->err;
        return Error::text(message.str());
    }
    return std::move(output->out);
}

// The line of xprop's output that describes `property`.
std::string property_line(const std::string& xprop_output, const std::string& property)
{
    std::istringstream lines(xprop_output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(property + "(") || line.starts_with(property + ":"))
            return line;
    return {};
}

// Window ids listed in an xprop line such as "..(WINDOW): window id # 0x600004, 0xa00004".
std::vector<unsigned long> window_ids(const std::string& line)
{
    std::vector<unsigned long> ids;
    static const std::regex k_id("0x[0-9a-fA-F]+");
    auto hash = line.find('#');
    if (hash == std::string::npos)
        return ids;
    std::string list = line.substr(hash);
    for (std::sregex_iterator it(list.begin(), list.end(), k_id), end; it != end; ++it)
        ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
}

// "NAME(CARDINAL) = 3" gives 3; -1 when the property is missing.
long cardinal(const std::string& line)
{
    std::smatch match;
    if (!std::regex_search(line, match, std::regex("= (\\d+)")))
        return -1;
    return std::stol(match[1]);
}

// The managed top-level windows, bottom to top.
Result<std::vector<unsigned long>> managed_windows()
{
    auto root = x_tool({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" });
    if (!root)
        return root.error();
    return window_ids(property_line(*root, "_NET_CLIENT_LIST_STACKING"));
}

// Window `main` as the X server and the window manager have it.
struct WindowView {
    bool viewable = false;   // mapped, with every ancestor mapped
    std::string wm_state;    // WM_STATE: "Normal", "Iconic"; empty once withdrawn
    bool hidden = false;     // _NET_WM_STATE_HIDDEN
    bool active = false;     // the root's _NET_ACTIVE_WINDOW
    bool on_top = false;     // last of the managed windows in stacking order
    long desktop = -1;       // _NET_WM_DESKTOP
    long current_desktop = -1;
    std::string failure;     // what could not be read

    bool on_current_desktop() const { return desktop == current_desktop; }
    bool brought_back() const
    {
        return failure.empty() && viewable && wm_state == "Normal" && !hidden && active && on_top && on_current_desktop();
    }
};

std::ostream& operator<<(std::ostream& out, const WindowView& view)
{
    out << "{ " << (view.viewable ? "viewable" : "not viewable") << ", WM_STATE " << (view.wm_state.empty() ? "none" : view.wm_state)
        << (view.hidden ? ", hidden" : "") << (view.active ? ", active" : ", not active") << (view.on_top ? ", on top" : ", not on top")
        << ", desktop " << view.desktop << " of current " << view.current_desktop << " }";
    if (!view.failure.empty())
        out << " (" << view.failure << ")";
    return out;
}

WindowView observe(const XWindow& window)
{
    WindowView view;
    auto info = x_tool({ "xwininfo", "-id", window.id_text() });
    auto own = x_tool({ "xprop", "-id", window.id_text(), "WM_STATE", "_NET_WM_STATE", "_NET_WM_DESKTOP" });
    auto root = x_tool({ "xprop", "-root", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP" });
    for (const Result<std::string>* output : { &info, &own, &root })
        if (!*output)
            view.failure += output->error().message;
    if (!view.failure.empty())
        return view;

    view.viewable = info->find("Map State: IsViewable") != std::string::npos;
    std::smatch state;
    if (std::regex_search(*own, state, std::regex("window state: (\\w+)")))
        view.wm_state = state[1];
    view.hidden = property_line(*own, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    view.desktop = cardinal(property_line(*own, "_NET_WM_DESKTOP"));
    view.current_desktop = cardinal(property_line(*root, "_NET_CURRENT_DESKTOP"));
    auto active = window_ids(property_line(*root, "_NET_ACTIVE_WINDOW"));
    view.active = active.size() == 1 && active[0] == window.id;
    auto stacking = window_ids(property_line(*root, "_NET_CLIENT_LIST_STACKING"));
    view.on_top = !stacking.empty() && stacking.back() == window.id;
    return view;
}

// Polls the window until `accept` holds for what it shows; the last view either way.
WindowView wait_for_view(const XWindow& window, const std::function<bool(const WindowView&)>& accept)
{
    WindowView view;
    test::poll_until(Deadline(), [&] {
        view = observe(window);
        return accept(view);
    });
    return view;
}

// Another application's window holding the focus, as the user's terminal
// does when they launch the app again from it: a plain GTK window shown by
// gtk4-builder-tool (Debian package libgtk-4-bin, which GTK itself pulls in).
class OtherWindow {
public:
    static Result<std::unique_ptr<OtherWindow>> open()
    {
        std::unique_ptr<OtherWindow> other(new OtherWindow());
        test::write_file(other->m_directory / "other.ui",
            "<interface><object class=\"GtkWindow\" id=\"other\"><property name=\"title\">Other</property>"
            "<property name=\"default-width\">640</property><property name=\"default-height\">480</property></object></interface>\n");
        test::SpawnOptions options;
        options.environment = { { "GSK_RENDERER", "cairo" }, { "GTK_A11Y", "none" } };
        options.stderr_path = other->m_directory / "stderr";
        auto process = test::Subprocess::spawn({ "gtk4-builder-tool", "preview", other->m_directory / "other.ui" }, options);
        if (!process)
            return process.error();
        other->m_process.emplace(std::move(*process));
        auto window = test::wait_for_visible_window(other->m_process->pid());
        if (!window)
            return Error::text(window.error().message + "\n" + test::read_file(other->m_directory / "stderr"));
        other->m_window = *window;
        return other;
    }

    // As a click on it would: the window manager raises and focuses it.
    Result<void> activate()
    {
        auto done = x_tool({ "xdotool", "windowactivate", "--sync", m_window.id_text() });
        if (!done)
            return done.error();
        return {};
    }

private:
    OtherWindow() = default;

    test::TemporaryDirectory m_directory;
    std::optional<test::Subprocess> m_process;
    XWindow m_window;
};

// The unprivileged user "nobody" as a second user of the machine: a home of
// their own holding the display's cookie, and the command that runs as them.
class NobodyUser {
public:
    NobodyUser()
    {
        auto check = [](bool done, const char* what) {
            if (!done)
                ADD_FAILURE() << what << ": " << std::strerror(errno);
        };
        check(::chmod(m_home_parent.path().c_str(), 0755) == 0, "chmod home parent");
        check(::mkdir(home().c_str(), 0700) == 0, "mkdir home");
        environment.push_back("HOME=" + home());
        if (const char* cookie = std::getenv("XAUTHORITY")) {
            test::write_file(home() + "/.Xauthority", test::read_file(cookie));
            environment.push_back("XAUTHORITY=" + home() + "/.Xauthority");
            check(::chown((home() + "/.Xauthority").c_str(), k_nobody, k_nobody) == 0, "chown cookie");
        }
        check(::chown(home().c_str(), k_nobody, k_nobody) == 0, "chown home");
    }

    std::string home() const { return m_home_parent / "home"; }

    // Options that start the shell as this user, with or without a runtime directory.
    AppOptions app_options(const std::optional<std::string>& runtime_directory) const
    {
        AppOptions options;
        options.inspector = false;
        options.command_prefix = as_nobody;
        if (runtime_directory)
            options.environment["XDG_RUNTIME_DIR"] = *runtime_directory;
        for (const std::string& setting : environment) {
            auto equals = setting.find('=');
            options.environment[setting.substr(0, equals)] = setting.substr(equals + 1);
        }
        return options;
    }

    const std::vector<std::string> as_nobody { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
    std::vector<std::string> environment; // NAME=VALUE

private:
    test::TemporaryDirectory m_home_parent;
};

enum class DisplayAccess { given, withheld };

// How a later launch is started.
struct LaterLaunch {
    std::string directory;
    DisplayAccess display = DisplayAccess::given;
    std::optional<std::string> runtime_directory; // XDG_RUNTIME_DIR; unset without
    std::vector<std::string> as_user;             // e.g. setpriv ... --, run before env
    std::vector<std::string> environment;         // NAME=VALUE
    std::vector<std::string> arguments;
};

// The shell started again while one runs; it is expected to end on its own.
Result<CommandOutput> launch_again(const ShellBundle& bundle, const LaterLaunch& launch)
{
    std::vector<std::string> argv = launch.as_user;
    argv.insert(argv.end(), { "env", "--chdir=" + launch.directory, "-u", "XDG_RUNTIME_DIR" });
    if (launch.display == DisplayAccess::withheld)
        argv.insert(argv.end(), { "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY" });
    if (launch.runtime_directory)
        argv.push_back("XDG_RUNTIME_DIR=" + *launch.runtime_directory);
    argv.insert(argv.end(), launch.environment.begin(), launch.environment.end());
    argv.push_back(bundle.executable());
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    return test::run_command(argv);
}

Result<CommandOutput> launch_again(const ShellBundle& bundle, const std::string& directory, DisplayAccess display = DisplayAccess::given)
{
    return launch_again(bundle, LaterLaunch { directory, display, std::nullopt, {}, {}, {} });
}

// Where the running window can be when the user launches the app again.
struct StartingState {
    const char* name;
    std::function<std::vector<std::string>(const XWindow&)> command;
    std::function<bool(const WindowView&)> reached;
};

const StartingState k_minimised {
    "minimised",
    [](const XWindow& window) { return std::vector<std::string> { "xdotool", "windowminimize", "--sync", window.id_text() }; },
    [](const WindowView& view) { return !view.viewable && view.wm_state == "Iconic" && view.hidden; },
};

class single_instance : public testing::Test {
protected:
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        m_bundle.emplace();
        write_service();
    }

    // The idle service, noting each start with its parent's and its own
    // process id, after `more` (script text run first).
    void write_service(const std::string& more = {})
    {
        // Writable by every user's service, for the test with two users.
        test::write_file(service_log(), "");
        ::chmod(service_log().c_str(), 0666);
        m_bundle->write_service_script(more + "// Notes each start with its parent's and its own process id.\n"
            "require('fs').appendFileSync(" + test::js_string(service_log()) + ", `${process.ppid} ${process.pid}\\n`);\n"
            + test::idle_service_script());
    }

    std::string service_log() const { return m_bundle->root() + "/service-starts"; }

    struct ServiceStart {
        pid_t parent = 0;
        pid_t pid = 0;
    };
    std::vector<ServiceStart> service_starts() const
    {
        std::vector<ServiceStart> starts;
        std::istringstream lines(test::read_file(service_log()));
        for (ServiceStart start; lines >> start.parent >> start.pid;)
            starts.push_back(start);
        return starts;
    }

    // The process ids of the shells that started a core service, one per start.
    std::vector<pid_t> service_parents() const
    {
        std::vector<pid_t> parents;
        for (const ServiceStart& start : service_starts())
            parents.push_back(start.parent);
        return parents;
    }

    // Whether any core service that was started still runs.
    bool a_service_runs() const
    {
        for (const ServiceStart& start : service_starts())
            if (test::process_alive(start.pid))
                return true;
        return false;
    }

    std::vector<pid_t> wait_for_service_starts(size_t count) const
    {
        std::vector<pid_t> parents;
        test::poll_until(Deadline(), [&] {
            parents = service_parents();
            return parents.size() >= count;
        });
        return parents;
    }

    static Result<std::unique_ptr<AppProcess>> launch(const ShellBundle& bundle, const std::optional<std::string>& runtime_directory = std::nullopt)
    {
        AppOptions options;
        options.inspector = false;
        if (runtime_directory)
            options.environment["XDG_RUNTIME_DIR"] = *runtime_directory;
        return AppProcess::launch(bundle, options);
    }

    // Minimises the window and launches again; the window must be back in
    // front within `within` of the later launch's end.
    void expect_later_launch_brings_back(const XWindow& window, const LaterLaunch& later_launch,
        std::chrono::milliseconds within = test::k_wait_bound)
    {
        // Asked again when a window manager still busy with the window's
        // earlier state lets the first request pass.
        WindowView view;
        for (int attempt = 0; attempt < 5 && !k_minimised.reached(view); ++attempt) {
            auto minimised = x_tool(k_minimised.command(window));
            ASSERT_TRUE(minimised.ok()) << minimised.error().message;
            view = WindowView {};
            test::poll_until(Deadline(std::chrono::seconds(2)), [&] {
                view = observe(window);
                return k_minimised.reached(view);
            });
        }
        ASSERT_TRUE(k_minimised.reached(view)) << "could not minimise: " << view;

        auto later = launch_again(*m_bundle, later_launch);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
        view = WindowView {};
        test::poll_until(Deadline(within), [&] {
            view = observe(window);
            return view.brought_back();
        }, std::chrono::milliseconds(10));
        EXPECT_TRUE(view.brought_back()) << "not back within " << within.count() << " ms: " << view;
    }

    // Starts the shell, puts its window into `state` while another window
    // has the focus, launches again from `directory`, and expects the window
    // back in front: visible, not minimised, on the desktop in view, active.
    void expect_brought_back(const StartingState& state, const std::string& directory)
    {
        SCOPED_TRACE(state.name);
        auto other = OtherWindow::open();
        ASSERT_TRUE(other.ok()) << other.error().message;
        auto app = launch(*m_bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        // Settled first: the window manager gives a new window the focus.
        WindowView view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
        ASSERT_TRUE(view.brought_back()) << "the window never settled after opening: " << view;

        auto activated = (*other)->activate();
        ASSERT_TRUE(activated.ok()) << activated.error().message;
        if (state.command) {
            auto applied = x_tool(state.command(*window));
            ASSERT_TRUE(applied.ok()) << applied.error().message;
        }
        view = wait_for_view(*window, state.reached);
        ASSERT_TRUE(state.reached(view)) << "the starting state was not reached: " << view;

        auto later = launch_again(*m_bundle, directory);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;

        view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
        EXPECT_TRUE(view.brought_back()) << view;
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }

    void TearDown() override
    {
        // Every app of the test has ended by now, each in its own way.
        if (m_bundle) {
            EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {}) << "left behind by this test";
            EXPECT_EQ(private_directories(), std::vector<std::string> {}) << "left behind by this test";
        }
        // A test that switched desktops must not leave the next one looking at an empty one.
        if (test::display_available())
            (void)x_tool({ "xdotool", "set_desktop", "0" });
    }

    std::optional<ShellBundle> m_bundle;
};

// The later launch ends before it opens the display: it still hands over,
// and ends with 0, when it has no display at all.
TEST_F(single_instance, a_later_launch_ends_with_status_0_without_a_window_or_a_core_service)
{
    auto app = launch(*m_bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    ASSERT_EQ(wait_for_service_starts(1), std::vector<pid_t> { (*app)->pid() });

    struct Row {
        const char* name;
        DisplayAccess display;
    };
    const Row rows[] = { { "with the display", DisplayAccess::given }, { "without a display", DisplayAccess::withheld } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto later = launch_again(*m_bundle, m_bundle->root(), row.display);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0));
        EXPECT_EQ(later->out, "");
        EXPECT_EQ(later->err, "");
        auto windows = managed_windows();
        ASSERT_TRUE(windows.ok()) << windows.error().message;
        EXPECT_EQ(*windows, std::vector<unsigned long> { window->id });
    }
    EXPECT_EQ(service_parents(), std::vector<pid_t> { (*app)->pid() });
    EXPECT_TRUE((*app)->running());
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Each way a user can put the window out of sight, with another
// application's window active, as when the app is launched from a terminal.
TEST_F(single_instance, a_later_launch_brings_the_window_back_from_where_the_user_left_it)
{
    const StartingState states[] = {
        k_minimised,
        // Withdrawn: unmapped by another client (as tray and "hide window"
        // tools do); the window manager stops managing it.
        {
            "withdrawn",
            [](const XWindow& window) { return std::vector<std::string> { "xdotool", "windowunmap", "--sync", window.id_text() }; },
            [](const WindowView& view) { return !view.viewable && (view.wm_state.empty() || view.wm_state == "Withdrawn"); },
        },
        // Covered by the other window.
        {
            "behind another window",
            nullptr,
            [](const WindowView& view) { return view.viewable && !view.active && !view.on_top; },
        },
        // Left on another desktop: the user switched to desktop 2.
        {
            "on a desktop out of view",
            [](const XWindow&) { return std::vector<std::string> { "xdotool", "set_desktop", "1" }; },
            [](const WindowView& view) { return !view.viewable && view.current_desktop == 1 && view.desktop == 0; },
        },
    };
    for (const StartingState& state : states)
        expect_brought_back(state, m_bundle->root());
}

// A desktop shows its "starting…" feedback from a launch's startup id until
// that launch's sequence ends. A later launch hands over and ends before it
// opens the display, so the running instance must end the sequence for it:
// when the window comes forward, and as well when there is no window yet to
// raise (the instance is still starting: its display is held shut here).
TEST_F(single_instance, a_later_launch_that_hands_over_ends_its_startup_notification_on_x11)
{
    auto watch = test::StartupWatch::start();
    ASSERT_TRUE(watch.ok()) << watch.error().message;

    struct Row {
        const char* name;
        bool window_exists;
    };
    const Row rows[] = { { "window in front", true }, { "no window yet", false } };
    int launches = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppOptions options;
        options.inspector = false;
        test::TemporaryDirectory gate_directory;
        const std::string gate = gate_directory / "display-gate";
        if (!row.window_exists) {
            ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0) << std::strerror(errno);
            options.environment["LD_PRELOAD"] = TESSARINE_HOLD_DISPLAY_OPEN_LIBRARY;
            options.environment["HOLD_DISPLAY_OPEN_FIFO"] = gate;
        }
        auto app = AppProcess::launch(*m_bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        if (row.window_exists) {
            auto window = (*app)->window();
            ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        } else {
            // Listening, yet held before its display opens.
            ASSERT_TRUE(test::poll_until(Deadline(), [] { return socket_file_exists(); }));
        }

        const std::string startup_id = "launcher-" + std::to_string(::getpid()) + "-" + std::to_string(++launches) + "-tessarine_TIME"
            + std::to_string(::time(nullptr));
        LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {}, { "DESKTOP_STARTUP_ID=" + startup_id }, {} };
        auto ended = launch_again(*m_bundle, later);
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        EXPECT_EQ(ended->status, ExitStatus::code(0)) << ended->err;

        if (!row.window_exists) {
            // The shell waits at the gate for a writer; opening it lets the display open.
            int writer = -1;
            ASSERT_TRUE(test::poll_until(Deadline(), [&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
                << "the shell never reached the display gate: " << std::strerror(errno);
            ::close(writer);
        }
        EXPECT_TRUE((*watch)->wait_for_remove(startup_id)) << "seen on the root window:\n" << (*watch)->seen();
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        // One instance: the later launch started no core service of its own.
        auto parents = wait_for_service_starts(launches);
        ASSERT_EQ(parents.size(), static_cast<std::size_t>(launches));
        EXPECT_EQ(parents.back(), (*app)->pid());
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
        EXPECT_EQ(service_parents().size(), static_cast<std::size_t>(launches));
    }
}

// The directory goes into the activation message as text with U+FFFD in
// place of the bad bytes; the hand-over must not stumble on it.
TEST_F(single_instance, a_later_launch_from_a_directory_named_in_invalid_utf8_brings_the_window_back)
{
    std::string directory = m_bundle->root() + "/\xff\xfe-not-utf8";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0) << std::strerror(errno);
    expect_brought_back(k_minimised, directory);
}

// Neither the socket nor its claim flock file: a launch that waits on the
// flock file while it goes starts over on a new one.
TEST_F(single_instance, a_normal_exit_leaves_no_socket_file)
{
    struct Row {
        const char* name;
        std::function<Result<void>(AppProcess&, const XWindow&)> end;
    };
    const Row rows[] = {
        { "SIGTERM",
            [](AppProcess& app, const XWindow&) -> Result<void> {
                if (!app.send_signal(SIGTERM))
                    return Error::text("could not send SIGTERM");
                return {};
            } },
        { "closing the window", [](AppProcess&, const XWindow& window) { return test::request_close(window); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto app = launch(*m_bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        ASSERT_TRUE(socket_file_exists()) << "no socket at " << k_socket_path << " while the app runs";

        auto ended = row.end(**app, *window);
        ASSERT_TRUE(ended.ok()) << ended.error().message;
        auto status = (*app)->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
        EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {});
    }
}

// The socket file goes only after the core service has been killed and
// reaped, and as soon as that is done: a launch from then on is the new
// instance, with its own window, service and socket. The first service holds
// a gigabyte, so it takes a fifth of a second or so to end once killed; a
// socket released before the service was stopped would be gone while the
// service still runs, which the test watches for without pause.
TEST_F(single_instance, a_launch_after_the_running_loop_ended_becomes_the_new_instance)
{
    write_service("// Slow to end when killed: the kernel frees every page first.\n"
                  "if (!process.env.SECOND) globalThis.ballast = Buffer.alloc(1024 * 1024 * 1024, 1);\n");
    auto first = launch(*m_bundle);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto first_window = (*first)->window();
    ASSERT_TRUE(first_window.ok()) << first_window.error().message << "\n" << (*first)->standard_error();
    auto starts = wait_for_service_starts(1);
    ASSERT_EQ(starts.size(), 1u);
    pid_t first_service = service_starts()[0].pid;
    // Settled, so nothing else of the start competes with the watch below.
    WindowView view = wait_for_view(*first_window, [](const WindowView& seen) { return seen.brought_back(); });
    ASSERT_TRUE(view.brought_back()) << "the window never settled after opening: " << view;

    ASSERT_TRUE((*first)->send_signal(SIGTERM));
    bool service_ran_after_release = false;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] {
        if (socket_file_exists())
            return false;
        service_ran_after_release = test::process_alive(first_service);
        return true;
    }, std::chrono::milliseconds(0))) << "the socket file stayed";
    EXPECT_FALSE(service_ran_after_release) << "the socket was released before the core service was stopped";

    AppOptions second_options;
    second_options.inspector = false;
    second_options.environment["SECOND"] = "1";
    auto second = AppProcess::launch(*m_bundle, second_options);
    ASSERT_TRUE(second.ok()) << second.error().message;
    auto first_status = (*first)->wait_for_exit();
    ASSERT_TRUE(first_status.has_value()) << "the first instance is still running";
    EXPECT_EQ(*first_status, ExitStatus::code(0)) << (*first)->standard_error();

    auto second_window = (*second)->window();
    ASSERT_TRUE(second_window.ok()) << second_window.error().message << "\n" << (*second)->standard_error();
    EXPECT_EQ(wait_for_service_starts(2), (std::vector<pid_t> { (*first)->pid(), (*second)->pid() }));
    // Guarded again: one more launch hands over to it.
    EXPECT_TRUE(test::poll_until(Deadline(), [] { return socket_file_exists(); }));
    auto later = launch_again(*m_bundle, m_bundle->root());
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
    EXPECT_EQ((*second)->stop(), ExitStatus::code(0)) << (*second)->standard_error();
}

// A launch stopped or stuck while it holds the shell's files locked must not
// keep the closed shell or its core service alive.
TEST_F(single_instance, exit_waits_on_nobody_holding_the_shells_files_locked)
{
    struct Row {
        const char* name;
        bool runtime_directory;
    };
    const Row rows[] = { { "with a runtime directory", true }, { "without a runtime directory", false } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RuntimeDirectory runtime;
        std::optional<std::string> runtime_path;
        if (row.runtime_directory)
            runtime_path = runtime.path();
        std::size_t services_before = service_starts().size();
        auto app = launch(*m_bundle, runtime_path);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        ASSERT_EQ(wait_for_service_starts(services_before + 1).size(), services_before + 1);

        // Every file of the shell that can be opened (sockets cannot), held
        // by this process, which is not the shell.
        std::vector<int> held;
        std::vector<std::string> files = tessarine_files("/tmp");
        for (const std::string& file : tessarine_files(runtime.path()))
            files.push_back(file);
        for (const std::string& file : tessarine_files(private_directory()))
            files.push_back(file);
        for (const std::string& file : files) {
            int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << file;
            held.push_back(fd);
        }
        EXPECT_FALSE(held.empty()) << "no flock file found";

        auto closed = test::request_close(*window);
        ASSERT_TRUE(closed.ok()) << closed.error().message;
        auto status = (*app)->wait_for_exit(Deadline(std::chrono::seconds(1)));
        for (int fd : held)
            ::close(fd);
        ASSERT_TRUE(status.has_value()) << "still running a second after the window was closed";
        EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
        EXPECT_FALSE(a_service_runs());

        // What it had to leave, the next launch takes over.
        auto next = launch(*m_bundle, runtime_path);
        ASSERT_TRUE(next.ok()) << next.error().message;
        auto next_window = (*next)->window();
        ASSERT_TRUE(next_window.ok()) << next_window.error().message << "\n" << (*next)->standard_error();
        EXPECT_EQ((*next)->stop(), ExitStatus::code(0)) << (*next)->standard_error();
        EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {});
        EXPECT_EQ(private_directories(), std::vector<std::string> {});
    }
}

// Clients that connect and then say nothing, or trickle, hold up no launch.
TEST_F(single_instance, a_later_launch_gets_through_while_other_clients_hold_connections_open)
{
    RuntimeDirectory runtime;
    auto app = launch(*m_bundle, runtime.path());
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    WindowView view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
    ASSERT_TRUE(view.brought_back()) << "the window never settled after opening: " << view;

    // Half on each path; every other one trickles a byte now and then. The
    // bytes are not UTF-8, so closing them later calls no callback either.
    struct Clients {
        std::vector<int> fds;
        std::atomic<bool> trickle { true };
        std::thread trickler;
        void close_all()
        {
            trickle = false;
            if (trickler.joinable())
                trickler.join();
            for (int fd : fds)
                ::close(fd);
            fds.clear();
        }
        ~Clients() { close_all(); }
    } clients;
    for (int i = 0; i < 50; ++i) {
        int fd = connect_to(i % 2 == 0 ? runtime.socket_path() : k_socket_path);
        ASSERT_GE(fd, 0) << "client " << i << ": " << std::strerror(errno);
        clients.fds.push_back(fd);
    }
    clients.trickler = std::thread([&clients] {
        while (clients.trickle) {
            for (std::size_t i = 1; i < clients.fds.size(); i += 2)
                (void)!::send(clients.fds[i], "\xff", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    LaterLaunch later { m_bundle->root(), DisplayAccess::given, runtime.path(), {}, {}, {} };
    expect_later_launch_brings_back(*window, later);
    // It got through while they were held: the clients that trickle are
    // never idle long enough to be let go, and are still connected.
    for (std::size_t i = 1; i < clients.fds.size(); i += 2) {
        char byte = 0;
        errno = 0;
        ssize_t peeked = ::recv(clients.fds[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        EXPECT_TRUE(peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            << "client " << i << " was let go (" << peeked << ", " << std::strerror(errno) << ")";
    }

    clients.close_all();
    // Still serving afterwards, on either path.
    expect_later_launch_brings_back(*window, later);
    later.runtime_directory.reset();
    expect_later_launch_brings_back(*window, later);
    EXPECT_EQ(service_parents(), std::vector<pid_t> { (*app)->pid() });
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Clients that each send a large part of a message and wait can fill what
// the running instance holds for all connections together. A later launch
// that no longer fits is turned away: it says so and ends with status 1,
// without a second instance; once the clients let go, launches get through.
TEST_F(single_instance, a_later_launch_that_finds_the_instance_full_ends_with_status_1_and_the_instance_serves_on)
{
    auto app = launch(*m_bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    ASSERT_EQ(wait_for_service_starts(1).size(), 1u);

    // A mebibyte each, in all twice the 64 MiB the instance holds at most; not
    // UTF-8, so a client that ends hands nothing over. Sends to a client the
    // instance has closed fail, which is expected; one that neither reads nor
    // closes stops the test.
    const std::string part(1024 * 1024, '\xff');
    std::vector<int> clients;
    for (int i = 0; i < 128; ++i) {
        int fd = connect_to(k_socket_path);
        ASSERT_GE(fd, 0) << "client " << i << ": " << std::strerror(errno);
        clients.push_back(fd);
        timeval timeout { 30, 0 };
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)), 0);
        std::string_view rest = part;
        while (!rest.empty()) {
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ASSERT_FALSE(!rest.empty() && (errno == EAGAIN || errno == EWOULDBLOCK)) << "client " << i << " was neither read nor closed";
    }

    // Larger than what is left, which is less than one client's part.
    LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {}, {}, {} };
    later.arguments.assign(9, std::string(131'071, 'x'));
    auto refused = launch_again(*m_bundle, later);
    ASSERT_TRUE(refused.ok()) << refused.error().message;
    EXPECT_EQ(refused->status, ExitStatus::code(1));
    EXPECT_TRUE(std::regex_match(refused->err, std::regex("tessarine: could not hand over to the running instance: [^\n]+\n"))) << refused->err;

    for (int fd : clients)
        ::close(fd);
    auto handed = launch_again(*m_bundle, later);
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_EQ(handed->status, ExitStatus::code(0)) << handed->err;
    auto windows = managed_windows();
    ASSERT_TRUE(windows.ok()) << windows.error().message;
    EXPECT_EQ(*windows, std::vector<unsigned long> { window->id });
    EXPECT_EQ(service_parents(), std::vector<pid_t> { (*app)->pid() });
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Arguments that are not UTF-8 triple in size in the message: the largest
// command line Linux takes must still be handed over, never start a second
// instance.
TEST_F(single_instance, a_later_launch_with_arguments_that_triple_in_size_hands_over)
{
    auto app = launch(*m_bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    ASSERT_EQ(wait_for_service_starts(1).size(), 1u);

    LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {}, {}, {} };
    later.arguments.assign(15, std::string(131'071, '\xff'));
    auto ended = launch_again(*m_bundle, later);
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    EXPECT_EQ(ended->status, ExitStatus::code(0)) << ended->err;
    auto windows = managed_windows();
    ASSERT_TRUE(windows.ok()) << windows.error().message;
    EXPECT_EQ(*windows, std::vector<unsigned long> { window->id });
    EXPECT_EQ(service_parents(), std::vector<pid_t> { (*app)->pid() });
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// A launch that reached an instance of its user but could not hand over
// says why and ends with status 1, and never becomes a second instance.
TEST_F(single_instance, a_hand_over_that_fails_after_connecting_ends_with_status_1)
{
    // Stands in for an instance that drops every connection unread.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, k_socket_path.c_str(), k_socket_path.size() + 1);
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno)
        << ": a socket left at " << k_socket_path << " by an earlier test?";
    ASSERT_EQ(::listen(listening, 4), 0);
    std::thread dropper([listening] {
        for (int connection; (connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            ::close(connection);
    });

    // Far more than a socket buffer holds, so the drop cannot go unnoticed.
    LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {}, {}, {} };
    later.arguments.assign(8, std::string(100'000, 'x'));
    auto ended = launch_again(*m_bundle, later);
    ::shutdown(listening, SHUT_RDWR);
    dropper.join();
    ::close(listening);
    ::unlink(k_socket_path.c_str());
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    EXPECT_EQ(ended->status, ExitStatus::code(1));
    EXPECT_TRUE(std::regex_match(ended->err, std::regex("tessarine: could not hand over to the running instance: [^\n]+\n"))) << ended->err;
    EXPECT_EQ(service_starts().size(), 0u);
}

// This user's leftover at the socket path that is not a socket: connecting
// would find nothing or be refused, so the first launch takes the path over.
TEST_F(single_instance, a_stale_file_at_the_socket_path_is_taken_over)
{
    struct Row {
        const char* name;
        std::function<void()> plant;
    };
    const Row rows[] = {
        { "regular file", [] { test::write_file(k_socket_path, "left behind\n"); } },
        { "dangling symbolic link", [] { ASSERT_EQ(::symlink("/tmp/gone", k_socket_path.c_str()), 0); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant();
        auto app = launch(*m_bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
        EXPECT_TRUE(socket_file_exists());
        auto later = launch_again(*m_bundle, m_bundle->root());
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
        auto windows = managed_windows();
        ASSERT_TRUE(windows.ok()) << windows.error().message;
        EXPECT_EQ(*windows, std::vector<unsigned long> { window->id });
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
        EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {});
    }
}

// A quit signal at any moment of start-up: once the guard has claimed the
// socket, the normal exit (status 0, socket released, service stopped); before,
// the default end, with nothing claimed yet. Nothing is left either way.
TEST_F(single_instance, a_quit_signal_during_start_up_leaves_nothing_behind)
{
    struct Row {
        const char* name;
        std::chrono::milliseconds after_exec;
        bool after_claim; // sent once the socket file is there
    };
    using std::chrono::milliseconds;
    const Row rows[] = {
        { "20 ms", milliseconds(20), false },
        { "100 ms", milliseconds(100), false },
        { "200 ms", milliseconds(200), false },
        { "400 ms", milliseconds(400), false },
        { "as the socket appears", milliseconds(0), true },
    };
    for (int signal_number : { SIGTERM, SIGINT, SIGHUP }) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", signal " + std::to_string(signal_number));
            // SIGTERM at every moment; the others where they matter most.
            if (signal_number != SIGTERM && !row.after_claim)
                continue;
            auto started = std::chrono::steady_clock::now();
            auto app = launch(*m_bundle);
            ASSERT_TRUE(app.ok()) << app.error().message;
            if (row.after_claim)
                ASSERT_TRUE(test::poll_until(Deadline(), [] { return socket_file_exists(); }, milliseconds(1)));
            else
                std::this_thread::sleep_until(started + row.after_exec);
            ASSERT_TRUE((*app)->send_signal(signal_number));
            auto status = (*app)->wait_for_exit();
            ASSERT_TRUE(status.has_value()) << "still running";
            if (row.after_claim) {
                EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
            } else {
                EXPECT_TRUE(*status == ExitStatus::code(0) || *status == ExitStatus::signal(signal_number))
                    << *status << (*app)->standard_error();
            }
            EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {});
            EXPECT_FALSE(a_service_runs());
        }
    }
}

// With no thread to listen on, the app still runs, unguarded: it leaves no
// socket that would swallow later launches.
TEST_F(single_instance, a_worker_thread_that_cannot_be_made_leaves_the_app_running_unguarded)
{
    AppOptions options;
    options.inspector = false;
    options.environment["LD_PRELOAD"] = TESSARINE_REFUSE_THREAD_LIBRARY;
    auto app = AppProcess::launch(*m_bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    EXPECT_EQ(wait_for_service_starts(1), std::vector<pid_t> { (*app)->pid() });
    EXPECT_FALSE(socket_file_exists());
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// Two users on one machine: each has an instance of their own, and neither's
// files in /tmp disable, absorb or block the other's.
TEST_F(single_instance, each_user_has_an_instance_of_their_own)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the shell as another user";
    // The other user reads the bundle and the display's cookie, and has a home.
    ASSERT_EQ(::chmod(m_bundle->root().c_str(), 0755), 0);
    RuntimeDirectory root_runtime;
    RuntimeDirectory nobody_runtime(k_nobody);
    NobodyUser nobody;

    auto root_app = launch(*m_bundle, root_runtime.path());
    ASSERT_TRUE(root_app.ok()) << root_app.error().message;
    auto root_window = (*root_app)->window();
    ASSERT_TRUE(root_window.ok()) << root_window.error().message << "\n" << (*root_app)->standard_error();

    auto nobody_app = AppProcess::launch(*m_bundle, nobody.app_options(nobody_runtime.path()));
    ASSERT_TRUE(nobody_app.ok()) << nobody_app.error().message;
    auto nobody_window = (*nobody_app)->window();
    ASSERT_TRUE(nobody_window.ok()) << nobody_window.error().message << "\n" << (*nobody_app)->standard_error();
    EXPECT_EQ(wait_for_service_starts(2), (std::vector<pid_t> { (*root_app)->pid(), (*nobody_app)->pid() }));

    // Each user's later launch goes to that user's instance.
    LaterLaunch nobody_later { nobody.home(), DisplayAccess::given, nobody_runtime.path(), nobody.as_nobody, nobody.environment, {} };
    expect_later_launch_brings_back(*nobody_window, nobody_later);
    LaterLaunch root_later { m_bundle->root(), DisplayAccess::given, root_runtime.path(), {}, {}, {} };
    expect_later_launch_brings_back(*root_window, root_later);
    auto windows = managed_windows();
    ASSERT_TRUE(windows.ok()) << windows.error().message;
    EXPECT_EQ(windows->size(), 2u);
    EXPECT_EQ(service_starts().size(), 2u);

    EXPECT_EQ((*nobody_app)->stop(), ExitStatus::code(0)) << (*nobody_app)->standard_error();
    EXPECT_EQ((*root_app)->stop(), ExitStatus::code(0)) << (*root_app)->standard_error();
    EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {});
    EXPECT_FALSE(socket_file_exists(root_runtime.socket_path()));
    EXPECT_FALSE(socket_file_exists(nobody_runtime.socket_path()));
    EXPECT_FALSE(a_service_runs());
}

// A user without a runtime directory (after su, or sudo) whose shared path
// in /tmp is another user's keeps a single instance in a private directory of
// their own; later launches of each user reach that user's instance, and
// once both end nothing of either is left in /tmp, the directories included.
TEST_F(single_instance, each_user_without_a_runtime_directory_has_an_instance_of_their_own)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the shell as another user";
    ASSERT_EQ(::chmod(m_bundle->root().c_str(), 0755), 0);
    NobodyUser nobody;

    // The other user's instance came first and holds the shared path.
    auto nobody_app = AppProcess::launch(*m_bundle, nobody.app_options(std::nullopt));
    ASSERT_TRUE(nobody_app.ok()) << nobody_app.error().message;
    auto nobody_window = (*nobody_app)->window();
    ASSERT_TRUE(nobody_window.ok()) << nobody_window.error().message << "\n" << (*nobody_app)->standard_error();
    ASSERT_TRUE(socket_file_exists());

    auto root_app = launch(*m_bundle);
    ASSERT_TRUE(root_app.ok()) << root_app.error().message;
    auto root_window = (*root_app)->window();
    ASSERT_TRUE(root_window.ok()) << root_window.error().message << "\n" << (*root_app)->standard_error();
    EXPECT_EQ(wait_for_service_starts(2), (std::vector<pid_t> { (*nobody_app)->pid(), (*root_app)->pid() }));

    // Each one's private directory: 0700, theirs, holding their socket.
    for (uid_t uid : { uid_t(0), k_nobody }) {
        SCOPED_TRACE(uid);
        struct stat directory {};
        ASSERT_EQ(::lstat(private_directory(uid).c_str(), &directory), 0);
        EXPECT_TRUE(S_ISDIR(directory.st_mode));
        EXPECT_EQ(directory.st_mode & 07777, 0700u);
        EXPECT_EQ(directory.st_uid, uid);
        EXPECT_TRUE(socket_file_exists(private_directory(uid) + "/" + k_socket_name));
    }

    // Twice each, so the first later launch changed nothing for the next.
    LaterLaunch root_later { m_bundle->root(), DisplayAccess::given, std::nullopt, {}, {}, {} };
    LaterLaunch nobody_later { nobody.home(), DisplayAccess::given, std::nullopt, nobody.as_nobody, nobody.environment, {} };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        expect_later_launch_brings_back(*root_window, root_later);
        expect_later_launch_brings_back(*nobody_window, nobody_later);
    }
    auto windows = managed_windows();
    ASSERT_TRUE(windows.ok()) << windows.error().message;
    EXPECT_EQ(windows->size(), 2u);
    EXPECT_EQ(service_starts().size(), 2u);

    EXPECT_EQ((*nobody_app)->stop(), ExitStatus::code(0)) << (*nobody_app)->standard_error();
    EXPECT_EQ((*root_app)->stop(), ExitStatus::code(0)) << (*root_app)->standard_error();
    EXPECT_EQ(tessarine_files("/tmp"), std::vector<std::string> {});
    EXPECT_EQ(private_directories(), std::vector<std::string> {});
    EXPECT_FALSE(a_service_runs());
}

// Another user planted the shared socket path and its flock file before this
// user's first launch: this user still gets exactly one instance, the
// planted files stay as they are, and nothing of this user's is left.
TEST_F(single_instance, a_user_without_a_runtime_directory_gets_one_instance_past_a_planted_shared_path)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of another user";
    PlantedSharedPath planted(k_nobody);
    ASSERT_TRUE(planted.intact(k_nobody));

    auto app = launch(*m_bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    ASSERT_EQ(wait_for_service_starts(1), std::vector<pid_t> { (*app)->pid() });

    LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {}, {}, {} };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        expect_later_launch_brings_back(*window, later);
    }
    auto windows = managed_windows();
    ASSERT_TRUE(windows.ok()) << windows.error().message;
    EXPECT_EQ(*windows, std::vector<unsigned long> { window->id });
    EXPECT_EQ(service_parents(), std::vector<pid_t> { (*app)->pid() });
    EXPECT_EQ((*app)->standard_error(), "");

    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    EXPECT_TRUE(planted.intact(k_nobody));
    EXPECT_EQ(private_directories(), std::vector<std::string> {});
}

// What sits at the private directory's path and is not this user's alone is
// left untouched and unused. While the shared path is free it serves alone;
// when another user holds that too, every launch opens a window of its own,
// and says why, since only the user can clear the way.
TEST_F(single_instance, a_private_directory_that_is_a_link_or_another_users_is_refused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    test::TemporaryDirectory elsewhere;
    // A home of the test's own; its cache folder too deep for a socket path,
    // so that no folder outside /tmp can stand in for the refused one.
    test::TemporaryDirectory home;
    AppOptions options;
    options.inspector = false;
    options.environment["XDG_DATA_HOME"] = home / "data";
    options.environment["XDG_CACHE_HOME"] = cache_home_too_deep_for_a_socket(home);
    struct Row {
        const char* name;
        std::function<void()> plant;
        const char* reason;
        bool shared_path_planted;
    };
    const Row rows[] = {
        { "a link to a directory of this user",
            [&] { ASSERT_EQ(::symlink(elsewhere.path().c_str(), private_directory().c_str()), 0) << std::strerror(errno); },
            "not a directory", false },
        { "another user's directory",
            [] {
                ASSERT_EQ(::mkdir(private_directory().c_str(), 0700), 0) << std::strerror(errno);
                ASSERT_EQ(::chown(private_directory().c_str(), k_nobody, k_nobody), 0);
            },
            "owned by another user", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant();
        struct stat before {};
        ASSERT_EQ(::lstat(private_directory().c_str(), &before), 0);
        std::optional<PlantedSharedPath> planted;
        if (row.shared_path_planted)
            planted.emplace(k_nobody);

        std::size_t starts_before = service_starts().size();
        auto first = AppProcess::launch(*m_bundle, options);
        ASSERT_TRUE(first.ok()) << first.error().message;
        auto first_window = (*first)->window();
        ASSERT_TRUE(first_window.ok()) << first_window.error().message << "\n" << (*first)->standard_error();
        ASSERT_EQ(wait_for_service_starts(starts_before + 1).size(), starts_before + 1);

        const std::string said = "tessarine: every launch opens a window of its own: " + private_directory() + ": " + row.reason + "\n";
        if (!row.shared_path_planted) {
            EXPECT_TRUE(socket_file_exists()) << "the shared path is not served";
            LaterLaunch later_launch { m_bundle->root(), DisplayAccess::given, std::nullopt, {},
                { "XDG_DATA_HOME=" + home / "data", "XDG_CACHE_HOME=" + cache_home_too_deep_for_a_socket(home) }, {} };
            auto later = launch_again(*m_bundle, later_launch);
            ASSERT_TRUE(later.ok()) << later.error().message;
            EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
            EXPECT_EQ(later->err, "");
            EXPECT_EQ((*first)->standard_error(), "");
        } else {
            auto second = AppProcess::launch(*m_bundle, options);
            ASSERT_TRUE(second.ok()) << second.error().message;
            auto second_window = (*second)->window();
            ASSERT_TRUE(second_window.ok()) << second_window.error().message << "\n" << (*second)->standard_error();
            EXPECT_EQ(wait_for_service_starts(starts_before + 2).size(), starts_before + 2);
            EXPECT_EQ((*second)->standard_error(), said + keeping_nothing(home / "data"));
            EXPECT_EQ((*second)->stop(), ExitStatus::code(0)) << (*second)->standard_error();
            EXPECT_EQ((*first)->standard_error(), said);
        }
        EXPECT_EQ((*first)->stop(), ExitStatus::code(0)) << (*first)->standard_error();
        if (!row.shared_path_planted) {
            EXPECT_EQ(service_starts().size(), starts_before + 1);
        }

        struct stat after {};
        ASSERT_EQ(::lstat(private_directory().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(tessarine_files(private_directory()), std::vector<std::string> {}) << "put in a refused directory";
        EXPECT_EQ(tessarine_files(elsewhere.path()), std::vector<std::string> {}) << "put where the link leads";
        if (row.shared_path_planted) {
            EXPECT_TRUE(planted->intact(k_nobody));
        }
        planted.reset();
        if (S_ISLNK(after.st_mode))
            ::unlink(private_directory().c_str());
        else
            ::rmdir(private_directory().c_str());
    }
}

// Another user has taken this user's name in /tmp and listens at the shared
// path. Without a runtime directory this user still gets one instance: the
// socket goes to the app's cache folder, and the second launch hands over.
// Where no socket path fits there (a cache folder too deep), the second
// launch runs beside the first, but keeps nothing and says so: two
// instances never share one data folder and its cookie database.
TEST_F(single_instance, another_user_holding_the_names_in_tmp_gets_no_second_instance_on_this_users_data)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    struct Row {
        const char* name;
        bool hands_over; // else the cache folder is too deep for a socket
    };
    const Row rows[] = { { "the cache folder holds the socket", true }, { "the cache folder is too deep for a socket", false } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory home;
        const std::string data_home = home / "data";
        const std::string cache_home = row.hands_over ? home / "cache" : cache_home_too_deep_for_a_socket(home);
        const std::string cache = cache_home + "/com.corvane.tessarine";
        SquattingUser squatter(k_nobody, private_directory());
        std::size_t starts_before = service_starts().size();

        AppOptions options;
        options.inspector = false;
        options.environment["XDG_DATA_HOME"] = data_home;
        options.environment["XDG_CACHE_HOME"] = cache_home;
        auto first = AppProcess::launch(*m_bundle, options);
        ASSERT_TRUE(first.ok()) << first.error().message;
        auto first_window = (*first)->window();
        ASSERT_TRUE(first_window.ok()) << first_window.error().message << "\n" << (*first)->standard_error();
        ASSERT_EQ(wait_for_service_starts(starts_before + 1).size(), starts_before + 1);

        if (row.hands_over) {
            EXPECT_TRUE(socket_file_exists(cache + "/" + k_socket_name));
            LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {},
                { "XDG_DATA_HOME=" + data_home, "XDG_CACHE_HOME=" + cache_home }, {} };
            expect_later_launch_brings_back(*first_window, later);
            auto windows = managed_windows();
            ASSERT_TRUE(windows.ok()) << windows.error().message;
            EXPECT_EQ(*windows, std::vector<unsigned long> { first_window->id });
            EXPECT_EQ(service_starts().size(), starts_before + 1);
            EXPECT_EQ((*first)->standard_error(), "");
        } else {
            auto second = AppProcess::launch(*m_bundle, options);
            ASSERT_TRUE(second.ok()) << second.error().message;
            auto second_window = (*second)->window();
            ASSERT_TRUE(second_window.ok()) << second_window.error().message << "\n" << (*second)->standard_error();
            EXPECT_EQ(wait_for_service_starts(starts_before + 2).size(), starts_before + 2);
            const std::string unguarded = "tessarine: every launch opens a window of its own: " + private_directory() + ": owned by another user\n";
            EXPECT_EQ((*second)->standard_error(), unguarded + keeping_nothing(data_home));
            EXPECT_EQ((*second)->stop(), ExitStatus::code(0)) << (*second)->standard_error();
            EXPECT_EQ((*first)->standard_error(), unguarded);
        }
        EXPECT_EQ((*first)->stop(), ExitStatus::code(0)) << (*first)->standard_error();
        EXPECT_EQ(tessarine_files(cache), std::vector<std::string> {});
        struct stat taken {};
        ASSERT_EQ(::lstat(private_directory().c_str(), &taken), 0);
        EXPECT_EQ(taken.st_uid, k_nobody);
        EXPECT_EQ(tessarine_files(private_directory()), std::vector<std::string> {}) << "put in the other user's directory";
        EXPECT_FALSE(a_service_runs());
    }
}

// A running instance with no descriptor free for a new connection holds
// off accepting, and the later launch waiting in the backlog is answered once
// the limit is raised again. (A listener allowed fewer descriptors than it
// polls takes its socket away: ActivationSocket's unit test shows that on a
// real listener. Starving the whole app that far is no fair end-to-end test:
// GLib and WebKit need descriptors too, and the app may end first. For the
// same reason the app is starved only once its page is in the window: WebKit
// starts its processes some time after the window shows, and a thread it then
// makes without a descriptor takes the app down.)
TEST_F(single_instance, a_listener_out_of_descriptors_answers_the_launch_once_it_has_some_again)
{
    test::TemporaryDirectory home;
    AppOptions options;
    options.environment["XDG_DATA_HOME"] = home / "data";
    options.environment["XDG_CACHE_HOME"] = home / "cache";
    std::size_t starts_before = service_starts().size();
    auto app = AppProcess::launch(*m_bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message << "\n" << (*app)->standard_error();
    ASSERT_EQ(wait_for_service_starts(starts_before + 1).size(), starts_before + 1);
    auto start_page = (*app)->wait_for_start_page();
    ASSERT_TRUE(start_page.ok()) << start_page.error().message << "\n" << (*app)->standard_error();
    WindowView view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
    ASSERT_TRUE(view.brought_back()) << "the window never settled after opening: " << view;
    const std::string own_socket = private_directory() + "/" + k_socket_name;
    ASSERT_TRUE(socket_file_exists(own_socket));

    auto minimised = x_tool(k_minimised.command(*window));
    ASSERT_TRUE(minimised.ok()) << minimised.error().message;
    view = wait_for_view(*window, k_minimised.reached);
    ASSERT_TRUE(k_minimised.reached(view)) << "could not minimise: " << view;

    auto saved = limit_descriptors((*app)->pid(), lowest_free_descriptor((*app)->pid()));
    ASSERT_TRUE(saved.has_value()) << std::strerror(errno);
    LaterLaunch later { m_bundle->root(), DisplayAccess::given, std::nullopt, {},
        { "XDG_DATA_HOME=" + home / "data", "XDG_CACHE_HOME=" + home / "cache" }, {} };
    auto handed = launch_again(*m_bundle, later);
    // Raised again only once the listener has met the limit.
    bool paused = test::poll_until(Deadline(), [&] { return a_thread_pauses_accepting((*app)->pid()); }, std::chrono::milliseconds(1));
    ASSERT_TRUE(limit_descriptors((*app)->pid(), *saved).has_value()) << std::strerror(errno);
    EXPECT_TRUE(paused) << "the listener never held off accepting";
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_EQ(handed->status, ExitStatus::code(0)) << handed->err;
    view = wait_for_view(*window, [](const WindowView& seen) { return seen.brought_back(); });
    EXPECT_TRUE(view.brought_back()) << "the launch that waited was never answered: " << view;
    EXPECT_TRUE(socket_file_exists(own_socket));
    EXPECT_EQ(service_starts().size(), starts_before + 1);
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
