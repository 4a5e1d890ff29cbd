// Writes the program's icon for Linux desktops: the 32 x 32 image of icon
// group 107, read from the compiled resources the program itself carries, as
// a PNG file. The desktop entry names it, so the launcher shows the same
// picture as the window.
//
// Usage: icon_png <output.png>
#include <QImage>
#include <cstdio>

#include "platform/resource_data.h"
#include "resources/resource.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_png <output.png>\n");
        return 2;
    }
    const auto entries = res::ParseResFile(res::ProgramResources());
    if (!entries) {
        std::fprintf(stderr, "icon_png: the embedded resources are malformed\n");
        return 1;
    }
    const res::Entry *group = res::FindEntry(*entries, res::kTypeGroupIcon, IDI_MAIN);
    const auto images = group ? res::ParseGroupIcon(group->data) : std::nullopt;
    if (!images) {
        std::fprintf(stderr, "icon_png: no icon group %d\n", IDI_MAIN);
        return 1;
    }
    for (const res::GroupIconImage &image : *images) {
        if (image.width != 32 || image.height != 32) {
            continue;
        }
        const res::Entry *icon = res::FindEntry(*entries, res::kTypeIcon, image.iconId);
        const auto decoded = icon ? res::DecodeIconImage(icon->data) : std::nullopt;
        if (!decoded) {
            break;
        }
        QImage png(decoded->rgba.data(), decoded->width, decoded->height, decoded->width * 4,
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
