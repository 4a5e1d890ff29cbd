// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Draws the program's pictures and writes them as the files the resource
// script embeds: the dialog's waves picture (waves.bmp, 87 x 57, 24 bits) and
// the two icons (tavrek.ico with 32 x 32, 16 x 16, 48 x 48, 64 x 64 and
// 128 x 128 images, tavrek_small.ico with a 16 x 16 image, 16 colours each). The output is the same
// bytes on every run and every machine: the drawing uses only integer arithmetic and a sine of our
// own, never the C library's.
//
// Usage: draw_resources <output directory>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(x) for any x: reduced to [-pi, pi] and summed as a Taylor series, in
// plain double operations so that every machine computes the same bits.
double PortableSine(double x) {
    const double turns = x / (2.0 * kPi);
    const auto whole = static_cast<long long>(turns < 0 ? turns - 0.5 : turns + 0.5);
    const double r = x - static_cast<double>(whole) * (2.0 * kPi);
    double term = r;
    double sum = r;
    for (int n = 1; n < 14; ++n) {
        term = -term * r * r / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

struct Rgb {
    std::uint8_t r, g, b;
};

// A picture as a grid of RGB pixels, row 0 at the top.
struct Canvas {
    int width;
    int height;
    std::vector<Rgb> pixels;
    Canvas(int w, int h, Rgb fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    Rgb &At(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Which pixels a stroke covers; the shading is derived from its outline.
struct Mask {
    int width;
    int height;
    std::vector<std::uint8_t> on;
    Mask(int w, int h) : width(w), height(h), on(static_cast<std::size_t>(w * h), 0) {}
    bool Get(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               on[static_cast<std::size_t>(y * width + x)] != 0;
    }
    void Set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            on[static_cast<std::size_t>(y * width + x)] = 1;
        }
    }
};

// A square pen of `size` pixels centred on (x, y).
void Dab(Mask &mask, int x, int y, int size) {
    const int lo = -(size - 1) / 2;
    for (int dy = lo; dy < lo + size; ++dy) {
        for (int dx = lo; dx < lo + size; ++dx) {
            mask.Set(x + dx, y + dy);
        }
    }
}

// A straight line with the square pen (Bresenham).
void Line(Mask &mask, int x0, int y0, int x1, int y1, int size) {
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int dy = y1 > y0 ? y0 - y1 : y1 - y0;
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        Dab(mask, x0, y0, size);
        if (x0 == x1 && y0 == y1) {
            break;
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// A polyline through the points (x[i], y[i]).
void Polyline(Mask &mask, const std::vector<int> &xs, const std::vector<int> &ys, int size) {
    for (std::size_t i = 1; i < xs.size(); ++i) {
        Line(mask, xs[i - 1], ys[i - 1], xs[i], ys[i], size);
    }
}

// Paints a stroke so that it looks raised: a soft shadow on the background to
// its lower right, a light edge on its upper left, a dark edge on its lower
// right, and the base colour inside.
void PaintRaised(Canvas &canvas, const Mask &mask, Rgb base, Rgb light, Rgb dark, Rgb shadow) {
    for (int y = canvas.height - 1; y >= 0; --y) {
        for (int x = canvas.width - 1; x >= 0; --x) {
            if (!mask.Get(x, y) && mask.Get(x - 1, y - 1)) {
                canvas.At(x, y) = shadow;
            }
        }
    }
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            if (!mask.Get(x, y)) {
                continue;
            }
            const bool upperLeftEdge = !mask.Get(x, y - 1) || !mask.Get(x - 1, y);
            const bool lowerRightEdge = !mask.Get(x, y + 1) || !mask.Get(x + 1, y);
            if (lowerRightEdge) {
                canvas.At(x, y) = dark;
            } else if (upperLeftEdge) {
                canvas.At(x, y) = light;
            } else {
                canvas.At(x, y) = base;
            }
        }
    }
}

// The sine's points: `periods` periods from x0 to x1 around the line y = mid.
void SinePoints(int x0, int x1, double mid, double amplitude, double periods, std::vector<int> &xs,
                std::vector<int> &ys) {
    xs.clear();
    ys.clear();
    for (int x = x0; x <= x1; ++x) {
        const double phase =
            2.0 * kPi * periods * static_cast<double>(x - x0) / static_cast<double>(x1 - x0);
        const double y = mid - amplitude * PortableSine(phase);
        xs.push_back(x);
        ys.push_back(static_cast<int>(y < 0 ? y - 0.5 : y + 0.5));
    }
}

// The dialog's picture: a light green square wave with three high pulses and
// a dark red sine of one period over it, on the dialog's light grey.
Canvas DrawWaves() {
    const Rgb grey{192, 192, 192};
    Canvas canvas(87, 57, grey);

    const int low = 45;
    const int high = 12;
    Mask square(canvas.width, canvas.height);
    std::vector<int> xs{5, 9, 9, 22, 22, 35, 35, 48, 48, 61, 61, 74, 74, 81};
    std::vector<int> ys{low, low, high, high, low, low, high, high, low, low, high, high, low, low};
    Polyline(square, xs, ys, 3);
    PaintRaised(canvas, square, Rgb{128, 255, 128}, Rgb{208, 255, 208}, Rgb{0, 160, 0},
                Rgb{128, 128, 128});

    Mask sine(canvas.width, canvas.height);
    SinePoints(5, 81, 28.5, 20.0, 1.0, xs, ys);
    Polyline(sine, xs, ys, 3);
    PaintRaised(canvas, sine, Rgb{160, 0, 0}, Rgb{224, 96, 96}, Rgb{80, 0, 0}, Rgb{96, 96, 96});
    return canvas;
}

// The 16 colours of the icons: the standard VGA palette.
const Rgb kPalette[16] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};
constexpr std::uint8_t kBlack = 0, kMaroon = 1, kGreen = 2, kGrey = 8, kSilver = 7, kRed = 9,
                       kLime = 10, kWhite = 15;

// One icon image: palette indices and a transparency mask, row 0 at the top.
struct IconPicture {
    int size;
    std::vector<std::uint8_t> index;
    std::vector<std::uint8_t> transparent;
    IconPicture(int s)
        : size(s),
          index(static_cast<std::size_t>(s * s), 0),
          transparent(static_cast<std::size_t>(s * s), 1) {}
    void Put(int x, int y, std::uint8_t colour) {
        index[static_cast<std::size_t>(y * size + x)] = colour;
        transparent[static_cast<std::size_t>(y * size + x)] = 0;
    }
};

// Paints a mask onto an icon with raised shading in palette colours: a
// shadow on the tile to the lower right, a light upper-left edge, a dark
// lower-right edge, each `width` pixels wide (1 up to 32 x 32; the larger
// sizes draw the same design with wider edges, not a copy enlarged).
void PaintIconStroke(IconPicture &icon, const Mask &mask, std::uint8_t base, std::uint8_t light,
                     std::uint8_t dark, std::uint8_t shadow, int width) {
    for (int y = 0; y < icon.size; ++y) {
        for (int x = 0; x < icon.size; ++x) {
            const auto at = static_cast<std::size_t>(y * icon.size + x);
            if (!mask.Get(x, y) && mask.Get(x - width, y - width) && icon.transparent[at] == 0) {
                icon.Put(x, y, shadow);
            }
        }
    }
    for (int y = 0; y < icon.size; ++y) {
        for (int x = 0; x < icon.size; ++x) {
            if (!mask.Get(x, y)) {
                continue;
            }
            bool lowerRightEdge = false;
            bool upperLeftEdge = false;
            for (int k = 1; k <= width; ++k) {
                lowerRightEdge = lowerRightEdge || !mask.Get(x, y + k) || !mask.Get(x + k, y);
                upperLeftEdge = upperLeftEdge || !mask.Get(x, y - k) || !mask.Get(x - k, y);
            }
            icon.Put(x, y, lowerRightEdge ? dark : (upperLeftEdge ? light : base));
        }
    }
}

// The icon: a raised light grey tile with bevelled corners, and on it a green
// pulse with a red sine over it, the dialog's picture in miniature. Outside
// the tile the icon is transparent. The design is laid out on 32 x 32; each
// size from 32 up draws it at its own resolution (positions, pens and edges
// in proportion), and 16 x 16 has a simpler drawing of its own.
IconPicture DrawIcon(int size) {
    IconPicture icon(size);
    const int last = size - 1;
    const int cut = size / 8;
    const bool large = size >= 32;
    // Width of the bevel and of the strokes' edges: 1 pixel per 32.
    const int edge = large ? size / 32 : 1;
    const auto at32 = [size](int v) { return v * size / 32; };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = x < cut ? cut - x : (x > last - cut ? x - (last - cut) : 0);
            const int dy = y < cut ? cut - y : (y > last - cut ? y - (last - cut) : 0);
            if (dx + dy > cut) {
                continue;
            }
            const int inward =
                std::min(std::min(std::min(x, y), std::min(last - x, last - y)), cut - (dx + dy));
            const bool outer = inward < edge;
            const bool inner = large && inward < 2 * edge;
            // Above the anti-diagonal the edge catches the light.
            const bool lit = x + y < last;
            if (outer) {
                icon.Put(x, y, lit ? kWhite : kBlack);
            } else if (inner && !lit) {
                icon.Put(x, y, kGrey);
            } else {
                icon.Put(x, y, kSilver);
            }
        }
    }
    const int margin = large ? at32(5) : 3;
    const int a = margin, d = last - margin;
    const int b = large ? at32(15) : 7, c = large ? at32(23) : 11;
    const int low = large ? at32(23) : 11;
    const int high = large ? at32(9) : 4;

    Mask pulse(size, size);
    Polyline(pulse, {a, b, b, c, c, d}, {low, low, high, high, low, low}, large ? at32(2) : 1);
    // At 16 x 16 a shadow would crowd the lines: it is left out.
    const std::uint8_t shadow = large ? kGrey : kSilver;
    PaintIconStroke(icon, pulse, kLime, kLime, kGreen, shadow, edge);

    Mask sine(size, size);
    std::vector<int> xs, ys;
    SinePoints(a, d, (low + high) / 2.0, large ? 8.0 * size / 32.0 : 4.0, 1.0, xs, ys);
    Polyline(sine, xs, ys, large ? at32(3) : 2);
    PaintIconStroke(icon, sine, kRed, kRed, kMaroon, shadow, edge);
    return icon;
}

// Little-endian byte writers.
void Put16(std::vector<std::uint8_t> &out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutInfoHeader(std::vector<std::uint8_t> &out, int width, int height, int bits,
                   std::uint32_t imageSize, std::uint32_t coloursUsed) {
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bits));
    Put32(out, 0);  // uncompressed
    Put32(out, imageSize);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, coloursUsed);
    Put32(out, 0);
}

// A .bmp file: file header, info header, 24-bit rows from the bottom up.
std::vector<std::uint8_t> EncodeBmp(Canvas &canvas) {
    const int stride = (canvas.width * 3 + 3) / 4 * 4;
    const auto imageSize = static_cast<std::uint32_t>(stride * canvas.height);
    std::vector<std::uint8_t> out{'B', 'M'};
    Put32(out, 14 + 40 + imageSize);
    Put32(out, 0);
    Put32(out, 14 + 40);
    PutInfoHeader(out, canvas.width, canvas.height, 24, imageSize, 0);
    for (int y = canvas.height - 1; y >= 0; --y) {
        for (int x = 0; x < canvas.width; ++x) {
            const Rgb p = canvas.At(x, y);
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
        }
        for (int pad = canvas.width * 3; pad < stride; ++pad) {
            out.push_back(0);
        }
    }
    return out;
}

// One icon image as stored in a .ico: info header (twice the height, for the
// colour rows and the mask rows), 16-colour palette, 4-bit rows and the 1-bit
// transparency mask, both from the bottom up.
std::vector<std::uint8_t> EncodeIconImage(const IconPicture &icon) {
    const int n = icon.size;
    const int colourStride = (n * 4 + 31) / 32 * 4;
    const int maskStride = (n + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    PutInfoHeader(out, n, 2 * n, 4, static_cast<std::uint32_t>((colourStride + maskStride) * n),
                  16);
    for (const Rgb &c : kPalette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(colourStride), 0);
        for (int x = 0; x < n; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * n + x);
            const std::uint8_t colour = icon.transparent[i] ? 0 : icon.index[i];
            row[static_cast<std::size_t>(x / 2)] |=
                static_cast<std::uint8_t>(x % 2 == 0 ? colour << 4 : colour);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskStride), 0);
        for (int x = 0; x < n; ++x) {
            if (icon.transparent[static_cast<std::size_t>(y * n + x)]) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A .ico file: the directory, then each image.
std::vector<std::uint8_t> EncodeIco(const std::vector<IconPicture> &icons) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const IconPicture &icon : icons) {
        images.push_back(EncodeIconImage(icon));
    }
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(icons.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * icons.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(icons[i].size));
        out.push_back(static_cast<std::uint8_t>(icons[i].size));
        out.push_back(16);  // colours
        out.push_back(0);
        Put16(out, 1);  // planes
        Put16(out, 4);  // bits per pixel
        Put32(out, static_cast<std::uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto &image : images) {
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

bool WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Canvas waves = DrawWaves();
    const IconPicture large = DrawIcon(32);
    const IconPicture small = DrawIcon(16);
    // 32 and 16 first, as before; the larger images for HiDPI taskbars,
    // Alt+Tab and the desktop's icon theme.
    const bool ok =
        WriteFile(dir + "/waves.bmp", EncodeBmp(waves)) &&
        WriteFile(dir + "/tavrek.ico",
                  EncodeIco({large, small, DrawIcon(48), DrawIcon(64), DrawIcon(128)})) &&
        WriteFile(dir + "/tavrek_small.ico", EncodeIco({small}));
    return ok ? 0 : 1;
}
