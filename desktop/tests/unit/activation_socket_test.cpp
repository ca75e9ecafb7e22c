#include "shell/activation_listener.h"
#include "shell/activation_lock.h"
#include "shell/activation_message.h"
#include "shell/activation_notify.h"
#include "base/utf8.h"
#include "shell/single_instance_claim.h"
#include "shell/single_instance_lock_file.h"
#include "support/fake_app.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::string_literals;

constexpr uid_t nobody = 65534;

sockaddr_un address_of(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Connects and sends the bytes as they are, for messages no launch would
// build. Whether the write succeeds does not matter to the tests: the
// instance may drop the connection early.
void send_raw(const std::string& path, std::string_view bytes)
{
    sockaddr_un address = address_of(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

int exit_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// This process as the running instance at the path: the claim, and the accept
// loop on its own thread recording every message that reaches the callback.
class RunningInstance {
public:
    explicit RunningInstance(const std::string& path)
        : m_claim(claim_activation_socket(path))
    {
        if (m_claim.outcome != Activation::Listening)
            return;
        m_loop = std::thread([this] {
            accept_activations(m_fake.app, *m_claim.listener, [this](const App&, std::vector<std::string> args, std::string cwd) {
                std::lock_guard lock(m_mutex);
                m_messages.push_back({ std::move(cwd), std::move(args) });
                m_arrived.notify_all();
            });
        });
    }
    ~RunningInstance() { release(); }

    Activation outcome() const { return m_claim.outcome; }

    // Drops the lock as the component does at exit; returns once the accept
    // loop has ended.
    void release()
    {
        m_claim.lock.reset();
        if (m_loop.joinable())
            m_loop.join();
    }

    std::vector<ActivationMessage> wait_for_messages(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    test_support::FakeApp m_fake;
    StartUpClaim m_claim;
    std::thread m_loop;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<ActivationMessage> m_messages;
};

class ActivationSocket : public ::testing::Test {
protected:
    test::TemporaryDirectory dir; // private, so tests never meet the real socket path
    std::string path = dir.path() + "/app_si.sock";
};

TEST_F(ActivationSocket, notify_delivers_directory_and_arguments)
{
    struct Row {
        const char* name;
        std::string directory;
    };
    const Row rows[] = {
        { "plain directory", dir.path() },
        { "directory not valid UTF-8", dir.path() + "/caf\xE9" },
    };
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    std::string original = current_working_directory();
    std::vector<std::string> arguments;
    for (const std::string& argument : current_arguments())
        arguments.push_back(to_utf8_lossy(argument));
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].find("tessarine_unit_tests"), std::string::npos);

    std::size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::create_directories(row.directory);
        ASSERT_EQ(::chdir(row.directory.c_str()), 0);
        auto notified = notify_running_instance(path);
        ASSERT_EQ(::chdir(original.c_str()), 0);
        ASSERT_TRUE(notified) << notified.error().message;

        auto messages = instance.wait_for_messages(++sent);
        ASSERT_EQ(messages.size(), sent);
        EXPECT_EQ(messages.back().working_directory, to_utf8_lossy(row.directory));
        EXPECT_EQ(messages.back().arguments, arguments);
    }
}

TEST_F(ActivationSocket, second_claim_hands_over_to_the_first)
{
    RunningInstance first(path);
    ASSERT_EQ(first.outcome(), Activation::Listening);

    StartUpClaim second = claim_activation_socket(path);
    EXPECT_EQ(second.outcome, Activation::HandedOver);
    EXPECT_EQ(first.wait_for_messages(1).size(), 1u);
}

TEST_F(ActivationSocket, stale_socket_of_killed_listener_is_taken_over)
{
    sockaddr_un address = address_of(path);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        while (true)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    exit_status(child);

    struct stat stale {};
    ASSERT_EQ(::lstat(path.c_str(), &stale), 0);
    ASSERT_TRUE(S_ISSOCK(stale.st_mode));

    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    auto notified = notify_running_instance(path);
    ASSERT_TRUE(notified) << notified.error().message;
    EXPECT_EQ(instance.wait_for_messages(1).size(), 1u);
}

TEST_F(ActivationSocket, socket_and_lock_file_are_private_to_this_user)
{
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    struct Row {
        const char* name;
        std::string file;
        bool socket;
    };
    const Row rows[] = {
        { "socket", path, true },
        { "lock file", activation_lock_path(path), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        struct stat status {};
        ASSERT_EQ(::lstat(row.file.c_str(), &status), 0);
        EXPECT_EQ(S_ISSOCK(status.st_mode), row.socket);
        EXPECT_EQ(S_ISREG(status.st_mode), !row.socket);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
}

// Every message below is followed by a good one; connections are served in
// order, so when the good one has arrived the first has been dealt with.
TEST_F(ActivationSocket, drops_oversized_and_malformed_messages)
{
    const std::string head = "/w\0\0prog\0"s;
    std::string at_bound = head + std::string(activation_message_limit - head.size(), 'x');
    struct Row {
        const char* name;
        std::string bytes;
        bool delivered;
    };
    const Row rows[] = {
        { "exactly at the bound", at_bound, true },
        { "one byte over the bound", at_bound + "x", false },
        { "far over the bound", std::string(3 * activation_message_limit, 'x'), false },
        { "not valid UTF-8", "/w\xFF\0\0prog"s, false },
        { "empty connection", "", true },
    };
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);
    std::size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        send_raw(path, row.bytes);
        send_raw(path, "/marker\0\0prog"s);
        expected += row.delivered ? 2 : 1;
        auto messages = instance.wait_for_messages(expected);
        ASSERT_EQ(messages.size(), expected);
        EXPECT_EQ(messages.back().working_directory, "/marker");
        if (row.delivered) {
            EXPECT_EQ(messages[expected - 2], decode_activation_message(row.bytes));
        }
    }
}

TEST_F(ActivationSocket, release_removes_file_and_ends_the_loop)
{
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);
    instance.release(); // returns only when the accept loop has ended

    struct stat status {};
    EXPECT_NE(::lstat(path.c_str(), &status), 0);
    auto notified = notify_running_instance(path);
    ASSERT_FALSE(notified);
    EXPECT_EQ(notified.error().code, ENOENT);

    RunningInstance next(path);
    EXPECT_EQ(next.outcome(), Activation::Listening);
}

TEST_F(ActivationSocket, release_is_not_held_up_by_a_stalled_sender)
{
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    // Half a message, and the connection left open.
    sockaddr_un address = address_of(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(fd, "/w\0", 3, MSG_NOSIGNAL), 3);
    // Give the loop a moment to be inside the read, the case under test; the
    // release must end the loop either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The bound only turns a hang into a failure; closing the sender then
    // frees a loop stuck in the read.
    auto released = std::async(std::launch::async, [&] { instance.release(); });
    bool ended = released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::close(fd);
    released.wait();
    EXPECT_TRUE(ended) << "the accept loop went on reading after release";
    EXPECT_TRUE(instance.wait_for_messages(0).empty());
}

TEST_F(ActivationSocket, release_leaves_a_newer_instance_file_alone)
{
    RunningInstance old_instance(path);
    ASSERT_EQ(old_instance.outcome(), Activation::Listening);

    // Someone put a new socket at the path meanwhile.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    sockaddr_un address = address_of(path);
    int newer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(newer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    old_instance.release();
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    ::close(newer);
}

// What a launch meets at the path decides nothing unless it is this user's:
// it goes on unguarded and leaves the file as it was.
TEST_F(ActivationSocket, files_not_of_this_user_leave_the_launch_unguarded)
{
    struct Row {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& path)> plant;
    };
    auto bound_socket = [](const std::string& at) {
        sockaddr_un address = address_of(at);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    };
    const Row rows[] = {
        { "regular file at the socket path", false, [](const std::string& at) {
             ::close(::open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         } },
        { "symbolic link at the socket path", false, [&](const std::string& at) {
             bound_socket(at + ".target");
             ASSERT_EQ(::symlink((at + ".target").c_str(), at.c_str()), 0);
         } },
        { "socket of another user", true, [&](const std::string& at) {
             bound_socket(at);
             ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
         } },
        { "lock file of another user", true, [](const std::string& at) {
             std::string lock = activation_lock_path(at);
             ::close(::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
             ASSERT_EQ(::chown(lock.c_str(), nobody, nobody), 0);
         } },
        { "lock file is a symbolic link", false, [](const std::string& at) {
             ::close(::open((at + ".elsewhere").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
             ASSERT_EQ(::symlink((at + ".elsewhere").c_str(), activation_lock_path(at).c_str()), 0);
         } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && ::geteuid() != 0)
            continue;
        test::TemporaryDirectory own;
        std::string at = own.path() + "/app_si.sock";
        row.plant(at);
        struct stat before {};
        bool existed = ::lstat(at.c_str(), &before) == 0;

        StartUpClaim claim = claim_activation_socket(at);
        EXPECT_EQ(claim.outcome, Activation::Unguarded);
        EXPECT_TRUE(claim.failure.has_value());
        EXPECT_EQ(claim.lock, nullptr);

        struct stat after {};
        EXPECT_EQ(::lstat(at.c_str(), &after) == 0, existed);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
}

// Drops this forked child to the unprivileged user.
bool become_nobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
}

TEST_F(ActivationSocket, peer_of_another_user_is_refused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0); // let the other user reach the path

    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    // The peer reports how far it got: 0 sent, 1 connect refused for
    // permission, 2 anything else.
    sockaddr_un address = address_of(path);
    const std::string message = "/foreign\0\0prog"s;
    auto run_peer = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            if (!become_nobody())
                ::_exit(2);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(errno == EACCES ? 1 : 2);
            (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            ::_exit(0);
        }
        return exit_status(child);
    };

    // The file's mode keeps the other user out altogether.
    EXPECT_EQ(run_peer(), 1);

    // Past the mode (as if it had been widened), the user id check refuses it.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(run_peer(), 0);
    send_raw(path, "/own\0\0prog"s);
    auto messages = instance.wait_for_messages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].working_directory, "/own");
}

TEST_F(ActivationSocket, listener_of_another_user_is_told_nothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";

    // A socket file of this user, but listened on by another: the listener
    // reports how many bytes it received.
    sockaddr_un address = address_of(path);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || !become_nobody() || ::listen(fd, 4) != 0)
            ::_exit(100);
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        int connection = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        ssize_t total = 0;
        for (ssize_t n; (n = ::read(connection, buffer, sizeof(buffer))) > 0;)
            total += n;
        ::_exit(total > 99 ? 99 : static_cast<int>(total));
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    StartUpClaim claim = claim_activation_socket(path);
    EXPECT_EQ(claim.outcome, Activation::Unguarded);
    ASSERT_TRUE(claim.failure.has_value());
    EXPECT_EQ(claim.failure->code, EPERM);
    EXPECT_EQ(exit_status(child), 0);
}

} // namespace
} // namespace tessarine
