// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Plays the start tone with nothing of the program's refill: one block of
// whole periods of the start table, looped by the wave device itself (a
// looping WAVEHDR, opened on device 0 in the program's format), for the
// seconds given (60 unless told), then closes. No timer writes into the
// block, so every break that a recording of it holds comes from the sound
// path alone: wine's wave output and the sound server. The Windows suite
// plays it beside the program's device tests as their baseline. Prints the
// device's play position (TIME_SAMPLES) once a second, and the result of each
// WinMM call that fails. With a second number, a periodic multimedia timer of
// that many milliseconds reads the position as well, on wine's timer thread
// as the program's refill does, but writes nothing: what the timer and its
// position reads alone cost the sound path.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/period_table.h"

namespace {

HWAVEOUT device = nullptr;

void CALLBACK ReadPosition(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    waveOutGetPosition(device, &time, sizeof time);
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int timerMs = argc > 2 ? std::atoi(argv[2]) : 0;
    BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
    const std::uint32_t period = PeriodLength();
    // About a second of whole periods: the loop's seam is inside the tone.
    std::vector<std::int16_t> block(static_cast<std::size_t>(kSampleRate / period) * period);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = PeriodSlot(static_cast<std::uint32_t>(i % period));
    }

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kSampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kSampleRate * 2;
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
    std::printf("period %u, block %u samples\n", static_cast<unsigned>(period),
                static_cast<unsigned>(block.size()));
    // The same resolution as the program's refill timer.
    const UINT timer = timerMs > 0 ? timeSetEvent(static_cast<UINT>(timerMs), 30, ReadPosition, 0,
                                                  TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)
                                   : 0;
    if (timerMs > 0) {
        std::printf("position timer every %d ms: %s\n", timerMs, timer != 0 ? "set" : "failed");
    }
    for (int s = 1; s <= seconds; ++s) {
        Sleep(1000);
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        result = waveOutGetPosition(device, &time, sizeof time);
        std::printf("second %d: position %lu (result %u)\n", s,
                    static_cast<unsigned long>(time.u.sample), result);
        std::fflush(stdout);
    }
    if (timer != 0) {
        timeKillEvent(timer);
    }
    waveOutReset(device);
    waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
    return 0;
}
