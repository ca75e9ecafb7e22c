/*
 * Prepares a built Debian package so that tests can start the app from a temporary root instead of
 * installing it. The package is extracted and given a node link; a test may then swap the packaged
 * script for a fake service, which has to happen before the app is launched. The fake and the
 * waiting test share only files under that root: the service writes a record of its run, and the
 * test polls for it.
 */
#include "package/unpacked_package.h"

#include "support/deadline.h"
#include "support/inspector.h"
#include "support/subprocess.h"

#include <filesystem>

namespace tessarine::test {

Result<std::unique_ptr<UnpackedPackage>> UnpackedPackage::unpack(const std::string& variant)
{
    const std::string deb = std::string(TESSARINE_PACKAGE_OUT) + "/" + variant + "/tessarine_" TESSARINE_PACKAGE_VERSION "_"
        TESSARINE_PACKAGE_ARCH ".deb";
    if (!std::filesystem::exists(deb))
        return Error::text(deb + " does not exist: the package.build test (build_packages.sh) makes it");
    std::unique_ptr<UnpackedPackage> package(new UnpackedPackage());
    auto unpacked = run_command({ "dpkg-deb", "-x", deb, package->root() }, Deadline(std::chrono::seconds(120)));
    if (!unpacked)
        return unpacked.error();
    if (unpacked->status != ExitStatus::code(0))
        return Error::text("dpkg-deb -x " + deb + " failed: " + unpacked->err);
    // Debian's node where the package's runtime link expects it, as the
    // nodejs package that it depends on puts it.
    const std::string node = find_on_path("node");
    if (node.empty())
        return Error::text("no node on PATH to stand in for the nodejs package");
    // The plain package's link at usr/lib/tessarine/runtime/node points to ../../../bin/node,
    // which climbs from runtime to usr and then enters bin, so the node has to be here.
    std::filesystem::create_symlink(std::filesystem::canonical(node), package->m_root / "usr/bin/node");
    return package;
}

void UnpackedPackage::replace_service_with_fake() const
{
    // The record is written under a .part name and renamed before the url is announced, so
    // service.json is complete as soon as it exists. Port 0 lets the system pick a free port, and
    // slice(0, -1) drops the empty string after the command line's final NUL.
    write_file(resources() + "/bin/tessarine.cjs", R"js('use strict';
const fs = require('fs');
const directory = )js" + js_string(root())
            + R"js(;
const server = require('http').createServer((request, response) => {
    fs.appendFileSync(directory + '/requests.log', request.method + ' ' + request.url + '\n');
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>Fake service</title>');
});
server.listen(0, '127.0.0.1', () => {
    const url = 'http://127.0.0.1:' + server.address().port + '/';
    const argv = fs.readFileSync('/proc/self/cmdline', 'utf8').split('\0').slice(0, -1);
    const record = { argv, exec_path: process.execPath, url };
    fs.writeFileSync(directory + '/service.json.part', JSON.stringify(record));
    fs.renameSync(directory + '/service.json.part', directory + '/service.json');
    process.stdout.write(JSON.stringify({ url }) + '\n');
});
)js");
}

Result<nlohmann::json> UnpackedPackage::wait_for_service_record() const
{
    const std::string path = m_root / "service.json";
    nlohmann::json record;
    bool found = poll_until(Deadline(), [&] {
        if (!std::filesystem::exists(path))
            return false;
        // With exceptions off, text that does not parse yields a discarded value, and the poll
        // tries again.
        record = nlohmann::json::parse(read_file(path), nullptr, false);
        return !record.is_discarded();
    });
    if (!found)
        return Error::text("the fake service wrote no " + path);
    return record;
}

} // namespace tessarine::test
