// Launch -> page -> close, many times over, ending each run the three ways a
// user or the session ends the app: the window's close button, SIGTERM and
// Ctrl+Q. Every run ends with status 0 and leaves nothing behind (service,
// zombie, socket file, WebKit helper), and the shell holds as many
// descriptors and about as much memory in its last runs as in its first.

#include "soak/soak_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace tessarine {
namespace {

using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

enum class End { CloseButton, Sigterm, CtrlQ };
const char* name_of(End end)
{
    switch (end) {
    case End::CloseButton: return "close button";
    case End::Sigterm: return "SIGTERM";
    case End::CtrlQ: return "Ctrl+Q";
    }
    return "";
}

long median(std::vector<long> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<std::string> socket_roots()
{
    std::vector<std::string> roots { "/tmp" };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        roots.emplace_back(runtime);
    return roots;
}

TEST(lifecycle_soak, launch_page_close_cycles_end_cleanly_and_leak_nothing)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const int cycles = soak::scaled(100, 12);
    test::TemporaryDirectory logs;
    ShellBundle bundle;
    const auto sockets_before = soak::socket_files(socket_roots());

    std::vector<long> descriptors, rss;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const End end = static_cast<End>(cycle % 3);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", ended by " + name_of(end));
        const std::string directory = logs / std::to_string(cycle);
        std::filesystem::create_directory(directory);
        bundle.write_service_script(soak::serving_service(directory));

        test::AdoptedOrphans orphans;
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !soak::lines_of(directory + "/requests.log").empty(); }))
            << "the service's page was never asked for\n" << (*app)->standard_error();
        std::string url = test::read_file(directory + "/url");
        auto shown = (*app)->inspector().wait_for_value("location.href", url);
        ASSERT_TRUE(shown.ok()) << shown.error().message;
        auto window = (*app)->window();
        ASSERT_TRUE(window.ok()) << window.error().message;

        auto usage = soak::usage_of((*app)->pid());
        descriptors.push_back(usage.descriptors);
        rss.push_back(usage.rss_kib);
        const pid_t service = std::stoi(test::read_file(directory + "/pid"));
        orphans.watch(service);
        orphans.watch_descendants_of((*app)->pid());

        switch (end) {
        case End::CloseButton: ASSERT_TRUE(test::request_close(*window).ok()); break;
        case End::Sigterm: ASSERT_TRUE((*app)->send_signal(SIGTERM)); break;
        case End::CtrlQ: ASSERT_TRUE(test::press_keys(*window, "ctrl+q").ok()); break;
        }
        auto status = (*app)->wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
        // At once: the shell reaps its service before it exits.
        EXPECT_EQ(test::leftover(service), "") << "the core service outlived the app";
        auto left = orphans.remaining_after(Deadline());
        ASSERT_TRUE(left.empty()) << "left behind: " << test::joined(left);
        auto sockets = soak::socket_files(socket_roots());
        ASSERT_EQ(sockets, sockets_before) << "socket files left";
    }

    // Flat: the later runs' figures against the first runs', at the same
    // point of each run (the service's page shown).
    const std::size_t quarter = std::max<std::size_t>(descriptors.size() / 4, 2);
    auto first = [&](const std::vector<long>& v) { return std::vector<long>(v.begin(), v.begin() + quarter); };
    auto last = [&](const std::vector<long>& v) { return std::vector<long>(v.end() - quarter, v.end()); };
    EXPECT_LE(median(last(descriptors)), median(first(descriptors)) + 2) << "descriptor count grows across runs";
    EXPECT_LE(median(last(rss)), median(first(rss)) * 6 / 5 + 8 * 1024) << "resident memory grows across runs (KiB)";
}

} // namespace
} // namespace tessarine
