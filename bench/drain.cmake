# Drain: a core service that writes 2 GiB after its handshake.
add_executable(drain_writer drain_writer.cpp)
