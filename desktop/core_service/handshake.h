#pragma once

#include "base/utf8.h"
#include "base/unique_fd.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class App;

// The handshake test for one line of valid UTF-8 (without its line end): after
// trimming white space, one JSON object whose last "url" member is a string
// holding an absolute URL. Gives the URL's serialisation, or nothing when the
// line is to be skipped.
std::optional<std::string> handshake_url(std::string_view line);

// Opened once the configured windows exist. The reader starts with the
// service, before them: until then it keeps a handshake line, or the news
// that the service failed, rather than judge it against no window. A record
// of the app; where none is registered the reader does not wait.
class WindowsCreated {
public:
    WindowsCreated();
    void open();
    void wait();
    // Readable from open() on, for a thread that has more to watch while it
    // waits; -1 where the system could not make one.
    int opened_descriptor() const { return m_opened_descriptor.get(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    UniqueFd m_opened_descriptor;
};

// How far the service got before its end was seen.
enum class ServiceEnd {
    BeforeHandshake, // its output ended, or it ended, with no handshake taken
    AfterHandshake,  // it ended after the window was pointed at it
};
using ServiceEndHandler = std::function<void(ServiceEnd)>;

// The reader thread's routine: reads the service's standard output line by
// line until a handshake line points window `main` at the service, then
// drains the rest without keeping or judging it. Shows the start failure text
// if the output ends first, or if the service ends first (given its pidfd as
// `service_process`) even while a process it started holds the output open.
// Calls `ended` once, from this thread: after the failure text, or once the
// service has ended after its handshake (without a pidfd: once its output
// has ended). Owns and closes both descriptors.
void read_core_output(App app, UniqueFd stdout_read, UniqueFd service_process = {}, ServiceEndHandler ended = {});

} // namespace tessarine
