// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// write_tone: writes a raw s16le mono recording made of pieces, for the tests
// of the shell judges that read recordings through tone_check:
//
//   write_tone FILE F,A,SHAPE PIECE...
//
// Each PIECE is `tone:N` (N samples of the setting's period table, slot after
// slot), `silence:N` (N zero samples, during which the table's slot runs on,
// as when an output runs dry and the tone goes on at the slot due) or
// `skip:N` (no samples, the table's slot moved on by N: N samples lost, as
// when an output slips). The first tone sample is the table's slot 0.
// Exit 0 when written, 2 on a usage error.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/harness/judge/tone_analysis.h"

int main(int argc, char **argv) {
    ToneSetting setting;
    if (argc < 4 || !ParseToneSetting(argv[2], setting)) {
        std::cerr << "usage: write_tone FILE F,A,SHAPE tone:N|silence:N|skip:N...\n";
        return 2;
    }
    const std::vector<std::int16_t> period = PeriodFor(setting);
    std::vector<std::int16_t> samples;
    std::size_t slot = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string piece = argv[i];
        const std::size_t colon = piece.find(':');
        const std::string kind = piece.substr(0, colon);
        char *end = nullptr;
        const std::string count = colon == std::string::npos ? "" : piece.substr(colon + 1);
        const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
        if (count.empty() || *end != '\0' ||
            (kind != "tone" && kind != "silence" && kind != "skip")) {
            std::cerr << "write_tone: not a piece: " << piece << "\n";
            return 2;
        }
        if (kind == "skip") {
            slot = (slot + n) % period.size();
            continue;
        }
        for (unsigned long long k = 0; k < n; ++k, slot = (slot + 1) % period.size()) {
            samples.push_back(kind == "tone" ? period[slot] : 0);
        }
    }
    std::ofstream out(argv[1], std::ios::binary);
    for (const std::int16_t s : samples) {
        const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
        out.write(bytes, 2);
    }
    return out ? 0 : 2;
}
