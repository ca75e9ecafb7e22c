#pragma once

// Everything that configures the application, fixed at build time and made
// into one value per process.

#include "base/result.h"
#include "launcher/identity.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (Semantic Versioning 2.0.0).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The scheme the application's own pages are served under
// ("tessarine://localhost/...").
inline constexpr char k_app_scheme[] = "tessarine";

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba; // width * height * 4 bytes, row by row
};

struct EmbeddedAsset {
    std::string_view key;       // "/index.html"
    std::string_view mime_type; // with charset where it is text
    std::span<const unsigned char> brotli; // the stored, compressed form
};

struct AppContext {
    Config config;
    PackageInfo package;
    Icon default_window_icon;
    std::vector<EmbeddedAsset> assets;

    const EmbeddedAsset* find_asset(std::string_view key) const;
};

// Builds the whole context; fails only if a built-in value does not parse.
Result<AppContext> make_context();

} // namespace tessarine
