// Build tool: decodes a PNG into raw 8-bit RGBA pixels and writes them as a
// C++ byte array behind a function that returns them.
//   png_to_rgba INPUT.png OUTPUT.cpp FUNCTION_NAME WIDTH HEIGHT

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: png_to_rgba INPUT.png OUTPUT.cpp FUNCTION_NAME WIDTH HEIGHT\n");
        return 2;
    }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        std::fprintf(stderr, "png_to_rgba: %s: %s\n", argv[1], image.message);
        return 1;
    }
    unsigned want_width = static_cast<unsigned>(std::atoi(argv[4]));
    unsigned want_height = static_cast<unsigned>(std::atoi(argv[5]));
    if (image.width != want_width || image.height != want_height) {
        std::fprintf(stderr, "png_to_rgba: %s is %ux%u, expected %ux%u\n", argv[1], image.width, image.height, want_width,
            want_height);
        png_image_free(&image);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "png_to_rgba: %s: %s\n", argv[1], image.message);
        return 1;
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated from " << argv[1] << " at build time; do not edit.\n"
        << "#include \"config/generated_assets.h\"\n\nnamespace tessarine::generated {\n\nnamespace {\n"
        << "const unsigned char k_data[] = {";
    for (std::size_t i = 0; i < pixels.size(); ++i)
        out << (i % 16 ? " " : "\n    ") << static_cast<unsigned>(pixels[i]) << ',';
    out << "\n};\n}\n\nstd::span<const unsigned char> " << argv[3] << "()\n{\n    return k_data;\n}\n\n}\n";
    return out ? 0 : 1;
}
