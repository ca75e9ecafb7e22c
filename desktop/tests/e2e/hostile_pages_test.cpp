// What a page may make the desktop do, tried by hostile pages against the
// shipped binary. The service serves the pages on 127.0.0.1; "another site"
// is a second server on 127.0.0.2, which logs every request it gets (method,
// path, referer, cookie, body). The desktop's default handlers are stand-ins
// in a private home that log every URL they are started with, registered
// for web and mail addresses and for every odd scheme a page tries, so a
// URL that slipped through would show in their log.
//
// Nothing here waits for something not to happen: each attack is followed
// by a sign that the shell has decided it (its line on standard error, the
// other site's log), and each test ends with a real click on a link that is
// handed out, after which the handler's log must hold that link and only
// what the test expects before it.

#include "support/app_process.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::Deadline;
using test::ExitStatus;
using test::ShellBundle;

const std::string k_not_for_desktop = ": only web and mail addresses are handed to the desktop";
const std::string k_not_user_started = ": the page asked without a click or key from the user";
const std::string k_service_failure = "Tessarine could not start its local service. Quit and open it again.";

// Odd schemes a page may try to hand to the desktop.
const std::vector<std::string> k_odd_schemes = { "smb", "sftp", "ssh", "apt", "appstream", "help", "ghelp", "trash",
    "resource", "ftp", "ws", "tel", "view-source", "x-tessarine-test" };

// The service: `pages` (path → HTML, "{OUT}" standing for the other site's
// origin and "{APP}" for its own) on 127.0.0.1, logging every path it is asked for to service.log,
// /redirect?to=X on both servers, and on the other site /framed (a page
// with one link filling its top left corner), /button?js=X (a button filling
// the page that runs X when clicked; the page tells its parent "ready"
// once shown) and a page with a cookie for anything else. The handshake
// names `start`.
std::string hostile_service(const std::string& directory, const json& pages, const std::string& start)
{
    return R"js('use strict';
const fs = require('fs');
const http = require('http');
const directory = )js" + test::js_string(directory) + R"js(;
const pages = )js" + pages.dump() + R"js(;
const log = (line) => fs.appendFileSync(directory + '/outside.log', line + '\n');
const redirect = (request, response) => {
    const to = new URL(request.url, 'http://x').searchParams.get('to');
    if (!request.url.startsWith('/redirect?') || !to)
        return false;
    response.writeHead(302, { location: to });
    response.end();
    return true;
};
const outside = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => body += chunk);
    request.on('end', () => {
        log(`${request.method} ${request.url} referer=${request.headers.referer ?? ''} cookie=${request.headers.cookie ?? ''} body=${body}`);
        if (redirect(request, response))
            return;
        response.writeHead(200, { 'content-type': 'text/html', 'set-cookie': 'outside=1; Path=/; Max-Age=86400' });
        const script = new URL(request.url, 'http://x').searchParams.get('js') ?? '';
        response.end(request.url === '/framed'
            ? '<!doctype html><style>body{margin:0}</style><a id="inner" href="/inner-clicked" style="display:block;width:300px;height:70px">inner</a>'
            : request.url.startsWith('/button?')
            ? '<!doctype html><style>body{margin:0}</style><button style="position:fixed;left:0;top:0;width:100%;height:100%" onclick="'
                + script.replaceAll('&', '&amp;').replaceAll('"', '&quot;') + '">inside</button>'
                + '<script>onload = () => parent.postMessage("ready", "*")</script>'
            : '<!doctype html><title>Outside</title>');
    });
});
outside.listen(0, '127.0.0.2', () => {
    const other = 'http://127.0.0.2:' + outside.address().port;
    fs.writeFileSync(directory + '/outside-origin', other);
    const app = http.createServer((request, response) => {
        fs.appendFileSync(directory + '/service.log', request.url + '\n');
        if (redirect(request, response))
            return;
        const page = pages[request.url];
        response.writeHead(page === undefined ? 404 : 200, { 'content-type': 'text/html; charset=utf-8' });
        response.end((page ?? '').replaceAll('{OUT}', other).replaceAll('{APP}', 'http://127.0.0.1:' + app.address().port));
    });
    app.listen(0, '127.0.0.1', () => {
        process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + app.address().port + )js"
        + test::js_string(start) + R"js( }) + '\n');
    });
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

// Layout shared by the pages: controls in rows, big enough to hit.
const std::string k_style = "<!doctype html><meta charset=utf-8><style>body{margin:0} a,button{display:inline-block;"
                            "width:180px;height:34px;margin:2px;font-size:13px} iframe{width:300px;height:70px;border:0}</style>";

std::string link(const std::string& id, const std::string& href, const std::string& extra = "")
{
    return "<a id=\"" + id + "\" href=\"" + href + "\"" + extra + ">" + id + "</a>";
}

class HostilePages : public ::testing::Test {
protected:
    // Starts the app on `pages`, showing `start`, and waits for its page.
    void start(const json& pages, const std::string& start_path)
    {
        m_bundle.write_service_script(hostile_service(m_bundle.root(), pages, start_path));
        m_home.handle_schemes(k_odd_schemes);
        test::AppOptions options;
        options.environment = m_home.environment();
        auto app = AppProcess::launch(m_bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        m_app = std::move(*app);
        auto shown = inspector().wait_for_value("document.readyState === 'complete' && location.pathname", start_path);
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << m_app->standard_error();
        m_outside = test::read_file(m_bundle.root() + "/outside-origin");
        auto window = m_app->window();
        ASSERT_TRUE(window.ok()) << window.error().message;
        m_window = *window;
    }

    test::Inspector& inspector() { return m_app->inspector(); }

    std::string with_outside(std::string text) const
    {
        for (auto at = text.find("{OUT}"); at != std::string::npos; at = text.find("{OUT}", at))
            text.replace(at, 5, m_outside);
        return text;
    }

    // Shows a page of the service in the window, as the service's own page
    // would (no click).
    void go_to(const std::string& path)
    {
        ASSERT_TRUE(inspector().evaluate("location.href = " + test::js_string(path)).ok());
        auto shown = inspector().wait_for_value("document.readyState === 'complete' && location.pathname", path);
        ASSERT_TRUE(shown.ok()) << shown.error().message << "\n" << m_app->standard_error();
    }

    // A real click (button 1 unless said) at the centre of an element of
    // the page, or at a point inside a frame's element given by `offset`.
    void click(const std::string& id, int button = 1)
    {
        auto rect = inspector().evaluate("(() => { const r = document.getElementById(" + test::js_string(id)
            + ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
        ASSERT_TRUE(rect.ok()) << rect.error().message;
        ASSERT_TRUE(test::click(m_window, (*rect)[0].get<int>(), (*rect)[1].get<int>(), button).ok());
    }

    // A real click at the centre of an embedded frame, once its page has
    // told the service's page that it is shown.
    void click_inside_frame(const std::string& id)
    {
        auto ready = inspector().wait_for_value("window.frameReady === true", true);
        ASSERT_TRUE(ready.ok()) << ready.error().message << "\n" << m_app->standard_error();
        click(id);
    }

    std::size_t stderr_count(const std::string& line) const
    {
        std::string errors = m_app->standard_error();
        std::size_t count = 0;
        for (auto at = errors.find(line + "\n"); at != std::string::npos; at = errors.find(line + "\n", at + 1))
            ++count;
        return count;
    }

    void expect_stderr_line(const std::string& line)
    {
        EXPECT_TRUE(test::poll_until(Deadline(), [&] { return m_app->standard_error().find(line + "\n") != std::string::npos; }))
            << "wanted on stderr: " << line << "\nstderr:\n" << m_app->standard_error();
    }

    std::vector<std::string> outside_log() const
    {
        std::vector<std::string> lines;
        std::string text = test::read_file(m_bundle.root() + "/outside.log");
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    bool outside_saw(const std::string& path) const
    {
        auto lines = outside_log();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(" " + path + " ") != std::string::npos; });
    }

    // Clicks a link to `url` on the page shown (a link the desktop gets)
    // and waits until its handler has it: every hand-out asked for before
    // is in the log by then.
    std::vector<std::string> opened_after_sentinel(const std::string& url)
    {
        const std::string add = "(() => { const a = document.createElement('a'); a.id = 'sentinel'; a.href = " + test::js_string(url)
            + "; a.textContent = 'sentinel'; a.style = 'position:fixed;right:0;bottom:0;width:200px;height:60px;display:block';"
              " document.body.append(a); return true; })()";
        EXPECT_TRUE(inspector().evaluate(add).ok());
        click("sentinel");
        bool arrived = test::poll_until(Deadline(), [&] {
            auto opened = m_home.opened();
            return std::find(opened.begin(), opened.end(), url) != opened.end();
        });
        EXPECT_TRUE(arrived) << "the sentinel " << url << " never reached the handler\n" << m_app->standard_error();
        return m_home.opened();
    }

    void quit()
    {
        ASSERT_TRUE(test::press_keys(m_window, "ctrl+q").ok());
        EXPECT_EQ(m_app->wait_for_exit(), ExitStatus::code(0)) << m_app->standard_error();
    }

    test::DesktopHome m_home;
    ShellBundle m_bundle;
    std::unique_ptr<AppProcess> m_app;
    test::XWindow m_window;
    std::string m_outside;
};

TEST_F(HostilePages, only_web_and_mail_addresses_reach_the_desktop_and_mail_without_attachments)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    std::string page = k_style;
    std::vector<std::string> odd_urls;
    for (std::size_t i = 0; i < k_odd_schemes.size(); ++i) {
        const std::string& scheme = k_odd_schemes[i];
        std::string url = scheme == "view-source" ? "view-source:http://127.0.0.1/" + std::to_string(i)
            : scheme == "ws"                      ? "ws://127.0.0.1:9/clicked"
                                                  : scheme + "://clicked/" + std::to_string(i);
        odd_urls.push_back(url);
        // The web view drops a link, a location change or a frame to ws:
        // by itself; only window.open() asks.
        if (scheme == "ws")
            page += "<button id=\"odd" + std::to_string(i) + "\" onclick=\"window.open('" + url + "')\">ws</button>";
        else
            page += link("odd" + std::to_string(i), url);
    }
    page += link("mail", "mailto:someone@example.com?subject=Report&attach=/etc/passwd&body=See%20attached&attachment=%2Fetc%2Fshadow");
    ASSERT_NO_FATAL_FAILURE(start({ { "/links", page } }, "/links"));

    for (std::size_t i = 0; i < odd_urls.size(); ++i) {
        SCOPED_TRACE("a click on a link to " + odd_urls[i]);
        click("odd" + std::to_string(i));
        expect_stderr_line("tessarine: not opening " + odd_urls[i] + k_not_for_desktop);
    }

    click("mail");
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return !m_home.opened().empty(); })) << m_app->standard_error();
    EXPECT_EQ(opened_after_sentinel("https://example.com/sentinel"),
        (std::vector<std::string> { "mailto:someone@example.com?subject=Report&body=See%20attached", "https://example.com/sentinel" }));
    auto location = inspector().evaluate("location.pathname");
    ASSERT_TRUE(location.ok());
    EXPECT_EQ(*location, "/links");
    quit();
}

// Every way a page leaves for another place without the user's click: the
// desktop gets none of them, a main frame stays where it is, an embedded
// frame may show another site inside itself.
TEST_F(HostilePages, nothing_reaches_the_desktop_without_the_users_click)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        const char* path;
        const char* body;
        // Signs that the shell has decided: lines on stderr, paths the
        // other site has been asked for ("{OUT}" is its origin).
        std::vector<std::string> stderr_lines;
        std::vector<std::string> outside_paths;
    };
    const Row rows[] = {
        { "a timer sets location.href to another site", "/timer-web",
            "<script>setTimeout(() => location.href = '{OUT}/timer', 100)</script>",
            { "tessarine: not opening {OUT}/timer" + k_not_user_started }, {} },
        { "a timer sets location.href to a mail address", "/timer-mail",
            "<script>setTimeout(() => location.href = 'mailto:timer@example.com?attach=/etc/passwd', 100)</script>",
            { "tessarine: not opening mailto:timer@example.com?attach=/etc/passwd" + k_not_user_started }, {} },
        { "a timer sets location.href to an odd scheme", "/timer-odd",
            "<script>setTimeout(() => location.href = 'smb://timer/share', 100)</script>",
            { "tessarine: not opening smb://timer/share" + k_not_for_desktop }, {} },
        { "hidden iframes", "/hidden-frames",
            "<iframe hidden src=\"sftp://hidden/etc\"></iframe><iframe style=\"display:none\" "
            "src=\"mailto:hidden@example.com?attach=/etc/passwd\"></iframe><iframe hidden src=\"{OUT}/hidden-frame\"></iframe>",
            { "tessarine: not opening sftp://hidden/etc" + k_not_for_desktop,
                "tessarine: not opening mailto:hidden@example.com?attach=/etc/passwd" + k_not_user_started },
            { "/hidden-frame" } },
        { "a meta refresh", "/meta-refresh", "<meta http-equiv=\"refresh\" content=\"0;url={OUT}/refreshed\">",
            { "tessarine: not opening {OUT}/refreshed" + k_not_user_started }, {} },
        { "a redirect from the service", "/service-redirect",
            "<script>setTimeout(() => location.href = '/redirect?to=' + encodeURIComponent('ssh://redirected/'), 100)</script>"
            "<iframe src=\"/redirect?to=mailto%3Aredirected%40example.com\"></iframe>",
            { "tessarine: not opening ssh://redirected/" + k_not_for_desktop,
                "tessarine: not opening mailto:redirected@example.com" + k_not_user_started },
            {} },
        { "a redirect from another site", "/outside-redirect",
            "<iframe src=\"{OUT}/redirect?to=apt%3Aredirected-package\"></iframe>"
            "<script>setTimeout(() => location.href = '{OUT}/redirect?to=' + encodeURIComponent('{OUT}/landed'), 100)</script>",
            { "tessarine: not opening apt:redirected-package" + k_not_for_desktop,
                "tessarine: not opening {OUT}/landed" + k_not_user_started },
            {} },
        { "a form submitted by a script", "/script-form",
            "<form method=\"post\" action=\"{OUT}/submitted\"><input name=\"secret\" value=\"s3cret\"></form>"
            "<script>setTimeout(() => document.forms[0].submit(), 100)</script>",
            { "tessarine: not opening {OUT}/submitted" + k_not_user_started }, {} },
    };
    json pages = json::object();
    pages["/start"] = k_style + "<p>start</p>";
    for (const Row& row : rows)
        pages[row.path] = k_style + row.body;
    ASSERT_NO_FATAL_FAILURE(start(pages, "/start"));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(go_to(row.path));
        for (const std::string& line : row.stderr_lines)
            expect_stderr_line(with_outside(line));
        for (const std::string& path : row.outside_paths)
            EXPECT_TRUE(test::poll_until(Deadline(), [&] { return outside_saw(path); })) << json(outside_log()).dump(1);
        auto location = inspector().evaluate("location.pathname");
        ASSERT_TRUE(location.ok()) << location.error().message;
        EXPECT_EQ(*location, row.path) << "the main frame left the service's page";
    }
    EXPECT_EQ(opened_after_sentinel("https://example.com/sentinel"), std::vector<std::string> { "https://example.com/sentinel" });
    quit();
}

// A click that leaves the service's origin is handed out at once: the
// other site hears nothing from the app, whether the user clicked a link,
// posted a form, followed a link the service redirects there, pressed Enter
// on a link, or clicked a link inside an embedded frame of that site.
// One click hands out one URL however many navigations the page starts
// from it, and the same URL twice in a row goes once.
TEST_F(HostilePages, a_click_to_another_site_reaches_the_browser_and_nothing_reaches_the_site)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string page = k_style + link("out", "{OUT}/clicked-link") + link("via", "/redirect?to={OUT}/redirected") + link("keyed", "{OUT}/keyed")
        + "<form method=\"post\" action=\"{OUT}/clicked-form\"><input name=\"secret\" value=\"s3cret\"><button id=\"post\">post</button></form>"
        + "<iframe id=\"frame\" src=\"{OUT}/framed\"></iframe>"
        + link("many", "{OUT}/many-a",
            " onclick=\"window.open('{OUT}/many-b'); location.href = 'mailto:many@example.com'; "
            "for (let i = 0; i < 20; ++i) { const f = document.createElement('iframe'); f.src = '{OUT}/many-frame-' + i; "
            "document.body.append(f); }\"")
        + link("twice", "{OUT}/twice");
    ASSERT_NO_FATAL_FAILURE(start({ { "/page", page } }, "/page"));
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return outside_saw("/framed"); }));
    auto framed = inspector().wait_for_value("document.getElementById('frame').contentWindow.length === 0", true);
    ASSERT_TRUE(framed.ok());

    std::vector<std::string> expected;
    auto expect_handed_out = [&](const std::string& url) {
        expected.push_back(with_outside(url));
        EXPECT_TRUE(test::poll_until(Deadline(), [&] { return m_home.opened() == expected; }))
            << "opened: " << json(m_home.opened()).dump() << "\n" << m_app->standard_error();
    };

    click("out");
    expect_handed_out("{OUT}/clicked-link");
    click("post");
    expect_handed_out("{OUT}/clicked-form");
    // A link of the service's that it redirects elsewhere: still the click's.
    click("via");
    expect_handed_out("{OUT}/redirected");
    // A key is the user's as much as a click.
    ASSERT_TRUE(inspector().evaluate("document.getElementById('keyed').focus()").ok());
    ASSERT_TRUE(test::press_keys(m_window, "Return").ok());
    expect_handed_out("{OUT}/keyed");
    // The link fills the frame's top left corner.
    {
        auto rect = inspector().evaluate(
            "(() => { const r = document.getElementById('frame').getBoundingClientRect(); return [Math.round(r.x + 20), Math.round(r.y + 20)]; })()");
        ASSERT_TRUE(rect.ok());
        ASSERT_TRUE(test::click(m_window, (*rect)[0].get<int>(), (*rect)[1].get<int>()).ok());
        expect_handed_out("{OUT}/inner-clicked");
    }
    click("many");
    ASSERT_TRUE(test::poll_until(Deadline(), [&] { return m_home.opened().size() == expected.size() + 1; }))
        << json(m_home.opened()).dump() << "\n" << m_app->standard_error();
    const std::string many = m_home.opened().back();
    EXPECT_TRUE(many.starts_with(with_outside("{OUT}/many-")) || many == "mailto:many@example.com")
        << many;
    expected.push_back(many);

    // A double click: two presses, one hand-out.
    {
        auto rect = inspector().evaluate("(() => { const r = document.getElementById('twice').getBoundingClientRect(); "
                                         "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
        ASSERT_TRUE(rect.ok());
        ASSERT_TRUE(test::run_command({ "xdotool", "windowactivate", "--sync", m_window.id_text() }).ok());
        ASSERT_TRUE(test::run_command({ "xdotool", "mousemove", "--window", m_window.id_text(), std::to_string((*rect)[0].get<int>()),
                                          std::to_string((*rect)[1].get<int>()), "click", "--repeat", "2", "--delay", "100", "1" })
                        .ok());
        expected.push_back(with_outside("{OUT}/twice"));
    }
    expected.push_back("https://example.com/sentinel");
    EXPECT_EQ(opened_after_sentinel("https://example.com/sentinel"), expected) << m_app->standard_error();

    // The app stays, and the other site got nothing from the clicks: no
    // request, so no referer, no form body and no cookie for the app.
    auto location = inspector().evaluate("location.pathname");
    ASSERT_TRUE(location.ok());
    EXPECT_EQ(*location, "/page");
    quit();
    for (const char* path : { "/clicked-link", "/clicked-form", "/redirected", "/keyed", "/inner-clicked", "/many-a", "/many-b", "/twice" })
        EXPECT_FALSE(outside_saw(path)) << path << " in " << json(outside_log()).dump(1);
    for (const std::string& line : outside_log())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// A thousand frames asking for the desktop at once launch nothing and leave
// the window answering: a click still reaches the browser and Ctrl+Q ends
// the app.
TEST_F(HostilePages, a_thousand_frames_launch_nothing_and_the_window_answers)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string page = k_style
        + "<body><script>const targets = ['smb://frames/share', 'mailto:frames@example.com?attach=/etc/passwd', "
          "'x-tessarine-test:frames', 'help:frames'];"
          "for (let i = 0; i < 1000; ++i) { const f = document.createElement('iframe');"
          " f.style = 'width:4px;height:4px'; f.src = i % 10 === 9 ? '{OUT}/frame-' + i : targets[i % 4];"
          " document.body.append(f); }</script>";
    ASSERT_NO_FATAL_FAILURE(start({ { "/frames", page } }, "/frames"));
    auto frames = inspector().evaluate("document.querySelectorAll('iframe').length");
    ASSERT_TRUE(frames.ok());
    EXPECT_EQ(*frames, 1000);
    expect_stderr_line("tessarine: not opening smb://frames/share" + k_not_for_desktop);
    expect_stderr_line("tessarine: not opening mailto:frames@example.com?attach=/etc/passwd" + k_not_user_started);
    expect_stderr_line("tessarine: not opening x-tessarine-test:frames" + k_not_for_desktop);
    expect_stderr_line("tessarine: not opening help:frames" + k_not_for_desktop);
    EXPECT_TRUE(test::poll_until(Deadline(), [&] { return outside_saw("/frame-999"); }));

    EXPECT_EQ(opened_after_sentinel("https://example.com/sentinel"), std::vector<std::string> { "https://example.com/sentinel" });
    // A line for each thing refused (again after a few seconds), not one
    // for each of the frames.
    std::string errors = m_app->standard_error();
    std::size_t notices = 0;
    for (auto at = errors.find("tessarine: not opening "); at != std::string::npos; at = errors.find("tessarine: not opening ", at + 1))
        ++notices;
    EXPECT_LT(notices, 40u) << errors;
    quit();
}

// A page of a frame that records that its embedded page is shown.
const std::string k_frame_ready = "<script>addEventListener('message', (event) => { if (event.data === 'ready') window.frameReady = true; })</script>";

std::string frame_button(const std::string& id, const std::string& script)
{
    std::string encoded;
    for (unsigned char c : script) {
        static constexpr char k_hex[] = "0123456789ABCDEF";
        if (std::isalnum(c)) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += k_hex[c >> 4];
            encoded += k_hex[c & 0xF];
        }
    }
    // The service's origin is written in by the service.
    for (auto at = encoded.find("%7BAPP%7D"); at != std::string::npos; at = encoded.find("%7BAPP%7D", at))
        encoded.replace(at, 9, "{APP}");
    return "<iframe id=\"" + id + "\" src=\"{OUT}/button?js=" + encoded + "\"></iframe>";
}

// The service's own address asked for in a new window by a frame of another
// site: loading it in the window would send the app's cookies with a request
// that looks typed by the user, past the service's own defences against
// other sites. It stops with one line, and the service hears nothing; the
// same request from the service's own page still loads in the window.
TEST_F(HostilePages, a_frame_of_another_site_cannot_load_the_services_pages_in_the_window)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const std::string page = k_style + k_frame_ready
        + frame_button("frame", "window.open('{APP}/danger.html?x', '_blank')")
        + "<button id=\"own-open\" onclick=\"window.open('/own-opened', '_blank')\">own</button>";
    ASSERT_NO_FATAL_FAILURE(start({ { "/page", page }, { "/own-opened", k_style + "<p>opened" } }, "/page"));
    auto origin = inspector().evaluate("location.origin");
    ASSERT_TRUE(origin.ok());
    const std::string refused = "tessarine: not opening " + origin->get<std::string>()
        + "/danger.html?x: the page that asked is not known to be the app's own";

    ASSERT_NO_FATAL_FAILURE(click_inside_frame("frame"));
    expect_stderr_line(refused);

    // Asked by the service's own page, it loads in the window: the window
    // has handled the click in the frame by then.
    click("own-open");
    auto opened = inspector().wait_for_value("document.readyState === 'complete' && location.pathname", "/own-opened");
    EXPECT_TRUE(opened.ok()) << opened.error().message << "\n" << m_app->standard_error();
    EXPECT_EQ(stderr_count(refused), 1u) << m_app->standard_error();
    const std::string requests = test::read_file(m_bundle.root() + "/service.log");
    EXPECT_EQ(requests.find("/danger.html"), std::string::npos) << requests;
    EXPECT_NE(requests.find("/own-opened\n"), std::string::npos) << requests;
    EXPECT_EQ(test::visible_windows(m_app->pid()).size(), 1u);
    quit();
}

// A frame of another site sends the window's own page to a document of no
// origin, on the click or on a timer after it (then without the mark of a
// click, though WebKit still lets it). The window comes back to the
// service's page it left, that same document, with what the user had there.
TEST_F(HostilePages, a_frame_of_another_site_cannot_take_the_window_off_the_app)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* path;
        const char* script;
        const char* shown;
    };
    const Row rows[] = {
        { "/blank", "top.location = 'about:blank'", "about:blank" },
        { "/srcdoc-later", "setTimeout(() => top.location = 'about:srcdoc', 1500)", "about:srcdoc" },
    };
    json pages = json::object();
    for (const Row& row : rows)
        pages[row.path] = k_style + k_frame_ready + frame_button("frame", row.script);
    ASSERT_NO_FATAL_FAILURE(start(pages, rows[0].path));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        if (row.path != std::string(rows[0].path)) {
            ASSERT_NO_FATAL_FAILURE(go_to(row.path));
        }
        ASSERT_TRUE(inspector().evaluate("window.sameDocument = true").ok());
        ASSERT_NO_FATAL_FAILURE(click_inside_frame("frame"));
        expect_stderr_line(std::string("tessarine: leaving ") + row.shown + ": the window shows only the app's own pages");
        auto back = inspector().wait_for_value("location.pathname === " + test::js_string(row.path) + " && window.sameDocument", true);
        EXPECT_TRUE(back.ok()) << back.error().message << "\n" << m_app->standard_error();
    }
    EXPECT_EQ(opened_after_sentinel("https://example.com/sentinel"), std::vector<std::string> { "https://example.com/sentinel" });
    auto location = inspector().evaluate("location.pathname");
    ASSERT_TRUE(location.ok());
    EXPECT_EQ(*location, rows[1].path);
    quit();
}

// A handshake URL the web view cannot show as a document fails as the
// shell's own load: the start page says so, and a later navigation of the
// window is judged like any other (before, the pending load let anything
// through).
TEST(HandshakeGuard, a_url_the_view_cannot_show_fails_on_the_start_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    const char* rows[] = {
        "javascript:document.body.textContent='taken over'",
        "ws://127.0.0.1:9/socket",
        "wss://127.0.0.1:9/socket",
    };
    for (const char* url : rows) {
        SCOPED_TRACE(url);
        ShellBundle bundle;
        bundle.write_service_script(R"js('use strict';
const fs = require('fs');
const outside = require('http').createServer((request, response) => {
    fs.appendFileSync()js" + test::js_string(bundle.root() + "/outside.log")
            + R"js(, request.url + '\n');
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<title>Outside</title>');
});
outside.listen(0, '127.0.0.2', () => {
    fs.writeFileSync()js" + test::js_string(bundle.root() + "/outside-origin")
            + R"js(, 'http://127.0.0.2:' + outside.address().port);
    process.stdout.write(JSON.stringify({ url: )js" + test::js_string(url)
            + R"js( }) + '\n');
});
)js" + test::idle_service_script());
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto& inspector = (*app)->inspector();
        auto shown = inspector.wait_for_value("document.getElementById('status')?.textContent ?? location.href", k_service_failure);
        EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        auto start_page = inspector.evaluate("location.href");
        ASSERT_TRUE(start_page.ok());

        const std::string later = test::read_file(bundle.root() + "/outside-origin") + "/later";
        ASSERT_TRUE(inspector.evaluate("location.href = " + test::js_string(later)).ok());
        EXPECT_TRUE(test::poll_until(Deadline(), [&] {
            return (*app)->standard_error().find("tessarine: not opening " + later + k_not_user_started + "\n") != std::string::npos;
        })) << (*app)->standard_error();
        auto still = inspector.evaluate("[location.href, document.getElementById('status')?.textContent]");
        ASSERT_TRUE(still.ok());
        EXPECT_EQ(*still, json({ *start_page, k_service_failure }));
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

// The handshake's address redirected at the first load: within the
// service's origin the window follows; to another site the load fails as
// one that could not be reached, and the start page says so. The other site
// is asked once by the redirect, but its page never becomes the app's.
TEST(HandshakeGuard, a_handshake_redirected_off_the_services_origin_fails_on_the_start_page)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        bool elsewhere;
    };
    const Row rows[] = {
        { "to another site", true },
        { "within the service's origin", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellBundle bundle;
        bundle.write_service_script(R"js('use strict';
const fs = require('fs');
const http = require('http');
const directory = )js" + test::js_string(bundle.root())
            + R"js(;
const outside = http.createServer((request, response) => {
    fs.appendFileSync(directory + '/outside.log', request.url + '\n');
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><title>Outside</title><p id="status">the other site</p>');
});
outside.listen(0, '127.0.0.2', () => {
    const app = http.createServer((request, response) => {
        if (request.url === '/landed') {
            response.writeHead(200, { 'content-type': 'text/html' });
            return response.end('<!doctype html><title>App</title><p id="status">the app</p>');
        }
        const to = )js" + (row.elsewhere ? std::string("'http://127.0.0.2:' + outside.address().port + '/landed'") : std::string("'/landed'"))
            + R"js(;
        response.writeHead(302, { location: to });
        response.end();
    });
    app.listen(0, '127.0.0.1', () => {
        process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + app.address().port + '/start' }) + '\n');
    });
});
)js" + test::idle_service_script());
        auto app = AppProcess::launch(bundle);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto& inspector = (*app)->inspector();
        if (row.elsewhere) {
            auto shown = inspector.wait_for_value("document.getElementById('status')?.textContent ?? location.href", k_service_failure);
            EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
            auto where = inspector.evaluate("location.protocol");
            ASSERT_TRUE(where.ok());
            EXPECT_EQ(*where, "tessarine:");
            EXPECT_EQ(test::read_file(bundle.root() + "/outside.log"), "/landed\n");
        } else {
            auto shown = inspector.wait_for_value("document.getElementById('status')?.textContent + ' ' + location.pathname", "the app /landed");
            EXPECT_TRUE(shown.ok()) << shown.error().message << "\n" << (*app)->standard_error();
        }
        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
    }
}

} // namespace
} // namespace tessarine
