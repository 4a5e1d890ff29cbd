// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The wave output device and the refill timer: opens device 0, hands it the
// looping one-second buffer as one block, drives the refill half by half at
// the device's own pace, replaces a lost device, and releases everything in
// order at the end.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/format.h"
#include "platform/winapi.h"

// One instance, all zero at program start.
struct AudioOutput {
    HWAVEOUT deviceHandle;               // null while no device is held
    WAVEHDR loopHeader;                  // stays at this address while the device holds it
    WAVEOUTCAPSA capabilities;           // only szPname is used afterwards
    std::atomic<std::uint32_t> timerId;  // the pending or running refill timer
    HWND ownerWindow;                    // receives WM_AUDIO_REOPEN; set before StartPlayback
};
extern AudioOutput audioOutput;

// How far the device has got, as the refill timer sees it. Only the timer's
// thread touches it while ticks run; the user-interface thread resets it
// before it starts them.
struct DevicePace {
    std::uint32_t lastPosition;  // the device's own 32-bit sample count, last read
    std::uint64_t played;        // samples played since the block's write, not wrapping
    std::uint32_t stillMs;       // timer time the position has stood still while it should play
    std::uint32_t lastDelayMs;   // the delay the pending timer was armed with
};
extern DevicePace devicePace;

// Posted, without parameters, to the owner window when the device is lost and
// when the next attempt to replace it is due: the user-interface thread then
// closes the lost device and tries to open device 0 again. Another process
// can post the same number; the handler acts only while the device is lost.
constexpr UINT WM_AUDIO_REOPEN = WM_APP + 2;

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

// Where in the half that the device plays a tick belongs: as far in as the
// start delay puts the first one, 300 ms, 200 ms before the device reaches
// the half the tick fills.
constexpr std::uint32_t kTickOffsetSamples =
    static_cast<std::uint32_t>((kRefillPeriodMs - kStartDelayMs) * kSampleRate / 1000);
// A tick is made when the device is between these two points of the half it
// plays: from 50 ms before its place, so that a timer that fires a little early
// does not wait again, to 100 ms before the end of the half, which leaves the
// refill and the device's read-ahead their time. Outside them the tick waits
// for the device to come round to its place.
constexpr std::uint32_t kEarliestTickSamples = kTickOffsetSamples - kSampleRate / 20;
constexpr std::uint32_t kLatestTickSamples = kHalfSamples - kSampleRate / 10;
// While the position stands still, the tick asks again no sooner than this.
constexpr UINT kStillPollMs = 250;
// A device written afresh that has not begun to play is asked this often: a
// new stream can take a few hundred milliseconds of the block at once (the
// sound server fills its queue), so the ticks must find their place by the
// position as soon as it moves, not by the clock.
constexpr UINT kStartPollMs = 100;
// A device that should play and has not moved for this long is lost.
constexpr std::uint32_t kLostAfterMs = 3000;
// How often a lost device is tried again.
constexpr UINT kReopenIntervalMs = 1000;

// What a tick does once it knows where a playing device is: whether it fills
// the other half now, and how long until the next tick.
struct TickPlan {
    bool fill;
    UINT delayMs;
};
// `played`: the samples the device has played since the write of the block,
// not wrapping (its place in the loop is `played` modulo the loop);
// `moved`: whether that count has changed since the last tick; `playingHalf`:
// the first sample of the half the device should be playing (0 or
// kHalfSamples), the one the next fill does not write.
TickPlan PlanTick(std::uint64_t played, bool moved, std::uint32_t playingHalf);

// Device check, capabilities, open, buffer, header preparation. On false the
// failure's box has been shown.
bool OpenAudioOutput();
// Refill timer, start delay, write of the looping block. On false the
// failure's box has been shown.
bool StartPlayback();
// Timer stopped, device reset, header unprepared, device closed, buffer freed.
void CloseAudioOutput();
// The owner window's handler of WM_AUDIO_REOPEN, on the user-interface
// thread: closes a lost device and opens device 0 again; the tone starts
// afresh with the current setting. Does nothing while the device is not lost.
void ReopenAudioOutput();

// The device's notification function; notifications have no use here.
void CALLBACK DeviceCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);
// The timer's procedure: reads the device's position, hands the firing
// timer's id to RefillTick when the device has reached the tick's place, and
// sets the next timer for where the device will be next.
void CALLBACK RefillTimerProc(UINT firedTimerId, UINT message, DWORD_PTR user, DWORD_PTR param1,
                              DWORD_PTR param2);
