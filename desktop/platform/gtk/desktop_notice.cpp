#include "platform/gtk/desktop_notice.h"

#include "platform/gtk/launch_context.h"
#include "platform/gtk/owned_data.h"
#include "platform/notice_text.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessarine::gtk {

namespace {

constexpr const char* k_service = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr int k_call_timeout_ms = 5000;

struct Notice {
    DesktopNoticeId id = 0;
    std::string summary;
    std::string body;
    std::string action_label;
};

// A notice on its way to the service or up on the desktop.
struct Shown {
    std::function<void()> on_action;
    std::function<void()> on_closed;
    // The service's id once it has answered; 0 before.
    guint32 service_id = 0;
    // The app withdrew it before the service answered.
    bool withdrawn = false;
};

// What the notices need for the whole process: the session bus once it has
// been reached, how the service reads a body, the notices waiting for both,
// and each notice not yet closed, by the app's id and by the service's.
struct Notices {
    GDBusConnection* bus = nullptr;
    std::optional<NoticeBodyFormat> body_format;
    bool connecting = false;
    bool unreachable = false;
    std::vector<Notice> waiting;
    DesktopNoticeId next_id = 1;
    std::unordered_map<DesktopNoticeId, Shown> shown;
    std::unordered_map<guint32, DesktopNoticeId> by_service_id;
};

Notices& notices()
{
    static Notices instance;
    return instance;
}

void tell_on_standard_error(const Notice& notice)
{
    std::fprintf(stderr, "%s: %s\n", notice.summary.c_str(), notice.body.c_str());
    std::fflush(stderr);
}

void report_unopened_folder(const std::string& folder, const GError* error)
{
    std::fprintf(stderr, "Cannot open %s: %s\n", folder.c_str(), error->message);
    std::fflush(stderr);
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data)
{
    auto folder = UserData<std::string>::take(data);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        report_unopened_folder(*folder, error);
        g_error_free(error);
    }
}

} // namespace

void open_folder(const std::string& folder)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        report_unopened_folder(folder, error);
        g_error_free(error);
        return;
    }
    // Starting the file manager may mean asking D-Bus or spawning a
    // program: the main loop does not wait for it.
    auto context = desktop_launch_context(gdk_display_get_default());
    g_app_info_launch_default_for_uri_async(uri, context.get(), nullptr, on_folder_opened,
        UserData<std::string>::give(std::make_unique<std::string>(folder)));
    g_free(uri);
}

namespace {

// Asks the service to take a notice down; its answer changes nothing here.
void withdraw(GDBusConnection* bus, guint32 service_id)
{
    g_dbus_connection_call(bus, k_service, k_path, k_service, "CloseNotification", g_variant_new("(u)", service_id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, nullptr, nullptr);
}

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters, gpointer)
{
    auto& state = notices();
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 service_id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &service_id, &action);
        auto known = state.by_service_id.find(service_id);
        if (known == state.by_service_id.end())
            return;
        auto it = state.shown.find(known->second);
        if (it != state.shown.end() && it->second.on_action) {
            // A copy: the action may close notices, this one among them.
            auto on_action = it->second.on_action;
            on_action();
        }
    } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 service_id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &service_id, &reason);
        auto known = state.by_service_id.find(service_id);
        if (known == state.by_service_id.end())
            return;
        auto it = state.shown.find(known->second);
        state.by_service_id.erase(known);
        if (it == state.shown.end())
            return;
        // Forgotten first, so whatever on_closed does cannot close it again.
        auto on_closed = std::move(it->second.on_closed);
        state.shown.erase(it);
        if (on_closed)
            on_closed();
    }
}

// Another program owns the service's name now (or none does): the ids the
// last one gave mean nothing any more, and the new one may give them again.
void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer)
{
    auto& state = notices();
    for (const auto& [service_id, id] : state.by_service_id)
        state.shown.erase(id);
    state.by_service_id.clear();
}

void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data)
{
    auto notice = UserData<Notice>::take(data);
    auto& state = notices();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    auto it = state.shown.find(notice->id);
    if (!reply) {
        tell_on_standard_error(*notice);
        g_error_free(error);
        if (it != state.shown.end())
            state.shown.erase(it);
        return;
    }
    guint32 service_id = 0;
    g_variant_get(reply, "(u)", &service_id);
    g_variant_unref(reply);
    if (it == state.shown.end())
        return;
    if (it->second.withdrawn) {
        state.shown.erase(it);
        withdraw(G_DBUS_CONNECTION(bus), service_id);
        return;
    }
    // A service that reuses an id has closed the notice that had it.
    if (auto old = state.by_service_id.find(service_id); old != state.by_service_id.end())
        state.shown.erase(old->second);
    it->second.service_id = service_id;
    state.by_service_id[service_id] = notice->id;
}

void send(GDBusConnection* bus, Notice notice)
{
    auto it = notices().shown.find(notice.id);
    if (it == notices().shown.end())
        return;
    const bool has_action = bool(it->second.on_action);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is a click on the notice itself.
    if (has_action) {
        const std::string label = notice.action_label.empty() ? "Open" : notice.action_label;
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", label.c_str());
        if (!notice.action_label.empty()) {
            g_variant_builder_add(&actions, "s", "open");
            g_variant_builder_add(&actions, "s", label.c_str());
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (const char* program = g_get_prgname())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(program));
    const char* application = g_get_application_name();
    // Every text is plain, whatever it holds: a page's notice must not
    // become markup (images, links) in the service's hands.
    const std::string body = notice_body(notice.body, notices().body_format.value_or(NoticeBodyFormat::Markup));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", application ? application : "", 0u, "", notice.summary.c_str(),
        body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus, k_service, k_path, k_service, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, on_notify_reply,
        UserData<Notice>::give(std::make_unique<Notice>(std::move(notice))));
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer)
{
    auto& state = notices();
    state.connecting = false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
        std::vector<std::string> capabilities;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        for (const char* name = nullptr; g_variant_iter_next(names, "&s", &name);)
            capabilities.emplace_back(name);
        g_variant_iter_free(names);
        g_variant_unref(reply);
        state.body_format = notice_body_format(capabilities);
    } else {
        // Not knowing, escape: at worst the user sees an entity spelt out.
        state.body_format = NoticeBodyFormat::Markup;
        g_error_free(error);
    }
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    for (auto& notice : waiting)
        send(state.bus, std::move(notice));
}

void on_bus(GObject*, GAsyncResult* result, gpointer)
{
    auto& state = notices();
    GError* error = nullptr;
    state.bus = g_bus_get_finish(result, &error);
    if (!state.bus) {
        state.connecting = false;
        state.unreachable = true;
        g_error_free(error);
        auto waiting = std::move(state.waiting);
        state.waiting.clear();
        for (const auto& notice : waiting) {
            state.shown.erase(notice.id);
            tell_on_standard_error(notice);
        }
        return;
    }
    // The connection is kept for the whole process, so the subscriptions
    // (which point at nothing) need no removal.
    g_dbus_connection_signal_subscribe(state.bus, k_service, k_service, nullptr, k_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, nullptr, nullptr);
    g_dbus_connection_signal_subscribe(state.bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", k_service, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, nullptr, nullptr);
    // Whether the service reads the body as markup decides how it is sent.
    g_dbus_connection_call(state.bus, k_service, k_path, k_service, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, on_capabilities, nullptr);
}

} // namespace

DesktopNoticeId show_desktop_notice(const std::string& summary, const std::string& body, const std::string& action_label,
    std::function<void()> on_action, std::function<void()> on_closed)
{
    auto& state = notices();
    const DesktopNoticeId id = state.next_id++;
    Notice notice { id, summary, body, action_label };
    if (state.unreachable) {
        tell_on_standard_error(notice);
        return id;
    }
    state.shown.emplace(notice.id, Shown { std::move(on_action), std::move(on_closed) });
    if (state.bus && state.body_format) {
        send(state.bus, std::move(notice));
    } else {
        state.waiting.push_back(std::move(notice));
        if (!state.connecting) {
            state.connecting = true;
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
        }
    }
    return id;
}

void close_desktop_notice(DesktopNoticeId id)
{
    auto& state = notices();
    auto it = state.shown.find(id);
    if (it == state.shown.end())
        return;
    if (it->second.service_id != 0) {
        state.by_service_id.erase(it->second.service_id);
        withdraw(state.bus, it->second.service_id);
        state.shown.erase(it);
        return;
    }
    // Not sent yet: it never will be.
    for (auto waiting = state.waiting.begin(); waiting != state.waiting.end(); ++waiting) {
        if (waiting->id == id) {
            state.waiting.erase(waiting);
            state.shown.erase(it);
            return;
        }
    }
    // On its way: taken down as soon as the service names it.
    it->second.withdrawn = true;
    it->second.on_action = nullptr;
    it->second.on_closed = nullptr;
}

} // namespace tessarine::gtk
