// The shipped shell's start page, read through WebKit's remote inspector:
// its text and markup, its freedom from a content security policy, its
// colours in either appearance, and its reload after the web process dies.

#include "support/app_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

const std::string k_source_path = TESSARINE_TEST_SOURCE_DIR "/../loading/index.html";
constexpr std::string_view k_status_text = "document.getElementById('status').textContent";

// The text between two markers of the page's source, exactly as written.
std::string between(const std::string& source, const std::string& open, const std::string& close)
{
    auto start = source.find(open);
    auto end = source.find(close, start == std::string::npos ? 0 : start + open.size());
    if (start == std::string::npos || end == std::string::npos)
        return "<" + open + " not found in the source>";
    return source.substr(start + open.size(), end - start - open.size());
}

// One shell for the checks that only read the page.
class StartPage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test::display_available())
            return;
        s_bundle = std::make_unique<ShellBundle>();
        auto app = AppProcess::launch(*s_bundle);
        if (!app) {
            s_failure = app.error().message;
            return;
        }
        s_app = std::move(*app);
        auto page = s_app->wait_for_start_page();
        if (!page)
            s_failure = page.error().message + "\n" + s_app->standard_error();
    }
    static void TearDownTestSuite()
    {
        if (s_app) {
            EXPECT_EQ(s_app->stop(), ExitStatus::code(0)) << s_app->standard_error();
        }
        s_app.reset();
        s_bundle.reset();
    }
    void SetUp() override
    {
        TESSARINE_SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(s_app && s_failure.empty()) << s_failure;
    }

    static json evaluate(std::string_view expression)
    {
        auto value = s_app->inspector().evaluate(expression);
        EXPECT_TRUE(value.ok()) << value.error().message;
        return value.ok() ? *value : json();
    }

    static inline std::unique_ptr<ShellBundle> s_bundle;
    static inline std::unique_ptr<AppProcess> s_app;
    static inline std::string s_failure;
};

TEST_F(StartPage, shows_the_product_name_with_an_ellipsis)
{
    EXPECT_EQ(evaluate(k_status_text), "Tessarine…");
    EXPECT_EQ(evaluate("document.title"), "Tessarine");
}

TEST_F(StartPage, markup_is_the_source_unchanged)
{
    const std::string source = test::read_file(k_source_path);
    ASSERT_TRUE(source.starts_with("<!doctype html>\n<html>")) << "the source is not what this test reads";

    // The browser's own parse of the source is the reference: whitespace
    // that the HTML parser drops or moves is dropped or moved in both.
    json page = evaluate("(() => { const parsed = new DOMParser().parseFromString(" + test::js_string(source)
        + R"(, 'text/html');
        return {
            live: document.documentElement.outerHTML,
            source: parsed.documentElement.outerHTML,
            doctype: document.doctype && [document.doctype.name, document.doctype.publicId, document.doctype.systemId],
            mode: document.compatMode,
            charset: document.characterSet,
            comments: [...document.body.childNodes].filter(node => node.nodeType === Node.COMMENT_NODE).map(node => node.data),
            styles: [...document.querySelectorAll('style')].map(style => style.textContent),
            scripts: document.scripts.length,
        };
    })())");
    EXPECT_EQ(page["live"], page["source"]);
    EXPECT_EQ(page["doctype"], json({ "html", "", "" }));
    EXPECT_EQ(page["mode"], "CSS1Compat");
    EXPECT_EQ(page["charset"], "UTF-8");
    EXPECT_EQ(page["comments"], json::array({ between(source, "<!--", "-->") }));
    EXPECT_EQ(page["styles"], json::array({ between(source, "<style>", "</style>") }));
    EXPECT_EQ(page["scripts"], 0);
}

// No policy arrives with the page (header or meta): an inline script added
// to it runs, which a script-src without 'unsafe-inline' refuses, and so
// does eval.
TEST_F(StartPage, is_served_without_a_content_security_policy)
{
    json allowed = evaluate(R"((() => {
        const script = document.createElement('script');
        script.textContent = 'window.inlineScriptRan = true;';
        document.head.appendChild(script);
        script.remove();
        const inline = window.inlineScriptRan === true;
        delete window.inlineScriptRan;
        let evaluated = false;
        try { evaluated = eval('6 * 7') === 42; } catch (e) { }
        let constructed = false;
        try { constructed = new Function('return 6 * 7')() === 42; } catch (e) { }
        return { inline, evaluated, constructed };
    })())");
    EXPECT_EQ(allowed, json({ { "inline", true }, { "evaluated", true }, { "constructed", true } }));
}

constexpr std::string_view k_colours = "(() => { const style = getComputedStyle(document.body); return [style.color, style.backgroundColor]; })()";
const json k_light_colours = { "rgb(122, 117, 108)", "rgb(246, 245, 242)" }; // #7a756c on #f6f5f2
const json k_dark_colours = { "rgb(163, 157, 146)", "rgb(26, 25, 23)" };     // #a39d92 on #1a1917

// The system appearance, served by xsettingsd, at start and changed while
// the page is shown.
TEST(StartPageAppearance, follows_the_system_light_and_dark_live)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    auto settings = test::XSettings::start("Adwaita-dark");
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    ShellBundle bundle;
    auto app = AppProcess::launch(bundle);
    ASSERT_TRUE(app.ok()) << app.error().message;

    struct Step {
        const char* theme;
        const json& colours;
    };
    const Step steps[] = { { "Adwaita-dark", k_dark_colours }, { "Adwaita", k_light_colours }, { "Adwaita-dark", k_dark_colours } };
    bool first = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.theme);
        if (!first) {
            auto switched = (*settings)->set_theme(step.theme);
            ASSERT_TRUE(switched.ok()) << switched.error().message;
        }
        first = false;
        auto colours = (*app)->inspector().wait_for_value(k_colours, step.colours);
        EXPECT_TRUE(colours.ok()) << colours.error().message;
    }
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

// When the web process dies the window reloads the start page and shows
// again the status text the shell had written (here: node is not found).
TEST(StartPageWebProcessCrash, reloads_the_page_with_its_status_text)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    ShellBundle bundle;
    test::TemporaryDirectory empty_path;
    test::AppOptions options;
    options.environment["PATH"] = empty_path.path();
    auto app = AppProcess::launch(bundle, options);
    ASSERT_TRUE(app.ok()) << app.error().message;
    auto& inspector = (*app)->inspector();

    const std::string failure = "could not start node " + bundle.service_script_path() + ": No such file or directory (os error 2)";
    auto shown = inspector.wait_for_value(k_status_text, failure);
    ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
    EXPECT_NE((*app)->standard_error().find("tessarine: " + failure + "\n"), std::string::npos) << (*app)->standard_error();
    auto marked = inspector.evaluate("window.beforeTheCrash = true");
    ASSERT_TRUE(marked.ok()) << marked.error().message;

    auto before = (*app)->web_processes();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !test::process_alive(before.front()); }));

    // A new document (the mark is gone) with the text written again.
    inspector.disconnect();
    auto reloaded = inspector.wait_for_value("[window.beforeTheCrash === undefined, " + std::string(k_status_text) + "]",
        json { true, failure });
    EXPECT_TRUE(reloaded.ok()) << reloaded.error().message << "\n" << (*app)->standard_error();
    auto after = (*app)->web_processes();
    EXPECT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);
    EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
}

} // namespace
} // namespace tessarine
