// The wave output device and the refill timer: opens device 0, hands it the
// looping one-second buffer as one block, drives the refill every 500 ms and
// releases everything in order at the end.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/format.h"
#include "platform/winapi.h"

// One instance, all zero at program start.
struct AudioOutput {
    HWAVEOUT deviceHandle;
    WAVEHDR loopHeader;                  // stays at this address while the device holds it
    WAVEOUTCAPSA capabilities;           // only szPname is used afterwards
    std::atomic<std::uint32_t> timerId;  // read by the timer's thread
};
extern AudioOutput audioOutput;

// The format given to the open: 16-bit PCM, mono, 44,100 samples per second.
constexpr WAVEFORMATEX LoopFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kSampleRate;
    format.nAvgBytesPerSec = kLoopBytesPerSecond;
    format.nBlockAlign = kBytesPerSample;
    format.wBitsPerSample = 8 * kBytesPerSample;
    format.cbSize = 0;
    return format;
}

// Playing time of one half of the buffer (44,100 bytes), in milliseconds.
constexpr UINT kRefillPeriodMs = 44100000u / LoopFormat().nAvgBytesPerSec;
constexpr UINT kTimerResolutionMs = 30;
// Delay between the timer's creation and the write of the block; it puts
// every tick 300 ms into the half that is playing.
constexpr DWORD kStartDelayMs = 17640000u / LoopFormat().nAvgBytesPerSec;
constexpr DWORD kLoopCount = 100000;
constexpr DWORD kLoopBytes = kLoopSamples * kBytesPerSample;

// Device check, capabilities, open, buffer, header preparation. On false the
// failure's box has been shown.
bool OpenAudioOutput();
// Refill timer, start delay, write of the looping block. On false the
// failure's box has been shown.
bool StartPlayback();
// Timer stopped, device reset, header unprepared, device closed, buffer freed.
void CloseAudioOutput();

// The device's notification function; notifications have no use here.
void CALLBACK DeviceCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);
// The timer's procedure: hands the firing timer's id to RefillTick.
void CALLBACK RefillTimerProc(UINT firedTimerId, UINT message, DWORD_PTR user, DWORD_PTR param1,
                              DWORD_PTR param2);
