// Notes when a top-level window is mapped on the display: prints
//   mapped <window id> <wall-clock seconds>
// for each MapNotify on the root window (its direct children), one a line,
// flushed at once, after a first line "watching" once it listens. Ends when
// its standard output closes or the display goes.
//
//   map_watch [RRGGBB]
// With a colour, it also watches what the last window mapped shows: it reads
// the screen's pixel at that window's centre every 2 ms until it has that
// colour, then prints
//   painted <window id> <wall-clock seconds>
// once for that window. The screen is read, not the window, so what counts is
// what the user sees, whoever drew it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void print_event(const char* what, Window window)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (std::printf("%s 0x%lx %lld.%06ld\n", what, window, static_cast<long long>(now.tv_sec), now.tv_nsec / 1000) < 0
        || std::fflush(stdout) != 0)
        std::exit(0);
}

// A window that goes away between two requests is not an error here.
int ignore_errors(Display*, XErrorEvent*)
{
    return 0;
}

// The screen's colour (0xRRGGBB) at the window's centre, or -1 when the
// window is gone.
long colour_at_centre(Display* display, Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return -1;
    Window root = DefaultRootWindow(display);
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, attributes.width / 2, attributes.height / 2, &x, &y, &child))
        return -1;
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return -1;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // A 24-bit TrueColor screen (Xvfb's -screen WxHx24) is 0xRRGGBB already.
    return static_cast<long>(pixel & 0xffffff);
}

} // namespace

int main(int argc, char** argv)
{
    long wanted = -1;
    if (argc == 2)
        wanted = std::strtol(argv[1], nullptr, 16);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("map_watch: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::puts("watching");
    std::fflush(stdout);
    Window target = 0;
    while (true) {
        if (target != 0 && XPending(display) == 0) {
            long colour = colour_at_centre(display, target);
            if (colour == wanted) {
                print_event("painted", target);
                target = 0;
            } else if (colour < 0) {
                target = 0;
            } else {
                timespec pause { 0, 2'000'000 };
                nanosleep(&pause, nullptr);
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect)
            continue;
        print_event("mapped", event.xmap.window);
        if (wanted >= 0)
            target = event.xmap.window;
    }
}
