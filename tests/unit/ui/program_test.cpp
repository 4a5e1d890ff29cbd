// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The program's start-up against the fake platform: the order of its steps,
// its two failure exits, the owner window and its class, and exit code 0 on
// every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "resources/resource.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_log.h"
#include "tests/fakes/fake_user.h"
#include "ui/generator_dialog.h"
#include "ui/program.h"

namespace fake {
extern WNDCLASSEXA registeredClass;
}

namespace {

HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x400000);

// The calls whose names start with one of the prefixes, in order.
std::vector<std::string> CallsNamed(std::initializer_list<const char *> prefixes) {
    std::vector<std::string> out;
    for (const std::string &line : fake::Calls()) {
        for (const char *prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line.substr(0, line.find('(')));
                break;
            }
        }
    }
    return out;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetCalls();
        fake::ResetUser();
        fake::ResetAudio();
        fake::User().strings = {{103, "TAVREK"}, {109, "TAVREK"}};
        periodTable.periodLength.store(0);
        waveShape = Sine;
        writeCursor = shapeCursor = 0;
        statusCountdown = kStatusTicks;
        statusLine.store(nullptr);
        statusDialog.store(nullptr);
        statusText.store(nullptr);
        audioOutput.timerId.store(0);
    }
    void TearDown() override {
        // Failure paths keep what they hold until the process ends; give it
        // back here so that the next test starts clean.
        if (audioOutput.loopHeader.lpData != nullptr) {
            fake::ResetAudio();
            CloseAudioOutput();
        }
    }
};

TEST_F(ProgramTest, RunsTheStepsInOrderAndReturnsZero) {
    fake::User().scriptedCommands = {IDC_FREQUENCY_PLUS_100, IDCANCEL};  // "+100", then Escape
    fake::User().wideTexts = {{IDC_FREQUENCY, u"1000 \u0413\u0446"}, {IDC_AMPLITUDE, u"50 %"}};
    EXPECT_EQ(WinMain(kInstance, nullptr, const_cast<char *>("ignored"), 7), 0);
    EXPECT_EQ(
        CallsNamed({"LoadStringA", "RegisterClassExA", "CreateWindowExA", "waveOut", "timeSetEvent",
                    "Sleep", "DialogBoxParamW", "DialogEnded", "timeKillEvent", "MessageBoxA"}),
        (std::vector<std::string>{"LoadStringA", "LoadStringA", "RegisterClassExA",
                                  "CreateWindowExA", "waveOutGetNumDevs", "waveOutGetDevCapsA",
                                  "waveOutOpen", "waveOutPrepareHeader", "timeSetEvent", "Sleep",
                                  "waveOutWrite", "DialogBoxParamW", "DialogEnded", "timeKillEvent",
                                  "waveOutReset", "waveOutUnprepareHeader", "waveOutClose"}));
    EXPECT_EQ(fake::Calls()[0], "LoadStringA(103,100)");
    EXPECT_EQ(fake::Calls()[1], "LoadStringA(109,100)");
    const auto dialog = std::find_if(fake::Calls().begin(), fake::Calls().end(),
                                     [](auto &l) { return l.rfind("DialogBoxParamW", 0) == 0; });
    EXPECT_EQ(*dialog, "DialogBoxParamW(103,owner,0)");
    EXPECT_EQ(PeriodLength(), 40u);  // rebuilt for 1100 Hz by "+100"
    EXPECT_EQ(fake::User().wideTexts[IDC_FREQUENCY], u"1100 \u0413\u0446");
}

TEST_F(ProgramTest, StartTableIsBuiltAndPrefilledBeforePlaybackStarts) {
    std::vector<std::int16_t> atWrite;
    fake::User().whileRunning = [&] {
        // By the time the dialog runs, the device has been given the
        // prefilled first half of the 1000 Hz, 50 % sine.
        const auto *samples = reinterpret_cast<const std::int16_t *>(audioOutput.loopHeader.lpData);
        atWrite.assign(samples, samples + 22051);
    };
    fake::User().scriptedCommands = {2};
    RunGenerator(kInstance);
    ASSERT_EQ(atWrite.size(), 22051u);
    EXPECT_EQ(atWrite[1], 1165);
    EXPECT_EQ(atWrite[11], 8191);
    EXPECT_EQ(atWrite[44 + 3], 3403);
    EXPECT_EQ(atWrite[22050], PeriodSlot(22050 % 44));
}

TEST_F(ProgramTest, WinMainRegistersTheOwnerClassAndCreatesAHiddenOwner) {
    fake::User().scriptedCommands = {1};
    WinMain(kInstance, nullptr, nullptr, 0);
    const WNDCLASSEXA &c = fake::registeredClass;
    EXPECT_EQ(c.cbSize, sizeof(WNDCLASSEXA));
    EXPECT_EQ(c.style, CS_HREDRAW | CS_VREDRAW);
    EXPECT_EQ(c.lpfnWndProc, &MainWndProc);
    EXPECT_EQ(c.cbClsExtra, 0);
    EXPECT_EQ(c.cbWndExtra, 0);
    EXPECT_EQ(c.hInstance, kInstance);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.hbrBackground), 6u);
    EXPECT_STREQ(c.lpszClassName, "TAVREK");
    EXPECT_STREQ(mainTitle, "TAVREK");
    EXPECT_NE(c.hIcon, c.hIconSm);
    const auto &calls = fake::Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "LoadIconA(107)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "LoadIconA(108)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "LoadCursorA(null,32512)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "CreateWindowExA(0,TAVREK,TAVREK,0xCF0000,-2147483648,0,-2147483648,0,"
                        "null,null,null)"),
              calls.end());
    // The window procedure leaves everything to the default handling.
    EXPECT_EQ(MainWndProc(nullptr, 0x0F, 1, 2), 0x5EED + 0x0F);
}

TEST_F(ProgramTest, FailuresEndTheRunAtOnceWithExitCodeZero) {
    struct Case {
        const char *name;
        void (*inject)();
        const char *box;
        bool tableBuilt;
    };
    const Case cases[] = {
        {"no device", [] { fake::Audio().deviceCount = 0; }, "Can not find waveform output device.",
         false},
        {"open", [] { fake::Audio().openResult = MMSYSERR_ALLOCATED; },
         "Failed to open waveform output device.", false},
        {"prepare", [] { fake::Audio().prepareResult = MMSYSERR_NOMEM; },
         "Failed to prepare header", false},
        {"timer", [] { fake::Audio().timerIdToReturn = 0; }, "Error setting timer", true},
        {"write", [] { fake::Audio().writeResult = MMSYSERR_ERROR; },
         "Failed to write block to device", true},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        c.inject();
        fake::User().scriptedCommands = {2};
        EXPECT_EQ(WinMain(kInstance, nullptr, nullptr, 0), 0) << c.name;
        const auto calls = CallsNamed(
            {"MessageBoxA", "DialogBoxParamW", "timeKillEvent", "waveOutReset", "waveOutClose"});
        EXPECT_EQ(calls, std::vector<std::string>{"MessageBoxA"}) << c.name;
        const auto box = std::find_if(fake::Calls().begin(), fake::Calls().end(),
                                      [](auto &l) { return l.rfind("MessageBoxA", 0) == 0; });
        ASSERT_NE(box, fake::Calls().end());
        EXPECT_NE(box->find(c.box), std::string::npos) << *box;
        EXPECT_EQ(PeriodLength() != 0, c.tableBuilt) << c.name;
    }
}

TEST_F(ProgramTest, DialogThatCannotBeCreatedClosesTheAudioAtOnce) {
    fake::User().dialogCreationFails = true;
    EXPECT_EQ(WinMain(kInstance, nullptr, nullptr, 0), 0);
    EXPECT_EQ(CallsNamed({"waveOutWrite", "DialogBoxParamW", "timeKillEvent", "waveOutClose"}),
              (std::vector<std::string>{"waveOutWrite", "DialogBoxParamW", "timeKillEvent",
                                        "waveOutClose"}));
}

TEST_F(ProgramTest, DialogRunsWithoutOwnerWhenTheWindowCannotBeMade) {
    fake::User().windowCreationFails = true;
    fake::User().scriptedCommands = {IDC_FREQUENCY_PLUS_1, IDOK};
    fake::User().wideTexts = {{IDC_FREQUENCY, u"1000 \u0413\u0446"}, {IDC_AMPLITUDE, u"50 %"}};
    EXPECT_EQ(WinMain(kInstance, nullptr, nullptr, 0), 0);
    EXPECT_EQ(fake::User().lastOwner, nullptr);
    EXPECT_EQ(fake::User().wideTexts[IDC_FREQUENCY], u"1001 \u0413\u0446");
    EXPECT_EQ(CallsNamed({"waveOutClose"}), std::vector<std::string>{"waveOutClose"});
}

TEST_F(ProgramTest, SeventiethTickPostsTheDeviceNameToTheDialog) {
    fake::Audio().productName = "Null Output";
    fake::User().whileRunning = [] {
        // Each tick finds the device at its place, 300 ms into a half.
        for (std::uint32_t tick = 0; tick < 70; ++tick) {
            fake::Audio().position = kTickOffsetSamples + tick * kHalfSamples;
            fake::FirePendingTimer();
        }
    };
    fake::User().scriptedCommands = {2};
    RunGenerator(kInstance);
    ASSERT_EQ(fake::User().posted.size(), 1u);
    EXPECT_EQ(fake::User().posted[0].first, fake::DialogHandle());
    EXPECT_EQ(fake::User().posted[0].second, 0) << "the message carries no pointer";
    // Delivered on the dialog's thread, it shows the device's name.
    fake::User().texts[IDC_STATUS] = kCreditsLine;
    GeneratorDlgProc(fake::DialogHandle(), WM_STATUS_TEXT, 0, 0);
    EXPECT_EQ(fake::User().texts[IDC_STATUS], "Null Output");
}

}  // namespace
