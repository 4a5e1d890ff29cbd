// The audio output against a real sound server: plays the start tone through
// our SDL2 wave output for three seconds while the test suite records the
// sink, then checks the recording against the engine's own period table.
//
//   audio_pulse_check play RECORDING DESCRIPTION
//     Runs the program's start sequence without the dialog, checks that the
//     device name is DESCRIPTION (UTF-8) cut to 31 bytes at a character's
//     start, and prints how many samples RECORDING held when the block was written.
//   audio_pulse_check verify RECORDING WRITTEN_AT
//     From the second second of the tone on, every recorded sample must be
//     the start table's slot (k + offset) mod period, for one offset. Exit
//     code 0 when it is, 3 for a dropout (a stretch of silence inside the
//     tone), 1 for any other failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "platform/text.h"
#include "platform/winapi.h"

// The warning boxes, on the terminal.
int MessageBoxA(HWND, LPCSTR text, LPCSTR, UINT) {
    std::fprintf(stderr, "box: %s\n", text);
    return IDOK;
}

namespace {

constexpr std::size_t kRate = 44100;
// Exit code of the check for a dropout of the sound server; the table never
// holds more than one silent sample in a row.
constexpr int kDropout = 3;
constexpr std::size_t kDropoutSamples = 64;

std::uintmax_t RecordedSamples(const char *path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size / 2;
}

int Play(const char *recording, const char *description) {
    if (!OpenAudioOutput()) {
        std::printf("OpenAudioOutput failed\n");
        return 1;
    }
    const std::string expectedName(Utf8Prefix(description, 31));
    const std::string heardName = audioOutput.capabilities.szPname;
    std::printf("device name: \"%s\"\n", heardName.c_str());
    int result = 0;
    if (heardName != expectedName) {
        std::printf("device name FAILED: expected \"%s\"\n", expectedName.c_str());
        result = 1;
    }

    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    // The block is written the start delay after this point.
    const std::uintmax_t before = RecordedSamples(recording);
    if (!StartPlayback()) {
        std::printf("StartPlayback failed\n");
        return 1;
    }
    std::printf("written at: %ju\n", before + kStartDelayMs * kRate / 1000);
    std::fflush(stdout);
    Sleep(3000);
    CloseAudioOutput();
    return result;
}

std::vector<std::int16_t> Read(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int Verify(const char *recording, std::size_t writtenAt) {
    BuildPeriodTable(1000, 50);
    const std::uint32_t period = PeriodLength();
    const std::vector<std::int16_t> heard = Read(recording);

    std::size_t first = 0;
    while (first < heard.size() && heard[first] == 0) {
        ++first;
    }
    std::size_t end = heard.size();
    while (end > first && heard[end - 1] == 0) {
        --end;
    }
    std::printf("recording: %zu samples; tone from %zu to %zu (%.3f s)\n", heard.size(), first, end,
                static_cast<double>(end - first) / kRate);
    if (first < heard.size() && first >= writtenAt) {
        std::printf("latency from write to sink: %.1f ms (recorder's 20 ms included)\n",
                    1000.0 * static_cast<double>(first - writtenAt) / kRate);
    }
    // At least a second and a half of steady tone after the first second;
    // the last period is left out, the reset may cut it.
    const std::size_t from = first + kRate;
    const std::size_t to = end > period ? end - period : 0;
    if (first >= heard.size() || to < from + kRate * 3 / 2) {
        std::printf("FAILED: too little tone recorded\n");
        return 1;
    }

    std::uint32_t offset = 0;
    for (; offset < period; ++offset) {
        bool matches = true;
        for (std::uint32_t k = 0; k < period && matches; ++k) {
            matches = heard[from + k] == PeriodSlot((k + offset) % period);
        }
        if (matches) {
            break;
        }
    }
    if (offset == period) {
        std::printf("FAILED: the recording at %zu is no phase of the start table\n", from);
        std::printf("heard:   ");
        for (std::uint32_t k = 0; k < period; ++k) {
            std::printf(" %d", heard[from + k]);
        }
        std::printf("\nexpected:");
        for (std::uint32_t k = 0; k < period; ++k) {
            std::printf(" %d", PeriodSlot(k));
        }
        std::printf(" (any rotation)\n");
        return 1;
    }
    for (std::size_t i = from; i < to; ++i) {
        const std::int16_t expected = PeriodSlot((i - from + offset) % period);
        if (heard[i] != expected) {
            std::printf("FAILED: discontinuity at sample %zu (%.3f s into the tone)\n", i,
                        static_cast<double>(i - first) / kRate);
            for (std::size_t j = i >= 4 ? i - 4 : 0; j < i + 8 && j < heard.size(); ++j) {
                std::printf("  %zu: expected %d heard %d\n", j,
                            PeriodSlot((j - from + offset) % period), heard[j]);
            }
            // A stretch of silence in the middle of the tone is a dropout: the
            // sound server ran dry because our audio thread got no processor
            // time. Anything else heard is a wrong sample.
            std::size_t silent = i;
            while (silent < heard.size() && heard[silent] == 0) {
                ++silent;
            }
            if (silent - i >= kDropoutSamples && silent < end) {
                std::printf("dropout: %zu samples (%.1f ms) of silence\n", silent - i,
                            1000.0 * static_cast<double>(silent - i) / kRate);
                return kDropout;
            }
            return 1;
        }
    }
    // The first second is not judged (a sound server may start unevenly);
    // say from where on it already held the same phase.
    std::size_t steady = from;
    while (steady > first &&
           heard[steady - 1] ==
               PeriodSlot((steady - 1 + period - from % period + offset) % period)) {
        --steady;
    }
    std::printf("same phase already from %.1f ms after the tone's first sample\n",
                1000.0 * static_cast<double>(steady - first) / kRate);
    std::printf(
        "ok: %zu samples (%.3f s) from the second second on are the start table, "
        "phase %u of %u, without a break\n",
        to - from, static_cast<double>(to - from) / kRate, offset, period);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "play") == 0) {
        return Play(argv[2], argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "verify") == 0) {
        return Verify(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    std::fprintf(stderr, "usage: %s play RECORDING DESCRIPTION | verify RECORDING WRITTEN_AT\n",
                 argv[0]);
    return 2;
}
