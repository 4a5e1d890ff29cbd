// Writes the program's icon for Linux desktops: the 32 x 32 image of icon
// group 107, loaded from the compiled resources the program itself carries,
// as a PNG file. The desktop entry names it, so the launcher shows the same
// picture as the window.
//
// Usage: icon_png <output.png>
#include <QImage>
#include <cstdio>

#include "platform/linux/icons.h"
#include "platform/winapi.h"
#include "resources/resource.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_png <output.png>\n");
        return 2;
    }
    const HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(IDI_MAIN));
    for (const res::IconImage &image : res::IconImages(icon)) {
        if (image.width != 32 || image.height != 32) {
            continue;
        }
        const QImage png(image.rgba.data(), image.width, image.height, image.width * 4,
                         QImage::Format_RGBA8888);
        if (!png.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
            std::fprintf(stderr, "icon_png: cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "icon_png: icon group %d has no readable 32 x 32 image\n", IDI_MAIN);
    return 1;
}
