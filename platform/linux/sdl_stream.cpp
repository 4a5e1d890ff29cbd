// The stream over SDL2's audio subsystem: PipeWire's own protocol, ALSA and
// the rest of SDL's drivers (its disk driver serves the platform tests).
//
// SDL 2.26 lets a program ask only for the callback's size, `samples`. With
// PipeWire's own driver that is the graph's period (node.latency), and each
// process call fills exactly one callback buffer: a buffer shorter than the
// period the graph runs at leaves the rest of each cycle empty, so 2048
// samples (46 ms). PulseAudio is not served here: SDL's driver makes the
// server's whole queue one callback buffer, which wakes the server far more
// often than the tone needs (pulse_stream.cpp).
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/format.h"
#include "platform/linux/audio_stream.h"

namespace {

constexpr Uint16 kCallbackSamples = 2048;

// The open device; written by the wave output's calls, read by the callback.
std::atomic<SDL_AudioDeviceID> openDevice{0};
std::atomic<audiostream::FillFunction> fillFunction{nullptr};

// SDL's audio thread, with the device's lock held. A device SDL has lost is
// still called back, but what it is given goes nowhere: the samples are not
// taken from the block then.
void SDLCALL Callback(void *, Uint8 *stream, int length) {
    const audiostream::FillFunction fill = fillFunction.load();
    if (fill == nullptr || SDL_GetAudioDeviceStatus(openDevice.load()) != SDL_AUDIO_PLAYING) {
        std::memset(stream, 0, static_cast<std::size_t>(length));
        return;
    }
    fill(reinterpret_cast<std::int16_t *>(stream),
         static_cast<std::size_t>(length) / sizeof(std::int16_t));
}

bool Start() {
    // SDL would otherwise take over SIGINT and SIGTERM, and the process could
    // no longer be stopped by them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The driver SDL_AUDIODRIVER names, when it is set, or SDL's own order.
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "tavrek: cannot start SDL's audio: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

int DeviceCount() {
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
    return count;
}

// The default output's name as SDL knows it, or the first listed device's.
std::string DefaultName() {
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

bool Open(audiostream::FillFunction fill, std::string *error) {
    // With no device listed SDL would still open ALSA's default one.
    if (SDL_GetNumAudioDevices(0) <= 0) {
        *error = "no output device";
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kSampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kCallbackSamples;
    wanted.callback = Callback;
    SDL_AudioSpec obtained{};
    // Device name null: the system's default output. SDL converts if the
    // hardware wants another format. The device opens paused.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
        *error = SDL_GetError();
        return false;
    }
    fillFunction = fill;
    openDevice = id;
    SDL_PauseAudioDevice(id, 0);
    return true;
}

// SDL's close drops what its driver holds: nothing is played out.
void Close(bool) {
    // A lost device is closed all the same: SDL's close of it does not block.
    const SDL_AudioDeviceID id = openDevice.exchange(0);
    if (id != 0) {
        SDL_CloseAudioDevice(id);
    }
    fillFunction = nullptr;
}

void Lock() {
    const SDL_AudioDeviceID id = openDevice.load();
    if (id != 0) {
        SDL_LockAudioDevice(id);
    }
}

void Unlock() {
    const SDL_AudioDeviceID id = openDevice.load();
    if (id != 0) {
        SDL_UnlockAudioDevice(id);
    }
}

// SDL still calls a device back after the server has gone, but says it has
// stopped.
bool Lost() {
    const SDL_AudioDeviceID id = openDevice.load();
    return id == 0 || SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

void ShutDown() {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        return;
    }
    Close(false);
    SDL_Quit();
}

// SDL 2 has no way to drop what a callback device's driver has taken; it is
// one callback buffer, which the close drops.
void Discard() {}

// SDL tells nothing of what its driver and the server hold: the position is
// what was handed on.
std::uint32_t Unplayed() {
    return 0;
}

constexpr audiostream::Backend kSdl{"sdl", Start,  DeviceCount, DefaultName, Open,     Close,
                                    Lock,  Unlock, Lost,        Discard,     Unplayed, ShutDown};

}  // namespace

const audiostream::Backend &audiostream::Sdl() {
    return kSdl;
}

bool audiostream::StartSdlWithDriver(const char *driver) {
    // A hint, not the environment: the user's own SDL_AUDIODRIVER, when set,
    // is what SDL reads first (the caller asks only when it is not).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || SDL_GetNumAudioDevices(0) <= 0) {
        if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        return false;
    }
    return true;
}
