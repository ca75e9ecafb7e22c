// The least a GTK 4 + WebKitGTK 6.0 program can do to show a core service's
// page: the yardstick for the shell's launch time. Same window and web view,
// same service command line, and the first line's "url" loaded as it comes;
// nothing else (no checks, no single instance).
//
//   reference_shell [--start-page] <runtime> <script>
// runs `<runtime> <script> app --port 0 --exit-with-parent`. With
// --start-page the view is given an inline start page (the shell's own, as
// HTML text) before the window is presented, as a program that must show
// something until its service answers does; without it the view loads
// nothing until the handshake. Ends on SIGTERM, SIGINT or when the window
// closes, killing and reaping the service.

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace {

constexpr const char* k_start_page = R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Reference</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: grid; place-items: center; font: 14px/1.5 system-ui, sans-serif; color: #7a756c; background: #f6f5f2; }
</style>
</head>
<body><div id="status">Reference…</div></body>
</html>
)";

struct Reference {
    GMainLoop* loop = nullptr;
    WebKitWebView* view = nullptr;
    std::string output;
};

// The handshake is {"url":"..."}; the benchmark's service prints exactly that.
bool load_handshake_url(Reference& reference, const std::string& line)
{
    constexpr std::string_view key = "\"url\":\"";
    auto start = line.find(key);
    if (start == std::string::npos)
        return false;
    start += key.size();
    auto end = line.find('"', start);
    if (end == std::string::npos)
        return false;
    webkit_web_view_load_uri(reference.view, line.substr(start, end - start).c_str());
    return true;
}

gboolean on_service_output(gint fd, GIOCondition, gpointer data)
{
    auto& reference = *static_cast<Reference*>(data);
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return G_SOURCE_REMOVE;
    reference.output.append(buffer, static_cast<size_t>(n));
    for (auto lf = reference.output.find('\n'); lf != std::string::npos; lf = reference.output.find('\n')) {
        std::string line = reference.output.substr(0, lf);
        reference.output.erase(0, lf + 1);
        if (load_handshake_url(reference, line))
            return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_quit(gpointer data)
{
    g_main_loop_quit(static_cast<Reference*>(data)->loop);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    const bool start_page = argc == 4 && std::string_view(argv[1]) == "--start-page";
    if (start_page) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: reference_shell [--start-page] <runtime> <script>\n");
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "reference_shell: cannot open the display\n");
        return 1;
    }

    Reference reference;
    reference.loop = g_main_loop_new(nullptr, FALSE);
    for (int signal_number : { SIGTERM, SIGINT })
        g_unix_signal_add(signal_number, on_quit, &reference);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    reference.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_widget_set_size_request(GTK_WIDGET(reference.view), 900, 600);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(reference.view));
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), reference.loop);
    if (start_page)
        webkit_web_view_load_html(reference.view, k_start_page, nullptr);
    gtk_window_present(GTK_WINDOW(window));

    char* service_argv[] = { argv[1], argv[2], const_cast<char*>("app"), const_cast<char*>("--port"), const_cast<char*>("0"),
        const_cast<char*>("--exit-with-parent"), nullptr };
    GPid service = 0;
    int service_stdin = -1;
    int service_stdout = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, service_argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            nullptr, nullptr, &service, &service_stdin, &service_stdout, nullptr, &error)) {
        std::fprintf(stderr, "reference_shell: cannot start %s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 1;
    }
    g_unix_fd_add(service_stdout, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_service_output, &reference);

    g_main_loop_run(reference.loop);

    kill(service, SIGKILL);
    close(service_stdin);
    while (waitpid(service, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
