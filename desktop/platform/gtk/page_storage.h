#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace tessarine::gtk {

// Removes what pages of the service's host kept in earlier runs (local
// storage, IndexedDB, caches and the other page storage kinds), never its
// cookies, then calls `then` on the main thread. The service's port is new
// at each launch, so that storage belongs to origins no page will see again,
// and each launch would leave one more behind. WebKit names the records by
// host, so every port of it goes: call before the service's page loads.
//
// `then` runs once: when the removal is done or has failed, or after a few
// seconds if WebKit has not answered by then (the page must not wait on it
// for ever; the removal is then given up and tried again at the next launch).
void clear_earlier_page_storage(WebKitNetworkSession* session, const std::string& service_url, std::function<void()> then);

} // namespace tessarine::gtk
