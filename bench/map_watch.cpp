// Notes when a top-level window is mapped on the display: prints
//   mapped <window id> <wall-clock seconds>
// for each MapNotify on the root window (its direct children), one a line,
// flushed at once, after a first line "watching" once it listens. Ends when
// its standard output closes or the display goes.

#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("map_watch: cannot open the display\n", stderr);
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::puts("watching");
    std::fflush(stdout);
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect)
            continue;
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        if (std::printf("mapped 0x%lx %lld.%06ld\n", event.xmap.window, static_cast<long long>(now.tv_sec), now.tv_nsec / 1000) < 0
            || std::fflush(stdout) != 0)
            return 0;
    }
}
