#pragma once

namespace tessarine::gtk {

// Registers GIO's socket and connection types on the calling thread. Called
// before the toolkit starts any thread of its own.
void register_io_types();

} // namespace tessarine::gtk
