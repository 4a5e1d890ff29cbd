// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Opening, starting and closing the wave output, with the five warning boxes
// of a failed start. The device plays one looping block for the whole run; the
// refill timer rewrites the half it is not playing.
//
// The refill is paced by the device, not by the system clock. A sound card's
// sample clock differs from the system clock (by tens of ppm on real hardware,
// by whole percent on a sound server that runs late), and a process can be
// stopped or starved; a periodic 500 ms timer would then drift into the half
// that is playing and stay there. So each timer is a one-shot that the tick
// sets again from the device's play position (waveOutGetPosition): the tick
// comes when the device is 300 ms into the half it plays, whatever the system
// clock says, and fills the other half. While the two clocks agree the ticks
// come 500 ms apart, as a periodic timer's would. A one-shot chain was chosen
// over a faster periodic timer that polls the position: it wakes twice a
// second, not ten or twenty times, and each tick lands where the design puts
// it rather than somewhere inside a polling window.
//
// The same position tells when the device is lost: a failed call, or a
// position that has stood still for 3 s while the block should play (a sound
// server that has gone away may report no error at all). The tick then posts
// WM_AUDIO_REOPEN to the owner window and sets no further timer; the
// user-interface thread closes the device and tries device 0 again once a
// second, and starts the tone afresh when it opens.
#include "audio/audio_output.h"

#include <atomic>
#include <new>

#include "engine/loop_buffer.h"

AudioOutput audioOutput;
DevicePace devicePace;

namespace {

static_assert(kRefillPeriodMs == 500);
static_assert(kStartDelayMs == 200);
static_assert(kTickOffsetSamples == 13230);
static_assert(kEarliestTickSamples < kTickOffsetSamples && kTickOffsetSamples < kLatestTickSamples);
static_assert(kLatestTickSamples < kHalfSamples);
static_assert(kLoopBytes == kLoopSamples * sizeof(std::int16_t));
// The refill and the device share the samples through 16-bit atomic accesses;
// the storage of an int16_t array satisfies their alignment.
static_assert(std::atomic_ref<std::int16_t>::required_alignment <= alignof(std::int16_t));

constexpr UINT kWarning = MB_ICONEXCLAMATION | MB_OK;
constexpr UINT kTimerFlags = TIME_ONESHOT | TIME_KILL_SYNCHRONOUS;
// Samples the block plays in all; its position goes past 2^32 before that.
constexpr std::uint64_t kBlockSamples = std::uint64_t{kLoopCount} * kLoopSamples;

// The stop of the timer chain. A one-shot timer's id is no longer valid once
// it has fired, so timeKillEvent cannot be relied on to wait for a tick that
// is running (wine's does not); the close waits for it through these two
// flags instead. Each side stores its own flag before it reads the other's
// (sequentially consistent), so either the tick sees the stop and touches
// nothing, or the close sees the tick and waits for it.
std::atomic<bool> ticksStopping{false};
std::atomic<bool> tickRunning{false};

// Where the output is; the tick decides by it. A tick sets only Lost, and only
// in Playing; the user-interface thread sets the others (Playing once the
// write has succeeded, while the ticks may run on the system clock), and Lost
// or Away only while no tick runs: it replaces a device only once the chain
// has stopped.
enum class Phase : std::uint8_t {
    Closed,    // no device held: before the open, after a failed one, after the close
    Open,      // device open and its header prepared (or refused); no timer yet
    Starting,  // the timer runs, the block is not with the device (or its write failed):
               // the ticks run on the system clock
    Playing,   // the block is with the device: the ticks follow its position
    Lost,      // a tick found the device lost; it is still held, to be closed
    Away,      // the lost device closed and none open: the retry timer asks each second
};
std::atomic<Phase> phase{Phase::Closed};

// How far a device has been taken, step by step; a release undoes the steps
// in reverse, the order that start-up and close require.
enum class Taken : std::uint8_t { Nothing, Opened, Prepared, Written };

void ShowFailure(const char *text, UINT style) {
    MessageBoxA(nullptr, text, nullptr, style);
}

std::int16_t *LoopSamples() {
    return reinterpret_cast<std::int16_t *>(audioOutput.loopHeader.lpData);
}

// Timer time, in whole milliseconds rounded up, for the device to play
// `samples` at its nominal rate.
UINT SamplesToMs(std::uint32_t samples) {
    return static_cast<UINT>((std::uint64_t{samples} * 1000 + kSampleRate - 1) / kSampleRate);
}

// Sets the next timer of the chain. On the platforms this runs on, one thread
// makes the calls of all multimedia timers, so a timer set inside a tick
// cannot fire before that tick has stored its id and returned.
// False when the timer cannot be made.
bool ArmTimer(UINT delayMs) {
    if (delayMs == 0) {
        delayMs = 1;
    }
    devicePace.lastDelayMs = delayMs;
    const UINT id = timeSetEvent(delayMs, kTimerResolutionMs, RefillTimerProc, 0, kTimerFlags);
    audioOutput.timerId.store(id, std::memory_order_relaxed);
    return id != 0;
}

void ResetPace() {
    devicePace = DevicePace{};
}

// The device is gone: no further timer of the chain; the user-interface
// thread takes over. Never waits for it.
void MarkLost() {
    phase.store(Phase::Lost, std::memory_order_release);
    PostMessageA(audioOutput.ownerWindow, WM_AUDIO_REOPEN, 0, 0);
}

// Reads the device's position into the pace; false when the device did not
// answer with a position.
bool ReadPosition(bool *moved) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(audioOutput.deviceHandle, &time, sizeof time) != MMSYSERR_NOERROR) {
        return false;
    }
    std::uint32_t position;
    if (time.wType == TIME_SAMPLES) {
        position = time.u.sample;
    } else if (time.wType == TIME_BYTES) {
        position = time.u.cb / kBytesPerSample;
    } else {
        return false;
    }
    // The count is 32 bits and wraps after 27 h 3 min, before the block's
    // 100,000 passes end; the difference since the last reading does not.
    const std::uint32_t advance = position - devicePace.lastPosition;
    devicePace.lastPosition = position;
    devicePace.played += advance;
    *moved = advance != 0;
    return true;
}

// One call of the chain on the timer's thread, with the stop flags checked.
void PaceTick(UINT firedTimerId) {
    if (firedTimerId != audioOutput.timerId.load(std::memory_order_relaxed)) {
        return;  // not the refill's timer
    }
    switch (phase.load(std::memory_order_acquire)) {
    case Phase::Lost:
    case Phase::Away:
        // The retry timer of a lost device: time for the next attempt.
        PostMessageA(audioOutput.ownerWindow, WM_AUDIO_REOPEN, 0, 0);
        return;
    case Phase::Playing:
        break;
    default:
        RefillTick(firedTimerId);
        ArmTimer(kRefillPeriodMs);
        return;
    }

    bool moved = false;
    if (!ReadPosition(&moved)) {
        MarkLost();
        return;
    }
    // In its last pass the block's position stops where the device ends it,
    // which need not be the exact sample count: a still device is then done,
    // not lost. The ticks go on without it, on the system clock.
    if (devicePace.played >= kBlockSamples ||
        (!moved && devicePace.played + kLoopSamples >= kBlockSamples)) {
        RefillTick(firedTimerId);
        ArmTimer(kRefillPeriodMs);
        return;
    }
    if (moved) {
        devicePace.stillMs = 0;
    } else {
        devicePace.stillMs += devicePace.lastDelayMs;
        if (devicePace.stillMs >= kLostAfterMs) {
            MarkLost();
            return;
        }
    }

    // The half the device should be playing now: the one the next fill does
    // not write.
    const TickPlan plan =
        PlanTick(devicePace.played, moved, writeCursor >= kHalfSamples ? 0 : kHalfSamples);
    if (plan.fill) {
        RefillTick(firedTimerId);
    }
    if (!ArmTimer(plan.delayMs)) {
        // Without a next timer the refill would stop for good: the device is
        // started afresh, as after a loss.
        MarkLost();
    }
}

// Ends the timer chain: no tick runs or follows when this returns.
void StopTicks() {
    ticksStopping.store(true);
    const UINT killed = audioOutput.timerId.load(std::memory_order_relaxed);
    timeKillEvent(killed);
    while (tickRunning.load()) {
        Sleep(1);
    }
    // A tick that was running may have set one more timer; its call would
    // find the stop and return, but it is cancelled all the same.
    const UINT last = audioOutput.timerId.load(std::memory_order_relaxed);
    if (last != killed) {
        timeKillEvent(last);
    }
}

// Lets the chain's calls work again, before its first timer is set.
void AllowTicks() {
    ticksStopping.store(false);
}

// Undoes the device's steps from `taken` down to `kept`, latest first: the
// write (reset), the preparation, the open.
void ReleaseDevice(Taken taken, Taken kept = Taken::Nothing) {
    const HWAVEOUT device = audioOutput.deviceHandle;
    if (taken >= Taken::Written && kept < Taken::Written) {
        waveOutReset(device);
    }
    if (taken >= Taken::Prepared && kept < Taken::Prepared) {
        waveOutUnprepareHeader(device, &audioOutput.loopHeader, sizeof(WAVEHDR));
    }
    if (taken >= Taken::Opened && kept < Taken::Opened) {
        waveOutClose(device);
        audioOutput.deviceHandle = nullptr;
    }
}

// Whether the phase holds a device that the close or the replacement must
// give back.
bool HoldsDevice(Phase now) {
    return now != Phase::Closed && now != Phase::Away;
}

// The lost device's replacement failed at `taken`: what it took is given
// back, and the next attempt is due in a second.
void RetryReopen(Taken taken) {
    ReleaseDevice(taken);
    phase.store(Phase::Away, std::memory_order_release);
    AllowTicks();
    ArmTimer(kReopenIntervalMs);
}

MMRESULT OpenDeviceZero() {
    const WAVEFORMATEX format = LoopFormat();
    const MMRESULT result =
        waveOutOpen(&audioOutput.deviceHandle, 0, &format,
                    reinterpret_cast<DWORD_PTR>(&DeviceCallback), 0, CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        audioOutput.deviceHandle = nullptr;
    }
    return result;
}

// The looping block, with the fields the open gave it, handed to the device
// for preparation.
bool PrepareBlock() {
    audioOutput.loopHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    return waveOutPrepareHeader(audioOutput.deviceHandle, &audioOutput.loopHeader,
                                sizeof(WAVEHDR)) == 0;
}

bool WriteBlock() {
    return waveOutWrite(audioOutput.deviceHandle, &audioOutput.loopHeader, sizeof(WAVEHDR)) == 0;
}

}  // namespace

TickPlan PlanTick(std::uint64_t played, bool moved, std::uint32_t playingHalf) {
    // Where the device is, counted from the start of the half it should be
    // playing.
    const std::uint32_t index = static_cast<std::uint32_t>(played % kLoopSamples);
    const std::uint32_t offset = (index + kLoopSamples - playingHalf) % kLoopSamples;

    TickPlan plan{false, 0};
    std::uint32_t wait;
    if (offset >= kEarliestTickSamples && offset <= kLatestTickSamples) {
        plan.fill = true;
        // The next tick belongs at the same place in the half that follows.
        wait = kHalfSamples - offset + kTickOffsetSamples;
    } else if (offset < kEarliestTickSamples) {
        // Early: the device runs slow, or has only just started.
        wait = kTickOffsetSamples - offset;
    } else {
        // The device has passed the tick's place, or is in the half the fill
        // would write (the process was stopped, or the device ran ahead):
        // writing now could land where it reads. The tick waits until the
        // device is at its place in the other half again; meanwhile the
        // device plays what that half holds.
        wait = kLoopSamples - offset + kTickOffsetSamples;
    }
    plan.delayMs = SamplesToMs(wait);
    if (!moved && played == 0) {
        // Not begun since the write: when it begins, its first fill may
        // take it far into the half at once.
        plan.delayMs = kStartPollMs;
    } else if (!moved) {
        // A still device is asked again neither in a rush nor so seldom
        // that its loss goes unnoticed for long.
        plan.delayMs = plan.delayMs < kStillPollMs ? kStillPollMs : plan.delayMs;
        plan.delayMs = plan.delayMs > kRefillPeriodMs ? kRefillPeriodMs : plan.delayMs;
    }
    return plan;
}

void CALLBACK DeviceCallback(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void CALLBACK RefillTimerProc(UINT firedTimerId, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    tickRunning.store(true);
    if (!ticksStopping.load()) {
        PaceTick(firedTimerId);
    }
    tickRunning.store(false);
}

bool OpenAudioOutput() {
    phase.store(Phase::Closed);
    if (waveOutGetNumDevs() == 0) {
        ShowFailure("Can not find waveform output device.", kWarning);
        return false;
    }
    // A failed read leaves the record zero: the product name is then empty.
    waveOutGetDevCapsA(0, &audioOutput.capabilities, sizeof(WAVEOUTCAPSA));

    if (OpenDeviceZero() != 0) {
        ShowFailure("Failed to open waveform output device.", kWarning);
        return false;
    }
    phase.store(Phase::Open);

    // Without the buffer there is nothing to prepare: reported as a failed
    // preparation, and the start does not go on.
    std::int16_t *samples = new (std::nothrow) std::int16_t[kLoopSamples];
    if (samples == nullptr) {
        ShowFailure("Failed to prepare header", kWarning);
        return false;
    }
    loopTarget.samples = samples;
    loopTarget.timerId = &audioOutput.timerId;
    loopTarget.productName = audioOutput.capabilities.szPname;

    audioOutput.loopHeader = WAVEHDR{};
    audioOutput.loopHeader.lpData = reinterpret_cast<LPSTR>(samples);
    audioOutput.loopHeader.dwBufferLength = kLoopBytes;
    audioOutput.loopHeader.dwLoops = kLoopCount;
    if (!PrepareBlock()) {
        ShowFailure("Failed to prepare header", kWarning);
        return false;
    }
    return true;
}

bool StartPlayback() {
    ResetPace();
    phase.store(Phase::Starting);
    AllowTicks();
    // The id is stored at once, even when 0: the first tick comes a full
    // period later. TIME_KILL_SYNCHRONOUS: a kill then waits for a tick in
    // progress where the platform can tell (see StopTicks for where it
    // cannot).
    if (!ArmTimer(kRefillPeriodMs)) {
        ShowFailure("Error setting timer", MB_OK);
        return false;
    }

    Sleep(kStartDelayMs);

    if (!WriteBlock()) {
        // The device stays open: the program ends without the dialog.
        ReleaseDevice(Taken::Prepared, Taken::Opened);
        ShowFailure("Failed to write block to device", kWarning);
        return false;
    }
    phase.store(Phase::Playing, std::memory_order_release);
    return true;
}

void ReopenAudioOutput() {
    const Phase now = phase.load(std::memory_order_acquire);
    if (now != Phase::Lost && now != Phase::Away) {
        return;
    }
    // The chain has ended with the tick that found the loss, or with the
    // retry timer that posted this; wait for either to return.
    StopTicks();
    if (HoldsDevice(now)) {
        ReleaseDevice(Taken::Written);
        phase.store(Phase::Away, std::memory_order_release);
    }
    if (OpenDeviceZero() != 0) {
        RetryReopen(Taken::Nothing);
        return;
    }
    if (!PrepareBlock()) {
        RetryReopen(Taken::Opened);
        return;
    }
    // The tone starts afresh from the block's first sample, with the current
    // table and the slot cursor where the last fill left it; no tick runs, so
    // the fill cannot meet one.
    PrefillLoopBuffer();
    ResetPace();
    if (!WriteBlock()) {
        RetryReopen(Taken::Prepared);
        return;
    }
    phase.store(Phase::Playing, std::memory_order_release);
    AllowTicks();
    // The first tick comes early and finds its place by the position: the
    // new stream's first fill takes part of the half at once, so a tick
    // 300 ms after the write could find the device past its place and the
    // second half's first pass would play what it held before the loss.
    if (!ArmTimer(kStartPollMs)) {
        phase.store(Phase::Lost, std::memory_order_release);
        AllowTicks();
        ArmTimer(kReopenIntervalMs);
    }
}

void CloseAudioOutput() {
    // After this no tick runs or follows, so the buffer can go.
    StopTicks();
    if (HoldsDevice(phase.load(std::memory_order_acquire))) {
        ReleaseDevice(Taken::Written);
    }
    phase.store(Phase::Closed, std::memory_order_release);

    std::int16_t *samples = LoopSamples();
    loopTarget.samples = nullptr;
    audioOutput.loopHeader.lpData = nullptr;
    delete[] samples;
}
