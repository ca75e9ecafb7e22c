#include "platform/gtk/downloads.h"

#include "platform/gtk/desktop_notice.h"
#include "platform/gtk/owned_data.h"
#include "platform/gtk/window_notices.h"
#include "platform/download_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::gtk {

namespace {

constexpr const char* k_session_mark = "tessarine-saves-downloads";
constexpr const char* k_download_record = "tessarine-download";
constexpr const char* k_load_start = "tessarine-load-start";
constexpr int k_max_candidates = 10000;

// One download's own facts, owned by the download object itself, so the
// handlers that read it can never outlive it.
struct DownloadRecord {
    std::string folder;
    std::string name;
    // The empty file that holds the name until the download writes it.
    std::optional<std::string> placeholder;
    dev_t device = 0;
    ino_t inode = 0;
    std::string failure; // empty while nothing failed
    bool cancelled = false;
    // Refused by the download pace: no file, no notice.
    bool refused = false;
};

// The main frame's load in progress, until it commits or ends: when it
// turns into a download, the page asked for that download when the load
// began, however long the response took.
struct LoadStart {
    std::string uri;
    UserInputLog::Clock::time_point at;
};

DownloadRecord* record_of(WebKitDownload* download)
{
    return attached<DownloadRecord>(download, k_download_record);
}

// The XDG Downloads folder, else ~/Downloads; made if missing.
std::string downloads_folder()
{
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = configured ? configured : std::string(g_get_home_dir()) + "/Downloads";
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

// Takes the first free name by creating it exclusively: no other writer can
// be handed the same name, and no existing file is touched.
bool reserve_free_name(DownloadRecord& record, const std::string& suggested)
{
    std::string base = download_file_name(suggested);
    for (int n = 0; n < k_max_candidates; ++n) {
        std::string name = numbered_file_name(base, n);
        std::string path = record.folder + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            record.name = name;
            record.failure = std::strerror(errno);
            return false;
        }
        struct stat info {};
        ::fstat(fd, &info);
        ::close(fd);
        record.name = name;
        record.placeholder = path;
        record.device = info.st_dev;
        record.inode = info.st_ino;
        return true;
    }
    record.name = base;
    record.failure = "no free name in " + record.folder;
    return false;
}

// Removes the placeholder if it is still the very file this download
// created: a file that has since taken its place is left alone.
void remove_placeholder(const DownloadRecord& record)
{
    if (!record.placeholder)
        return;
    struct stat info {};
    if (::lstat(record.placeholder->c_str(), &info) == 0 && info.st_dev == record.device && info.st_ino == record.inode)
        ::unlink(record.placeholder->c_str());
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer)
{
    DownloadRecord* record = record_of(download);
    if (!record)
        return FALSE;
    if (record->refused) {
        webkit_download_cancel(download);
        return TRUE;
    }
    record->folder = downloads_folder();
    if (!reserve_free_name(*record, suggested ? suggested : "")) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The name is ours now (the empty file), so the download may replace it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, record->placeholder->c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer)
{
    DownloadRecord* record = record_of(download);
    if (!record)
        return;
    if (record->failure.empty()) {
        record->cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        record->failure = error && error->message ? error->message : "unknown error";
    }
    remove_placeholder(*record);
}

void on_finished(WebKitDownload* download, gpointer)
{
    DownloadRecord* record = record_of(download);
    if (!record || record->refused)
        return;
    std::string summary = "Download finished";
    std::string body = record->name + " is in " + record->folder;
    if (record->cancelled) {
        summary = "Download cancelled";
        body = record->name + " was not saved";
    } else if (!record->failure.empty()) {
        summary = "Download failed";
        body = record->name + " was not saved: " + record->failure;
    }
    show_desktop_notice(summary, body, "Open Folder", [folder = record->folder] { open_folder(folder); });
    // The window says so itself too, for a desktop without a notification
    // service or with its notices out of sight.
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        if (record->failure.empty()) {
            gchar* folder_name = g_filename_display_basename(record->folder.c_str());
            show_download_notice(view, "Saved " + record->name + " in " + folder_name, "Open Folder",
                [folder = record->folder] { open_folder(folder); });
            g_free(folder_name);
        } else {
            show_download_notice(view, "Could not save " + record->name + ": " + record->failure, {}, {});
        }
    }
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer)
{
    attach_owned(download, k_download_record, std::make_unique<DownloadRecord>());
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

// Runs after on_download_started, which was connected first. WebKit starts
// a download for any frame that asks, embedded ones of other sites
// included, and without a click; the pace decides from the shell's own
// record of presses. A refused one is cancelled before it has a file.
void on_page_download(WebKitNetworkSession*, WebKitDownload* download, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    DownloadRecord* record = record_of(download);
    if (!record || webkit_download_get_web_view(download) != state->view)
        return;
    const auto now = UserInputLog::Clock::now();
    auto asked_at = now;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto* load = attached<LoadStart>(state->view, k_load_start);
    if (load && uri && load->uri == uri)
        asked_at = load->at;
    PressAnswer answer = state->download_pace.page_asks(state->user_input, asked_at, now);
    if (answer == PressAnswer::Allow)
        return;
    record->refused = true;
    webkit_download_cancel(download);
    if (answer == PressAnswer::RefuseAndTell) {
        std::fprintf(stderr, "tessarine: refused downloads the page started without a click or key press, the first from %s\n",
            uri ? uri : "an unknown address");
        std::fflush(stderr);
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    auto* load = attached<LoadStart>(view, k_load_start);
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        attach_owned(view, k_load_start, std::make_unique<LoadStart>(uri ? uri : "", UserInputLog::Clock::now()));
        break;
    case WEBKIT_LOAD_REDIRECTED:
        if (load)
            load->uri = uri ? uri : "";
        break;
    case WEBKIT_LOAD_COMMITTED:
        state->download_pace.page_loaded(state->user_input);
        [[fallthrough]];
    case WEBKIT_LOAD_FINISHED:
        g_object_set_data(G_OBJECT(view), k_load_start, nullptr);
        break;
    }
}

} // namespace

void save_downloads(WindowState& state)
{
    WebKitNetworkSession* session = webkit_web_view_get_network_session(state.view);
    if (!session)
        return;
    if (!g_object_get_data(G_OBJECT(session), k_session_mark)) {
        g_object_set_data(G_OBJECT(session), k_session_mark, GINT_TO_POINTER(1));
        // The handler points at nothing, so it may live as long as the session.
        g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
    }
    state.connections.emplace_back(session, g_signal_connect(session, "download-started", G_CALLBACK(on_page_download), &state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state));
}

} // namespace tessarine::gtk
