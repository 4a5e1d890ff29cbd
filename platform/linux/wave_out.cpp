// The wave output on Linux over SDL2. Device 0 is the system's default output,
// opened for 16-bit mono PCM at 44,100 samples per second. A written block is
// played straight from the caller's memory: the SDL audio callback re-reads it
// on every pass, one relaxed 16-bit atomic load per sample, so that what the
// program writes into the buffer while it plays is what is heard. A block with
// both loop flags plays dwLoops passes, then the device falls silent and hands
// the header back as done.
//
// Each callback tells device_clock.h how many of the block's samples it took,
// so that the multimedia timers run on the device's sample clock. When the
// device is lost (the sound server gone or restarted), SDL still calls back but
// the device no longer plays: the block's position then stands still, and a
// watcher thread closes the dead device and opens the system's default output
// again about once a second, until it succeeds; the block then goes on from
// the sample where the lost device stopped reading it. Some SDL drivers
// (PipeWire's own) never report the loss and simply stop calling back: a
// device that has not called back for kSilentLimit of the watcher's own
// waking time counts as lost too.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "engine/format.h"
#include "platform/linux/audio_device.h"
#include "platform/linux/device_clock.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

// The stream's buffering, chosen on measurement (docs/performance.md). What
// SDL 2.26 lets a program ask is only the callback's size, `samples`; each
// driver turns it into its own request to the sound server:
// - PulseAudio (also PipeWire's pipewire-pulse): a stream whose whole length
//   (tlength, with PA_STREAM_ADJUST_LATENCY) is one callback buffer, with the
//   server's defaults for the rest. At 2048 samples that left the server's
//   queue 35 ms and a request every 11.6 ms, and a wake-up of the process
//   that came 25-35 ms late ran it dry. Here the callbacks are short (512
//   samples: what SDL has taken from the block but not yet handed on stays
//   small) and the stream's length is set apart from them through libpulse's
//   own PULSE_LATENCY_MSEC, which SDL cannot express: 80 ms leave the queue
//   60 ms with requests every 20 ms (the server's cap), and keep the
//   distance from a callback to the sink under 100 ms, inside the 0.8 s in
//   which a change must be heard. A value the user has set is left alone.
// - PipeWire's own driver: the graph's period (node.latency). Each process
//   call fills exactly one callback buffer, so the buffer must not be shorter
//   than the period the graph runs at: 2048 samples, as before.
// - Any other driver (the disk driver of the tests among them): 2048.
constexpr Uint16 kCallbackSamples = 2048;      // 46 ms per callback
constexpr Uint16 kPulseCallbackSamples = 512;  // 11.6 ms per callback
constexpr const char *kPulseStreamMs = "80";
constexpr auto kReopenInterval = std::chrono::seconds(1);
// Far above the longest gap between callbacks seen on a healthy device (a new
// PulseAudio stream: 1.6-1.85 s between its first two callbacks).
constexpr auto kSilentLimit = std::chrono::seconds(3);

// Lock order: `control`, then SDL's lock of the device, then the device
// clock's. The callback runs under SDL's lock and never takes `control`, so
// `control` may be held while calling SDL_CloseAudioDevice,
// SDL_PauseAudioDevice or SDL_LockAudioDevice.
struct Device {
    std::mutex control;
    bool open = false;  // guarded by control
    // The SDL device; 0 while a lost device is being replaced. Written under
    // control, read by the callback.
    std::atomic<SDL_AudioDeviceID> sdlId{0};
    DWORD_PTR callback = 0;  // a function when the open asked for CALLBACK_FUNCTION
    DWORD_PTR instance = 0;
    // The queued block; guarded by control and, while an SDL device exists,
    // by SDL's lock of it.
    WAVEHDR *block = nullptr;
    std::uint32_t blockSamples = 0;
    std::uint32_t position = 0;  // next sample of the block to play
    DWORD passesLeft = 0;
    // The watcher that replaces a lost device.
    std::thread watcher;
    std::condition_variable watcherWake;
    bool closing = false;  // guarded by control
    // Callbacks so far, of any device: the watcher's sign of life.
    std::atomic<std::uint64_t> callbacks{0};
};

// Never destroyed: the watcher may still run while the process exits without
// the shut-down below.
Device &device = *new Device;

HWAVEOUT Handle() {
    return reinterpret_cast<HWAVEOUT>(&device);
}

// The caller holds `control`.
bool ValidHandle(HWAVEOUT handle) {
    return handle == Handle() && device.open;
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
        deviceclock::BlockStopped();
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
    device.callbacks.fetch_add(1, std::memory_order_relaxed);
    // A lost device is still called back, but what it is given goes nowhere:
    // the block waits at its position for the device that replaces it.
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
    deviceclock::BlockConsumed(consumed);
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
    const char *driver = SDL_GetCurrentAudioDriver();
    const bool pulse = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
    if (pulse) {
        // Set once, on the first open from the program's thread, before any
        // stream connects; libpulse reads it at each connect.
        static const bool latencySet = setenv("PULSE_LATENCY_MSEC", kPulseStreamMs, 0) == 0;
        static_cast<void>(latencySet);
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = pulse ? kPulseCallbackSamples : kCallbackSamples;
    wanted.callback = FillStream;
    SDL_AudioSpec obtained{};
    // Device name null: the system's default output. SDL converts if the
    // hardware wants another format.
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
}

// The watcher's thread: once a second, replaces a lost device. The open runs
// without `control`, so that the program's calls never wait for it.
void WatchDevice() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(device.control);
    bool reported = false;
    // The last time the callbacks were seen moving, and the watcher's own
    // last wake-up: when the whole process was stopped (SIGSTOP, swapping),
    // the watcher wakes late too, and the time it slept does not count
    // against the device.
    std::uint64_t lastCallbacks = device.callbacks.load(std::memory_order_relaxed);
    Clock::time_point lastMoved = Clock::now();
    Clock::time_point lastWake = lastMoved;
    while (!device.closing) {
        device.watcherWake.wait_for(lock, kReopenInterval, [] { return device.closing; });
        if (device.closing) {
            break;
        }
        const Clock::time_point now = Clock::now();
        const std::uint64_t callbacks = device.callbacks.load(std::memory_order_relaxed);
        if (callbacks != lastCallbacks || now - lastWake > 2 * kReopenInterval) {
            lastCallbacks = callbacks;
            lastMoved = now;
        }
        lastWake = now;
        const SDL_AudioDeviceID lost = device.sdlId.load();
        const bool silent = now - lastMoved >= kSilentLimit;
        if (lost != 0 && SDL_GetAudioDeviceStatus(lost) != SDL_AUDIO_STOPPED && !silent) {
            continue;
        }
        if (lost != 0) {
            if (silent && !reported) {
                std::fprintf(stderr,
                             "tavrek: the audio output was lost, trying again every second: "
                             "it stopped calling back\n");
                reported = true;
            }
            // Closed first, so that only one callback ever reads the block.
            SDL_CloseAudioDevice(lost);
            device.sdlId = 0;
        }
        lock.unlock();
        const SDL_AudioDeviceID fresh = OpenDefaultOutput();
        const std::string why = fresh == 0 ? SDL_GetError() : "";
        lock.lock();
        if (fresh == 0) {
            if (!reported) {
                std::fprintf(stderr,
                             "tavrek: the audio output was lost, trying again every second: %s\n",
                             why.c_str());
                reported = true;
            }
            continue;
        }
        if (device.closing) {
            SDL_CloseAudioDevice(fresh);
            break;
        }
        device.sdlId = fresh;
        lastMoved = Clock::now();  // a fresh device gets its own time to start
        SDL_PauseAudioDevice(fresh, 0);
        if (reported) {
            std::fprintf(stderr, "tavrek: the audio output is back\n");
            reported = false;
        }
    }
}

// Stops the watcher; the caller does not hold `control`.
void StopWatcher() {
    {
        std::lock_guard lock(device.control);
        device.closing = true;
    }
    device.watcherWake.notify_all();
    if (device.watcher.joinable()) {
        device.watcher.join();
    }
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
    device.closing = false;
    const SDL_AudioDeviceID sdlId = OpenDefaultOutput();
    if (sdlId == 0) {
        std::fprintf(stderr, "tavrek: cannot open the audio output: %s\n", SDL_GetError());
        return MMSYSERR_ALLOCATED;
    }
    device.sdlId = sdlId;
    device.open = true;
    *handle = Handle();
    Notify(WOM_OPEN, 0);
    // Plays silence until a block is written.
    SDL_PauseAudioDevice(sdlId, 0);
    device.watcher = std::thread(WatchDevice);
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
    deviceclock::BlockStarted();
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
    }
    if (block != nullptr) {
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(block));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    {
        DeviceLock lock;
        if (!ValidHandle(handle)) {
            return MMSYSERR_INVALHANDLE;
        }
        if (device.block != nullptr) {
            return WAVERR_STILLPLAYING;
        }
    }
    // The watcher may be opening a device right now; it closes that itself.
    StopWatcher();
    std::lock_guard lock(device.control);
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
    bool open;
    {
        std::lock_guard lock(device.control);
        open = device.open;
    }
    if (open) {
        // A device left open: closed here, after which the block is never
        // touched again.
        StopWatcher();
        std::lock_guard lock(device.control);
        if (device.sdlId != 0) {
            SDL_CloseAudioDevice(device.sdlId);
            device.sdlId = 0;
        }
        device.open = false;
        device.block = nullptr;
    }
    SDL_Quit();
}
