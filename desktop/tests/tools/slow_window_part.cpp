// The shell's real window part, built once more for an end-to-end test with
// a gate in front of it: while the shell loads it, its loading waits until
// the test has opened the FIFO named by SLOW_WINDOW_PART_FIFO for writing
// and closed it again. The test can then act while the executable has
// started the service and is still loading the toolkit. It takes the
// variable out of the environment first, so nothing the window part starts
// sees it.

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void wait_at_the_gate()
{
    const char* fifo = std::getenv("SLOW_WINDOW_PART_FIFO");
    if (fifo == nullptr)
        return;
    const std::string path = fifo;
    ::unsetenv("SLOW_WINDOW_PART_FIFO");
    // Opening a FIFO for reading blocks until a writer opens it; reading it
    // then blocks until the writer closes it.
    int gate = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (gate < 0)
        return;
    char byte;
    while (true) {
        ssize_t got = ::read(gate, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    ::close(gate);
}

} // namespace
