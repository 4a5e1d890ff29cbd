// silence_runs: finds runs of silence (consecutive zero samples) in a raw
// s16le mono recording between two sample positions. A tone of the program
// crosses zero only for a sample or two at a time, so a run of `min` zeros
// or more is a gap in the sound. Prints the count, the longest run, the total
// and the first few runs; exit 0 when there is none, 1 when there are, 2 on
// a usage or read error.
//
//   silence_runs FILE FROM_SAMPLE TO_SAMPLE [MIN_RUN]   (MIN_RUN default 64)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
    std::size_t from;
    std::size_t length;
};

bool ParseCount(const char *text, std::size_t &value) {
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0') {
        return false;
    }
    value = static_cast<std::size_t>(parsed);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::size_t from = 0, to = 0, minRun = 64;
    if (argc < 4 || argc > 5 || !ParseCount(argv[2], from) || !ParseCount(argv[3], to) ||
        (argc == 5 && (!ParseCount(argv[4], minRun) || minRun == 0))) {
        std::fprintf(stderr, "usage: silence_runs FILE FROM_SAMPLE TO_SAMPLE [MIN_RUN]\n");
        return 2;
    }
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "silence_runs: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<Run> runs;
    std::size_t position = 0, zeros = 0;
    unsigned char bytes[2 * 4096];
    const auto endRun = [&](std::size_t at) {
        if (zeros >= minRun) {
            runs.push_back(Run{at - zeros, zeros});
        }
        zeros = 0;
    };
    for (;;) {
        const std::size_t got = std::fread(bytes, 2, sizeof bytes / 2, file);
        if (got == 0) {
            break;
        }
        for (std::size_t i = 0; i < got && position < to; ++i, ++position) {
            if (position < from) {
                continue;
            }
            const auto sample = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
            if (sample == 0) {
                ++zeros;
            } else {
                endRun(position);
            }
        }
        if (position >= to) {
            break;
        }
    }
    std::fclose(file);
    endRun(position);

    std::size_t longest = 0, total = 0;
    for (const Run &run : runs) {
        longest = run.length > longest ? run.length : longest;
        total += run.length;
    }
    std::printf("scanned=%zu\nsilence_runs=%zu\nlongest=%zu\ntotal=%zu\n",
                position > from ? position - from : 0, runs.size(), longest, total);
    for (std::size_t i = 0; i < runs.size() && i < 10; ++i) {
        std::printf("run at sample %zu (%.3f s): %zu samples\n", runs[i].from,
                    static_cast<double>(runs[i].from) / 44100.0, runs[i].length);
    }
    if (position < to && to != SIZE_MAX) {
        std::printf("note: the recording ends at sample %zu, before %zu\n", position, to);
    }
    return runs.empty() ? 0 : 1;
}
