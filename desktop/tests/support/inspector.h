#pragma once

// Reads a page of a running app through WebKit's remote inspector. The app
// (the shipped shell or a forked test child) is started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>; WebKit then serves a list of
// its pages at http://127.0.0.1:<port>/ and the inspector protocol over a
// WebSocket at /socket/<connection>/<target>/WebPage. No code in the app is
// involved.
//
// On this WebKit (2.50) the page connection carries the Target domain: the
// server announces the page's target with "Target.targetCreated", and
// expressions go to it wrapped in "Target.sendMessageToTarget", answers
// coming back in "Target.dispatchMessageFromTarget". When the web process
// dies the old connection goes silent (no event says so); a new connection
// reaches the reloaded page. Inspector evaluates here therefore retry on a
// fresh connection when an answer does not come.
//
//     Inspector inspector(port);
//     auto text = inspector.wait_for_value("document.getElementById('status').textContent", "Tessarine…");
//     ASSERT_TRUE(text.ok()) << text.error().message;

#include "base/result.h"
#include "support/deadline.h"
#include "support/websocket.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::test {

// One inspectable page as the server lists it.
struct InspectorTarget {
    std::string url;
    std::string socket_path; // "/socket/<connection>/<target>/WebPage"
};

// The pages the server on 127.0.0.1:port lists now; an error while nothing listens.
Result<std::vector<InspectorTarget>> list_inspector_targets(int port, const Deadline& deadline);

class Inspector {
public:
    // Connects lazily, on the first evaluation. `ended`, when given, says how
    // the app ended once it has, so waits stop at once instead of running out.
    explicit Inspector(int port, std::function<std::optional<std::string>()> ended = {})
        : m_port(port)
        , m_ended(std::move(ended))
    {
    }

    int port() const { return m_port; }

    // Evaluates the expression once in the page's main world and returns its
    // value (returnByValue: strings, numbers, booleans, null, arrays and plain
    // objects; undefined comes back as null). An error when it throws (with
    // the exception's description), when no answer comes before the deadline,
    // or when the connection fails. Promises are not awaited.
    Result<nlohmann::json> evaluate(std::string_view expression, const Deadline& deadline = Deadline());

    // Evaluates until `accept` holds for the value, reconnecting whenever an
    // answer does not come (page loading, web process replaced) and retrying
    // after exceptions (an element not parsed yet). Returns the accepted
    // value, or an error that names the last value or failure seen, or how
    // the app ended.
    Result<nlohmann::json> wait_for(std::string_view expression, const std::function<bool(const nlohmann::json&)>& accept,
        const Deadline& deadline = Deadline());
    Result<nlohmann::json> wait_for_value(std::string_view expression, const nlohmann::json& expected,
        const Deadline& deadline = Deadline());

    // Drops the connection; the next evaluation opens a fresh one.
    void disconnect();

private:
    Result<void> connect(const Deadline& deadline);

    int m_port;
    std::function<std::optional<std::string>()> m_ended;
    std::optional<WebSocket> m_socket;
    std::string m_target_id;
    long m_next_id = 1;
};

// A JavaScript string literal holding the text, for building expressions.
std::string js_string(std::string_view text);

} // namespace tessarine::test
