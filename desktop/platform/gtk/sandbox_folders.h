#pragma once

namespace tessarine::gtk {

// Removes the folders WebKit's sandbox made for this process's web and
// network processes ("webkit-<our pid>-<n>" under .flatpak in the user's
// runtime folder, and in the cache folder, where it goes without one).
// WebKit leaves them behind, two or more a launch. Only file-system calls on
// the user's own folders: the exit path waits on nobody.
void remove_sandbox_folders();

} // namespace tessarine::gtk
