// The wave output on Linux over SDL2. Device 0 is the system's default output,
// opened for 16-bit mono PCM at 44,100 samples per second. A written block is
// played straight from the caller's memory: the SDL audio callback re-reads it
// on every pass, one relaxed 16-bit atomic load per sample, so that what the
// program writes into the buffer while it plays is what is heard. A block with
// both loop flags plays dwLoops passes, then the device falls silent and hands
// the header back as done.
//
// The position (waveOutGetPosition) counts the block's samples that SDL's
// callback has taken since the write, in 32 bits that wrap as WinMM's do: the
// point up to which the device has read the block. When the device is lost
// (the sound server gone or restarted) SDL still calls back but says the
// device has stopped; the calls on it then fail with MMSYSERR_NODRIVER, as
// WinMM's do for a device that has gone, and a close and a new open reach the
// server that is there now. Some SDL drivers (PipeWire's own) never report the
// loss and simply stop calling back: the position then stands still, which
// the program's own watch of the position notices.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/format.h"
#include "platform/linux/audio_device.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

constexpr Uint16 kCallbackSamples = 2048;  // 46 ms per callback

// Lock order: `control`, then SDL's lock of the device. The callback runs
// under SDL's lock and never takes `control`, so `control` may be held while
// calling SDL_CloseAudioDevice, SDL_PauseAudioDevice or SDL_LockAudioDevice.
struct Device {
    std::mutex control;
    bool open = false;  // guarded by control
    // The SDL device; written under control, read by the callback.
    std::atomic<SDL_AudioDeviceID> sdlId{0};
    DWORD_PTR callback = 0;  // a function when the open asked for CALLBACK_FUNCTION
    DWORD_PTR instance = 0;
    // The queued block; guarded by control and by SDL's lock of the device.
    WAVEHDR *block = nullptr;
    std::uint32_t blockSamples = 0;
    std::uint32_t position = 0;  // next sample of the block to play
    DWORD passesLeft = 0;
    // Samples of the block taken since its write, wrapping at 2^32; written
    // by the callback, read by waveOutGetPosition on any thread.
    std::atomic<std::uint32_t> taken{0};
    // What stderr has been told: a loss, and a run of failed opens.
    std::atomic<bool> lostReported{false};
    bool openFailed = false;  // guarded by control
};

// Never destroyed: SDL's thread may still call back while the process exits
// without the shut-down below.
Device &device = *new Device;

HWAVEOUT Handle() {
    return reinterpret_cast<HWAVEOUT>(&device);
}

// The caller holds `control`.
bool ValidHandle(HWAVEOUT handle) {
    return handle == Handle() && device.open;
}

// The device has gone: SDL still calls back, but nothing it is given is heard.
bool DeviceLost() {
    const SDL_AudioDeviceID id = device.sdlId.load();
    return id == 0 || SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

// `control` held, and SDL's lock of the device when there is one: then the
// callback is not running and the block's state may change.
class DeviceLock {
public:
    DeviceLock() : control_(device.control), sdlId_(device.sdlId.load()) {
        if (sdlId_ != 0) {
            SDL_LockAudioDevice(sdlId_);
        }
    }
    ~DeviceLock() {
        if (sdlId_ != 0) {
            SDL_UnlockAudioDevice(sdlId_);
        }
    }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

private:
    std::lock_guard<std::mutex> control_;
    SDL_AudioDeviceID sdlId_;
};

bool AudioReady() {
    // Initialised once, on first use. SDL would otherwise take over SIGINT and
    // SIGTERM, and the process could no longer be stopped by them.
    static const bool ready = [] {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "tavrek: cannot start SDL's audio: %s\n", SDL_GetError());
            return false;
        }
        return true;
    }();
    return ready;
}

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

// SDL's audio thread, with the device's lock held.
void SDLCALL FillStream(void *, Uint8 *stream, int length) {
    auto *out = reinterpret_cast<std::int16_t *>(stream);
    const int count = length / static_cast<int>(sizeof(std::int16_t));
    // A lost device is still called back, but what it is given goes nowhere:
    // the block's position stands still.
    if (SDL_GetAudioDeviceStatus(device.sdlId.load()) != SDL_AUDIO_PLAYING) {
        std::memset(stream, 0, static_cast<std::size_t>(length));
        return;
    }
    const bool playing = device.block != nullptr;
    bool finished = false;
    std::uint32_t consumed = 0;
    for (int i = 0; i < count; ++i) {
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

// The default output's name as SDL knows it, or the first listed device's.
std::string DefaultOutputName() {
    char *name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name != nullptr) {
        std::string result = name;
        SDL_free(name);
        return result;
    }
    const char *first = SDL_GetAudioDeviceName(0, 0);
    return first != nullptr ? first : "";
}

// Opens the system's default output, paused; 0 when it cannot.
SDL_AudioDeviceID OpenDefaultOutput() {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kCallbackSamples;
    wanted.callback = FillStream;
    SDL_AudioSpec obtained{};
    // Device name null: the system's default output. SDL converts if the
    // hardware wants another format.
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
}

}  // namespace

UINT waveOutGetNumDevs() {
    if (!AudioReady()) {
        return 0;
    }
    const int count = SDL_GetNumAudioDevices(0);
    if (count <= 0) {
        // Said once: the capabilities ask again.
        static bool reported = false;
        if (!reported) {
            const char *driver = SDL_GetCurrentAudioDriver();
            std::fprintf(stderr, "tavrek: no audio output device (SDL audio driver %s): %s\n",
                         driver != nullptr ? driver : "none", SDL_GetError());
            reported = true;
        }
        return 0;
    }
    return static_cast<UINT>(count);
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
    const std::string fullName = DefaultOutputName();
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
    if (!AudioReady() || SDL_GetNumAudioDevices(0) <= 0) {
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
    device.block = nullptr;
    device.position = 0;
    device.passesLeft = 0;
    device.taken = 0;
    const SDL_AudioDeviceID sdlId = OpenDefaultOutput();
    if (sdlId == 0) {
        // No server to talk to (yet): the program may try again, once a
        // second; said once for a run of failures.
        if (!device.openFailed) {
            std::fprintf(stderr, "tavrek: cannot open the audio output: %s\n", SDL_GetError());
            device.openFailed = true;
        }
        return MMSYSERR_NODRIVER;
    }
    if (device.openFailed || device.lostReported) {
        std::fprintf(stderr, "tavrek: the audio output is back\n");
    }
    device.openFailed = false;
    device.lostReported = false;
    device.sdlId = sdlId;
    device.open = true;
    *handle = Handle();
    Notify(WOM_OPEN, 0);
    // Plays silence until a block is written.
    SDL_PauseAudioDevice(sdlId, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    // The audio thread writes the flags of a block it hands back.
    DeviceLock lock;
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    DeviceLock lock;
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    if (device.block == header) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    DeviceLock lock;
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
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
    device.taken = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME *time, UINT timeSize) {
    {
        std::lock_guard lock(device.control);
        if (!ValidHandle(handle)) {
            return MMSYSERR_INVALHANDLE;
        }
    }
    if (time == nullptr || timeSize < sizeof(MMTIME)) {
        return MMSYSERR_INVALPARAM;
    }
    if (DeviceLost()) {
        if (!device.lostReported.exchange(true)) {
            std::fprintf(stderr, "tavrek: the audio output was lost\n");
        }
        return MMSYSERR_NODRIVER;
    }
    const std::uint32_t taken = device.taken.load(std::memory_order_relaxed);
    // Samples and bytes are what this device counts; any other form is
    // answered in samples, as WinMM answers a form a driver does not have.
    if (time->wType == TIME_BYTES) {
        time->u.cb = taken * static_cast<std::uint32_t>(sizeof(std::int16_t));
    } else {
        time->wType = TIME_SAMPLES;
        time->u.sample = taken;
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
        device.taken = 0;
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
    {
        const SDL_AudioDeviceID sdlId = device.sdlId.load();
        if (sdlId != 0) {
            SDL_LockAudioDevice(sdlId);
        }
        const bool queued = device.block != nullptr;
        if (sdlId != 0) {
            SDL_UnlockAudioDevice(sdlId);
        }
        if (queued) {
            return WAVERR_STILLPLAYING;
        }
    }
    // A lost device is closed all the same: SDL's close of it does not block.
    if (device.sdlId != 0) {
        SDL_CloseAudioDevice(device.sdlId);
        device.sdlId = 0;
    }
    Notify(WOM_CLOSE, 0);
    device.open = false;
    return MMSYSERR_NOERROR;
}

void sdlaudio::ShutDown() {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        return;
    }
    {
        // A device left open: closed here, after which the block is never
        // touched again.
        std::lock_guard lock(device.control);
        if (device.open) {
            if (device.sdlId != 0) {
                SDL_CloseAudioDevice(device.sdlId);
                device.sdlId = 0;
            }
            device.open = false;
            device.block = nullptr;
        }
    }
    SDL_Quit();
}
