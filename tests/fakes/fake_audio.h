// Fake of the wave output, multimedia timer, Sleep and MessageBoxA for unit
// tests: records every call in the shared call log, keeps the arguments a test
// needs to look at, and can be told to fail at any step. The timer never fires
// by itself; a test fires it with FireTimer.
#pragma once

#include <string>

#include "platform/winapi.h"

namespace fake {

struct AudioState {
    // Knobs: what the operations return.
    UINT deviceCount = 1;
    MMRESULT capsResult = MMSYSERR_NOERROR;
    std::string productName = "Fake Wave Out";  // copied into szPname on success
    MMRESULT openResult = MMSYSERR_NOERROR;
    MMRESULT prepareResult = MMSYSERR_NOERROR;
    MMRESULT writeResult = MMSYSERR_NOERROR;
    MMRESULT resetResult = MMSYSERR_NOERROR;
    MMRESULT unprepareResult = MMSYSERR_NOERROR;  // when the header is not in the queue
    MMRESULT closeResult = MMSYSERR_NOERROR;      // when no block is queued
    UINT timerIdToReturn = 7;                     // 0: the timer cannot be created

    // What the operations were given.
    UINT openDeviceId = 0;
    WAVEFORMATEX openFormat{};
    DWORD_PTR openCallback = 0;
    DWORD_PTR openInstance = 0;
    DWORD openFlags = 0;
    bool deviceOpen = false;
    WAVEHDR *header = nullptr;  // the last header passed to any header operation
    WAVEHDR headerAtPrepare{};  // a copy as it was handed to waveOutPrepareHeader
    bool headerQueued = false;  // written and not yet handed back
    LPTIMECALLBACK timerCallback = nullptr;
    DWORD_PTR timerUser = 0;
    bool timerRunning = false;
};

AudioState &Audio();
// Back to a device that works and a timer that can be created; clears what
// was recorded (the call log is reset separately with ResetCalls).
void ResetAudio();

// The handle that waveOutOpen hands out.
HWAVEOUT FakeDeviceHandle();

// Calls the registered timer procedure as the timer's thread would, with the
// given id as the firing timer's id.
void FireTimer(UINT firedTimerId);

}  // namespace fake
