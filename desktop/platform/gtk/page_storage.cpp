#include "platform/gtk/page_storage.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/owned_data.h"
#include "platform/origin.h"

#include <functional>
#include <memory>
#include <utility>

namespace tessarine::gtk {

namespace {

// Everything a page keeps for its origin, cookies (and the host-wide HSTS
// and tracking records) apart.
constexpr auto k_page_storage = WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE
    | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_SESSION_STORAGE | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE
    | WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES | WEBKIT_WEBSITE_DATA_DEVICE_ID_HASH_SALT
    | WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DOM_CACHE);

// Long enough for a network process started on a busy machine; short
// enough that a user would rather see the page than wait longer.
constexpr guint k_bound_seconds = 5;

// One removal, shared by WebKit's callbacks and the bound's timeout:
// whichever comes first finishes it, and the others then find it done.
struct Clearing {
    GObjectPtr<WebKitWebsiteDataManager> manager;
    std::string service_url;
    std::function<void()> then;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GList* records = nullptr;
    guint timeout = 0;
    bool done = false;

    ~Clearing() { g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref)); }

    void finish()
    {
        if (done)
            return;
        done = true;
        if (timeout)
            g_source_remove(std::exchange(timeout, 0));
        // A removal still running when the page loads could take the new
        // page's storage with it.
        g_cancellable_cancel(cancellable.get());
        auto next = std::move(then);
        try {
            next();
        } catch (...) {
        }
    }
};

// Each callback's own share of the removal.
using SharedClearing = std::shared_ptr<Clearing>;
using ClearingData = UserData<SharedClearing>;

void on_removed(GObject*, GAsyncResult* result, gpointer data)
{
    auto clearing = ClearingData::take(data);
    GError* error = nullptr;
    webkit_website_data_manager_remove_finish((*clearing)->manager.get(), result, &error);
    if (error)
        g_error_free(error);
    (*clearing)->finish();
}

void on_fetched(GObject*, GAsyncResult* result, gpointer data)
{
    auto owner = ClearingData::take(data);
    Clearing& clearing = **owner;
    GError* error = nullptr;
    GList* records = webkit_website_data_manager_fetch_finish(clearing.manager.get(), result, &error);
    if (error)
        g_error_free(error);
    if (clearing.done) {
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        return;
    }
    // The records stay referenced until the removal has finished.
    GList* matching = nullptr;
    for (GList* item = records; item; item = item->next) {
        auto* record = static_cast<WebKitWebsiteData*>(item->data);
        const char* name = webkit_website_data_get_name(record);
        if (name && names_origin_host(name, clearing.service_url))
            matching = g_list_prepend(matching, webkit_website_data_ref(record));
    }
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    if (!matching) {
        clearing.finish();
        return;
    }
    clearing.records = matching;
    webkit_website_data_manager_remove(clearing.manager.get(), k_page_storage, clearing.records, clearing.cancellable.get(),
        on_removed, ClearingData::give(std::make_unique<SharedClearing>(*owner)));
}

gboolean on_bound_passed(gpointer data)
{
    Clearing& clearing = *ClearingData::borrow(data);
    clearing.timeout = 0;
    clearing.finish();
    return G_SOURCE_REMOVE;
}

} // namespace

void clear_earlier_page_storage(WebKitNetworkSession* session, const std::string& service_url, std::function<void()> then)
{
    // An address of an opaque origin (file:, the app's own scheme) names no host.
    if (!session || !origin_of(service_url)) {
        then();
        return;
    }
    auto clearing = std::make_shared<Clearing>();
    clearing->manager = GObjectPtr<WebKitWebsiteDataManager>::ref(webkit_network_session_get_website_data_manager(session));
    clearing->service_url = service_url;
    clearing->then = std::move(then);

    clearing->timeout = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, k_bound_seconds, on_bound_passed,
        ClearingData::give(std::make_unique<SharedClearing>(clearing)), ClearingData::destroy);
    webkit_website_data_manager_fetch(clearing->manager.get(), k_page_storage, clearing->cancellable.get(), on_fetched,
        ClearingData::give(std::make_unique<SharedClearing>(clearing)));
}

} // namespace tessarine::gtk
