/*
 * Parses version text by the semantic versioning grammar and assembles the application's
 * configuration, package details, icon and embedded page into one value. make_context() takes the
 * configuration first, because the version in it must parse before anything else is filled in; a
 * bad one ends the build with its error. parse_semantic_version() cuts the text from the right,
 * build then pre-release, and reads the three numbers from what remains. Its errors quote the full
 * input, whichever part failed.
 */
#include "config/app_context.h"

#include "config/generated_assets.h"

#include <charconv>

namespace tessarine {

namespace {

Result<std::uint64_t> parse_numeric_identifier(std::string_view part, std::string_view whole)
{
    auto invalid = [&] { return Error::text("invalid version \"" + std::string(whole) + "\""); };
    if (part.empty() || (part.size() > 1 && part[0] == '0'))
        return invalid();
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops quietly at the first non-digit, so "12a" is caught only by the end check; a
    // number above 64 bits is caught by ec.
    if (ec != std::errc() || end != part.data() + part.size())
        return invalid();
    return value;
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero)
{
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Also catches a trailing dot: for "a." the second round starts at the end of the text and
        // gets an empty identifier.
        if (id.empty())
            return false;
        bool all_digits = true;
        for (char c : id) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum)
                return false;
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        // Pre-release "01" fails here, while build "01" passes and "0a" passes in both.
        if (numeric_without_leading_zero && all_digits && id.size() > 1 && id[0] == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    auto invalid = [&] { return Error::text("invalid version \"" + std::string(text) + "\""); };
    SemanticVersion version;
    std::string_view core = text;
    // The build goes first because it may hold dashes: "1.0.0+a-b" has no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build, false))
            return invalid();
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true))
            return invalid();
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = { &version.major, &version.minor, &version.patch };
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return invalid();
        auto number = parse_numeric_identifier(core.substr(0, dot), text);
        if (!number)
            return number.error();
        *fields[i] = number.value();
        core = dot == std::string_view::npos ? std::string_view {} : core.substr(dot + 1);
    }
    return version;
}

// The pointer leads into the assets vector, so adding assets or destroying the context can
// invalidate it. Null when no key matches exactly.
const EmbeddedAsset* AppContext::find_asset(std::string_view key) const
{
    for (const auto& asset : assets)
        if (asset.key == key)
            return &asset;
    return nullptr;
}

Result<AppContext> make_context()
{
    AppContext context;
    context.config = tessarine_config();

    auto version = parse_semantic_version(context.config.version);
    if (!version)
        return version.error();
    context.package = PackageInfo {
        .name = "Tessarine",
        .version = std::move(version.value()),
        .authors = "Corvane",
        .description = "Tessarine desktop shell",
        .package_name = "tessarine-desktop",
    };

    // The pixel span must hold width * height * 4 bytes, here 32 * 32 * 4 = 4096.
    context.default_window_icon = Icon {
        .width = generated::k_default_icon_width,
        .height = generated::k_default_icon_height,
        .rgba = generated::default_icon_rgba(),
    };
    context.assets.push_back(EmbeddedAsset {
        .key = "/index.html",
        .mime_type = "text/html; charset=utf-8",
        .brotli = generated::index_html_brotli(),
    });
    return context;
}

} // namespace tessarine
