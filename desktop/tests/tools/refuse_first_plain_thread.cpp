// Fault injection for an end-to-end test, loaded into the shipped shell with
// LD_PRELOAD: the first thread that std::thread starts fails with EAGAIN, as
// when the system has no thread to give. Threads started otherwise (the
// shell's context thread, GLib's, WebKit's) are not touched. It takes itself
// out of the environment at load, so the programs the shell starts run as
// usual.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<bool> g_refused { false };

__attribute__((constructor)) void leave_the_environment()
{
    ::unsetenv("LD_PRELOAD");
}

// Whether the code at the address belongs to the C++ standard library.
bool in_libstdcxx(const void* address)
{
    Dl_info info {};
    return ::dladdr(address, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libstdc++");
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    static auto real = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (in_libstdcxx(__builtin_return_address(0)) && !g_refused.exchange(true))
        return EAGAIN;
    return real(thread, attributes, start, argument);
}
