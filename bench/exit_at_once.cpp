// Loads what the shell loads and ends at once: the floor under the time of a
// later launch, which should cost little more than loading its libraries.
// Each library is referenced so that no linker setting drops it. It ends with
// _exit, as a handed-over launch does, so the libraries' exit handlers (which
// the shell skips too) are not counted against the floor.

#include <X11/Xlib.h>
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <unicode/uidna.h>
#include <unistd.h>
#include <webkit/webkit.h>

int main()
{
    // Taking the addresses runs nothing from the libraries but keeps them needed.
    void* volatile used[] = {
        reinterpret_cast<void*>(&gtk_get_major_version),
        reinterpret_cast<void*>(&webkit_get_major_version),
        reinterpret_cast<void*>(&g_main_loop_new),
        reinterpret_cast<void*>(&g_object_new),
        reinterpret_cast<void*>(&g_application_get_default),
        reinterpret_cast<void*>(&BrotliDecoderVersion),
        reinterpret_cast<void*>(&uidna_openUTS46),
        reinterpret_cast<void*>(&XOpenDisplay),
    };
    (void)used;
    _exit(0);
}
