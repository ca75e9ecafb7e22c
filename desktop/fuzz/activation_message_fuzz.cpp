// The activation message between two copies of the shell. Two properties:
// - decoding any bytes gives what a plain reading of the wire form gives
//   (nothing for invalid UTF-8; else the text before the first pair of zero
//   bytes is the working directory and the rest splits at every zero byte,
//   empty pieces kept; without a pair, an empty directory and one empty
//   argument);
// - decoding what a launch encodes (a directory and arguments, the program
//   path first, none holding a zero byte as no path or argument can) gives
//   back the same pieces, each made UTF-8 the WHATWG decoder's way.
//
// Input: the first byte picks the property; for the round trip the rest is
// split at 0xFF bytes (never part of UTF-8) into the directory and arguments.

#include "fuzz/reference.h"

#include "launcher/single_instance/message.h"

namespace {

using namespace tessarine;

struct Decoded {
    std::string working_directory;
    std::vector<std::string> arguments;
    bool operator==(const Decoded&) const = default;
};

// The product's side, kept to these two functions.
std::optional<Decoded> product_decode(std::string_view bytes)
{
    auto message = decode_activation_message(bytes);
    if (!message)
        return std::nullopt;
    return Decoded { message->working_directory, message->arguments };
}

std::string product_encode(std::string_view working_directory, const std::vector<std::string>& arguments)
{
    return encode_activation_message(working_directory, arguments);
}

std::optional<Decoded> reference_decode(std::string_view bytes)
{
    if (!fuzz::reference_valid_utf8(bytes))
        return std::nullopt;
    Decoded out;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); ++i)
        if (bytes[i] == '\0' && bytes[i + 1] == '\0')
            break;
    if (i + 1 >= bytes.size())
        return Decoded { "", { "" } };
    out.working_directory = std::string(bytes.substr(0, i));
    std::string piece;
    for (char c : bytes.substr(i + 2)) {
        if (c == '\0') {
            out.arguments.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    out.arguments.push_back(piece);
    return out;
}

std::string lossy(std::string_view bytes)
{
    return fuzz::encode_utf8(fuzz::whatwg_utf8_decode(bytes).text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    if (data[0] % 2 == 0) {
        if (product_decode(rest) != reference_decode(rest))
            fuzz::fail("decoding differs from the wire form's reading", rest);
        return 0;
    }

    if (rest.find('\0') != std::string_view::npos)
        return 0;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t cut = rest.find('\xFF', start);
        pieces.emplace_back(rest.substr(start, cut == std::string_view::npos ? cut : cut - start));
        if (cut == std::string_view::npos)
            break;
        start = cut + 1;
    }
    if (pieces.size() < 2)
        pieces.emplace_back(); // the program path is always there
    std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());

    Decoded expected { lossy(pieces[0]), {} };
    for (const auto& argument : arguments)
        expected.arguments.push_back(lossy(argument));
    auto got = product_decode(product_encode(pieces[0], arguments));
    if (got != expected)
        fuzz::fail("decode of encode does not give the launch's pieces back", rest);
    return 0;
}
