/*
 * Sizes the soak runs, supplies a fake core service and takes the readings that the tests compare
 * between runs. The service is a Node script that leaves its state in files under the given
 * directory, which a test reads back while the shell runs. The process and socket scans use error
 * codes instead of exceptions, so something that vanishes during a scan cuts the reading short and
 * does not throw.
 */
#include "soak/soak_support.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tessarine::soak {

namespace fs = std::filesystem;

int scaled(int full, int reduced)
{
    const char* size = std::getenv("TESSARINE_SOAK");
    // The null test comes first because a string_view must not be built from a null pointer. With
    // scaled(100, 12), "full" gives 100; unset, empty or "FULL" gives 12.
    return size && std::string_view(size) == "full" ? full : reduced;
}

std::string serving_service(const std::string& directory)
{
    // The pid is written before the server exists, and the URL before the handshake line, so
    // whoever has seen the handshake can already read both files. Port 0 lets the kernel pick a
    // free port.
    return R"js('use strict';
const fs = require('fs');
const directory = )js" + test::js_string(directory)
        + R"js(;
fs.writeFileSync(directory + '/pid', String(process.pid));
const server = require('http').createServer((request, response) => {
    fs.appendFileSync(directory + '/requests.log', request.method + ' ' + request.url + '\n');
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Fake service</title><p id="service">' + process.pid + '</p>');
});
server.listen(0, '127.0.0.1', () => {
    const url = 'http://127.0.0.1:' + server.address().port + '/';
    fs.writeFileSync(directory + '/url', url);
    process.stdout.write(JSON.stringify({ url }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";
}

Usage usage_of(pid_t pid)
{
    Usage usage;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++usage.descriptors;
        std::error_code link_error;
        // A descriptor closed since it was listed yields an empty link target, so it still counts
        // as a descriptor but not as a socket.
        if (fs::read_symlink(it->path(), link_error).string().starts_with("socket:"))
            ++usage.sockets;
    }
    std::istringstream status(test::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The number parsers skip the leading blanks and stop at the unit: "VmRSS:   51200 kB"
        // gives 51200.
        if (line.starts_with("Threads:"))
            usage.threads = std::stoi(line.substr(8));
        else if (line.starts_with("VmRSS:"))
            usage.rss_kib = std::stol(line.substr(6));
    }
    return usage;
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::istringstream text(test::read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::set<std::string> socket_files(const std::vector<std::string>& roots)
{
    std::set<std::string> found;
    for (const auto& root : roots) {
        // A fresh error for each root keeps a missing directory from ending the scan of the next.
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code type_error;
            if (it->is_socket(type_error))
                found.insert(it->path().string());
        }
    }
    return found;
}

} // namespace tessarine::soak
