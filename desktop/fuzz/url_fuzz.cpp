// The URL parser: the serialisation of any URL it accepts parses again, to
// the same serialisation (the URL Standard's href is a fixed point). Checked
// for the input alone and for the input resolved against a hierarchical base
// and an opaque-path base.

#include "fuzz/reference.h"

#include "url/url.h"

using namespace tessarine;

namespace {

// The product's side: parse, with or without a base, and serialise.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr)
{
    return parse_url(input, base);
}

void check_round_trip(std::string_view input, const Url* base)
{
    auto url = parse(input, base);
    if (!url)
        return;
    std::string href = url->href();
    auto again = parse(href);
    if (!again)
        fuzz::fail("the parser rejects the serialisation of a URL it accepted", std::string(input) + " -> " + href);
    if (again->href() != href)
        fuzz::fail("the serialisation changes when parsed again", std::string(input) + " -> " + href + " -> " + again->href());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Url hierarchical = *parse("http://user:pass@example.org:81/dir/file?q#f");
    static const Url opaque = *parse("sc:opaque?x#y");
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input, nullptr);
    check_round_trip(input, &hierarchical);
    check_round_trip(input, &opaque);
    return 0;
}
