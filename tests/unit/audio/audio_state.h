// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The audio output, the refill's state and the fake platform as a program
// finds them at its start, for the tests of the audio unit.
#pragma once

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_log.h"

inline void ResetAudioOutputState() {
    fake::ResetAudio();
    fake::ResetCalls();
    audioOutput.deviceHandle = nullptr;
    audioOutput.loopHeader = WAVEHDR{};
    audioOutput.capabilities = WAVEOUTCAPSA{};
    audioOutput.timerId.store(0);
    audioOutput.ownerWindow = nullptr;
    loopTarget = LoopTarget{};
    writeCursor = 0;
    shapeCursor = 0;
    statusCountdown = kStatusTicks;
    waveShape = Sine;
}
