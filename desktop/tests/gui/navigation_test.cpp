// The web view never leaves the app for a local file. A file dropped onto a
// web view would make WebKit load it in place of the page; the same load,
// asked for through the component, must be refused too. (A page's own
// script cannot get there: WebKit refuses file: navigations from the app's
// scheme by itself, so only a load from the native side tests the guard.)

#include "gui/forked_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessarine {
namespace {

using nlohmann::json;
using test::Action;
using test::Deadline;
using test::ExitStatus;
using test::Thread;

TEST(Navigation, to_a_file_is_refused)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto app = test::fork_shell();
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();
    auto start_url = (*app)->wait_for_start_page();
    ASSERT_TRUE(start_url.ok()) << start_url.error().message << "\n" << (*app)->standard_error();
    auto marked = inspector.evaluate("window.sameDocument = true");
    ASSERT_TRUE(marked.ok()) << marked.error().message;

    auto done = test::perform(**app, Thread::Worker, { Action::load("file:///etc/hostname") });
    ASSERT_TRUE(done.ok()) << done.error().message;
    // A refused navigation leaves no trace to wait for, so watch for a
    // while: an allowed one replaces the document in a small fraction of it.
    const json expected = { *start_url, true };
    Deadline watch(std::chrono::seconds(2));
    while (!watch.passed()) {
        auto page = inspector.evaluate("[location.href, window.sameDocument === true]");
        ASSERT_TRUE(page.ok()) << page.error().message;
        ASSERT_EQ(*page, expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
