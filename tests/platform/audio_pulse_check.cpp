// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The audio output against a real sound server: plays the start tone through
// our SDL2 wave output for three seconds while the test suite records the
// sink; tone_check then judges the recording.
//
//   audio_pulse_check play RECORDING DESCRIPTION
//     Runs the program's start sequence without the dialog, checks that the
//     device name is DESCRIPTION (UTF-8) cut to 31 bytes at a character's
//     start, and prints how many samples RECORDING held when the block was written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

// This program has no windows: a request to replace a lost device finds no
// window to go to, as a post to a window that does not exist.
BOOL PostMessageA(HWND, UINT message, WPARAM, LPARAM) {
    std::fprintf(stderr, "message 0x%X: no window\n", message);
    return 0;
}

namespace {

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

    BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
    PrefillLoopBuffer();
    // The block is written the start delay after this point.
    const std::uintmax_t before = RecordedSamples(recording);
    if (!StartPlayback()) {
        std::printf("StartPlayback failed\n");
        return 1;
    }
    std::printf("written at: %ju\n", before + kStartDelayMs * kSampleRate / 1000);
    std::fflush(stdout);
    Sleep(3000);
    CloseAudioOutput();
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "play") == 0) {
        return Play(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s play RECORDING DESCRIPTION\n", argv[0]);
    return 2;
}
