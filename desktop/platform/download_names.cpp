#include "platform/download_names.h"

namespace tessarine {

namespace {

constexpr std::size_t k_max_name_bytes = 200;

// Where the number goes: before the extension, and before ".tar" in
// "x.tar.gz" so the two read as one. A leading dot starts no extension.
std::size_t extension_start(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return name.size();
    if (dot >= 5 && name.compare(dot - 4, 4, ".tar") == 0)
        return dot - 4;
    return dot;
}

} // namespace

std::string download_file_name(std::string_view suggested)
{
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            name += c;
    if (name.size() > k_max_name_bytes) {
        std::size_t extension = extension_start(name);
        if (name.size() - extension > 20)
            extension = name.size();
        std::string tail = name.substr(extension);
        // Cutting before a UTF-8 continuation byte never splits a character.
        std::size_t cut = k_max_name_bytes - tail.size();
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = name.substr(0, cut) + tail;
    }
    if (name.find_first_not_of(' ') == std::string::npos || name == "." || name == "..")
        return "download";
    return name;
}

std::string printed_file_name(std::string_view title)
{
    std::string text;
    for (char c : title) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            continue;
        text += c == '/' ? '-' : c;
    }
    std::size_t first = text.find_first_not_of(" .");
    if (first == std::string::npos)
        return "Tessarine";
    std::size_t last = text.find_last_not_of(' ');
    // What is left has no slash, no control character and is neither "."
    // nor "..": the download rule only cuts it to length.
    return download_file_name(std::string_view(text).substr(first, last + 1 - first));
}

std::string numbered_file_name(const std::string& name, int n)
{
    if (n == 0)
        return name;
    std::size_t extension = extension_start(name);
    return name.substr(0, extension) + " (" + std::to_string(n) + ")" + name.substr(extension);
}

} // namespace tessarine
