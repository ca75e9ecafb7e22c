// Watches the X root window for startup-notification messages, as a desktop
// does to show its "starting…" feedback, and prints each one whole on a line
// of its own ("new: ID=… NAME=…", "remove: ID=…"). Prints "listening" first,
// once the server has its event mask, so nothing sent after that is missed.
//
//     startup_watch        (DISPLAY from the environment; runs until killed)
//
// A message arrives in ClientMessage pieces of 20 bytes from one messenger
// window: the first of type _NET_STARTUP_INFO_BEGIN, the rest
// _NET_STARTUP_INFO, until a zero byte ends it.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_watch: cannot open the display\n");
        return 1;
    }
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    for (int screen = 0; screen < ScreenCount(display); ++screen)
        XSelectInput(display, RootWindow(display, screen), PropertyChangeMask);
    XSync(display, False);
    std::printf("listening\n");
    std::fflush(stdout);

    std::map<Window, std::string> pending; // by messenger window
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.format != 8)
            continue;
        const XClientMessageEvent& piece = event.xclient;
        if (piece.message_type == begin)
            pending[piece.window].clear();
        else if (piece.message_type != more || !pending.contains(piece.window))
            continue;
        std::string& message = pending[piece.window];
        const char* bytes = piece.data.b;
        const std::size_t length = strnlen(bytes, sizeof piece.data.b);
        message.append(bytes, length);
        if (length < sizeof piece.data.b) {
            std::printf("%s\n", message.c_str());
            std::fflush(stdout);
            pending.erase(piece.window);
        }
    }
}
