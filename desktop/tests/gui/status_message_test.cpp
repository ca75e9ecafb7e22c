// show_message against the real web view, from the main thread and from a
// second thread, before and after the start page is ready.

#include "gui/forked_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::Action;
using test::AppProcess;
using test::ExitStatus;
using test::Thread;

struct Message {
    const char* name;
    // Held as a std::string because the NUL row carries its own length: "before", one zero byte
    // and "after" make 6 + 1 + 5 = 12 bytes, where a C string would end after the first 6.
    std::string text;
};

// Each text must come back from the page exactly as given; consecutive rows differ.
const std::vector<Message> k_messages = {
    { "markup", R"(<b>bold</b> <img src=x onerror="document.title='markup ran'"> &amp; </div><script>document.title='script ran'</script>)" },
    { "quotes", R"(double " single ' back ` and "); document.title = ('quote escaped)" },
    { "backslashes", R"(C:\temp\new \n \u0041 \\ \" ends in \)" },
    { "control characters", "tab\tline\nreturn\rback\bfeed\fescape\x1b unit\x1f bell\x07 delete\x7f" },
    { "NUL", std::string("before\0after", 12) },
    { "non-ASCII and emoji", "Grüße, 世界 — naïve café 👋🏽 🇩🇪" },
    { "line and paragraph separators", "line\u2028separator\u2029paragraph" },
    { "empty", "" },
    { "plain after empty", "Tessarine could not start its local service. Quit and open it again." },
};

// Reads all three values in one evaluation, so they describe the same moment. Markup that was
// parsed would raise childElementCount above 0, and a script from the markup or quotes row that
// ran would have changed the title.
constexpr std::string_view k_status = R"((() => {
    const status = document.getElementById('status');
    return { text: status.textContent, elements: status.childElementCount, title: document.title };
})())";

// Reads the page once, without polling, so call it only after perform has returned. A failed
// ASSERT returns from this helper alone; the caller goes on.
void expect_status(AppProcess& app, const std::string& text)
{
    auto status = app.inspector().evaluate(k_status);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ((*status)["text"], text);
    EXPECT_EQ((*status)["elements"], 0) << "markup in a message must stay text";
    EXPECT_EQ((*status)["title"], "Tessarine") << "a message must never run as script";
}

// One child for the messages given once the start page is ready.
class StatusMessages : public testing::Test {
protected:
    // Failures are stored in s_failure rather than asserted here, so that SetUp can report them in
    // each test of the fixture. Without a display both statics stay empty, and SetUp skips before
    // it looks at them.
    static void SetUpTestSuite()
    {
        if (!test::display_available())
            return;
        auto app = test::fork_shell();
        if (!app) {
            s_failure = app.error().message;
            return;
        }
        // Handed to the fixture before the wait, so a child whose page never becomes ready is
        // still stopped by TearDownTestSuite.
        s_app = std::move(*app);
        auto page = s_app->inspector().wait_for_value(
            "document.readyState === 'complete' && document.getElementById('status').textContent", "Tessarine…");
        if (!page)
            s_failure = page.error().message + "\n" + s_app->standard_error();
    }
    static void TearDownTestSuite()
    {
        if (s_app) {
            EXPECT_EQ(s_app->stop(), ExitStatus::code(0)) << s_app->standard_error();
        }
        s_app.reset();
    }
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(s_app && s_failure.empty()) << s_failure;
    }

    // Shows and checks one message at a time in the shared child. Since neighbouring rows differ,
    // a dropped message leaves the previous row's text and fails its own row. The last row differs
    // from the first too, which matters when the next test starts over in the same page.
    static void expect_every_message_shown_from(Thread thread)
    {
        for (const Message& message : k_messages) {
            SCOPED_TRACE(message.name);
            auto done = test::perform(*s_app, thread, { Action::show(message.text) });
            ASSERT_TRUE(done.ok()) << done.error().message;
            expect_status(*s_app, message.text);
        }
    }

    static inline std::unique_ptr<AppProcess> s_app;
    static inline std::string s_failure;
};

TEST_F(StatusMessages, from_the_main_thread_show_every_text_literally)
{
    expect_every_message_shown_from(Thread::Main);
}

TEST_F(StatusMessages, from_a_second_thread_show_every_text_literally)
{
    expect_every_message_shown_from(Thread::Worker);
}

TEST_F(StatusMessages, two_calls_in_a_row_leave_the_second)
{
    for (Thread thread : { Thread::Main, Thread::Worker }) {
        SCOPED_TRACE(thread == Thread::Main ? "main thread" : "second thread");
        // Both messages go in one perform call, with no check between them. Row 0 is the markup
        // and row 5 the emoji text, so a swapped order would leave the markup in the status.
        auto done = test::perform(*s_app, thread, { Action::show(k_messages[0].text), Action::show(k_messages[5].text) });
        ASSERT_TRUE(done.ok()) << done.error().message;
        expect_status(*s_app, k_messages[5].text);
    }
}

// Records every text the status element is given, from the moment it
// runs. Given first, before the messages: held with them, it runs first.
constexpr std::string_view k_record_status_texts = R"((() => {
    window.shownTexts = [];
    new MutationObserver(records => {
        for (const record of records)
            for (const node of record.addedNodes)
                window.shownTexts.push(node.textContent);
    }).observe(document.getElementById('status'), { childList: true });
})())";

// Messages given before the start page has been parsed are held and shown,
// every one, in call order once it has.
TEST(StatusMessagesBeforeThePageIsReady, are_shown_once_it_is_in_call_order)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        std::vector<std::string> main_thread;
        std::vector<std::string> second_thread;
        std::vector<std::string> shown;
    };
    // No row uses the empty message: assigning an empty textContent adds no node, so the recorder
    // would have nothing to push. The last row expects the main thread's two texts ahead of the
    // second thread's two.
    const Row rows[] = {
        { "main thread, twice", { "<i>first</i>", k_messages[1].text }, {}, { "<i>first</i>", k_messages[1].text } },
        { "second thread, twice", {}, { k_messages[0].text, k_messages[3].text }, { k_messages[0].text, k_messages[3].text } },
        { "main thread, then a second thread", { k_messages[2].text, k_messages[6].text }, { k_messages[5].text, k_messages[8].text },
            { k_messages[2].text, k_messages[6].text, k_messages[5].text, k_messages[8].text } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::EarlyMessages early { { std::string(k_record_status_texts) }, row.main_thread, row.second_thread };
        auto app = test::fork_shell(early);
        ASSERT_TRUE(app.ok()) << app.error().message;
        // Gives null while the document loads or if the recorder has not run, and then the whole
        // array, which must match the expected one in content, number and order.
        auto shown = (*app)->inspector().wait_for_value(
            "document.readyState === 'complete' ? window.shownTexts ?? null : null", json(row.shown));
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        // Anything still held would run before this mark and show too.
        auto done = test::perform(**app, Thread::Main, {});
        ASSERT_TRUE(done.ok()) << done.error().message;
        // Read again after the mark, because the wait above ends at the first match and a text
        // shown twice would only lengthen the array afterwards.
        auto after = (*app)->inspector().evaluate("window.shownTexts");
        ASSERT_TRUE(after.ok()) << after.error().message;
        EXPECT_EQ(*after, json(row.shown));
        expect_status(**app, row.shown.back());
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

} // namespace
} // namespace tessarine
