#pragma once

// What the soak runs share: their size, fake services, and readings of a
// running process from /proc.

#include "support/app_process.h"
#include "support/leftovers.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine::soak {

// TESSARINE_SOAK=full (scripts/test --soak) gives the full size; anything
// else the short one CI runs.
int scaled(int full, int reduced);

// A core service serving a page on 127.0.0.1 that appends "GET <path>" to
// <directory>/requests.log for each request and announces itself. Its pid is
// in <directory>/pid, its URL in <directory>/url.
std::string serving_service(const std::string& directory);

// The resources a running process holds now.
struct Usage {
    int descriptors = 0;
    int sockets = 0; // descriptors that are sockets
    int threads = 0;
    long rss_kib = 0;
};
Usage usage_of(pid_t pid);

// The lines of a log file (empty when it does not exist).
std::vector<std::string> lines_of(const std::string& path);

// Socket files below these directories (those that exist), recursively.
std::set<std::string> socket_files(const std::vector<std::string>& roots);

} // namespace tessarine::soak
