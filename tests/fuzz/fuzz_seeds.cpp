// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Writes the data of every entry of a .res file into a folder, one file per
// entry: seeds that let the fuzzer start from real dialog templates, bitmaps,
// icons and string tables.
//
// Usage: fuzz_seeds <file.res> <output folder>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resource_data.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file.res> <output folder>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    const auto entries = res::ParseResFile(file);
    if (!entries) {
        std::fprintf(stderr, "%s: not a .res file\n", argv[1]);
        return 1;
    }
    int n = 0;
    for (const res::Entry &entry : *entries) {
        const std::string path = std::string(argv[2]) + "/entry-" + std::to_string(n++) + "-type-" +
                                 std::to_string(entry.type.id) + "-id-" +
                                 std::to_string(entry.name.id);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(entry.data.data()),
                  static_cast<std::streamsize>(entry.data.size()));
        if (!out) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
