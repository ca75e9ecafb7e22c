// What the shipped shell keeps on disk and for whom: its data, cache and
// state folders and its cookie database are the user's alone; a folder
// someone else could reach is not used at all; page storage lasts one run of
// the service while cookies last; and launch after launch leaves no more
// behind than one launch does.

#include "support/app_process.h"
#include "support/desktop_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppProcess;
using test::ExitStatus;
using test::ShellBundle;

constexpr const char* k_app_id = "com.corvane.tessarine";

// Serves a page whose script first notes what its origin kept from before
// (localStorage, IndexedDB, document.cookie), then keeps something of each
// kind and fetches a script the HTTP cache keeps. Once all of that has
// happened (or failed) the page posts its report, which the service writes
// to report.json beside itself. Given a port file, the
// service listens on the port it names, or on a new one that it writes
// there, so launches share one origin; else on a new port each time, as the
// real service does. Its handshake's address ends in `query` (with its '?').
std::string storage_service(const std::string& port_file = "", const std::string& query = "")
{
    return R"js('use strict';
const fs = require('fs');
const portFile = )js" + test::js_string(port_file) + R"js(;
const query = )js" + test::js_string(query) + R"js(;
const page = `<!doctype html><title>Notes</title><p id="text">Notes</p>
<script>
const report = { port: location.port };
report.local = localStorage.getItem('tessarine-test-note');
localStorage.setItem('tessarine-test-note', 'from an earlier run');
report.cookie = document.cookie;
document.cookie = 'kept=yes; Max-Age=86400; Path=/';
const stored = indexedDB.databases().then((list) => new Promise((resolve, reject) => {
    report.databases = list.map((database) => database.name);
    const open = indexedDB.open('notes', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('notes');
    open.onerror = reject;
    open.onsuccess = () => {
        const transaction = open.result.transaction('notes', 'readwrite');
        transaction.objectStore('notes').put('from an earlier run', 'note');
        transaction.oncomplete = resolve;
        transaction.onerror = reject;
    };
}));
const cached = fetch('/cached.js').then((response) => response.text());
Promise.all([stored, cached]).catch((error) => { report.failed = String(error); })
    .then(() => fetch('/report', { method: 'POST', body: JSON.stringify(report) }));
</script>`;
const server = require('http').createServer((request, response) => {
    if (request.url === '/report') {
        let body = '';
        request.on('data', (chunk) => { body += chunk; });
        request.on('end', () => {
            const file = require('path').join(__dirname, 'report.json');
            fs.writeFileSync(file + '.part', body);
            fs.renameSync(file + '.part', file);
            response.writeHead(204);
            response.end();
        });
        return;
    }
    if (request.url === '/cached.js') {
        response.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'max-age=86400' });
        response.end('// kept by the HTTP cache');
        return;
    }
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
});
const known = portFile !== '' && fs.existsSync(portFile);
server.listen(known ? Number(fs.readFileSync(portFile, 'utf8')) : 0, '127.0.0.1', () => {
    if (portFile !== '' && !known)
        fs.writeFileSync(portFile, String(server.address().port));
    process.stdout.write(JSON.stringify({ url: 'http://127.0.0.1:' + server.address().port + '/' + query }) + '\n');
});
)js";
}

// What the page found of earlier runs, once it has kept its own: read from
// the service's side, so nothing about the page is asked of the app.
Result<json> wait_for_report(const ShellBundle& bundle, AppProcess& app)
{
    const std::string file = fs::path(bundle.service_script_path()).parent_path() / "report.json";
    std::optional<std::string> ended;
    bool written = test::poll_until(test::Deadline(), [&] {
        ended = app.ended();
        return ended || fs::exists(file);
    });
    if (!written || !fs::exists(file))
        return Error::text("the page never reported" + (ended ? "; the app ended: " + *ended : std::string()));
    json report = json::parse(test::read_file(file), nullptr, false);
    if (!report.is_object())
        return Error::text("the page's report is not an object: " + test::read_file(file));
    if (report.contains("failed"))
        return Error::text("the page could not keep its storage: " + report["failed"].dump());
    return report;
}

// One launch of the storage service, to the page's report; the app has ended
// (status 0) when this returns, and so have the processes it had started.
// `before_stop`, when given, runs once the page has kept its storage, with
// the page's report.
Result<json> run_once(const test::DesktopHome& home, const std::string& service_script,
    const test::EnvironmentChanges& extra = {}, std::string* standard_error = nullptr,
    const std::function<Result<void>(const json& report)>& before_stop = {})
{
    ShellBundle bundle;
    bundle.write_service_script(service_script);
    test::AppOptions options;
    options.inspector = false;
    options.environment = home.environment();
    for (const auto& [name, value] : extra)
        options.environment[name] = value;
    auto app = AppProcess::launch(bundle, options);
    if (!app)
        return app.error();
    auto report = wait_for_report(bundle, **app);
    Result<void> ready = report ? (before_stop ? before_stop(*report) : Result<void>()) : Result<void>(report.error());
    std::vector<test::ProcessEntry> started = (*app)->descendants();
    ExitStatus status = (*app)->stop();
    // What the web view's helpers take away as they end (the sandbox's bus
    // proxies their sockets) is gone once they have ended by themselves.
    test::poll_until(test::Deadline(), [&] {
        return std::none_of(started.begin(), started.end(), [](const auto& process) { return test::process_alive(process.pid); });
    });
    if (standard_error)
        *standard_error = (*app)->standard_error();
    if (!ready)
        return Error::text(ready.error().message + "\n" + (*app)->standard_error());
    if (!(status == ExitStatus::code(0)))
        return Error::text("the app did not end with status 0:\n" + (*app)->standard_error());
    return *report;
}

unsigned mode_of(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

struct AppFolderPaths {
    std::string data, cache, state;
};

AppFolderPaths app_folders(const test::DesktopHome& home)
{
    return { home.data_directory() + "/" + k_app_id, home.root() + "/cache/" + k_app_id, home.root() + "/state/" + k_app_id };
}

// Everything under the folder, as paths relative to it, sorted.
std::vector<std::string> entries_under(const std::string& folder)
{
    std::vector<std::string> entries;
    std::error_code error;
    if (!fs::exists(folder, error))
        return entries;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator(); it.increment(error))
        entries.push_back(fs::relative(it->path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "  " + line + "\n";
    return text;
}

// The app's own folders are 0700 and the cookie database (with any journal
// beside it) 0600, however permissive the umask: made so on a first launch,
// and closed up when an older launch left them open to others.
TEST(AppFolders, are_the_users_alone)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        bool left_open_by_an_older_launch;
    };
    for (const Row& row : { Row { "first launch", false }, Row { "folders and cookies an older launch left readable", true } }) {
        SCOPED_TRACE(row.name);
        test::DesktopHome home;
        AppFolderPaths folders = app_folders(home);
        if (row.left_open_by_an_older_launch) {
            for (const std::string* folder : { &folders.data, &folders.cache, &folders.state }) {
                fs::create_directories(*folder);
                chmod(folder->c_str(), 0755);
            }
            test::write_file(folders.data + "/cookies.sqlite", "");
            chmod((folders.data + "/cookies.sqlite").c_str(), 0644);
        }
        // What WebKit would make folders and files with, left to itself.
        mode_t old_mask = umask(022);
        auto report = run_once(home, storage_service());
        umask(old_mask);
        ASSERT_TRUE(report.ok()) << report.error().message;

        for (const std::string* folder : { &folders.data, &folders.cache, &folders.state })
            EXPECT_EQ(octal(mode_of(*folder)), "0700") << *folder;
        const std::string cookies = folders.data + "/cookies.sqlite";
        ASSERT_TRUE(fs::exists(cookies));
        EXPECT_GT(fs::file_size(cookies), 0u) << "the page's cookie was not kept there";
        for (const auto& entry : fs::directory_iterator(folders.data)) {
            if (entry.path().filename().string().starts_with("cookies.sqlite")) {
                EXPECT_EQ(octal(mode_of(entry.path())), "0600") << entry.path();
            }
        }
    }
}

// A folder of the app that another user could change, or that is not the
// user's own folder, is not used: the app says so in one line, runs with
// nothing kept (cookies and page storage in memory only) and writes nothing
// into any of its folders. The page still loads and works.
TEST(AppFolders, a_folder_another_user_could_reach_is_not_used)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    enum class Fault { WritableByAll, OwnedByAnotherUser, LinkElsewhere };
    struct Row {
        const char* name;
        std::string AppFolderPaths::*folder;
        Fault fault;
        const char* reason; // as the stderr line names it
    };
    const Row rows[] = {
        { "data folder writable by everyone", &AppFolderPaths::data, Fault::WritableByAll, "writable by other users" },
        { "cache folder owned by nobody", &AppFolderPaths::cache, Fault::OwnedByAnotherUser, "owned by another user" },
        { "data folder owned by nobody", &AppFolderPaths::data, Fault::OwnedByAnotherUser, "owned by another user" },
        { "state folder a link to another folder", &AppFolderPaths::state, Fault::LinkElsewhere, "not a directory" },
    };
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fault == Fault::OwnedByAnotherUser && geteuid() != 0) {
            skipped += std::string(skipped.empty() ? "" : ", ") + row.name;
            continue;
        }
        test::DesktopHome home;
        AppFolderPaths folders = app_folders(home);
        const std::string& refused = folders.*row.folder;
        // Where the refused folder's content would end up.
        std::string inside = refused;
        test::TemporaryDirectory elsewhere;
        fs::create_directories(fs::path(refused).parent_path());
        switch (row.fault) {
        case Fault::WritableByAll:
            fs::create_directory(refused);
            chmod(refused.c_str(), 0777);
            break;
        case Fault::OwnedByAnotherUser:
            fs::create_directory(refused);
            chmod(refused.c_str(), 0700);
            ASSERT_EQ(chown(refused.c_str(), 65534, 65534), 0);
            break;
        case Fault::LinkElsewhere:
            chmod(elsewhere.path().c_str(), 0700);
            fs::create_directory_symlink(elsewhere.path(), refused);
            inside = elsewhere.path();
            break;
        }

        std::string standard_error;
        auto report = run_once(home, storage_service(), {}, &standard_error);
        ASSERT_TRUE(report.ok()) << report.error().message;
        // A session kept in memory still works within the run.
        EXPECT_EQ((*report)["local"], nullptr);

        std::vector<std::string> lines;
        std::istringstream text(standard_error);
        for (std::string line; std::getline(text, line);)
            if (line.find(refused) != std::string::npos)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << standard_error;
        EXPECT_TRUE(lines[0].starts_with("tessarine: ")) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];

        EXPECT_EQ(entries_under(inside), std::vector<std::string>()) << "written into the refused folder";
        for (const std::string* folder : { &folders.data, &folders.cache, &folders.state })
            EXPECT_EQ(entries_under(*folder), std::vector<std::string>()) << "kept in " << *folder;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "only root can give a folder to another user; not run: " << skipped;
}

// The service's origin is new at each launch (a new port), so its page
// storage could only pile up: what pages of its host kept in an earlier run
// is gone before the page loads, even where the origin is the same again,
// while the cookie it set is sent back. However the service writes its
// address: a stray '%' in it (a token, say) is still the same origin.
TEST(PageStorage, lasts_one_run_while_the_cookie_is_kept)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    for (const char* query : { "", "?token=%zz%" }) {
        SCOPED_TRACE(testing::Message() << "the service's address ends in \"" << query << '"');
        test::DesktopHome home;
        test::TemporaryDirectory service;
        // One origin for both launches: only the app can make its storage go.
        const std::string script = storage_service(service / "port", query);
        // WebKit writes localStorage out a moment after the page sets it; the
        // first launch ends only once its key is on disk, where a second launch
        // would find it.
        const std::string data = app_folders(home).data;
        auto written_out = [&](const json&) -> Result<void> {
            bool found = test::poll_until(test::Deadline(), [&] {
                for (const std::string& entry : entries_under(data)) {
                    std::error_code error;
                    if (fs::is_regular_file(data + "/" + entry, error)
                        && test::read_file(data + "/" + entry).find("tessarine-test-note") != std::string::npos)
                        return true;
                }
                return false;
            });
            if (!found)
                return Error::text("the page's localStorage never reached the disk");
            return {};
        };
        auto first = run_once(home, script, {}, nullptr, written_out);
        ASSERT_TRUE(first.ok()) << first.error().message;
        auto second = run_once(home, script);
        ASSERT_TRUE(second.ok()) << second.error().message;
        ASSERT_EQ((*second)["port"], (*first)["port"]);

        for (const json* report : { &*first, &*second }) {
            SCOPED_TRACE(report == &*first ? "first launch" : "second launch");
            EXPECT_EQ((*report)["local"], nullptr);
            EXPECT_EQ((*report)["databases"], json::array());
        }
        EXPECT_EQ((*first)["cookie"], "");
        EXPECT_EQ((*second)["cookie"], "kept=yes");
    }
}

// The folders WebKit's sandbox made for the app's processes, named
// "webkit-<pid>-<n>": those of `pid`, or of any process when pid is 0.
std::vector<std::string> sandbox_folders(const std::string& flatpak_folder, pid_t pid = 0)
{
    const std::regex name(pid ? "webkit-" + std::to_string(pid) + "-[0-9]+" : std::string("webkit-[0-9]+-[0-9]+"));
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::directory_iterator(flatpak_folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (std::regex_match(it->path().filename().string(), name))
            found.push_back(it->path().string());
    return found;
}

// WebKit's sandbox makes folders for the app's web and network processes in
// the user's runtime folder, or in the cache folder where there is none;
// they go when the app ends.
TEST(SandboxFolders, go_when_the_app_ends)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    struct Row {
        const char* name;
        bool runtime_folder;
    };
    for (const Row& row : { Row { "with a runtime folder", true }, Row { "without one", false } }) {
        SCOPED_TRACE(row.name);
        test::DesktopHome home;
        const std::string runtime = home.root() + "/runtime";
        ShellBundle bundle;
        bundle.write_service_script(storage_service());
        test::AppOptions options;
        options.inspector = false;
        options.environment = home.environment();
        if (row.runtime_folder) {
            fs::create_directory(runtime);
            chmod(runtime.c_str(), 0700);
            options.environment["XDG_RUNTIME_DIR"] = runtime;
        }
        const std::vector<std::string> places = { runtime + "/.flatpak", home.root() + "/cache/.flatpak" };
        auto all_of_pid = [&](pid_t pid) {
            std::vector<std::string> found;
            for (const auto& place : places)
                for (auto& folder : sandbox_folders(place, pid))
                    found.push_back(folder);
            return found;
        };

        auto app = AppProcess::launch(bundle, options);
        ASSERT_TRUE(app.ok()) << app.error().message;
        auto report = wait_for_report(bundle, **app);
        ASSERT_TRUE(report.ok()) << report.error().message << "\n" << (*app)->standard_error();
        const pid_t pid = (*app)->pid();
        // Where the test looks is where WebKit puts them.
        std::vector<std::string> while_running = all_of_pid(pid);
        EXPECT_FALSE(while_running.empty()) << "no sandbox folder of the running app in " << places[0] << " or " << places[1];
        if (row.runtime_folder) {
            EXPECT_FALSE(sandbox_folders(places[0], pid).empty()) << "WebKit is expected to use the runtime folder";
        }
        ASSERT_FALSE(while_running.empty());
        // Beside them, what is not this process's: another process's folder
        // and a name that only begins like one of ours. Inside one of them,
        // a link that leads out of it.
        const std::string place = fs::path(while_running.front()).parent_path();
        const std::vector<std::string> not_ours = { place + "/webkit-1-1", place + "/webkit-" + std::to_string(pid) + "-x" };
        for (const auto& folder : not_ours)
            fs::create_directory(folder);
        test::TemporaryDirectory outside;
        test::write_file(outside / "kept", "the user's");
        fs::create_directory_symlink(outside.path(), while_running.front() + "/link");

        EXPECT_EQ((*app)->stop(), ExitStatus::code(0)) << (*app)->standard_error();
        EXPECT_EQ(all_of_pid(pid), std::vector<std::string>()) << "left behind";
        for (const auto& folder : not_ours)
            EXPECT_TRUE(fs::exists(folder)) << folder << " was not the app's to remove";
        EXPECT_EQ(test::read_file(outside / "kept"), "the user's") << "removed through a link";
    }
}

// The first two levels under a folder (one folder per origin in WebKit's
// page storage, one per sandboxed process under .flatpak), with what
// differs from run to run made equal: names derived from an origin, a URL
// or a process id become "#", and SQLite's journals, there or not as the
// database was last checkpointed, are left out. Duplicates stay, so two
// origins' folders count twice. Deeper down, what WebKit has written out
// when the app ends depends on timing (its HTTP cache most).
std::vector<std::string> shape_of(const std::string& folder)
{
    static const std::regex varying("[A-Za-z0-9_-]{24,}|webkit-[0-9]+-[0-9]+");
    static const std::regex journal(".*-(wal|shm|journal)$");
    std::vector<std::string> shape;
    for (const std::string& entry : entries_under(folder)) {
        fs::path path(entry);
        if (std::regex_match(entry, journal) || std::distance(path.begin(), path.end()) > 2)
            continue;
        std::string normal;
        for (const auto& part : path)
            normal += (normal.empty() ? "" : "/") + (std::regex_match(part.string(), varying) ? std::string("#") : part.string());
        shape.push_back(normal);
    }
    std::sort(shape.begin(), shape.end());
    return shape;
}

// Whether two shapes of a folder are the same, but for one origin folder of
// page storage. A launch whose start page shows before the service answers
// gets one for the start page's own origin, and one that does not gets
// none; either way it is the same one folder every launch, so it cannot pile
// up, while a second one would show.
bool same_but_the_start_pages_storage(std::vector<std::string> now, std::vector<std::string> first)
{
    auto storage_folders = [](std::vector<std::string>& shape) {
        auto moved = std::remove(shape.begin(), shape.end(), std::string("storage/#"));
        long count = std::distance(moved, shape.end());
        shape.erase(moved, shape.end());
        return count;
    };
    long now_count = storage_folders(now);
    long first_count = storage_folders(first);
    return now == first && std::abs(now_count - first_count) <= 1;
}

// The service's origin as its page reported it, as URLs under it begin
// after their scheme.
std::string origin_of(const json& report)
{
    return "127.0.0.1:" + report["port"].get<std::string>() + "/";
}

// The files under the folder that mention any of these origins.
std::vector<std::string> files_naming(const std::string& folder, const std::set<std::string>& origins)
{
    std::vector<std::string> found;
    for (const std::string& entry : entries_under(folder)) {
        std::error_code error;
        if (!fs::is_regular_file(folder + "/" + entry, error))
            continue;
        const std::string content = test::read_file(folder + "/" + entry);
        for (const std::string& origin : origins)
            if (content.find(origin) != std::string::npos)
                found.push_back(entry + " (" + origin + ")");
    }
    return found;
}

// Launch after launch, each with its service on a new port, the app's data
// and cache folders and the runtime folder hold what they held after the
// first: no page storage or cached pages of earlier origins, no sandbox
// folders of ended processes.
TEST(PageStorage, many_launches_leave_what_one_leaves)
{
    TESSARINE_SKIP_WITHOUT_DISPLAY();
    // A day's use, as it was seen to pile up; about a second a launch here.
    constexpr int k_launches = 20;
    test::DesktopHome home;
    const std::string runtime = home.root() + "/runtime";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    AppFolderPaths folders = app_folders(home);
    const std::map<std::string, std::string> watched = {
        { "data", folders.data },
        { "cache", folders.cache },
        { "runtime", runtime },
    };

    std::map<std::string, std::vector<std::string>> after_first;
    std::set<std::string> earlier_origins;
    for (int launch = 1; launch <= k_launches; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        auto report = run_once(home, storage_service(), { { "XDG_RUNTIME_DIR", runtime } }, nullptr,
            [&](const json& page) -> Result<void> {
                // WebKit writes its HTTP cache out a moment later; the first
                // launch waits for it, so later ones have something to remove.
                if (launch > 1 || test::poll_until(test::Deadline(), [&] {
                        return !files_naming(folders.cache, { origin_of(page) }).empty();
                    }))
                    return {};
                return Error::text("the HTTP cache never reached the disk");
            });
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_EQ((*report)["local"], nullptr);
        const std::string origin = origin_of(*report);
        for (const auto& [name, folder] : watched) {
            if (launch == 1)
                after_first[name] = shape_of(folder);
            else
                EXPECT_TRUE(same_but_the_start_pages_storage(shape_of(folder), after_first[name]))
                    << name << " folder after launch 1:\n" << joined(after_first[name]) << "now:\n" << joined(shape_of(folder));
        }
        // A port may come round again; only other origins count as earlier.
        std::set<std::string> earlier = earlier_origins;
        earlier.erase(origin);
        for (const std::string& folder : { folders.data, folders.cache })
            EXPECT_EQ(files_naming(folder, earlier), std::vector<std::string>()) << "in " << folder;
        earlier_origins.insert(origin);
    }
    EXPECT_GT(earlier_origins.size(), 1u) << "every launch had the same origin: nothing could pile up";
    EXPECT_NE(std::find(after_first["data"].begin(), after_first["data"].end(), "storage/#"), after_first["data"].end())
        << "the page kept nothing that could pile up:\n" << joined(after_first["data"]);
    for (const auto& place : { runtime + "/.flatpak", home.root() + "/cache/.flatpak" })
        EXPECT_EQ(sandbox_folders(place), std::vector<std::string>()) << place;
}

} // namespace
} // namespace tessarine
