// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The wave output on Linux. Device 0 is the system's default output, opened
// for 16-bit mono PCM at 44,100 samples per second through one of the
// backends of audio_stream.h: our own PulseAudio client when a PulseAudio
// server (or PipeWire's pipewire-pulse) answers, SDL2 otherwise. A written
// block is played straight from the caller's memory: the backend's thread
// re-reads it on every pass, one relaxed 16-bit atomic load per sample, so
// that what the program writes into the buffer while it plays is what is
// heard. A block with both loop flags plays dwLoops passes, then the device
// falls silent and hands the header back as done. A reset stops the sound at
// once, as WinMM's does: the block is handed back and what the server still
// holds of it is dropped; a close after it returns at once. No call waits for
// the sound server longer than kServerReplyLimitMs (audio_stream.h).
//
// The position (waveOutGetPosition) counts the block's samples since the
// write, in 32 bits that wrap as WinMM's do: those handed to the sound server,
// less what the backend reckons the server still holds unheard (the pulse
// backend keeps the position 50 ms ahead of the sound; SDL's tell nothing, and
// there it is the point up to which the device has read the block). It never
// goes back, and once the block has been handed back it is the whole count.
// When the device is lost (the sound server gone or restarted) the calls on
// it fail with MMSYSERR_NODRIVER, as WinMM's do for a device that has gone,
// and a close and a new open reach the server that is there now. Some SDL
// drivers (PipeWire's own) never report the loss and simply stop calling
// back: the position then stands still, which the program's own watch of the
// position notices.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <SDL2/SDL.h>

#include "engine/format.h"
#include "platform/linux/audio_device.h"
#include "platform/linux/audio_driver_request.h"
#include "platform/linux/audio_stream.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

// Lock order: `control`, then the backend's lock. The backend's thread fills
// under its own lock and never takes `control`, so `control` may be held
// while opening, closing or locking the backend.
struct Device {
    std::mutex control;
    // Open, and so a backend stream open: the two begin and end together.
    // Written under control, read on any thread.
    std::atomic<bool> open{false};
    DWORD_PTR callback = 0;  // a function when the open asked for CALLBACK_FUNCTION
    DWORD_PTR instance = 0;
    // The queued block; guarded by control and by the backend's lock.
    WAVEHDR *block = nullptr;
    std::uint32_t blockSamples = 0;
    std::uint32_t position = 0;  // next sample of the block to play
    DWORD passesLeft = 0;
    // Samples of the block taken since its write; written by the backend's
    // thread, read by waveOutGetPosition on any thread.
    std::atomic<std::uint64_t> taken{0};
    // The last position answered, 64 bits; guarded by control.
    std::uint64_t reported = 0;
    // What stderr has been told: a loss, and a run of failed opens.
    audiostream::FailureReport lostReport;
    audiostream::FailureReport openFailure;
    // Reset since the last write: what the server held was dropped, and the
    // close plays nothing out. Guarded by control.
    bool discarded = false;
};

// Never destroyed: the backend's thread may still call back while the process
// exits without the shut-down below.
Device &device = *new Device;

HWAVEOUT Handle() {
    return reinterpret_cast<HWAVEOUT>(&device);
}

// The caller holds `control`.
bool ValidHandle(HWAVEOUT handle) {
    return handle == Handle() && device.open;
}

// The backend, chosen on first use for the rest of the run: our PulseAudio
// client when a PulseAudio server answers, unless SDL_AUDIODRIVER names
// another of SDL's drivers first; SDL otherwise. Null when neither starts, and
// when a PulseAudio server takes the connection but does not answer in time:
// SDL would wait for that one without a limit.
//
// When the server that answers is PipeWire's pipewire-pulse and the user has
// named no driver, PipeWire's own protocol (SDL's PipeWire driver, a node of
// 2048 samples) is tried first. PipeWire runs its whole graph at the period
// the shortest stream asks for, and pipewire-pulse derives that from the
// stream's length: with the quantum left to PipeWire, as on a desktop, a
// 100 ms stream through pipewire-pulse woke PipeWire's processes 276 times a
// second here, a 200 ms one (or sox's) 140 times.
std::atomic<bool> backendChosen{false};

// The audio drivers this SDL was built with; SDL lists them before it starts.
std::vector<std::string_view> SdlDrivers() {
    std::vector<std::string_view> drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        if (const char *name = SDL_GetAudioDriver(i)) {
            drivers.emplace_back(name);
        }
    }
    return drivers;
}

const audiostream::Backend *ChosenBackend() {
    static const audiostream::Backend *const chosen = []() -> const audiostream::Backend * {
        backendChosen = true;
        const audiostream::DriverRequest request =
            audiostream::ReadDriverRequest(std::getenv("SDL_AUDIODRIVER"), SdlDrivers());
        if (request != audiostream::DriverRequest::Other) {
            if (audiostream::Pulse().start()) {
                if (request == audiostream::DriverRequest::None &&
                    audiostream::PulseServerIsPipeWire() &&
                    audiostream::StartSdlWithDriver("pipewire")) {
                    return &audiostream::Sdl();
                }
                return &audiostream::Pulse();
            }
            if (audiostream::PulseServerHung()) {
                std::fprintf(stderr, "tavrek: the PulseAudio server does not answer\n");
                return nullptr;
            }
        }
        return audiostream::Sdl().start() ? &audiostream::Sdl() : nullptr;
    }();
    return chosen;
}

// The device has gone: nothing it is given is heard.
bool DeviceLost() {
    return !device.open.load() || ChosenBackend()->lost();
}

// `control` held, and the backend's lock when a stream is open: then the
// backend's thread is not filling and the block's state may change.
class DeviceLock {
public:
    DeviceLock() : control_(device.control), locked_(device.open.load()) {
        if (locked_) {
            ChosenBackend()->lock();
        }
    }
    ~DeviceLock() {
        if (locked_) {
            ChosenBackend()->unlock();
        }
    }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

private:
    std::lock_guard<std::mutex> control_;
    bool locked_;
};

void Notify(UINT message, DWORD_PTR param1) {
    if (device.callback == 0) {
        return;
    }
    auto procedure =
        reinterpret_cast<void(CALLBACK *)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            device.callback);
    procedure(Handle(), message, device.instance, param1, 0);
}

// Marks the queued block as handed back; the caller holds the device's lock.
WAVEHDR *TakeBlockBack() {
    WAVEHDR *block = device.block;
    if (block != nullptr) {
        block->dwFlags = (block->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }
    device.block = nullptr;
    device.position = 0;
    device.passesLeft = 0;
    return block;
}

// The count of what the block has played starts again from nothing; with
// `discarded`, the close plays nothing out. The caller holds the device's
// lock.
void RestartCount(bool discarded) {
    device.taken = 0;
    device.reported = 0;
    device.discarded = discarded;
}

// The caller holds `control`: a call on the open device with a record of at
// least `needed` bytes.
MMRESULT CheckCall(HWAVEOUT handle, const void *record, UINT size, std::size_t needed) {
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (record == nullptr || size < needed) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

// The backend's thread, with its lock held: the next `count` samples.
void FillStream(std::int16_t *out, std::size_t count) {
    const bool playing = device.block != nullptr;
    bool finished = false;
    std::uint32_t consumed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!playing || finished) {
            out[i] = 0;
            continue;
        }
        auto *samples = reinterpret_cast<std::int16_t *>(device.block->lpData);
        out[i] =
            std::atomic_ref<std::int16_t>(samples[device.position]).load(std::memory_order_relaxed);
        ++consumed;
        if (++device.position >= device.blockSamples) {
            device.position = 0;
            finished = --device.passesLeft == 0;
        }
    }
    if (!playing) {
        return;
    }
    device.taken.fetch_add(consumed, std::memory_order_relaxed);
    if (finished) {
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(TakeBlockBack()));
    }
}

bool IsLoopFormat(const WAVEFORMATEX &format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 1 &&
           format.nSamplesPerSec == static_cast<DWORD>(kSampleRate) &&
           format.wBitsPerSample == 16 && format.nBlockAlign == 2 &&
           format.nAvgBytesPerSec == 2u * kSampleRate;
}

// The caller holds `control`.
void CloseStream() {
    if (device.open.load()) {
        ChosenBackend()->close(!device.discarded);
        device.open = false;
    }
}

}  // namespace

UINT waveOutGetNumDevs() {
    const audiostream::Backend *backend = ChosenBackend();
    if (backend == nullptr) {
        return 0;
    }
    return static_cast<UINT>(std::max(backend->deviceCount(), 0));
}

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA *caps, UINT capsSize) {
    if (caps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (deviceId != 0 || waveOutGetNumDevs() == 0) {
        return MMSYSERR_BADDEVICEID;
    }
    WAVEOUTCAPSA filled{};
    filled.wChannels = 1;
    // The 8-bit texts of this layer are UTF-8: the name is cut to 31 bytes at
    // the start of the character that does not fit.
    const std::string fullName = ChosenBackend()->defaultName();
    const std::string_view name = Utf8Prefix(fullName, sizeof filled.szPname - 1);
    std::memcpy(filled.szPname, name.data(), name.size());
    std::memcpy(caps, &filled, std::min<std::size_t>(capsSize, sizeof filled));
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT *handle, UINT deviceId, const WAVEFORMATEX *format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (handle == nullptr || format == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (ChosenBackend() == nullptr) {
        return MMSYSERR_NODRIVER;
    }
    if (deviceId != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    if (!IsLoopFormat(*format)) {
        return WAVERR_BADFORMAT;
    }
    if (flags != CALLBACK_NULL && flags != CALLBACK_FUNCTION) {
        return MMSYSERR_INVALPARAM;
    }
    std::unique_lock lock(device.control);
    if (device.open) {
        return MMSYSERR_ALLOCATED;
    }
    device.callback = flags == CALLBACK_FUNCTION ? callback : 0;
    device.instance = instance;
    TakeBlockBack();
    RestartCount(false);
    std::string error;
    if (!ChosenBackend()->open(FillStream, &error)) {
        // No server to talk to (yet): the program may try again, once a
        // second.
        audiostream::ReportFailure(device.openFailure, "cannot open the audio output: " + error);
        return MMSYSERR_NODRIVER;
    }
    const bool wasFailing = audiostream::EndFailures(device.openFailure);
    const bool wasLost = audiostream::EndFailures(device.lostReport);
    if (wasFailing || wasLost) {
        std::fprintf(stderr, "tavrek: the audio output is back\n");
    }
    device.open = true;
    *handle = Handle();
    Notify(WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    // The audio thread writes the flags of a block it hands back.
    DeviceLock lock;
    if (const MMRESULT refused = CheckCall(handle, header, headerSize, sizeof(WAVEHDR))) {
        return refused;
    }
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    DeviceLock lock;
    if (const MMRESULT refused = CheckCall(handle, header, headerSize, sizeof(WAVEHDR))) {
        return refused;
    }
    if (device.block == header) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    DeviceLock lock;
    if (const MMRESULT refused = CheckCall(handle, header, headerSize, sizeof(WAVEHDR))) {
        return refused;
    }
    const std::uint32_t samples = header->dwBufferLength / sizeof(std::int16_t);
    // The samples are read as aligned 16-bit values.
    if (samples == 0 || header->lpData == nullptr ||
        reinterpret_cast<std::uintptr_t>(header->lpData) % alignof(std::int16_t) != 0) {
        return MMSYSERR_INVALPARAM;
    }
    if ((header->dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    if (DeviceLost()) {
        return MMSYSERR_NODRIVER;
    }
    if (device.block != nullptr) {
        // One block at a time is all this device takes.
        return MMSYSERR_NOMEM;
    }
    const DWORD loopFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    const bool looping = (header->dwFlags & loopFlags) == loopFlags;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    device.block = header;
    device.blockSamples = samples;
    device.position = 0;
    device.passesLeft = looping ? std::max<DWORD>(header->dwLoops, 1) : 1;
    RestartCount(false);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME *time, UINT timeSize) {
    DeviceLock lock;
    if (const MMRESULT refused = CheckCall(handle, time, timeSize, sizeof(MMTIME))) {
        return refused;
    }
    if (DeviceLost()) {
        audiostream::ReportFailure(device.lostReport, "the audio output was lost");
        return MMSYSERR_NODRIVER;
    }
    const std::uint64_t taken = device.taken.load(std::memory_order_relaxed);
    std::uint64_t position = taken;
    if (device.block != nullptr) {
        position -= std::min<std::uint64_t>(ChosenBackend()->unplayed(), taken);
    }
    // The reckoning of what is unheard changes with the server's buffers;
    // the position must not run backwards for it.
    device.reported = std::max(device.reported, position);
    const auto sample = static_cast<std::uint32_t>(device.reported);
    // Samples and bytes are what this device counts; any other form is
    // answered in samples, as WinMM answers a form a driver does not have.
    if (time->wType == TIME_BYTES) {
        time->u.cb = sample * static_cast<std::uint32_t>(sizeof(std::int16_t));
    } else {
        time->wType = TIME_SAMPLES;
        time->u.sample = sample;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
    WAVEHDR *block = nullptr;
    {
        DeviceLock lock;
        if (!ValidHandle(handle)) {
            return MMSYSERR_INVALHANDLE;
        }
        block = TakeBlockBack();
        // The sound stops now, as WinMM's reset stops it: what the server
        // still holds is not played.
        RestartCount(true);
        ChosenBackend()->discard();
    }
    if (block != nullptr) {
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(block));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    std::lock_guard lock(device.control);
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    ChosenBackend()->lock();
    const bool queued = device.block != nullptr;
    ChosenBackend()->unlock();
    if (queued) {
        return WAVERR_STILLPLAYING;
    }
    // A lost device is closed all the same: no backend's close of it blocks
    // for long.
    CloseStream();
    Notify(WOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

void waveout::ShutDown() {
    if (!backendChosen.load()) {
        return;
    }
    const audiostream::Backend *backend = ChosenBackend();
    if (backend == nullptr) {
        return;
    }
    {
        // A device left open: closed here, after which the block is never
        // touched again.
        std::lock_guard lock(device.control);
        CloseStream();
        device.block = nullptr;
    }
    backend->shutDown();
}
