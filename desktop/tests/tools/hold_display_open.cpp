// Fault injection for an end-to-end test, loaded into the shipped shell with
// LD_PRELOAD: the first XOpenDisplay waits until the test opens the FIFO
// named by HOLD_DISPLAY_OPEN_FIFO for writing. The shell is then past its
// single-instance check and listening, but has no display and no window yet,
// as when a later launch arrives while the running instance is still
// starting. It takes itself and the variable out of the environment at load,
// so the programs the shell starts run as usual.

#include <cstdlib>
#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

struct _XDisplay;

namespace {

using OpenDisplay = _XDisplay* (*)(const char*);

// Constant-initialised: a std::string here could be constructed after the
// constructor below has run, and lose the path.
char* g_fifo = nullptr;

__attribute__((constructor)) void leave_the_environment()
{
    if (const char* fifo = std::getenv("HOLD_DISPLAY_OPEN_FIFO"))
        g_fifo = ::strdup(fifo);
    ::unsetenv("HOLD_DISPLAY_OPEN_FIFO");
    ::unsetenv("LD_PRELOAD");
}

} // namespace

extern "C" _XDisplay* XOpenDisplay(const char* name)
{
    // The shell loads libX11 with its window part, privately: then it is
    // not next in the global search order, and is found by name instead.
    static auto real = [] {
        void* found = ::dlsym(RTLD_NEXT, "XOpenDisplay");
        if (found == nullptr) {
            if (void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
                found = ::dlsym(x11, "XOpenDisplay");
        }
        return reinterpret_cast<OpenDisplay>(found);
    }();
    if (char* fifo = std::exchange(g_fifo, nullptr)) {
        // Opening a FIFO for reading blocks until a writer opens it.
        int gate = ::open(fifo, O_RDONLY | O_CLOEXEC);
        if (gate >= 0)
            ::close(gate);
        std::free(fifo);
    }
    return real(name);
}
