// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Plays the start tone through the real Windows wave output for three seconds
// (or the seconds given), without any window, and prints the device's product
// name and the result of each step. The Windows test suite records the sound
// and checks it; the measurement scripts play it longer, as the program's
// sound path (device, refill timer, position reads) without its dialog.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"

// The record sizes that the device calls are given: the same on the product
// (32-bit) as the platform's own, 52 bytes of capabilities on both.
static_assert(sizeof(WAVEOUTCAPSA) == 52);
static_assert(sizeof(void *) != 4 || sizeof(WAVEHDR) == 32);

namespace {

// The product name is in the ANSI code page; print it as UTF-8.
std::string AnsiToUtf8(const char *text) {
    std::wstring wide(64, L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), 64);
    if (length <= 1) {
        return "";
    }
    wide.resize(static_cast<size_t>(length - 1));
    std::string out(256, '\0');
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                   out.data(), 256, nullptr, nullptr);
    out.resize(static_cast<size_t>(size > 0 ? size : 0));
    return out;
}

void Report(const char *step, const char *result) {
    std::printf("%s: %s\n", step, result);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (!OpenAudioOutput()) {
        Report("OpenAudioOutput", "failed");
        return 1;
    }
    Report("OpenAudioOutput", "ok");
    Report("device", AnsiToUtf8(audioOutput.capabilities.szPname).c_str());

    BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
    std::printf("BuildPeriodTable: period %u\n", static_cast<unsigned>(PeriodLength()));
    PrefillLoopBuffer();
    Report("PrefillLoopBuffer", "ok");

    if (!StartPlayback()) {
        Report("StartPlayback", "failed");
        return 1;
    }
    Report("StartPlayback", "ok");
    Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 3) * 1000);
    CloseAudioOutput();
    Report("CloseAudioOutput", "ok");
    return 0;
}
