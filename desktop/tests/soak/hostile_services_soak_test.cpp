// Core services that misbehave: 1 GiB without a line end before exiting, binary garbage,
// standard output closed while running, the end of standard input ignored,
// a grandchild holding standard output after the service exited. Through all
// of them the shell stays responsive, shows the failure text where no
// handshake came, ends with status 0 when asked and leaves nothing running.

#include "soak/soak_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

const std::string k_failure = "Tessarine could not start its local service. Quit and open it again.";
constexpr std::string_view k_status_text = "document.getElementById('status').textContent";

struct Case {
    const char* name;
    // The service's script after its prologue, which defines `fs`,
    // `directory` and `note(name, value)` (writes <directory>/<name>).
    std::string body;
    bool failure_text; // whether the start page must come to show it
};

std::string prologue(const std::string& directory)
{
    return "'use strict';\nconst fs = require('fs');\nconst directory = " + test::js_string(directory)
        + ";\nconst note = (name, value) => fs.writeFileSync(directory + '/' + name, String(value));\nnote('pid', process.pid);\n";
}

std::vector<Case> cases()
{
    const int mib = soak::scaled(1024, 256);
    return {
        // Still running with its line unfinished, the service could yet print
        // a handshake, so the failure text waits for its end.
        { "1 GiB without LF, then exits",
            "const chunk = Buffer.alloc(1 << 20, 'x');\nlet left = " + std::to_string(mib) + R"js(;
function more() {
    while (left > 0) {
        left--;
        if (!process.stdout.write(chunk)) { process.stdout.once('drain', more); return; }
    }
    note('written', 'yes');
    process.exit(0);
}
more();
)js",
            true },
        { "binary garbage, then idle",
            R"js(const crypto = require('crypto');
process.stdout.write(crypto.randomBytes(8 << 20), () => note('written', 'yes'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js",
            true },
        { "standard output closed while running",
            R"js(process.stdout.write('starting\n', () => { fs.closeSync(1); note('closed', 'yes'); });
setInterval(() => {}, 1000);
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js",
            true },
        { "end of standard input and SIGTERM ignored",
            R"js(for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(name, () => {});
process.stdin.on('end', () => note('stdin-ended', 'yes'));
process.stdin.resume();
process.stdout.write('running, and staying\n');
setInterval(() => {}, 1000);
)js",
            false },
        { "grandchild holds standard output, service exits",
            R"js(const child = require('child_process').spawn('sleep', ['3600'], { stdio: ['ignore', 'inherit', 'ignore'] });
note('grandchild', child.pid);
child.unref();
setTimeout(() => process.exit(0), 200);
)js",
            true },
    };
}

void PrintTo(const Case& service, std::ostream* out)
{
    *out << service.name;
}

class hostile_services_soak : public ::testing::TestWithParam<Case> { };

TEST_P(hostile_services_soak, shell_stays_responsive_tells_the_failure_and_leaves_nothing_running)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const Case& service = GetParam();
    test::TemporaryDirectory directory;
    ShellBundle bundle(prologue(directory.path()) + service.body);

    test::AdoptedOrphans orphans;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto page = (*app)->wait_for_start_page();
    ASSERT_TRUE(page.ok()) << page.error().message << "\n" << (*app)->standard_error();
    auto& inspector = (*app)->inspector();

    // Responsive throughout: the page answers within 2 s, several times
    // while the service does its worst.
    for (int i = 0; i < 5; ++i) {
        auto answer = inspector.evaluate("6 * 7", Deadline(2s));
        ASSERT_TRUE(answer.ok()) << "no answer within 2 s: " << answer.error().message;
        EXPECT_EQ(*answer, json(42));
        std::this_thread::sleep_for(300ms);
    }
    if (service.failure_text) {
        auto shown = inspector.wait_for_value(k_status_text, k_failure, Deadline(60s));
        EXPECT_TRUE(shown.ok()) << shown.error().message;
    } else {
        std::this_thread::sleep_for(1s);
        auto status = inspector.evaluate(k_status_text);
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_NE(*status, json(k_failure)) << "the service's output has not ended";
    }

    // Everything below the shell now, and the grandchild that may have left it.
    orphans.watch_descendants_of((*app)->pid());
    if (auto pid = test::read_file(directory / "pid"); !pid.empty())
        orphans.watch(std::stoi(pid));
    if (auto pid = test::read_file(directory / "grandchild"); !pid.empty())
        orphans.watch(std::stoi(pid));

    ASSERT_TRUE((*app)->send_signal(SIGTERM));
    auto status = (*app)->wait_for_exit(Deadline(10s));
    ASSERT_TRUE(status.has_value()) << "the shell did not end within 10 s of SIGTERM";
    EXPECT_EQ(*status, ExitStatus::code(0)) << (*app)->standard_error();
    auto left = orphans.remaining_after(Deadline());
    EXPECT_TRUE(left.empty()) << "left running: " << test::joined(left);
}

INSTANTIATE_TEST_SUITE_P(services, hostile_services_soak, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<Case>& param_info) {
        std::string name;
        for (const char* c = param_info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

} // namespace
} // namespace tessarine
