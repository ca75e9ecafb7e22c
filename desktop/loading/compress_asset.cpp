// Build tool: compresses a file with brotli and writes it as a C++ byte array
// behind a function that returns it.
//   compress_asset INPUT OUTPUT.cpp FUNCTION_NAME

#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: compress_asset INPUT OUTPUT.cpp FUNCTION_NAME\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "compress_asset: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    std::vector<unsigned char> output(size ? size : 16);
    size = output.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(), input.data(), &size,
            output.data())) {
        std::fprintf(stderr, "compress_asset: brotli failed for %s\n", argv[1]);
        return 1;
    }
    output.resize(size);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated from " << argv[1] << " at build time; do not edit.\n"
        << "#include \"config/generated_assets.h\"\n\nnamespace tessarine::generated {\n\nnamespace {\n"
        << "const unsigned char k_data[] = {";
    for (std::size_t i = 0; i < output.size(); ++i)
        out << (i % 16 ? " " : "\n    ") << static_cast<unsigned>(output[i]) << ',';
    out << "\n};\n}\n\nstd::span<const unsigned char> " << argv[3] << "()\n{\n    return k_data;\n}\n\n}\n";
    return out ? 0 : 1;
}
