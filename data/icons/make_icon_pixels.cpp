// Build step: writes the product icon's pixels as a C++ header, so that the icon is made without
// decoding a PNG file (and without asking the image-format plug-ins about it) on the way to the
// first window.
//   make_icon_pixels OUTPUT.h SIZE FILE.png [SIZE FILE.png ...]
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: make_icon_pixels OUTPUT.h SIZE FILE.png [SIZE FILE.png ...]\n");
        return 2;
    }
    FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Made by make_icon_pixels from the icon's PNG files: each size's pixels in\n"
                      "// QImage::Format_ARGB32, row by row.\n"
                      "#pragma once\n#include <cstdint>\n\nnamespace zelvo::plat::icon_pixels {\n\n");
    const int images = (argc - 2) / 2;
    for (int i = 0; i < images; ++i) {
        const int size = std::atoi(argv[2 + 2 * i]);
        const char *path = argv[3 + 2 * i];
        const QImage image = QImage(QString::fromLocal8Bit(path)).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull() || image.width() != size || image.height() != size) {
            std::fprintf(stderr, "make_icon_pixels: %s is not a %dx%d image\n", path, size, size);
            std::fclose(out);
            std::remove(argv[1]);
            return 1;
        }
        std::fprintf(out, "inline constexpr uint32_t k%d[] = {", size);
        for (int y = 0; y < size; ++y) {
            const auto *row = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
            for (int x = 0; x < size; ++x)
                std::fprintf(out, "%s0x%08x,", x % 8 == 0 ? "\n    " : " ", row[x]);
        }
        std::fprintf(out, "\n};\n\n");
    }
    std::fprintf(out, "struct Image {\n    int size;\n    const uint32_t *pixels;\n};\n\n"
                      "inline constexpr Image kImages[] = {");
    for (int i = 0; i < images; ++i) {
        const int size = std::atoi(argv[2 + 2 * i]);
        std::fprintf(out, "%s{%d, k%d}", i ? ", " : "", size, size);
    }
    std::fprintf(out, "};\n\n}  // namespace zelvo::plat::icon_pixels\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
