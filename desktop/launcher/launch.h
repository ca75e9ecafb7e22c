#pragma once

namespace tessarine {

// The start of every launch after --help and --version: the single-instance
// check (a later launch hands over and ends here), then, for the first, the
// core service and the window part, which never returns. Nothing in it needs
// the toolkit.
[[noreturn]] void launch();

} // namespace tessarine
