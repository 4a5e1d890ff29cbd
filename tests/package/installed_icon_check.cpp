// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Checks the installed hicolor icons pixel for pixel against the program's own
// icon group: each size must be the named image of the group enlarged by a
// whole factor, every source pixel repeated factor x factor times with its
// colour and transparency unchanged (no smoothing, no offset, no border).
//
// Usage: installed_icon_check <prefix>   (after cmake --install --prefix)
#include <QImage>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "platform/linux/icons.h"
#include "platform/winapi.h"
#include "resources/resource.h"

namespace {

struct Row {
    int size;    // the installed icon's side, and its folder NxN
    int source;  // side of the image of the group it is drawn from
    int factor;  // size = source * factor
};

// The hicolor sizes the package ships, each drawn at its size in the group.
constexpr Row kRows[] = {
    {32, 32, 1},
    {48, 48, 1},
    {64, 64, 1},
    {128, 128, 1},
};

const res::IconImage *Image(std::span<const res::IconImage> images, int side) {
    for (const res::IconImage &image : images) {
        if (image.width == side && image.height == side) {
            return &image;
        }
    }
    return nullptr;
}

// Empty when `png` is `source` enlarged `factor` times; otherwise what differs.
std::string Compare(const QImage &png, const res::IconImage &source, int factor) {
    const int side = source.width * factor;
    if (png.width() != side || png.height() != side) {
        return "is " + std::to_string(png.width()) + " x " + std::to_string(png.height());
    }
    if (!png.hasAlphaChannel()) {
        return "has no alpha channel";
    }
    const QImage rgba = png.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::uint8_t *got = rgba.constScanLine(y) + x * 4;
            const std::uint8_t *want =
                source.rgba.data() +
                (static_cast<std::size_t>(y / factor) * source.width + x / factor) * 4;
            if (std::memcmp(got, want, 4) != 0) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "pixel (%d, %d) is RGBA %02x%02x%02x%02x, source pixel (%d, %d) is "
                              "%02x%02x%02x%02x",
                              x, y, got[0], got[1], got[2], got[3], x / factor, y / factor, want[0],
                              want[1], want[2], want[3]);
                return text;
            }
        }
    }
    return {};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: installed_icon_check <prefix>\n");
        return 2;
    }
    const std::span<const res::IconImage> images =
        res::IconImages(LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN)));
    int failures = 0;
    for (const Row &row : kRows) {
        const std::string name = std::to_string(row.size) + "x" + std::to_string(row.size);
        const std::string path =
            std::string(argv[1]) + "/share/icons/hicolor/" + name + "/apps/tavrek.png";
        const res::IconImage *source = Image(images, row.source);
        QImage png;
        std::string fault;
        if (source == nullptr) {
            fault = "the icon group has no " + std::to_string(row.source) + " x " +
                    std::to_string(row.source) + " image";
        } else if (!png.load(QString::fromStdString(path), "PNG")) {
            fault = "is missing or not a PNG file";
        } else {
            fault = Compare(png, *source, row.factor);
        }
        if (fault.empty()) {
            std::printf("ok: %s = the %d x %d image at %dx\n", name.c_str(), row.source, row.source,
                        row.factor);
        } else {
            std::printf("FAIL: %s: %s\n", path.c_str(), fault.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
