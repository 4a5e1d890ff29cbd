// The wave output on Linux over SDL2. Device 0 is the system's default output,
// opened for 16-bit mono PCM at 44,100 samples per second. A written block is
// played straight from the caller's memory: the SDL audio callback re-reads it
// on every pass, one relaxed 16-bit atomic load per sample, so that what the
// program writes into the buffer while it plays is what is heard. A block with
// both loop flags plays dwLoops passes, then the device falls silent and hands
// the header back as done.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/audio_device.h"
#include "platform/text.h"
#include "platform/winapi.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr Uint16 kCallbackSamples = 2048;  // 46 ms per callback

struct Device {
    bool open = false;  // touched on the caller's thread only
    SDL_AudioDeviceID sdlId = 0;
    DWORD_PTR callback = 0;  // a function when the open asked for CALLBACK_FUNCTION
    DWORD_PTR instance = 0;
    // The queued block; guarded by SDL's lock of the device.
    WAVEHDR *block = nullptr;
    std::uint32_t blockSamples = 0;
    std::uint32_t position = 0;  // next sample of the block to play
    DWORD passesLeft = 0;
};

Device device;

HWAVEOUT Handle() {
    return reinterpret_cast<HWAVEOUT>(&device);
}

bool ValidHandle(HWAVEOUT handle) {
    return handle == Handle() && device.open;
}

bool AudioReady() {
    // Initialised once, on first use. SDL would otherwise take over SIGINT and
    // SIGTERM, and the process could no longer be stopped by them.
    static const bool ready = [] {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        return SDL_Init(SDL_INIT_AUDIO) == 0;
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
    WAVEHDR *finished = nullptr;
    for (int i = 0; i < count; ++i) {
        if (device.block == nullptr) {
            out[i] = 0;
            continue;
        }
        auto *samples = reinterpret_cast<std::int16_t *>(device.block->lpData);
        out[i] =
            std::atomic_ref<std::int16_t>(samples[device.position]).load(std::memory_order_relaxed);
        if (++device.position >= device.blockSamples) {
            device.position = 0;
            if (--device.passesLeft == 0) {
                finished = TakeBlockBack();
            }
        }
    }
    if (finished != nullptr) {
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(finished));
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

}  // namespace

UINT waveOutGetNumDevs() {
    if (!AudioReady()) {
        return 0;
    }
    const int count = SDL_GetNumAudioDevices(0);
    return count > 0 ? static_cast<UINT>(count) : 0;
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
    if (device.open) {
        return MMSYSERR_ALLOCATED;
    }

    device = Device{};
    device.callback = flags == CALLBACK_FUNCTION ? callback : 0;
    device.instance = instance;
    SDL_AudioSpec wanted{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kCallbackSamples;
    wanted.callback = FillStream;
    SDL_AudioSpec obtained{};
    // Device name null: the system's default output. SDL converts if the
    // hardware wants another format.
    device.sdlId = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device.sdlId == 0) {
        return MMSYSERR_ALLOCATED;
    }
    device.open = true;
    *handle = Handle();
    Notify(WOM_OPEN, 0);
    // Plays silence until a block is written.
    SDL_PauseAudioDevice(device.sdlId, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    // The audio thread writes the flags of a block it hands back.
    SDL_LockAudioDevice(device.sdlId);
    header->dwFlags |= WHDR_PREPARED;
    SDL_UnlockAudioDevice(device.sdlId);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || headerSize < sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    SDL_LockAudioDevice(device.sdlId);
    const bool held = device.block == header;
    if (!held) {
        header->dwFlags &= ~WHDR_PREPARED;
    }
    SDL_UnlockAudioDevice(device.sdlId);
    return held ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR *header, UINT headerSize) {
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
    MMRESULT result = MMSYSERR_NOERROR;
    SDL_LockAudioDevice(device.sdlId);
    if ((header->dwFlags & WHDR_PREPARED) == 0) {
        result = WAVERR_UNPREPARED;
    } else if (device.block != nullptr) {
        // One block at a time is all this device takes.
        result = MMSYSERR_NOMEM;
    } else {
        const DWORD loopFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
        const bool looping = (header->dwFlags & loopFlags) == loopFlags;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        device.block = header;
        device.blockSamples = samples;
        device.position = 0;
        device.passesLeft = looping ? std::max<DWORD>(header->dwLoops, 1) : 1;
    }
    SDL_UnlockAudioDevice(device.sdlId);
    return result;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    SDL_LockAudioDevice(device.sdlId);
    WAVEHDR *block = TakeBlockBack();
    SDL_UnlockAudioDevice(device.sdlId);
    if (block != nullptr) {
        Notify(WOM_DONE, reinterpret_cast<DWORD_PTR>(block));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    if (!ValidHandle(handle)) {
        return MMSYSERR_INVALHANDLE;
    }
    SDL_LockAudioDevice(device.sdlId);
    const bool queued = device.block != nullptr;
    SDL_UnlockAudioDevice(device.sdlId);
    if (queued) {
        return WAVERR_STILLPLAYING;
    }
    SDL_CloseAudioDevice(device.sdlId);
    Notify(WOM_CLOSE, 0);
    device.open = false;
    device.sdlId = 0;
    return MMSYSERR_NOERROR;
}

void sdlaudio::ShutDown() {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        return;
    }
    if (device.open) {
        // A device left open: SDL closes it below, after which the block is
        // never touched again.
        SDL_CloseAudioDevice(device.sdlId);
        device.open = false;
        device.block = nullptr;
    }
    SDL_Quit();
}
