#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessarine {

// Reads the descriptor to its end, retrying interrupted reads. Nothing when
// a read fails or the text grows past `limit` bytes (a file may grow while
// it is read, whatever its size said before).
std::optional<std::string> read_bounded(int fd, std::size_t limit);

} // namespace tessarine
