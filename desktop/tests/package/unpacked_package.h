#pragma once

// A package that build_packages.sh made, unpacked with dpkg-deb -x into a
// temporary root beside this machine's node as <root>/usr/bin/node, with a
// fake core service to put in place of its script.

#include "base/result.h"
#include "support/test_paths.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tessarine::test {

class UnpackedPackage {
public:
    // `variant` is "plain" (depends on nodejs) or "runtime" (ships runtime/node).
    static Result<std::unique_ptr<UnpackedPackage>> unpack(const std::string& variant);

    const std::string& root() const { return m_root.path(); }
    std::string executable() const { return m_root / "usr/bin/tessarine"; }
    std::string resources() const { return m_root / "usr/lib/tessarine"; }

    // Overwrites usr/lib/tessarine/bin/tessarine.cjs with a service that
    // writes <root>/service.json (its command line as given, the runtime's exec_path, the url it
    // serves), logs each request to <root>/requests.log, and announces its
    // page on standard output.
    void replace_service_with_fake() const;
    Result<nlohmann::json> wait_for_service_record() const;
    std::string requests() const { return read_file(m_root / "requests.log"); }

private:
    UnpackedPackage() = default;
    TemporaryDirectory m_root;
};

} // namespace tessarine::test
