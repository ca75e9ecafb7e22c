// A running instance under hostile connections from the same user on its
// activation socket: empty ones, garbage, invalid UTF-8, half-closed ones,
// idle ones, trickling ones, ones over the message bound, fifty at once. While
// they are open it must keep serving real later launches (each ends with
// status 0 and the minimised window is back within 1 s), and once they are
// gone its descriptors, threads and memory return to their level.

#include "soak/soak_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;
using test::XWindow;

// The path of the socket the process listens on, found from outside: its
// socket descriptors' inodes, looked up in the kernel's table of Unix sockets.
std::string listening_socket_path(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::istringstream table(test::read_file("/proc/net/unix"));
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
        if (state == "01" && flags == "00010000" && !path.empty() && path[0] == '/' && inodes.count(inode))
            return path;
    }
    return "";
}

enum class Kind { Empty, Garbage, InvalidUtf8, HalfClosed, Idle, Trickling, OverTheBound };
constexpr int k_kinds = 7;

struct Connection {
    int fd = -1;
    Kind kind;
    std::size_t sent = 0;
};

// Opens one connection without waiting (a full backlog just fails it).
int connect_to(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_some(int fd, std::string_view bytes)
{
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// One round: `count` hostile connections opened at once and driven by a
// thread of their own until stop is set; the short-lived kinds close at once.
class HostileRound {
public:
    HostileRound(const std::string& path, int count, int first_kind)
    {
        for (int i = 0; i < count; ++i) {
            int fd = connect_to(path);
            if (fd >= 0)
                m_connections.push_back({ fd, static_cast<Kind>((first_kind + i) % k_kinds) });
        }
        m_driver = std::thread([this] { drive(); });
    }
    ~HostileRound()
    {
        m_stop = true;
        m_driver.join();
        for (auto& connection : m_connections)
            if (connection.fd >= 0)
                ::close(connection.fd);
    }
    HostileRound(const HostileRound&) = delete;
    HostileRound& operator=(const HostileRound&) = delete;

private:
    void drive()
    {
        std::minstd_rand random(42);
        std::string garbage(4096, '\0');
        for (auto& c : garbage)
            c = static_cast<char>(random());
        const std::string big(64 * 1024, 'a');
        for (auto& connection : m_connections) {
            switch (connection.kind) {
            case Kind::Empty:
                ::close(connection.fd), connection.fd = -1;
                break;
            case Kind::Garbage:
                send_some(connection.fd, garbage);
                ::close(connection.fd), connection.fd = -1;
                break;
            case Kind::InvalidUtf8:
                send_some(connection.fd, std::string("/home/\xFF\xFE", 8) + std::string("\0\0prog\0\xC0\xAF", 10));
                ::close(connection.fd), connection.fd = -1;
                break;
            case Kind::HalfClosed:
                send_some(connection.fd, std::string("/w\0\0prog", 8));
                ::shutdown(connection.fd, SHUT_WR); // and never reads the answer, if any
                break;
            default:
                break;
            }
        }
        while (!m_stop) {
            for (auto& connection : m_connections) {
                if (connection.fd < 0)
                    continue;
                if (connection.kind == Kind::Trickling) {
                    send_some(connection.fd, "x");
                } else if (connection.kind == Kind::OverTheBound && connection.sent < (64u << 20)) {
                    ssize_t n = ::send(connection.fd, big.data(), big.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0)
                        connection.sent += static_cast<std::size_t>(n);
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop = false;
    std::thread m_driver;
};

Result<std::string> x_tool(const std::vector<std::string>& argv)
{
    auto run = test::run_command(argv, Deadline(5s));
    if (!run)
        return run.error();
    if (run->status != ExitStatus::code(0))
        return Error::text(argv[0] + " failed: " + run->err);
    return run->out;
}

// Visible, not minimised, and the active window; `seen` says what was read.
bool in_front(const XWindow& window, std::string& seen)
{
    auto state = x_tool({ "xprop", "-id", window.id_text(), "_NET_WM_STATE", "WM_STATE" });
    auto active = x_tool({ "xprop", "-root", "_NET_ACTIVE_WINDOW" });
    if (!state || !active) {
        seen = !state ? state.error().message : active.error().message;
        return false;
    }
    seen = *state + *active;
    std::stringstream id;
    id << "0x" << std::hex << window.id << "\n";
    return state->find("_NET_WM_STATE_HIDDEN") == std::string::npos && state->find("Normal") != std::string::npos
        && active->find(id.str()) != std::string::npos;
}

TEST(hostile_connections_soak, running_instance_keeps_serving_later_launches_and_returns_to_its_level)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const int total = soak::scaled(1000, 150);
    constexpr int k_at_once = 50;

    ShellBundle bundle;
    test::AppOptions options;
    options.inspector = false;
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto window = (*app)->window();
    ASSERT_TRUE(window.ok()) << window.error().message;
    std::string path;
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !(path = listening_socket_path((*app)->pid())).empty(); }))
        << "the running instance listens on no socket file";

    // The level: settled, after one later launch has brought the window back
    // once (WebKit opens a few descriptors of its own the first time).
    ASSERT_TRUE(x_tool({ "xdotool", "windowminimize", "--sync", window->id_text() }).ok());
    ASSERT_TRUE(test::run_command({ bundle.executable() }, Deadline(10s)).ok());
    std::this_thread::sleep_for(2s);
    const auto level = soak::usage_of((*app)->pid());

    for (int round = 0, opened = 0; opened < total; ++round, opened += k_at_once) {
        SCOPED_TRACE("round " + std::to_string(round));
        HostileRound hostile(path, k_at_once, round);
        std::this_thread::sleep_for(200ms); // let them reach the listener first

        ASSERT_TRUE(x_tool({ "xdotool", "windowminimize", "--sync", window->id_text() }).ok());
        auto later = test::run_command({ bundle.executable() }, Deadline(10s));
        ASSERT_TRUE(later.ok()) << "the later launch did not end: " << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(0)) << later->err;
        std::string seen;
        bool back = test::poll_until(Deadline(1s), [&] { return in_front(*window, seen); }, 20ms);
        EXPECT_TRUE(back) << "the window was not back within 1 s of the later launch: " << seen;
        ASSERT_TRUE((*app)->running()) << (*app)->standard_error();
    }

    // Sockets, not all descriptors: WebKit opens files of its own as time
    // passes (its memory-pressure watch reads /proc and the cgroup's files).
    soak::Usage now;
    bool returned = test::poll_until(Deadline(15s), [&] {
        now = soak::usage_of((*app)->pid());
        return now.sockets <= level.sockets && now.threads <= level.threads + 1 && now.rss_kib <= level.rss_kib + 32 * 1024;
    }, 250ms);
    std::string open_now;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string((*app)->pid()) + "/fd", error))
        open_now += " " + std::filesystem::read_symlink(entry.path(), error).string();
    EXPECT_TRUE(returned) << "open now:" << open_now << "\nsockets " << level.sockets << " -> " << now.sockets << ", threads " << level.threads
                          << " -> " << now.threads << ", resident KiB " << level.rss_kib << " -> " << now.rss_kib;
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
