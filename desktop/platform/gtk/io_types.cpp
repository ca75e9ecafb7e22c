#include "platform/gtk/io_types.h"

#include "platform/gtk/gobject_ptr.h"

#include <gio/gio.h>
#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessarine::gtk {

void register_io_types()
{
    // GLib can deadlock when two threads register the same GIO type for the
    // first time while one of them is inside a class initialiser: seen as
    // WebKit started a server on the main thread while the settings
    // backend's worker connected to the session bus, both reaching the
    // socket streams. Registered here first, there is nothing to race on.
    g_type_ensure(G_TYPE_SOCKET);
    g_type_ensure(G_TYPE_SOCKET_CLIENT);
    g_type_ensure(G_TYPE_SOCKET_LISTENER);
    g_type_ensure(G_TYPE_SOCKET_SERVICE);
    g_type_ensure(G_TYPE_SOCKET_CONNECTION);
    g_type_ensure(G_TYPE_TCP_CONNECTION);
    g_type_ensure(G_TYPE_UNIX_CONNECTION);
    g_type_ensure(G_TYPE_INET_SOCKET_ADDRESS);
    g_type_ensure(G_TYPE_UNIX_SOCKET_ADDRESS);
    g_type_ensure(G_TYPE_DBUS_CONNECTION);

    // The streams of a socket connection have private types, registered
    // only as a connection first hands them out.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    ::close(pair[1]);
    GSocket* socket = g_socket_new_from_fd(pair[0], nullptr);
    if (!socket) {
        ::close(pair[0]);
        return;
    }
    auto owned_socket = GObjectPtr<GSocket>::adopt(socket);
    auto connection = GObjectPtr<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket));
    if (connection) {
        g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
        g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    }
}

} // namespace tessarine::gtk
