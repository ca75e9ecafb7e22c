#include "core_service/handshake.h"
#include "core_service/line_reader.h"
#include "base/unique_fd.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessarine {
namespace {

using test_support::FakeApp;
using test_support::WindowCall;

constexpr std::size_t k_pipe_capacity = 65536;

std::pair<UniqueFd, UniqueFd> make_pipe()
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// A service whose output is a socket rather than a pipe (a wrapper may
// hand it one), which the reader cannot move to /dev/null uncopied.
std::pair<UniqueFd, UniqueFd> make_socket_pair()
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// Writes until done or the reader has gone; the number of bytes written.
std::size_t write_all(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

// A writer on its own thread, as a service writes while the shell reads. A
// reader that closes its end must give the writer EPIPE, not kill the test
// with SIGPIPE; the signal is blocked on this thread only and is dropped with it.
class ConcurrentWriter {
public:
    ConcurrentWriter(UniqueFd write_end, std::function<bool(int fd)> produce)
        : m_thread([this, fd = std::move(write_end), produce = std::move(produce)]() mutable {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            m_broken_pipe = !produce(fd.get()) && errno == EPIPE;
        })
    {
    }
    // Whether the writer stopped because the reader had closed its end.
    bool join()
    {
        m_thread.join();
        return m_broken_pipe;
    }

private:
    bool m_broken_pipe = false;
    std::thread m_thread;
};

// Recorded calls as text, so that a failing row prints what happened.
std::vector<std::string> described(const std::vector<WindowCall>& calls)
{
    std::vector<std::string> lines;
    for (const auto& call : calls) {
        const char* kind = call.kind == WindowCall::Kind::LoadUrl ? "load_url"
            : call.kind == WindowCall::Kind::RunScript            ? "run_script"
                                                                  : "other window call";
        lines.push_back(std::string(kind) + " " + call.label + " " + call.text);
    }
    return lines;
}

std::string navigation(std::string_view url)
{
    return "load_url main " + std::string(url);
}

std::string failure_text()
{
    return R"(run_script main document.getElementById('status').textContent = "Tessarine could not start its local service. Quit and open it again.";)";
}

// The service's whole output goes into the pipe before the reader starts, the
// write end closed: the reader sees exactly these bytes and then the end.
std::vector<std::string> read_output(std::string_view output, std::set<std::string> windows)
{
    EXPECT_LE(output.size(), k_pipe_capacity) << "would block without a reader";
    FakeApp fake;
    fake.services->set_windows(std::move(windows));
    auto [read_end, write_end] = make_pipe();
    EXPECT_EQ(write_all(write_end.get(), output), output.size());
    write_end.reset();
    read_core_output(fake.app, std::move(read_end));
    return described(fake.services->calls());
}

TEST(handshake, navigates_on_the_first_valid_line_and_reports_output_that_ends_without_one)
{
    const std::string handshake = R"({"url":"http://127.0.0.1:4000/"})";
    const std::string later = R"({"url":"http://127.0.0.1:5000/"})"; // proves reading went on after a skipped line
    const std::string to_first = navigation("http://127.0.0.1:4000/");
    const std::string to_later = navigation("http://127.0.0.1:5000/");
    const std::string long_text(10000, 'x');

    struct Row {
        const char* name;
        std::string output;
        std::vector<std::string> expected;
        std::set<std::string> windows = { "main" };
    };
    const Row rows[] = {
        { "handshake alone", handshake + "\n", { to_first } },
        { "CR LF line end", handshake + "\r\n", { to_first } },
        { "spaces and tabs around the object", " \t " + handshake + "\t  \n", { to_first } },
        { "Unicode white space around the object", "\xE3\x80\x80\xC2\xA0" + handshake + "\xE2\x80\xA8\xC2\x85\n", { to_first } },
        { "log lines first", "starting\n\nlistening on 127.0.0.1\n" + handshake + "\n", { to_first } },
        { "JSON log lines first", R"({"level":30,"msg":"ready"})" "\n" R"({"level":30,"url":"/health"})" "\n" + handshake + "\n", { to_first } },
        { "last line without LF", "log\n" + handshake, { to_first } },
        { "handshake line longer than the read buffer", R"({"pad":")" + long_text + R"(","url":"http://127.0.0.1:4000/"})" "\n", { to_first } },
        { "log line longer than the read buffer first", long_text + "\n" + handshake + "\n", { to_first } },
        { "URL loaded in its serialised form", R"({"url":"HTTP://LocalHost:80/a/../b"})" "\n", { navigation("http://localhost/b") } },
        { "key written with escapes", R"({"\u0075rl":"http://127.0.0.1:4000/"})" "\n", { to_first } },
        { "other members ignored", R"({"pid":42,"url":"http://127.0.0.1:4000/","extra":[1,{"url":2}]})" "\n", { to_first } },
        { "two url members: the last counts", R"({"url":"http://127.0.0.1:5000/x","url":"http://127.0.0.1:4000/"})" "\n", { to_first } },
        { "two handshake lines: only the first navigates", handshake + "\n" + later + "\n", { to_first } },
        { "top-level array skipped", "[" + handshake + "]\n" + later + "\n", { to_later } },
        { "top-level string skipped", R"("http://127.0.0.1:4000/")" "\n" + later + "\n", { to_later } },
        { "url as number skipped", R"({"url":4000})" "\n" + later + "\n", { to_later } },
        { "url as null skipped", R"({"url":null})" "\n" + later + "\n", { to_later } },
        { "a last url that is not a string hides an earlier string", R"({"url":"http://127.0.0.1:4000/","url":7})" "\n" + later + "\n", { to_later } },
        { "url as object skipped", R"({"url":{"href":"http://127.0.0.1:4000/"}})" "\n" + later + "\n", { to_later } },
        { "URL in capitals skipped", R"({"URL":"http://127.0.0.1:4000/"})" "\n" + later + "\n", { to_later } },
        { "relative URL skipped", R"({"url":"/index.html"})" "\n" + later + "\n", { to_later } },
        { "URL that does not parse skipped", R"({"url":"http://[::1/"})" "\n" + later + "\n", { to_later } },
        { "trailing text skipped", handshake + " ok\n" + later + "\n", { to_later } },
        { "second object on the line skipped", handshake + "{}\n" + later + "\n", { to_later } },
        { "broken JSON skipped", R"({"url":"http://127.0.0.1:4000/")" "\n" + later + "\n", { to_later } },
        { "NUL inside the line skipped", handshake + std::string(1, '\0') + " not json }\n" + later + "\n", { to_later } },
        { "object after white space longer than the read buffer", "\xE3\x80\x80" + std::string(10000, ' ') + handshake + "\n", { to_first } },
        { "byte order mark before the object skipped", "\xEF\xBB\xBF" + handshake + "\n" + later + "\n", { to_later } },
        { "invalid UTF-8 before the handshake ends the reading", "log \xFF\n" + handshake + "\n", { failure_text() } },
        { "invalid UTF-8 in the last line without LF", "log \xE2\x82", { failure_text() } },
        { "invalid UTF-8 deep in a long log line", long_text + "\xFF" + long_text + "\n" + handshake + "\n", { failure_text() } },
        { "sequence cut by the end of a long log line", long_text + "\xE2\x82\n" + handshake + "\n", { failure_text() } },
        { "invalid UTF-8 after the handshake is drained like the rest", handshake + "\n\xC3\x28\n" + later + "\n", { to_first } },
        { "empty output", "", { failure_text() } },
        { "only log lines", "starting\nfailed: port in use\n", { failure_text() } },
        { "no window main when the handshake arrives", handshake + "\n", {}, {} },
        { "another window is not navigated", handshake + "\n", {}, { "other" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_output(row.output, row.windows), row.expected);
    }
}

TEST(handshake, drain_keeps_reading_a_long_line_until_the_writer_closes)
{
    struct Row {
        const char* name;
        std::pair<UniqueFd, UniqueFd> (*make)();
    };
    for (const Row& row : { Row { "a pipe", make_pipe }, Row { "a socket", make_socket_pair } }) {
        SCOPED_TRACE(row.name);
        FakeApp fake;
        fake.services->set_windows({ "main" });
        auto [read_end, write_end] = row.make();
        constexpr std::size_t total = std::size_t { 64 } << 20;
        ConcurrentWriter writer(std::move(write_end), [](int fd) {
            if (write_all(fd, "{\"url\":\"http://127.0.0.1:4000/\"}\n") == 0)
                return false;
            const std::string block(1 << 20, 'x'); // no LF anywhere after the handshake
            for (std::size_t sent = 0; sent < total; sent += block.size()) {
                if (write_all(fd, block) != block.size())
                    return false;
            }
            return true;
        });

        read_core_output(fake.app, std::move(read_end));

        EXPECT_FALSE(writer.join()) << "the reader stopped before the writer was done";
        EXPECT_EQ(described(fake.services->calls()), std::vector<std::string> { navigation("http://127.0.0.1:4000/") });
    }
}

// The handshake may come before the window exists. The service goes on
// writing meanwhile (far more than a pipe holds) and is not held up: all its
// writes go through before the window is there, and the window is then
// pointed at it.
TEST(handshake, output_after_the_handshake_flows_while_the_window_is_being_made)
{
    FakeApp fake;
    auto windows = std::make_shared<WindowsCreated>();
    ASSERT_TRUE(fake.state->put(windows).ok());
    fake.services->set_windows({ "main" });
    auto [read_end, write_end] = make_pipe();
    std::mutex mutex;
    std::condition_variable done;
    bool all_written = false;
    ConcurrentWriter writer(std::move(write_end), [&](int fd) {
        if (write_all(fd, "{\"url\":\"http://127.0.0.1:4000/\"}\n") == 0)
            return false;
        const std::string lines(1 << 20, '\n');
        for (int i = 0; i < 16; ++i) {
            if (write_all(fd, lines) != lines.size())
                return false;
        }
        {
            std::lock_guard lock(mutex);
            all_written = true;
        }
        done.notify_all();
        return true;
    });
    std::thread reader([&, fd = std::move(read_end)]() mutable { read_core_output(fake.app, std::move(fd)); });

    {
        std::unique_lock lock(mutex);
        // A bound against a hang, not a timing check.
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return all_written; }))
            << "the service was held on a full pipe until the window came";
    }
    EXPECT_TRUE(fake.services->calls().empty());
    windows->open();
    EXPECT_FALSE(writer.join());
    reader.join();
    EXPECT_EQ(described(fake.services->calls()), std::vector<std::string> { navigation("http://127.0.0.1:4000/") });
}

// After the handshake nothing the service writes is judged: a stray byte
// that is not UTF-8, in a line reaching past one read, does not close the
// pipe on a service that goes on writing far more than the pipe holds.
TEST(handshake, drain_reads_bytes_that_are_not_utf8_to_the_end_without_breaking_the_pipe)
{
    FakeApp fake;
    fake.services->set_windows({ "main" });
    auto [read_end, write_end] = make_pipe();
    ConcurrentWriter writer(std::move(write_end), [](int fd) {
        std::string start = "{\"url\":\"http://127.0.0.1:4000/\"}\nlog line\nbad \xFF";
        start += std::string(20000, 'x') + "\n\xC0\xAF\n\xE2\x82";
        if (write_all(fd, start) != start.size())
            return false;
        const std::string lines(1 << 16, '\n');
        for (int i = 0; i < 4096; ++i) {
            if (write_all(fd, lines) != lines.size())
                return false;
        }
        return true;
    });

    read_core_output(fake.app, std::move(read_end));

    EXPECT_FALSE(writer.join()) << "the reader closed the pipe before the writer was done";
    EXPECT_EQ(described(fake.services->calls()), std::vector<std::string> { navigation("http://127.0.0.1:4000/") });
}

// A line that could be the handshake is held up to the limit, and a longer
// one is skipped as it streams, however valid the JSON in it.
TEST(handshake, line_up_to_the_length_limit_navigates_and_a_longer_one_is_skipped)
{
    const std::string url_member = R"(","url":"http://127.0.0.1:4000/"})";
    const std::string later = R"({"url":"http://127.0.0.1:5000/"})" "\n";
    struct Row {
        const char* name;
        std::size_t line_length;
        std::string expected;
    };
    const Row rows[] = {
        { "exactly the limit", LineSplitter::max_line_length, navigation("http://127.0.0.1:4000/") },
        { "one byte over", LineSplitter::max_line_length + 1, navigation("http://127.0.0.1:5000/") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string line = R"({"pad":")";
        line += std::string(row.line_length - line.size() - url_member.size(), 'x') + url_member;
        ASSERT_EQ(line.size(), row.line_length);
        FakeApp fake;
        fake.services->set_windows({ "main" });
        auto [read_end, write_end] = make_pipe();
        ConcurrentWriter writer(std::move(write_end), [&](int fd) {
            return write_all(fd, line + "\n" + later) == line.size() + 1 + later.size();
        });
        read_core_output(fake.app, std::move(read_end));
        EXPECT_FALSE(writer.join());
        EXPECT_EQ(described(fake.services->calls()), std::vector<std::string> { row.expected });
    }
}

// What the end handler was told, in order, as the reader thread told it.
class EndLog {
public:
    ServiceEndHandler handler()
    {
        return [this](ServiceEnd end) {
            std::lock_guard lock(m_mutex);
            m_ends.push_back(end == ServiceEnd::AfterHandshake ? "ended after handshake" : "ended before handshake");
            m_told.notify_all();
        };
    }
    // Waits (bounded, a guard against hanging) for the first report.
    bool wait() const
    {
        std::unique_lock lock(m_mutex);
        return m_told.wait_for(lock, std::chrono::seconds(30), [&] { return !m_ends.empty(); });
    }
    std::vector<std::string> ends() const
    {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_told;
    std::vector<std::string> m_ends;
};

// The service's output may stay open after the service has ended, held by a
// process it started. The reader watches the service itself: what the service
// wrote before it ended is still read, and then its end counts as the end of
// the output, or, after a handshake, is reported at once while the reader
// goes on draining for whoever still writes.
TEST(handshake, service_that_ends_is_reported_while_another_process_holds_its_output)
{
    struct Row {
        const char* name;
        std::string output;
        std::vector<std::string> expected;
        std::string end;
    };
    const Row rows[] = {
        { "handshake written before the end", "starting\n{\"url\":\"http://127.0.0.1:4000/\"}\n",
            { navigation("http://127.0.0.1:4000/") }, "ended after handshake" },
        { "no handshake", "starting\nfailed\n", { failure_text() }, "ended before handshake" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeApp fake;
        fake.services->set_windows({ "main" });
        auto [read_end, write_end] = make_pipe();
        // The service: writes and ends. The test keeps its own copy of the
        // write end open, as a grandchild would.
        pid_t service = ::fork();
        ASSERT_GE(service, 0);
        if (service == 0) {
            ssize_t written = ::write(write_end.get(), row.output.data(), row.output.size());
            ::_exit(written == static_cast<ssize_t>(row.output.size()) ? 0 : 1);
        }
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, service, 0)));
        ASSERT_GE(pidfd.get(), 0) << std::strerror(errno);

        EndLog log;
        std::thread reader(read_core_output, fake.app, std::move(read_end), std::move(pidfd), log.handler());
        EXPECT_TRUE(log.wait()) << "the reader still waits for the output to end";
        EXPECT_EQ(log.ends(), std::vector<std::string> { row.end });
        EXPECT_EQ(described(fake.services->calls()), row.expected);
        // After a handshake the reader drains until the output really ends:
        // the grandchild can still write more than the pipe holds.
        if (row.end == "ended after handshake") {
            EXPECT_EQ(write_all(write_end.get(), std::string(4 * k_pipe_capacity, 'z')), 4 * k_pipe_capacity);
        }
        write_end.reset();
        reader.join();
        EXPECT_EQ(log.ends(), std::vector<std::string> { row.end }) << "told once only";
        int status = -1;
        EXPECT_EQ(::waitpid(service, &status, 0), service);
        EXPECT_EQ(status, 0);
    }
}

// Without a pidfd (kernels before 5.3) only the output tells: its end after
// a handshake counts as the service's end.
TEST(handshake, without_a_pidfd_the_end_of_the_output_after_a_handshake_is_the_services_end)
{
    struct Row {
        const char* name;
        std::string output;
        std::string end;
    };
    const Row rows[] = {
        { "handshake", "{\"url\":\"http://127.0.0.1:4000/\"}\nbye \xFF\n", "ended after handshake" },
        { "no handshake", "bye\n", "ended before handshake" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeApp fake;
        fake.services->set_windows({ "main" });
        auto [read_end, write_end] = make_pipe();
        ASSERT_EQ(write_all(write_end.get(), row.output), row.output.size());
        write_end.reset();
        EndLog log;
        read_core_output(fake.app, std::move(read_end), {}, log.handler());
        EXPECT_EQ(log.ends(), std::vector<std::string> { row.end });
    }
}

// Lines must come out the same however the reads happen to cut the stream:
// the kept ones, and the point where an invalid one ends the splitting.
TEST(line_splitter, keeps_the_same_lines_for_any_piece_size)
{
    const std::string long_object = "{" + std::string(300, 'y') + "}";
    struct Row {
        const char* name;
        std::string stream;
        std::vector<std::string> kept;
        bool ended;
    };
    const Row rows[] = {
        { "lines that could hold an object, and others",
            "{first}\r\n\n  {second}\r\r\nthird\r{\n\xE3\x80\x80\xC2\xA0" + long_object + "\n\xC2\xA0x{\n \xE2\x80\xA8\n{last}\r",
            { "{first}", "  {second}\r", "\xE3\x80\x80\xC2\xA0" + long_object, "{last}\r" }, false },
        { "invalid UTF-8 in a skipped line", "{a}\nlog \xFF" + std::string(40, 'z') + "\n{b}\n", { "{a}" }, true },
        { "sequence cut by the end of a skipped line", "{a}\nlog \xE2\x82\n{b}\n", { "{a}" }, true },
        { "invalid UTF-8 in a kept line", "{a}\n{\xC0\xAF}\n{b}\n", { "{a}" }, true },
        { "white space cut by the end of the stream", "{a}\n\xE3\x80", { "{a}" }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::size_t piece = 1; piece <= row.stream.size(); ++piece) {
            SCOPED_TRACE(piece);
            LineSplitter splitter;
            std::vector<std::string> lines;
            for (std::size_t at = 0; at < row.stream.size(); at += piece) {
                std::string_view input = std::string_view(row.stream).substr(at, piece);
                while (auto line = splitter.take_line(input))
                    lines.emplace_back(*line);
            }
            if (auto rest = splitter.take_rest())
                lines.emplace_back(*rest);
            ASSERT_EQ(lines, row.kept);
            ASSERT_EQ(splitter.ended(), row.ended);
        }
    }
}

} // namespace
} // namespace tessarine
