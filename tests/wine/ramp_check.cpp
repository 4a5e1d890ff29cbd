// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Plays every 16-bit sample value through the wave device, to see what the
// sound path does to each: one block of 65,536 samples rising by one from
// -32768 to 32767, looped by the device (a looping WAVEHDR on device 0 in
// the program's format: 16-bit mono, 44,100 Hz) for the seconds given (10
// unless told), then closes. A recording of the sink then holds, pass after
// pass, out(v) for every v in order; tests/perf/ramp_table.py tabulates
// it. Each pass ends on 32767 and the next starts on -32768, so the passes
// are easy to find, and a pass that is not 65,536 samples long had a dropout.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<std::int16_t> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::int16_t>(static_cast<int>(i) - 32768);
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 44100 * 2;
    HWAVEOUT device = nullptr;
    MMRESULT result = waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        std::printf("waveOutOpen: %u\n", result);
        return 1;
    }
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = static_cast<DWORD>(block.size() * sizeof(std::int16_t));
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 100000;
    if ((result = waveOutPrepareHeader(device, &header, sizeof header)) != MMSYSERR_NOERROR ||
        (result = waveOutWrite(device, &header, sizeof header)) != MMSYSERR_NOERROR) {
        std::printf("waveOutPrepareHeader/waveOutWrite: %u\n", result);
        return 1;
    }
    std::printf("ramp of %u samples looped for %d s\n", static_cast<unsigned>(block.size()),
                seconds);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    waveOutReset(device);
    waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
    return 0;
}
