// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Writes the program's icon for Linux desktops as PNG files, one per size
// asked for, from icon group 107 of the compiled resources the program itself
// carries. The desktop entry names the icon, so the launcher and the software
// centre show the same picture as the window.
//
// A size is drawn from the largest image of the group whose side divides it,
// enlarged by that whole factor with every pixel repeated (nearest
// neighbour). The group holds images drawn at 16, 32, 48, 64 and 128 px
// (tools/draw_resources.cpp), so each hicolor size is its own image as it is;
// a size between them (256 from 128, 96 from 48) would be that image
// enlarged. No pixel is blended, so each size shows exactly the pixels of the
// image it comes from, transparency included. A size that no image divides
// is refused.
//
// Usage: icon_png <size> <output.png> [<size> <output.png> ...]
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/linux/icons.h"
#include "platform/winapi.h"
#include "resources/resource.h"

namespace {

// The largest square image of the group whose side divides `size`; null when
// there is none.
const res::IconImage *SourceFor(std::span<const res::IconImage> images, int size) {
    const res::IconImage *best = nullptr;
    for (const res::IconImage &image : images) {
        if (image.width != image.height || image.width <= 0 || size % image.width != 0 ||
            image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
            continue;
        }
        if (best == nullptr || image.width > best->width) {
            best = &image;
        }
    }
    return best;
}

// `image` enlarged `factor` times: pixel (x, y) of the result is pixel
// (x / factor, y / factor) of the image.
QImage Enlarge(const res::IconImage &image, int factor) {
    const int side = image.width * factor;
    QImage out(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y) {
        std::uint8_t *row = out.scanLine(y);
        const std::uint8_t *from =
            image.rgba.data() + static_cast<std::size_t>(y / factor) * image.width * 4;
        for (int x = 0; x < side; ++x) {
            std::memcpy(row + x * 4, from + (x / factor) * 4, 4);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: icon_png <size> <output.png> [<size> <output.png> ...]\n");
        return 2;
    }
    const HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN));
    const std::span<const res::IconImage> images = res::IconImages(icon);
    for (int i = 1; i < argc; i += 2) {
        char *end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "icon_png: '%s' is not a size from 1 to 1024\n", argv[i]);
            return 2;
        }
        const res::IconImage *source = SourceFor(images, static_cast<int>(size));
        if (source == nullptr) {
            std::fprintf(stderr,
                         "icon_png: icon group %d has no readable square image whose side "
                         "divides %ld\n",
                         IDI_MAIN, size);
            return 1;
        }
        const QImage png = Enlarge(*source, static_cast<int>(size) / source->width);
        if (!png.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "icon_png: cannot write %s\n", argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
