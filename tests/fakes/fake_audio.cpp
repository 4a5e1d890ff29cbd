// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The fake wave output, timer, Sleep and MessageBoxA. Header flags follow the
// platform: prepare sets WHDR_PREPARED, write queues, reset hands back as done,
// unprepare and close refuse while a block is queued.
#include "tests/fakes/fake_audio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/fakes/fake_log.h"

namespace fake {

namespace {

HWAVEOUT__ *const kDevice = reinterpret_cast<HWAVEOUT__ *>(0x5A0);

std::string Handle(HWAVEOUT device) {
    return device == kDevice ? "dev" : "bad";
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

AudioState &Audio() {
    static AudioState state;
    return state;
}

void ResetAudio() {
    Audio() = AudioState{};
}

HWAVEOUT FakeDeviceHandle() {
    return kDevice;
}

void FireTimer(UINT firedTimerId) {
    AudioState &state = Audio();
    if (state.timerCallback == nullptr) {
        return;
    }
    if (firedTimerId == state.timerId && (state.timerFlags & TIME_PERIODIC) == 0) {
        state.timerRunning = false;
    }
    state.timerCallback(firedTimerId, 0, state.timerUser, 0, 0);
}

UINT FirePendingTimer() {
    AudioState &state = Audio();
    if (!state.timerRunning) {
        return 0;
    }
    const UINT delay = state.timerDelay;
    FireTimer(state.timerId);
    return delay;
}

}  // namespace fake

using fake::Audio;
using fake::Record;

UINT waveOutGetNumDevs() {
    Record("waveOutGetNumDevs()");
    return Audio().deviceCount;
}

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA *caps, UINT capsSize) {
    Record("waveOutGetDevCapsA(" + std::to_string(deviceId) + "," + std::to_string(capsSize) + ")");
    if (Audio().capsResult != MMSYSERR_NOERROR) {
        return Audio().capsResult;
    }
    WAVEOUTCAPSA filled{};
    filled.wChannels = 1;
    const std::string &name = Audio().productName;
    std::memcpy(filled.szPname, name.data(), std::min(name.size(), sizeof filled.szPname - 1));
    std::memcpy(caps, &filled, std::min<std::size_t>(capsSize, sizeof filled));
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT *device, UINT deviceId, const WAVEFORMATEX *format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    Record("waveOutOpen(" + std::to_string(deviceId) + "," + fake::Hex(flags) + ")");
    auto &state = Audio();
    state.openDeviceId = deviceId;
    state.openFormat = *format;
    state.openCallback = callback;
    state.openInstance = instance;
    state.openFlags = flags;
    if (state.openResult != MMSYSERR_NOERROR) {
        return state.openResult;
    }
    *device = fake::FakeDeviceHandle();
    state.deviceOpen = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR *header, UINT headerSize) {
    Record("waveOutPrepareHeader(" + fake::Handle(device) + "," + std::to_string(headerSize) + ")");
    auto &state = Audio();
    state.header = header;
    state.headerAtPrepare = *header;
    if (state.prepareResult != MMSYSERR_NOERROR) {
        return state.prepareResult;
    }
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR *header, UINT headerSize) {
    Record("waveOutUnprepareHeader(" + fake::Handle(device) + "," + std::to_string(headerSize) +
           ")");
    auto &state = Audio();
    state.header = header;
    if (state.headerQueued) {
        return WAVERR_STILLPLAYING;
    }
    if (state.unprepareResult != MMSYSERR_NOERROR) {
        return state.unprepareResult;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR *header, UINT headerSize) {
    Record("waveOutWrite(" + fake::Handle(device) + "," + std::to_string(headerSize) + ")");
    auto &state = Audio();
    state.header = header;
    if (state.writeResult != MMSYSERR_NOERROR) {
        return state.writeResult;
    }
    if ((header->dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    state.headerQueued = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME *time, UINT timeSize) {
    // Asked on every tick: recorded only as a count, not in the call log.
    auto &state = Audio();
    ++state.positionReads;
    if (device != fake::FakeDeviceHandle() || !state.deviceOpen || time == nullptr ||
        timeSize < sizeof(MMTIME)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (state.positionResult != MMSYSERR_NOERROR) {
        return state.positionResult;
    }
    time->wType = state.positionType;
    time->u.sample = state.positionType == TIME_BYTES ? state.position * 2 : state.position;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
    Record("waveOutReset(" + fake::Handle(device) + ")");
    auto &state = Audio();
    if (state.resetResult != MMSYSERR_NOERROR) {
        return state.resetResult;
    }
    if (state.headerQueued && state.header != nullptr) {
        state.header->dwFlags = (state.header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }
    state.headerQueued = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    Record("waveOutClose(" + fake::Handle(device) + ")");
    auto &state = Audio();
    if (state.headerQueued) {
        return WAVERR_STILLPLAYING;
    }
    if (state.closeResult != MMSYSERR_NOERROR) {
        return state.closeResult;
    }
    state.deviceOpen = false;
    return MMSYSERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                      UINT flags) {
    Record("timeSetEvent(" + std::to_string(delay) + "," + std::to_string(resolution) + "," +
           std::to_string(user) + "," + fake::Hex(flags) + ")");
    auto &state = Audio();
    if (state.timerIdToReturn == 0) {
        return 0;
    }
    state.timerCallback = callback;
    state.timerUser = user;
    state.timerRunning = true;
    state.timerId = state.timerIdToReturn;
    state.timerDelay = delay;
    state.timerFlags = flags;
    ++state.timersMade;
    // The next timer gets the next id; 0 is never an id.
    state.timerIdToReturn = state.timerIdToReturn + 1 == 0 ? 1 : state.timerIdToReturn + 1;
    return state.timerId;
}

MMRESULT timeKillEvent(UINT timerId) {
    Record("timeKillEvent(" + std::to_string(timerId) + ")");
    auto &state = Audio();
    if (!state.timerRunning || timerId != state.timerId) {
        return MMSYSERR_INVALPARAM;
    }
    state.timerRunning = false;
    state.killed.push_back(timerId);
    return MMSYSERR_NOERROR;
}

void Sleep(DWORD milliseconds) {
    Record("Sleep(" + std::to_string(milliseconds) + ")");
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Record(std::string("MessageBoxA(") + (owner == nullptr ? "null" : "owner") + "," +
           (text == nullptr ? "null" : text) + "," + (caption == nullptr ? "null" : caption) + "," +
           fake::Hex(type) + ")");
    return IDOK;
}
