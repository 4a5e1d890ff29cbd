// Opening, starting and closing the wave output, with the five warning boxes
// of a failed start. The device plays one looping block for the whole run; the
// refill timer rewrites the half it is not playing.
#include "audio/audio_output.h"

#include <atomic>
#include <new>

#include "engine/loop_buffer.h"

AudioOutput audioOutput;

namespace {

static_assert(kRefillPeriodMs == 500);
static_assert(kStartDelayMs == 200);
static_assert(kLoopBytes == kLoopSamples * sizeof(std::int16_t));
// The refill and the device share the samples through 16-bit atomic accesses;
// the storage of an int16_t array satisfies their alignment.
static_assert(std::atomic_ref<std::int16_t>::required_alignment <= alignof(std::int16_t));

constexpr UINT kWarning = MB_ICONEXCLAMATION | MB_OK;

void ShowFailure(const char *text, UINT style) {
    MessageBoxA(nullptr, text, nullptr, style);
}

std::int16_t *LoopSamples() {
    return reinterpret_cast<std::int16_t *>(audioOutput.loopHeader.lpData);
}

}  // namespace

void CALLBACK DeviceCallback(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void CALLBACK RefillTimerProc(UINT firedTimerId, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    RefillTick(firedTimerId);
}

bool OpenAudioOutput() {
    if (waveOutGetNumDevs() == 0) {
        ShowFailure("Can not find waveform output device.", kWarning);
        return false;
    }
    // A failed read leaves the record zero: the product name is then empty.
    waveOutGetDevCapsA(0, &audioOutput.capabilities, sizeof(WAVEOUTCAPSA));

    const WAVEFORMATEX format = LoopFormat();
    if (waveOutOpen(&audioOutput.deviceHandle, 0, &format,
                    reinterpret_cast<DWORD_PTR>(&DeviceCallback), 0, CALLBACK_FUNCTION) != 0) {
        ShowFailure("Failed to open waveform output device.", kWarning);
        return false;
    }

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
    audioOutput.loopHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    audioOutput.loopHeader.dwLoops = kLoopCount;
    if (waveOutPrepareHeader(audioOutput.deviceHandle, &audioOutput.loopHeader, sizeof(WAVEHDR)) !=
        0) {
        ShowFailure("Failed to prepare header", kWarning);
        return false;
    }
    return true;
}

bool StartPlayback() {
    // Stored at once, even when 0: the first tick comes a full period later.
    // TIME_KILL_SYNCHRONOUS: only then does timeKillEvent wait for a tick in
    // progress, which must be over before the close frees the loop buffer.
    const UINT timerId = timeSetEvent(kRefillPeriodMs, kTimerResolutionMs, RefillTimerProc, 0,
                                      TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    audioOutput.timerId.store(timerId, std::memory_order_relaxed);
    if (timerId == 0) {
        ShowFailure("Error setting timer", MB_OK);
        return false;
    }

    Sleep(kStartDelayMs);

    if (waveOutWrite(audioOutput.deviceHandle, &audioOutput.loopHeader, sizeof(WAVEHDR)) != 0) {
        waveOutUnprepareHeader(audioOutput.deviceHandle, &audioOutput.loopHeader, sizeof(WAVEHDR));
        ShowFailure("Failed to write block to device", kWarning);
        return false;
    }
    return true;
}

void CloseAudioOutput() {
    // After this no tick runs or follows, so the buffer can go.
    timeKillEvent(audioOutput.timerId.load(std::memory_order_relaxed));
    waveOutReset(audioOutput.deviceHandle);
    waveOutUnprepareHeader(audioOutput.deviceHandle, &audioOutput.loopHeader, sizeof(WAVEHDR));
    waveOutClose(audioOutput.deviceHandle);

    std::int16_t *samples = LoopSamples();
    loopTarget.samples = nullptr;
    audioOutput.loopHeader.lpData = nullptr;
    delete[] samples;
}
