// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Fake of the wave output, multimedia timer, Sleep and MessageBoxA for unit
// tests: records every call in the shared call log, keeps the arguments a test
// needs to look at, and can be told to fail at any step. The device's play
// position is what the test says it is. Timers never fire by themselves; a
// test fires them with FireTimer or FirePendingTimer.
#pragma once

#include <string>
#include <vector>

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
    MMRESULT positionResult = MMSYSERR_NOERROR;   // of waveOutGetPosition
    DWORD position = 0;                           // the device's sample count, as reported
    UINT positionType = TIME_SAMPLES;             // the form the device answers in
    int positionReads = 0;
    UINT timerIdToReturn = 7;  // the next timer's id, then counting up; 0: cannot be created

    // What the operations were given.
    UINT openDeviceId = 0;
    WAVEFORMATEX openFormat{};
    DWORD_PTR openCallback = 0;
    DWORD_PTR openInstance = 0;
    DWORD openFlags = 0;
    bool deviceOpen = false;
    WAVEHDR *header = nullptr;               // the last header passed to any header operation
    WAVEHDR headerAtPrepare{};               // a copy as it was handed to waveOutPrepareHeader
    bool headerQueued = false;               // written and not yet handed back
    LPTIMECALLBACK timerCallback = nullptr;  // of the last timer made
    DWORD_PTR timerUser = 0;
    bool timerRunning = false;  // the last timer made is pending (not fired, not killed)
    UINT timerId = 0;           // the last timer made
    UINT timerDelay = 0;        // its delay in milliseconds
    UINT timerFlags = 0;
    int timersMade = 0;
    std::vector<UINT> killed;  // ids given to timeKillEvent that were pending
};

AudioState &Audio();
// Back to a device that works and a timer that can be created; clears what
// was recorded (the call log is reset separately with ResetCalls).
void ResetAudio();

// The handle that waveOutOpen hands out.
HWAVEOUT FakeDeviceHandle();

// Calls the registered timer procedure as the timer's thread would, with the
// given id as the firing timer's id. A one-shot timer that fires is no longer
// pending.
void FireTimer(UINT firedTimerId);
// Fires the last timer made, if it is pending; returns its delay, or 0 when
// no timer was pending.
UINT FirePendingTimer();

}  // namespace fake
