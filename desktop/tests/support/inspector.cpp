/*
 * Evaluates JavaScript in a running app's page over the inspector's WebSocket. wait_for() polls
 * evaluate(), which calls connect() when no socket is open; connect() polls the HTTP list for a
 * page, opens its socket and waits for the target id that later messages must carry. Requests and
 * answers are matched by ids from m_next_id, which keeps counting across reconnections. Most
 * failures close the socket, but a missing answer leaves it open, and wait_for() then drops it
 * before trying again.
 */
#include "support/inspector.h"

#include <cstring>
#include <regex>

namespace tessarine::test {

namespace {

using nlohmann::json;

// Answers from a page that is loading or whose web process died can take a
// while or never come; an evaluation gives up on a connection after this.
constexpr auto k_answer_bound = std::chrono::milliseconds(1500);

std::string html_unescape(std::string text)
{
    static const std::pair<const char*, const char*> k_entities[] = {
        { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&#39;", "'" }, { "&amp;", "&" },
    };
    // The order matters: "&amp;" comes last, so "&amp;lt;" becomes the text "&lt;" and not "<".
    // The search resumes after each replacement, so a new "&" is not read again as the start of an
    // entity.
    for (const auto& [entity, replacement] : k_entities) {
        std::string::size_type at = 0;
        while ((at = text.find(entity, at)) != std::string::npos) {
            text.replace(at, std::strlen(entity), replacement);
            at += std::strlen(replacement);
        }
    }
    return text;
}

std::string describe_exception(const json& result)
{
    if (result.contains("description") && result["description"].is_string())
        return result["description"].get<std::string>();
    return result.dump();
}

} // namespace

std::string js_string(std::string_view text)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::vector<InspectorTarget>> list_inspector_targets(int port, const Deadline& deadline)
{
    auto page = http_get(port, "/", deadline);
    if (!page)
        return page.error();
    if (page->status != 200)
        return Error::text("inspector list answered HTTP " + std::to_string(page->status));
    // Each target: <div class="targeturl">URL</div> ... '/socket/C/T/WebPage'.
    static const std::regex k_target(R"re(<div class="targeturl">([^<]*)</div>[\s\S]*?(/socket/\d+/\d+/WebPage))re");
    std::vector<InspectorTarget> targets;
    // The lazy gap in the pattern pairs each URL with the nearest socket path after it, across
    // line breaks. Group 1 is the URL, still HTML-escaped, and group 2 the path.
    for (std::sregex_iterator it(page->body.begin(), page->body.end(), k_target), end; it != end; ++it)
        targets.push_back({ html_unescape((*it)[1]), (*it)[2] });
    return targets;
}

void Inspector::disconnect()
{
    m_socket.reset();
    m_target_id.clear();
}

Result<void> Inspector::connect(const Deadline& deadline)
{
    disconnect();
    std::vector<InspectorTarget> targets;
    // This text stays only if no listing failed; otherwise the latest listing failure is reported.
    Error last = Error::text("the inspector listed no page");
    // The server comes up with the app, and lists the page once the view exists.
    poll_until(deadline, [&] {
        // Each attempt gets its own short bound, so one stalled request cannot use up the whole
        // deadline.
        auto listed = list_inspector_targets(m_port, deadline.capped(k_answer_bound));
        if (!listed) {
            last = listed.error();
            return false;
        }
        targets = std::move(*listed);
        return !targets.empty();
    });
    if (targets.empty())
        return Error::text("no inspectable page on port " + std::to_string(m_port) + ": " + last.message);

    auto socket = WebSocket::connect(m_port, targets.front().socket_path, deadline);
    if (!socket)
        return socket.error();
    m_socket.emplace(std::move(*socket));
    // disconnect() above cleared the id, so this reads until a target is announced. Other events
    // are passed over.
    while (m_target_id.empty()) {
        auto message = m_socket->receive(deadline);
        if (!message)
            return message.error();
        if (!*message)
            return Error::text("the inspector announced no target");
        json event = json::parse(**message, nullptr, false);
        if (event.is_object() && event.value("method", "") == "Target.targetCreated")
            m_target_id = event["params"]["targetInfo"].value("targetId", "");
    }
    return {};
}

Result<json> Inspector::evaluate(std::string_view expression, const Deadline& deadline)
{
    // A failed connect() can leave an open socket without a target id; dropping it makes the next
    // evaluation start afresh.
    if (!m_socket || !m_socket->open()) {
        if (auto connected = connect(deadline); !connected) {
            disconnect();
            return connected.error();
        }
    }
    // Two ids are used per evaluation: on a new Inspector the inner message gets 1 and its wrapper
    // 2, then 3 and 4. The page's answer carries the inner id, the server's refusal of the wrapper
    // the outer one.
    long inner_id = m_next_id++;
    json inner = {
        { "id", inner_id },
        { "method", "Runtime.evaluate" },
        { "params", { { "expression", std::string(expression) }, { "returnByValue", true } } },
    };
    json outer = {
        { "id", m_next_id++ },
        { "method", "Target.sendMessageToTarget" },
        { "params", { { "targetId", m_target_id }, { "message", inner.dump() } } },
    };
    if (auto sent = m_socket->send_text(outer.dump()); !sent) {
        disconnect();
        return sent.error();
    }
    for (;;) {
        auto message = m_socket->receive(deadline);
        if (!message) {
            disconnect();
            return message.error();
        }
        // The socket stays open, so the answer may still arrive during a later call, where its old
        // id gets it skipped. wait_for() looks for the words "no answer" at the start of this
        // message; keep the two in step.
        if (!*message)
            return Error::text("no answer from the page before the deadline");
        // With exceptions off, malformed text parses to a discarded value, which is not an object
        // and is skipped.
        json envelope = json::parse(**message, nullptr, false);
        if (!envelope.is_object())
            continue;
        if (envelope.contains("error") && envelope.value("id", 0L) == outer["id"].get<long>())
            return Error::text("inspector refused the message: " + envelope["error"].dump());
        if (envelope.value("method", "") != "Target.dispatchMessageFromTarget")
            continue;
        json answer = json::parse(envelope["params"].value("message", ""), nullptr, false);
        // Answers to evaluations that an earlier call gave up on are skipped.
        if (!answer.is_object() || answer.value("id", 0L) != inner_id)
            continue;
        if (answer.contains("error"))
            return Error::text("evaluation failed: " + answer["error"].dump());
        const json& result = answer["result"];
        if (result.value("wasThrown", false))
            return Error::text("the expression threw: " + describe_exception(result["result"]));
        const json& value = result["result"];
        if (value.contains("value"))
            return value["value"];
        // An undefined result carries no value field, so it has to be told apart from objects that
        // could not be returned by value.
        if (value.value("type", "") == "undefined")
            return json(nullptr);
        return Error::text("the value did not come back by value: " + value.dump());
    }
}

Result<json> Inspector::wait_for(std::string_view expression, const std::function<bool(const json&)>& accept,
    const Deadline& deadline)
{
    std::optional<json> last_value;
    std::string last_failure;
    std::optional<json> accepted;
    std::optional<std::string> ended;
    poll_until(deadline, [&] {
        // Checked before each evaluation; returning true stops the polling with `accepted` still
        // empty, which leads to the error below.
        if (m_ended && (ended = m_ended()))
            return true;
        auto value = evaluate(expression, deadline.capped(k_answer_bound));
        if (!value) {
            last_failure = value.error().message;
            // A page that does not answer may have lost its web process;
            // a fresh connection reaches whatever replaced it.
            if (last_failure.starts_with("no answer"))
                disconnect();
            return false;
        }
        if (accept(*value)) {
            accepted = std::move(*value);
            return true;
        }
        // A rejected value does not clear last_failure, so the final message can name both, from
        // different attempts.
        last_value = std::move(*value);
        return false;
    });
    if (accepted)
        return *accepted;
    std::string message = "`" + std::string(expression) + "` did not give the awaited value "
        + (ended ? "before the app ended (" + *ended + ")" : "in time");
    if (last_value)
        message += "; last value: " + last_value->dump();
    if (!last_failure.empty())
        message += "; last failure: " + last_failure;
    return Error::text(message);
}

Result<json> Inspector::wait_for_value(std::string_view expression, const json& expected, const Deadline& deadline)
{
    // Compares as JSON, so the number 1 does not match the string "1".
    return wait_for(expression, [&](const json& value) { return value == expected; }, deadline);
}

} // namespace tessarine::test
