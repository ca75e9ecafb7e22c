#include "base/utf8.h"
#include "shell/single_instance/activation_lock.h"
#include "launcher/single_instance/activation_token.h"
#include "launcher/single_instance/claim.h"
#include "launcher/single_instance/hand_over.h"
#include "launcher/single_instance/launch_request.h"
#include "shell/single_instance/listener.h"
#include "launcher/single_instance/message.h"
#include "support/fake_app.h"
#include "support/deadline.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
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

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Only the shared path, as a launch without a runtime directory has it.
ActivationPaths shared_only(const std::string& path)
{
    return ActivationPaths { std::nullopt, path, path + ".lock", std::nullopt, std::nullopt };
}

SteadyTime soon()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(10);
}

HandOver::Stage notify(const std::string& path)
{
    return notify_running_instance(path, current_activation_message(), soon()).stage;
}

int connect_raw(const std::string& path)
{
    sockaddr_un address = address_of(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int exit_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A launch from the working directory "/throw <what>" makes the callback
// fail with that, as a callback can.
void throw_if_asked(const std::string& working_directory)
{
    if (working_directory == "/throw runtime_error")
        throw std::runtime_error("the window could not be reached");
    if (working_directory == "/throw bad_alloc")
        throw std::bad_alloc();
    if (working_directory == "/throw int")
        throw 25;
}

// This process as the running instance at the path: the claim, and the accept
// loop on its own thread recording every message that reaches the callback
// (see throw_if_asked for the ones it fails on).
class RunningInstance {
public:
    explicit RunningInstance(const std::string& path, std::chrono::milliseconds idle_limit = activation_idle_limit)
        : RunningInstance(shared_only(path), {}, idle_limit)
    {
    }
    explicit RunningInstance(const ActivationPaths& paths, const ActivationWaits& waits = {},
        std::chrono::milliseconds idle_limit = activation_idle_limit)
        : m_claim(claim_activation_socket(paths, current_activation_message(), waits))
    {
        if (m_claim.outcome != Activation::Listening)
            return;
        // As the window part takes the claim over.
        ClaimedSockets held = m_claim.listening.release();
        m_listener = std::make_shared<ActivationListener>(std::move(held.sockets), std::move(held.bound), idle_limit);
        m_lock = std::make_shared<ActivationLock>(std::move(held.claim_flock), m_listener, std::move(held.private_directory));
        m_loop = std::thread([this] {
            m_loop_id = ::gettid();
            m_loop_started.set_value();
            accept_activations(m_fake.app, *m_listener, [this](const App&, std::vector<std::string> args, std::string cwd) {
                throw_if_asked(cwd);
                std::lock_guard lock(m_mutex);
                m_messages.push_back({ std::move(cwd), std::move(args) });
                m_arrived.notify_all();
            });
        });
        m_loop_started.get_future().wait();
    }
    ~RunningInstance() { release(); }

    Activation outcome() const { return m_claim.outcome; }
    // The thread of the accept loop, as the kernel names it.
    pid_t loop_thread() const { return m_loop_id; }
    const StartUpClaim& claim() const { return m_claim; }
    bool holds_claim() const { return m_lock != nullptr; }

    // Drops the lock as the component does at exit; returns once the accept
    // loop has ended.
    void release()
    {
        m_lock.reset();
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
    std::shared_ptr<ActivationListener> m_listener;
    std::shared_ptr<ActivationLock> m_lock;
    std::thread m_loop;
    std::promise<void> m_loop_started;
    pid_t m_loop_id = 0;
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
        HandOver notified = notify_running_instance(path, current_activation_message(), soon());
        ASSERT_EQ(::chdir(original.c_str()), 0);
        ASSERT_EQ(notified.stage, HandOver::Stage::Delivered) << notified.error.message;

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

    StartUpClaim second = claim_activation_socket(shared_only(path), current_activation_message());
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

    EXPECT_EQ(notify(path), HandOver::Stage::Delivered);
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
        { "claim flock file", path + ".lock", false },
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
    std::string at_bound = head + std::string(activation_message_limit() - head.size(), 'x');
    struct Row {
        const char* name;
        std::string bytes;
        bool delivered;
    };
    const Row rows[] = {
        { "exactly at the bound", at_bound, true },
        { "one byte over the bound", at_bound + "x", false },
        { "far over the bound", std::string(2 * activation_message_limit(), 'x'), false },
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

// The longest command line Linux takes, every byte of it tripled into
// U+FFFD, from the longest working directory, with the desktop's token: the
// running instance takes it whole.
TEST_F(ActivationSocket, takes_the_largest_real_launch_whole)
{
    // Arguments and environment share the room the kernel allows: a quarter
    // of the stack limit, never more than 6 MiB. Each argument ends with a
    // zero and holds 32 pages at most, that zero included.
    long argument_limit = ::sysconf(_SC_ARG_MAX);
    ASSERT_GT(argument_limit, 0);
    std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(argument_limit), 6 * 1024 * 1024);
    const std::string token = "launcher-1_TIME2";
    room -= std::string_view("XDG_ACTIVATION_TOKEN=").size() + token.size() + 1;
    std::vector<std::string> arguments;
    for (std::size_t length; room > 1; room -= length + 1) {
        length = std::min<std::size_t>(32 * 4096 - 1, room - 1);
        arguments.emplace_back(length, '\xFF');
    }
    const std::string directory = "/" + std::string(PATH_MAX - 2, '\xFF');
    const std::vector<std::string> sent = append_activation_token(arguments, token);
    const std::string message = encode_activation_message(directory, sent);

    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);
    HandOver handed = notify_running_instance(path, message, soon());
    ASSERT_EQ(handed.stage, HandOver::Stage::Delivered) << handed.error.message;
    // Connections are served in order: the marker comes second unless the
    // launch was dropped.
    send_raw(path, "/marker\0\0prog"s);
    auto messages = instance.wait_for_messages(1);
    ASSERT_FALSE(messages.empty());
    ASSERT_NE(messages[0].working_directory, "/marker") << "the launch of " << message.size() << " bytes was dropped";

    std::vector<std::string> expected;
    for (const std::string& argument : sent)
        expected.push_back(to_utf8_lossy(argument));
    EXPECT_TRUE(messages[0].working_directory == to_utf8_lossy(directory));
    EXPECT_EQ(messages[0].arguments.size(), expected.size());
    EXPECT_TRUE(messages[0].arguments == expected) << "the arguments arrived changed";
}

enum class Sent { Whole, Refused, Stuck };

// Writes every byte, blocking; Refused when the instance closed the
// connection first, Stuck when it neither reads nor closes.
Sent send_whole(int fd, std::string_view bytes)
{
    timeval timeout { 30, 0 };
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0)
        return Sent::Stuck;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Sent::Stuck : Sent::Refused;
    }
    return Sent::Whole;
}

// Whether the other end has read everything sent on the connection: what a
// Unix socket counts as still queued drops to nothing once it has.
bool read_by_the_peer(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int queued = 0;
    while (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

// Whether the instance has closed the connection, having sent nothing on it.
bool closed_unanswered(int fd)
{
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Many launches half sent at once hold no more than the shared bound: each
// connection that would pass it is closed unanswered, a later launch that
// does not fit fails, and once the others are gone the instance serves again.
TEST_F(ActivationSocket, bounds_what_all_connections_hold_together)
{
    RunningInstance instance(path, std::chrono::minutes(10)); // the holders stay until the test lets go
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    // Bytes that never decode, so a holder that ends hands nothing over;
    // together twice the bound.
    const std::size_t share = std::min<std::size_t>(1024 * 1024, activation_message_limit() - 1);
    const std::size_t count = 2 * activation_held_limit / share;
    const std::string part(share, '\xFF');
    std::vector<int> holders;
    for (std::size_t i = 0; i < count; ++i) {
        int fd = connect_raw(path);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        holders.push_back(fd);
        ASSERT_NE(send_whole(fd, part), Sent::Stuck) << "holder " << i << " was neither read nor closed";
        // One after the other, as the bound then makes a clear cut: with two
        // holders read at once, either may be the one that passes it.
        ASSERT_TRUE(read_by_the_peer(fd)) << "holder " << i << " was neither read to its end nor closed";
    }

    // Served after every holder's bytes: what is left of the bound is less
    // than one share, so a launch of the largest size finds no room. It is
    // refused with most of it unsent: a launch whose last bytes already sat
    // in the socket's buffer when the instance let go could not tell.
    const std::string prefix = "/w\0\0prog\0"s;
    const std::string later = prefix + std::string(activation_message_limit() - 1 - prefix.size(), 'x');
    ASSERT_GT(later.size(), 2 * share);
    StartUpClaim refused = claim_activation_socket(shared_only(path), later);
    EXPECT_EQ(refused.outcome, Activation::HandOverFailed);
    EXPECT_TRUE(refused.failure.has_value());

    // The first holders are held; from the first one closed, every later one
    // was closed too, without a byte in reply.
    std::size_t open = 0;
    while (open < holders.size() && !closed_unanswered(holders[open]))
        ++open;
    for (std::size_t i = open; i < holders.size(); ++i)
        EXPECT_TRUE(closed_unanswered(holders[i])) << "holder " << i << " of " << holders.size() << " after " << open << " held";
    EXPECT_LE(open * share, activation_held_limit);
    EXPECT_GE(open * share, activation_held_limit / 2 - share) << "held far less than the bound";

    for (int fd : holders)
        ::close(fd);
    EXPECT_EQ(notify(path), HandOver::Stage::Delivered);
    auto messages = instance.wait_for_messages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].working_directory, "/w");
}

// A callback that fails costs only its own launch: the next one is answered
// as before. Connections are served in order, so the marker after each
// failing launch arrives only once that launch has been dealt with.
TEST_F(ActivationSocket, a_callback_that_throws_costs_only_its_own_launch)
{
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);
    std::size_t expected = 0;
    for (const char* thrown : { "runtime_error", "bad_alloc", "int" }) {
        SCOPED_TRACE(thrown);
        send_raw(path, "/throw "s + thrown + "\0\0prog"s);
        send_raw(path, "/marker\0\0prog"s);
        auto messages = instance.wait_for_messages(++expected);
        ASSERT_EQ(messages.size(), expected);
        EXPECT_EQ(messages.back().working_directory, "/marker");
    }
}

// This process's soft limit on descriptors, lowered while the object lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit()
    {
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool lowered() const { return m_lowered; }

private:
    rlimit m_saved {};
    bool m_lowered = false;
};

// Whether the thread waits in poll on one descriptor for at most the
// listener's pause (a tenth of a second): what the listener does, and only
// does, while it holds off accepting after running short of descriptors.
// Read as a debugger would, from the thread's /proc/<pid>/task/<tid>/syscall,
// opened beforehand (no descriptor can be had while the limit is down).
bool pauses_accepting(int syscall_file)
{
    char text[256] = {};
    if (::pread(syscall_file, text, sizeof(text) - 1, 0) <= 0)
        return false;
    long number = -1;
    unsigned long descriptors = 0;
    unsigned long count = 0;
    unsigned long timeout = 0;
    if (std::sscanf(text, "%ld %lx %lx %lx", &number, &descriptors, &count, &timeout) != 4 || number != SYS_poll)
        return false;
    return count == 1 && static_cast<int>(timeout) >= 0 && static_cast<int>(timeout) <= 101;
}

// The number the next descriptor of this process would get.
int lowest_free_descriptor()
{
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    return probe;
}

// The running instance out of descriptors, as a limit lowered from outside
// (prlimit) makes it. With none left for a new connection, accept fails
// (EMFILE) until some are free again: the launch waits in the backlog and
// is answered then. Allowed fewer than the listener polls, poll fails at
// every call (EINVAL): it cannot serve again, so it takes its socket file
// away and closes the socket at once, and the next launch takes over
// instead of handing its message to a socket nobody reads.
TEST_F(ActivationSocket, a_listener_out_of_descriptors_answers_later_or_makes_way)
{
    struct Row {
        const char* name;
        bool fewer_than_it_polls;
    };
    const Row rows[] = { { "none free for a connection", false }, { "fewer than it polls", true } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory own;
        const std::string at = own / "app_si.sock";
        RunningInstance instance(at);
        ASSERT_EQ(instance.outcome(), Activation::Listening);

        // Made before the limit comes down: none could be made after.
        sockaddr_un address = address_of(at);
        int launch = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(launch, 0);
        const std::string syscall_path = "/proc/self/task/" + std::to_string(instance.loop_thread()) + "/syscall";
        int syscall_file = ::open(syscall_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(syscall_file, 0) << syscall_path << ": " << std::strerror(errno);
        {
            // The listener polls its wake pipe and one socket: two.
            DescriptorLimit limit(row.fewer_than_it_polls ? 1 : lowest_free_descriptor());
            ASSERT_TRUE(limit.lowered()) << std::strerror(errno);
            ASSERT_EQ(::connect(launch, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
            const std::string message = "/limited\0\0prog"s;
            EXPECT_EQ(::send(launch, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
            ::shutdown(launch, SHUT_WR); // the message is whole; the descriptor stays taken
            if (row.fewer_than_it_polls) {
                EXPECT_TRUE(test::poll_until(test::Deadline(), [&] { return !exists(at); }))
                    << "the socket file stayed while nobody could read it";
            } else {
                EXPECT_TRUE(test::poll_until(test::Deadline(), [&] { return pauses_accepting(syscall_file); },
                    std::chrono::milliseconds(1)))
                    << "the listener never held off accepting";
                EXPECT_TRUE(instance.wait_for_messages(0).empty()) << "accepted beyond the limit";
            }
        }
        ::close(launch);
        ::close(syscall_file);

        if (!row.fewer_than_it_polls) {
            auto messages = instance.wait_for_messages(1);
            ASSERT_EQ(messages.size(), 1u) << "the launch that waited was never answered";
            EXPECT_EQ(messages[0].working_directory, "/limited");
            EXPECT_EQ(notify(at), HandOver::Stage::Delivered);
            EXPECT_EQ(instance.wait_for_messages(2).size(), 2u);
            continue;
        }
        // Refused at once, not left waiting in a backlog nobody reads.
        EXPECT_EQ(notify(at), HandOver::Stage::NobodyListening);
        RunningInstance next(at);
        ASSERT_EQ(next.outcome(), Activation::Listening);
        EXPECT_EQ(notify(at), HandOver::Stage::Delivered);
        EXPECT_EQ(next.wait_for_messages(1).size(), 1u);
        // The old one's release at exit leaves the new one's socket alone.
        instance.release();
        EXPECT_EQ(notify(at), HandOver::Stage::Delivered);
        EXPECT_EQ(next.wait_for_messages(2).size(), 2u);
    }
}

TEST_F(ActivationSocket, release_removes_file_and_ends_the_loop)
{
    RunningInstance instance(path);
    ASSERT_EQ(instance.outcome(), Activation::Listening);
    instance.release(); // returns only when the accept loop has ended

    struct stat status {};
    EXPECT_NE(::lstat(path.c_str(), &status), 0);
    HandOver notified = notify_running_instance(path, current_activation_message(), soon());
    EXPECT_EQ(notified.stage, HandOver::Stage::NobodyListening);
    EXPECT_EQ(notified.error.code, ENOENT);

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
    // Once the instance has taken the bytes in, its loop waits inside the
    // read for the rest: the case under test.
    EXPECT_TRUE(read_by_the_peer(fd)) << "the instance never read the half message";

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

// What a launch meets at the path: this user's leftovers (connecting would
// be refused or find nothing) are taken over; another user's files are left
// as they are, and only a socket path of another user makes it go without.
TEST_F(ActivationSocket, takes_over_own_leftovers_and_leaves_other_users_files_alone)
{
    auto bound_socket = [](const std::string& at) {
        sockaddr_un address = address_of(at);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    };
    auto regular_file = [](const std::string& at) { ::close(::open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); };
    struct Row {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& at)> plant;
        Activation outcome;
        bool planted_file_stays; // the file at the socket path, or the flock file
    };
    const Row rows[] = {
        { "regular file at the socket path", false, regular_file, Activation::Listening, false },
        { "dangling symbolic link at the socket path", false,
            [](const std::string& at) { ASSERT_EQ(::symlink((at + ".gone").c_str(), at.c_str()), 0); }, Activation::Listening, false },
        { "symbolic link to a socket", false,
            [&](const std::string& at) {
                bound_socket(at + ".target");
                ASSERT_EQ(::symlink((at + ".target").c_str(), at.c_str()), 0);
            },
            Activation::Listening, false },
        { "socket of another user", true,
            [&](const std::string& at) {
                bound_socket(at);
                ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
            },
            Activation::Unguarded, true },
        { "regular file of another user", true,
            [&](const std::string& at) {
                regular_file(at);
                ASSERT_EQ(::chown(at.c_str(), nobody, nobody), 0);
            },
            Activation::Unguarded, true },
        { "claim flock file of another user", true,
            [&](const std::string& at) {
                regular_file(at + ".lock");
                ASSERT_EQ(::chown((at + ".lock").c_str(), nobody, nobody), 0);
            },
            Activation::Listening, true },
        { "claim flock file is a symbolic link", false,
            [&](const std::string& at) {
                regular_file(at + ".elsewhere");
                ASSERT_EQ(::symlink((at + ".elsewhere").c_str(), (at + ".lock").c_str()), 0);
            },
            Activation::Listening, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && ::geteuid() != 0)
            continue;
        test::TemporaryDirectory own;
        std::string at = own.path() + "/app_si.sock";
        row.plant(at);
        std::string planted = std::string(row.name).find("flock") != std::string::npos ? at + ".lock" : at;
        // Held open, so that a file made in its place cannot be given its
        // inode number again, as the listening socket holds the product's own.
        int pinned = ::open(planted.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(pinned, 0) << std::strerror(errno);
        struct stat before {};
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
        auto still_there = [&] {
            struct stat after {};
            return ::lstat(planted.c_str(), &after) == 0 && SocketFileIdentity::of(after) == SocketFileIdentity::of(before);
        };

        RunningInstance instance(at);
        EXPECT_EQ(instance.outcome(), row.outcome);
        EXPECT_EQ(still_there(), row.planted_file_stays);
        if (row.outcome == Activation::Listening) {
            EXPECT_EQ(notify(at), HandOver::Stage::Delivered);
            EXPECT_EQ(instance.wait_for_messages(1).size(), 1u);
        } else {
            EXPECT_FALSE(instance.holds_claim());
        }
        instance.release();
        EXPECT_EQ(still_there(), row.planted_file_stays) << "after release";
        ::close(pinned);
    }
}

// A later launch gets through while many clients hold connections open, idle
// or trickling; the idle ones are dropped after a while without a message.
TEST_F(ActivationSocket, serves_a_launch_while_other_clients_stall)
{
    RunningInstance instance(path, std::chrono::milliseconds(500));
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    std::vector<int> idle;
    std::vector<int> trickling;
    for (int i = 0; i < 80; ++i) {
        int fd = connect_raw(path);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        (i % 2 == 0 ? idle : trickling).push_back(fd);
    }
    for (int fd : trickling)
        ASSERT_EQ(::send(fd, "/stall", 6, MSG_NOSIGNAL), 6);

    // Bounded by the hand-over's own deadline; before, it never came back.
    EXPECT_EQ(notify(path), HandOver::Stage::Delivered);
    auto messages = instance.wait_for_messages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].working_directory, "/stall");

    // The silent ones, and the trickling ones once they fall silent too, are
    // closed by the instance: their reads end. Closing a trickling one before
    // that would complete its message, so each waits for the instance first.
    for (int fd : idle) {
        pollfd ended { fd, POLLIN, 0 };
        EXPECT_EQ(::poll(&ended, 1, 30'000), 1);
        char byte = 0;
        EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        ::close(fd);
    }
    for (int fd : trickling) {
        pollfd ended { fd, POLLIN, 0 };
        EXPECT_EQ(::poll(&ended, 1, 30'000), 1);
        ::close(fd);
    }
    EXPECT_EQ(instance.wait_for_messages(1).size(), 1u);
}

// At exit nothing waits on another process: with a launch stuck while
// holding the claim flock, the instance still takes its socket away, and
// leaves the flock file to that launch.
TEST_F(ActivationSocket, release_does_not_wait_for_a_held_claim_flock)
{
    auto instance = std::make_unique<RunningInstance>(path);
    ASSERT_EQ(instance->outcome(), Activation::Listening);

    // Another open file description: flock conflicts with it as with another process.
    int holder = ::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto released = std::async(std::launch::async, [&] { instance.reset(); });
    bool ended = released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::close(holder);
    released.wait();
    EXPECT_TRUE(ended) << "release waited for the claim flock";
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists(path + ".lock"));

    EXPECT_EQ(notify(path), HandOver::Stage::NobodyListening);
    RunningInstance next(path);
    EXPECT_EQ(next.outcome(), Activation::Listening);
    EXPECT_EQ(notify(path), HandOver::Stage::Delivered);
}

// A launch stuck while holding the claim flock delays the next launch by a
// bounded wait, never for good.
TEST_F(ActivationSocket, claim_goes_on_without_a_claim_flock_held_too_long)
{
    int holder = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ActivationWaits waits;
    waits.claim_flock = std::chrono::milliseconds(100);
    auto claimed = std::async(std::launch::async, [&] { return std::make_unique<RunningInstance>(shared_only(path), waits); });
    bool ended = claimed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::close(holder);
    ASSERT_TRUE(ended) << "the claim waited for the flock";
    EXPECT_EQ(claimed.get()->outcome(), Activation::Listening);
}

// A launch that reached an instance of this user but could not hand the
// message over must say so, not become a second instance.
TEST_F(ActivationSocket, a_hand_over_that_fails_after_connecting_is_a_failure)
{
    struct Row {
        const char* name;
        bool accepts; // accepts and closes at once; else never accepts and its backlog is full
    };
    const Row rows[] = { { "instance drops the connection", true }, { "instance never accepts", false } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory own;
        std::string at = own.path() + "/app_si.sock";
        sockaddr_un address = address_of(at);
        int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listening, 0), 0);
        std::vector<int> queued;
        std::thread dropper;
        if (row.accepts) {
            dropper = std::thread([listening] {
                int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                ::close(connection);
            });
        } else {
            for (int fd; (fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0;) {
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                    ::close(fd);
                    break;
                }
                queued.push_back(fd);
            }
        }
        // Larger than any socket buffer, so it cannot vanish into one.
        std::string message = "/w\0\0prog\0"s + std::string(8 * 1024 * 1024, 'x');
        ActivationWaits waits;
        waits.hand_over = std::chrono::milliseconds(200);
        StartUpClaim claim = claim_activation_socket(shared_only(at), message, waits);
        EXPECT_EQ(claim.outcome, Activation::HandOverFailed);
        EXPECT_TRUE(claim.failure.has_value());
        if (dropper.joinable())
            dropper.join();
        for (int fd : queued)
            ::close(fd);
        ::close(listening);
    }
}

// Each user's instance is reached at the per-user path first; a copy of the
// shell that knows only the shared path reaches it too.
TEST_F(ActivationSocket, listens_at_the_per_user_and_the_shared_path)
{
    test::TemporaryDirectory runtime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    ActivationPaths paths = activation_paths("app", runtime.path().c_str());
    ASSERT_TRUE(paths.per_user.has_value());
    paths.shared = path; // not the real /tmp path
    RunningInstance instance(paths);
    ASSERT_EQ(instance.outcome(), Activation::Listening);

    EXPECT_EQ(notify(*paths.per_user), HandOver::Stage::Delivered);
    EXPECT_EQ(notify(paths.shared), HandOver::Stage::Delivered);
    EXPECT_EQ(claim_activation_socket(paths, "/w\0\0later"s).outcome, Activation::HandedOver);
    // A copy without the runtime directory: it hands over, and takes away
    // the flock file it made beside the shared path.
    EXPECT_EQ(claim_activation_socket(shared_only(paths.shared), "/w\0\0older"s).outcome, Activation::HandedOver);
    struct stat flock_file {};
    EXPECT_NE(::lstat((paths.shared + ".lock").c_str(), &flock_file), 0);
    EXPECT_EQ(instance.wait_for_messages(4).size(), 4u);

    instance.release();
    for (const std::string& file : { *paths.per_user, paths.shared, paths.claim_flock }) {
        struct stat status {};
        EXPECT_NE(::lstat(file.c_str(), &status), 0) << file;
    }
}

// Paths as a launch without a runtime directory has them, in a test folder:
// the shared path beside the private directory, not in the real /tmp.
ActivationPaths with_private_directory(const test::TemporaryDirectory& tmp)
{
    const std::string directory = tmp / "tessarine-private";
    return ActivationPaths { directory + "/app_si.sock", tmp / "app_si.sock", directory + "/app_si.sock.lock", directory, std::nullopt };
}

// A socket file at the path owned by the other user, nobody listening: what
// another user leaves at the shared path.
void plant_other_users_socket(const std::string& at)
{
    sockaddr_un address = address_of(at);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_EQ(::lchown(at.c_str(), nobody, nobody), 0);
    ::close(::open((at + ".lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_EQ(::chown((at + ".lock").c_str(), nobody, nobody), 0);
}

// The private directory is made 0700 and holds the socket and the claim, so
// later launches reach the instance even when another user holds the shared
// path; at release nothing of it is left, the directory included.
TEST(ActivationPrivateDirectory, holds_the_socket_and_claim_and_goes_at_release)
{
    struct Row {
        const char* name;
        bool shared_path_planted; // by another user, before the first launch
    };
    const Row rows[] = { { "shared path free", false }, { "shared path and its flock file planted by another user", true } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.shared_path_planted && ::geteuid() != 0)
            continue;
        test::TemporaryDirectory tmp;
        ActivationPaths paths = with_private_directory(tmp);
        if (row.shared_path_planted)
            plant_other_users_socket(paths.shared);

        RunningInstance instance(paths);
        ASSERT_EQ(instance.outcome(), Activation::Listening);
        struct stat directory {};
        ASSERT_EQ(::lstat(paths.private_directory->c_str(), &directory), 0);
        EXPECT_TRUE(S_ISDIR(directory.st_mode));
        EXPECT_EQ(directory.st_mode & 07777, 0700u);
        EXPECT_EQ(directory.st_uid, ::geteuid());
        EXPECT_TRUE(exists(*paths.per_user));
        EXPECT_TRUE(exists(paths.claim_flock));

        std::size_t expected = 1;
        EXPECT_EQ(claim_activation_socket(paths, "/w\0\0later"s).outcome, Activation::HandedOver);
        // A copy of the shell that knows only the shared path reaches the
        // instance there while it is free.
        if (!row.shared_path_planted) {
            EXPECT_EQ(notify(paths.shared), HandOver::Stage::Delivered);
            ++expected;
        }
        EXPECT_EQ(instance.wait_for_messages(expected).size(), expected);

        instance.release();
        EXPECT_FALSE(exists(*paths.private_directory));
        EXPECT_EQ(exists(paths.shared), row.shared_path_planted) << "the other user's socket is theirs to remove";
        EXPECT_EQ(exists(paths.shared + ".lock"), row.shared_path_planted);
    }
}

// A launch that hands over to an instance served at the shared path alone
// (an older copy of the shell, or one with a runtime directory) leaves no
// private directory behind; one that finds its own instance there leaves it,
// with the instance's socket in it, and takes only the claim flock file away.
TEST(ActivationPrivateDirectory, a_launch_that_hands_over_leaves_only_what_an_instance_uses)
{
    test::TemporaryDirectory tmp;
    ActivationPaths paths = with_private_directory(tmp);
    {
        RunningInstance older(shared_only(paths.shared));
        ASSERT_EQ(older.outcome(), Activation::Listening);
        EXPECT_EQ(claim_activation_socket(paths, "/w\0\0later"s).outcome, Activation::HandedOver);
        EXPECT_EQ(older.wait_for_messages(1).size(), 1u);
        EXPECT_FALSE(exists(*paths.private_directory));
    }
    RunningInstance instance(paths);
    ASSERT_EQ(instance.outcome(), Activation::Listening);
    EXPECT_EQ(claim_activation_socket(paths, "/w\0\0later"s).outcome, Activation::HandedOver);
    EXPECT_EQ(instance.wait_for_messages(1).size(), 1u);
    EXPECT_TRUE(exists(*paths.per_user));
    EXPECT_FALSE(exists(paths.claim_flock));
}

// Whatever sits at the private directory's path and is not a directory of
// this user alone is left as it is, and nothing is put in it: the shared
// path serves when free, else the launch goes on unguarded and says why.
TEST(ActivationPrivateDirectory, one_that_is_not_this_users_alone_is_refused)
{
    struct Row {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& at, const std::string& elsewhere)> plant;
    };
    const Row rows[] = {
        { "symbolic link to a private directory of this user", false,
            [](const std::string& at, const std::string& elsewhere) {
                ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
                ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0);
            } },
        { "directory of another user", true,
            [](const std::string& at, const std::string&) {
                ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(at.c_str(), 0777), 0);
                ASSERT_EQ(::chown(at.c_str(), nobody, nobody), 0);
            } },
        { "directory of this user that others may write to", false,
            [](const std::string& at, const std::string&) {
                ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(at.c_str(), 0777), 0);
            } },
        { "regular file", false,
            [](const std::string& at, const std::string&) { ::close(::open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); } },
    };
    for (const Row& row : rows) {
        for (bool shared_path_planted : { false, true }) {
            SCOPED_TRACE(std::string(row.name) + (shared_path_planted ? ", shared path planted" : ", shared path free"));
            if ((row.needs_root || shared_path_planted) && ::geteuid() != 0)
                continue;
            test::TemporaryDirectory tmp;
            ActivationPaths paths = with_private_directory(tmp);
            const std::string elsewhere = tmp / "elsewhere";
            row.plant(*paths.private_directory, elsewhere);
            if (shared_path_planted)
                plant_other_users_socket(paths.shared);
            struct stat before {};
            ASSERT_EQ(::lstat(paths.private_directory->c_str(), &before), 0);

            RunningInstance instance(paths);
            ASSERT_TRUE(instance.claim().private_directory_refused.has_value());
            EXPECT_NE(instance.claim().private_directory_refused->message.find(*paths.private_directory), std::string::npos)
                << instance.claim().private_directory_refused->message;
            if (shared_path_planted) {
                EXPECT_EQ(instance.outcome(), Activation::Unguarded);
            } else {
                ASSERT_EQ(instance.outcome(), Activation::Listening);
                EXPECT_EQ(notify(paths.shared), HandOver::Stage::Delivered);
                EXPECT_EQ(instance.wait_for_messages(1).size(), 1u);
            }
            instance.release();

            struct stat after {};
            ASSERT_EQ(::lstat(paths.private_directory->c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            for (const std::string& inside : { *paths.private_directory + "/app_si.sock", *paths.private_directory + "/app_si.sock.lock",
                     elsewhere + "/app_si.sock", elsewhere + "/app_si.sock.lock" })
                EXPECT_FALSE(exists(inside)) << inside;
        }
    }
}

// When this user's name in /tmp is taken (here a link planted in its
// place), the fallback directory, a folder of this user's own outside /tmp,
// holds the socket and the claim instead, so later launches reach the one
// instance even when another user holds the shared path too. A fallback
// directory that is not this user's alone is refused as well, and then the
// shared path serves alone, or nothing.
TEST(ActivationPrivateDirectory, a_refused_one_gives_way_to_the_fallback_directory)
{
    struct Row {
        const char* name;
        bool fallback_usable;
        bool shared_path_planted;
        Activation outcome;
    };
    const Row rows[] = {
        { "fallback usable", true, false, Activation::Listening },
        { "fallback usable, shared path planted", true, true, Activation::Listening },
        { "fallback writable by others", false, false, Activation::Listening },
        { "fallback writable by others, shared path planted", false, true, Activation::Unguarded },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.shared_path_planted && ::geteuid() != 0)
            continue;
        test::TemporaryDirectory tmp;
        ActivationPaths paths = with_private_directory(tmp);
        paths.fallback_directory = tmp / "cache";
        const std::string fallback_socket = *paths.fallback_directory + "/app_si.sock";
        const std::string elsewhere = tmp / "elsewhere";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), paths.private_directory->c_str()), 0);
        if (!row.fallback_usable) {
            ASSERT_EQ(::mkdir(paths.fallback_directory->c_str(), 0700), 0);
            ASSERT_EQ(::chmod(paths.fallback_directory->c_str(), 0777), 0);
        }
        if (row.shared_path_planted)
            plant_other_users_socket(paths.shared);

        RunningInstance instance(paths);
        EXPECT_EQ(instance.outcome(), row.outcome);
        ASSERT_TRUE(instance.claim().private_directory_refused.has_value());
        const std::string& refused = instance.claim().private_directory_refused->message;
        EXPECT_NE(refused.find(*paths.private_directory), std::string::npos) << refused;
        EXPECT_EQ(refused.find(*paths.fallback_directory) != std::string::npos, !row.fallback_usable) << refused;
        if (row.fallback_usable) {
            struct stat directory {};
            ASSERT_EQ(::lstat(paths.fallback_directory->c_str(), &directory), 0);
            EXPECT_EQ(directory.st_mode & 07777, 0700u);
            struct stat socket {};
            ASSERT_EQ(::lstat(fallback_socket.c_str(), &socket), 0);
            EXPECT_TRUE(S_ISSOCK(socket.st_mode));
        } else {
            EXPECT_FALSE(exists(fallback_socket));
        }
        if (row.outcome == Activation::Listening) {
            EXPECT_EQ(claim_activation_socket(paths, "/w\0\0later"s).outcome, Activation::HandedOver);
            EXPECT_EQ(instance.wait_for_messages(1).size(), 1u);
        }
        instance.release();
        for (const std::string& left : { fallback_socket, fallback_socket + ".lock", elsewhere + "/app_si.sock", elsewhere + "/app_si.sock.lock" })
            EXPECT_FALSE(exists(left)) << left;
        EXPECT_EQ(exists(paths.shared), row.shared_path_planted);
    }
}

// An instance that ends removes the directory while a launch of the same
// user starts: the launch either reaches the instance in time or becomes the
// next one, never goes unguarded, and what is left at the end goes with it.
TEST(ActivationPrivateDirectory, an_instance_ending_while_a_launch_starts_hands_on_cleanly)
{
    test::TemporaryDirectory tmp;
    ActivationPaths paths = with_private_directory(tmp);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        auto ending = std::make_unique<RunningInstance>(paths);
        ASSERT_EQ(ending->outcome(), Activation::Listening);
        std::unique_ptr<RunningInstance> starting;
        std::thread launch([&] { starting = std::make_unique<RunningInstance>(paths); });
        ending.reset();
        launch.join();
        EXPECT_TRUE(starting->outcome() == Activation::Listening || starting->outcome() == Activation::HandedOver)
            << static_cast<int>(starting->outcome());
        starting.reset();
        EXPECT_FALSE(exists(*paths.private_directory));
        EXPECT_FALSE(exists(paths.shared));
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

    StartUpClaim claim = claim_activation_socket(shared_only(path), current_activation_message());
    EXPECT_EQ(claim.outcome, Activation::Unguarded);
    ASSERT_TRUE(claim.failure.has_value());
    EXPECT_EQ(claim.failure->code, EPERM);
    EXPECT_EQ(exit_status(child), 0);
}

} // namespace
} // namespace tessarine
