// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The audio output against the fake platform: the five start failures with
// their boxes and releases, the calls and their arguments, the order of the
// teardown, and the connection of the refill to the buffer and the timer.
#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_log.h"
#include "tests/unit/audio/audio_state.h"

namespace {

std::string HeaderSize() {
    return std::to_string(sizeof(WAVEHDR));
}

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAudioOutputState(); }
    void TearDown() override {
        // Failure paths keep what they hold until the program ends; release it
        // here so that one test does not leak into the next.
        if (audioOutput.loopHeader.lpData != nullptr) {
            fake::ResetAudio();
            CloseAudioOutput();
        }
    }

    // The start sequence of the program up to the dialog.
    bool OpenAndStart() {
        if (!OpenAudioOutput()) {
            return false;
        }
        BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
        PrefillLoopBuffer();
        return StartPlayback();
    }
};

struct FailureCase {
    const char *name;
    void (*inject)(fake::AudioState &);
    bool openSucceeds;  // whether OpenAudioOutput gets through
    bool heldAfter;     // device open and loop buffer allocated after the failure
    std::vector<std::string> expectedCalls;
};

void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

const std::vector<FailureCase> &FailureCases() {
    static const std::vector<FailureCase> cases = {
        {"NoDevice",
         [](fake::AudioState &s) { s.deviceCount = 0; },
         false,
         false,
         {"waveOutGetNumDevs()",
          "MessageBoxA(null,Can not find waveform output device.,null,0x30)"}},
        {"OpenRefused",
         [](fake::AudioState &s) { s.openResult = WAVERR_BADFORMAT; },
         false,
         false,
         {"waveOutGetNumDevs()", "waveOutGetDevCapsA(0,52)", "waveOutOpen(0,0x30000)",
          "MessageBoxA(null,Failed to open waveform output device.,null,0x30)"}},
        {"PrepareRefused",
         [](fake::AudioState &s) { s.prepareResult = MMSYSERR_NOMEM; },
         false,
         true,
         {"waveOutGetNumDevs()", "waveOutGetDevCapsA(0,52)", "waveOutOpen(0,0x30000)",
          "waveOutPrepareHeader(dev," + HeaderSize() + ")",
          "MessageBoxA(null,Failed to prepare header,null,0x30)"}},
        {"NoTimer",
         [](fake::AudioState &s) { s.timerIdToReturn = 0; },
         true,
         true,
         {"timeSetEvent(500,30,0,0x100)", "MessageBoxA(null,Error setting timer,null,0x0)"}},
        {"WriteRefused",
         [](fake::AudioState &s) { s.writeResult = MMSYSERR_ERROR; },
         true,
         true,
         {"timeSetEvent(500,30,0,0x100)", "Sleep(200)", "waveOutWrite(dev," + HeaderSize() + ")",
          "waveOutUnprepareHeader(dev," + HeaderSize() + ")",
          "MessageBoxA(null,Failed to write block to device,null,0x30)"}},
    };
    return cases;
}

// Each failure shows its own box, returns false, and releases exactly what the
// failure releases: nothing, except the header's preparation after a failed
// write, undone before the box. Nothing else is called after the box.
class StartFailureTest : public AudioOutputTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, EachStartFailureShowsItsBoxAndReleasesOnlyWhatItMust) {
    const FailureCase &c = GetParam();
    c.inject(fake::Audio());

    const bool opened = OpenAudioOutput();
    ASSERT_EQ(opened, c.openSucceeds);
    if (opened) {
        BuildPeriodTable(kStartFrequencyHz, kStartAmplitudePercent);
        PrefillLoopBuffer();
        fake::ResetCalls();
        EXPECT_FALSE(StartPlayback());
    }
    EXPECT_EQ(fake::Calls(), c.expectedCalls);

    const fake::AudioState &state = fake::Audio();
    EXPECT_FALSE(state.headerQueued);
    EXPECT_EQ(state.deviceOpen, c.heldAfter);
    EXPECT_EQ(loopTarget.samples != nullptr, c.heldAfter);
}

INSTANTIATE_TEST_SUITE_P(AudioOutput, StartFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class TimerIdTest : public AudioOutputTest, public ::testing::WithParamInterface<UINT> {};

TEST_P(TimerIdTest, TimerIdIsStoredEvenWhenCreationFails) {
    const UINT id = GetParam();
    audioOutput.timerId.store(12345);
    fake::Audio().timerIdToReturn = id;
    ASSERT_TRUE(OpenAudioOutput());
    EXPECT_EQ(StartPlayback(), id != 0);
    EXPECT_EQ(audioOutput.timerId.load(), id);
}

INSTANTIATE_TEST_SUITE_P(AudioOutput, TimerIdTest, ::testing::Values(0u, 7u, 0xFFFFFFFFu));

TEST_F(AudioOutputTest, StartCreatesTimerThenWaitsThenWrites) {
    ASSERT_TRUE(OpenAudioOutput());
    fake::ResetCalls();
    ASSERT_TRUE(StartPlayback());
    const std::vector<std::string> expected = {"timeSetEvent(500,30,0,0x100)", "Sleep(200)",
                                               "waveOutWrite(dev," + HeaderSize() + ")"};
    EXPECT_EQ(fake::Calls(), expected);
    EXPECT_EQ(fake::Audio().timerCallback, &RefillTimerProc);
    EXPECT_EQ(fake::Audio().header, &audioOutput.loopHeader);
    EXPECT_TRUE(fake::Audio().headerQueued);
}

TEST_F(AudioOutputTest, OpenAsksDeviceZeroForTheLoopFormatWithTheDeviceCallback) {
    fake::Audio().productName = "Speakers (Test)";
    ASSERT_TRUE(OpenAudioOutput());
    const std::vector<std::string> expected = {"waveOutGetNumDevs()", "waveOutGetDevCapsA(0,52)",
                                               "waveOutOpen(0,0x30000)",
                                               "waveOutPrepareHeader(dev," + HeaderSize() + ")"};
    EXPECT_EQ(fake::Calls(), expected);

    const fake::AudioState &state = fake::Audio();
    EXPECT_EQ(state.openDeviceId, 0u);
    EXPECT_EQ(state.openFormat.wFormatTag, 1);
    EXPECT_EQ(state.openFormat.nChannels, 1);
    EXPECT_EQ(state.openFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(state.openFormat.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(state.openFormat.nBlockAlign, 2);
    EXPECT_EQ(state.openFormat.wBitsPerSample, 16);
    EXPECT_EQ(state.openFormat.cbSize, 0);
    EXPECT_EQ(state.openCallback, reinterpret_cast<DWORD_PTR>(&DeviceCallback));
    EXPECT_EQ(state.openInstance, 0u);
    EXPECT_EQ(state.openFlags, 0x30000u);
    EXPECT_EQ(audioOutput.deviceHandle, fake::FakeDeviceHandle());

    // The engine shows the name read here, from the record itself.
    EXPECT_STREQ(audioOutput.capabilities.szPname, "Speakers (Test)");
    EXPECT_EQ(loopTarget.productName, audioOutput.capabilities.szPname);
    EXPECT_EQ(loopTarget.timerId, &audioOutput.timerId);
}

TEST_F(AudioOutputTest, UnreadableCapabilitiesLeaveAnEmptyNameAndTheStartGoesOn) {
    fake::Audio().capsResult = MMSYSERR_NODRIVER;
    EXPECT_TRUE(OpenAndStart());
    EXPECT_STREQ(audioOutput.capabilities.szPname, "");
}

TEST_F(AudioOutputTest, HeaderDescribesTheWholeBufferAsOneLoopingBlock) {
    ASSERT_TRUE(OpenAudioOutput());
    const WAVEHDR &given = fake::Audio().headerAtPrepare;
    ASSERT_NE(given.lpData, nullptr);
    EXPECT_EQ(given.lpData, reinterpret_cast<LPSTR>(loopTarget.samples));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(given.lpData) % alignof(std::int16_t), 0u);
    EXPECT_EQ(given.dwBufferLength, 88200u);
    EXPECT_EQ(given.dwFlags, 0x0Cu);
    EXPECT_EQ(given.dwLoops, 100000u);
    EXPECT_EQ(given.dwBytesRecorded, 0u);
    EXPECT_EQ(given.dwUser, 0u);
    EXPECT_EQ(given.lpNext, nullptr);
    EXPECT_EQ(given.reserved, 0u);
    EXPECT_EQ(fake::Audio().header, &audioOutput.loopHeader);
    // The preparation keeps the loop flags.
    EXPECT_EQ(audioOutput.loopHeader.dwFlags, WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED);
}

TEST_F(AudioOutputTest, CloseStopsTimerResetsUnpreparesClosesAndFreesInThatOrder) {
    ASSERT_TRUE(OpenAndStart());
    fake::ResetCalls();
    CloseAudioOutput();
    const std::vector<std::string> expected = {"timeKillEvent(7)", "waveOutReset(dev)",
                                               "waveOutUnprepareHeader(dev," + HeaderSize() + ")",
                                               "waveOutClose(dev)"};
    EXPECT_EQ(fake::Calls(), expected);
    // The fake refuses the unprepare and the close while the block is queued,
    // so both only succeed in this order.
    EXPECT_FALSE(fake::Audio().deviceOpen);
    EXPECT_EQ(audioOutput.loopHeader.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(loopTarget.samples, nullptr);
    EXPECT_EQ(audioOutput.loopHeader.lpData, nullptr);
}

// After the prefill and the start, a tick that carries the timer's id refills
// the second half of the buffer; a tick with a foreign id changes nothing.
TEST_F(AudioOutputTest, StartedOutputConnectsTheRefillToItsTimerAndBuffer) {
    ASSERT_TRUE(OpenAndStart());
    ASSERT_NE(loopTarget.samples, nullptr);
    const std::int16_t *samples = loopTarget.samples;
    ASSERT_EQ(writeCursor, kHalfSamples + 1);

    // Mark the second half so that a refill shows.
    for (std::uint32_t i = kHalfSamples + 1; i < kLoopSamples; ++i) {
        loopTarget.samples[i] = 0x7777;
    }
    struct Tick {
        UINT id;
        bool refills;
    };
    // The device is where the first tick belongs: 300 ms into the first half.
    fake::Audio().position = kTickOffsetSamples;
    for (Tick tick : {Tick{6, false}, Tick{8, false}, Tick{0, false}, Tick{7, true}}) {
        SCOPED_TRACE(tick.id);
        fake::FireTimer(tick.id);
        if (!tick.refills) {
            EXPECT_EQ(writeCursor, kHalfSamples + 1);
            EXPECT_EQ(samples[kLoopSamples - 1], 0x7777);
            continue;
        }
        EXPECT_EQ(writeCursor, 0u);
        const std::uint32_t period = PeriodLength();
        for (std::uint32_t i = kHalfSamples + 1; i < kLoopSamples; ++i) {
            ASSERT_EQ(samples[i], PeriodSlot(i % period)) << "index " << i;
        }
    }
}

}  // namespace
