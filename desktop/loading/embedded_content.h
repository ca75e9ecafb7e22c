#pragma once

#include "base/result.h"

#include <span>
#include <string>

namespace tessarine {

// Expands an embedded asset from its stored brotli form.
Result<std::string> expand_brotli(std::span<const unsigned char> compressed);

} // namespace tessarine
