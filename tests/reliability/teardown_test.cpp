// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Closing while the other threads are busy: the real refill timer killed
// while a tick sleeps inside the refill, status texts posted from another
// thread in a tight loop while the generator dialog closes, and the whole
// start-up and teardown (SDL's disk driver as the device, the Qt dialog
// offscreen) closed while a slow status tick runs. None may deadlock, no tick
// may run after the timer is killed, and no posted text may reach a window
// after the dialog is gone. Under AddressSanitizer a write into the freed loop
// buffer or a destroyed control fails the run as well.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "audio/audio_output.h"
#include "engine/loop_buffer.h"
#include "engine/period_table.h"
#include "platform/linux/window_table.h"
#include "platform/winapi.h"
#include "resources/resource.h"
#include "tests/platform/qt_test_main.h"
#include "ui/generator_dialog.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadlockLimit = 10s;

// Runs `work` on another thread; a call that does not return within the limit
// is a deadlock, and the process ends at once instead of hanging the run.
template <typename Work>
void WithinLimit(const char *what, Work work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kDeadlockLimit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s: deadlock\n", what,
                     static_cast<long long>(kDeadlockLimit.count()));
        std::_Exit(3);
    }
    done.get();
}

// Waits, running the GUI thread's events, until `flag` is set or 5 s passed.
bool WaitFor(const std::atomic<bool> &flag) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!flag.load() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return flag.load();
}

// Runs the GUI thread's events for a while: what was posted is delivered now.
void DrainEvents(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// ---- 1. the timer killed while a tick sleeps inside the refill ------------

struct SleepingTick {
    std::atomic<std::uint32_t> timerId{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::atomic<int> calls{0};
};
SleepingTick sleepingTick;

void CALLBACK SleepThenRefill(UINT firedTimerId, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    sleepingTick.calls.fetch_add(1);
    sleepingTick.entered.store(true);
    std::this_thread::sleep_for(300ms);
    // Writes the loop buffer: after a kill that did not wait, this would
    // write into freed storage.
    RefillTick(firedTimerId);
    sleepingTick.left.store(true);
}

TEST(Teardown, TimerKillWaitsForASleepingRefillAndNoTickFollowsTheFreedBuffer) {
    auto *samples = new std::int16_t[kLoopSamples]();
    loopTarget = LoopTarget{};
    loopTarget.samples = samples;
    loopTarget.timerId = &sleepingTick.timerId;
    loopTarget.productName = "";
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();

    const UINT id = timeSetEvent(500, 30, SleepThenRefill, 0, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    sleepingTick.timerId.store(id);
    ASSERT_TRUE(WaitFor(sleepingTick.entered)) << "no tick within 5 s";
    ASSERT_FALSE(sleepingTick.left.load()) << "the tick did not sleep";

    WithinLimit("timeKillEvent during a tick", [&] { EXPECT_EQ(timeKillEvent(id), 0u); });
    EXPECT_TRUE(sleepingTick.left.load()) << "the kill returned while the tick still ran";
    delete[] samples;
    loopTarget.samples = nullptr;

    const int calls = sleepingTick.calls.load();
    std::this_thread::sleep_for(1200ms);  // more than two periods
    EXPECT_EQ(sleepingTick.calls.load(), calls) << "a tick ran after the kill";
}

// ---- the dialog, with its status texts counted ---------------------------

struct DialogProbe {
    std::atomic<HWND> dialog{nullptr};
    std::atomic<bool> open{false};
    std::atomic<int> statusTexts{0};  // WM_STATUS_TEXT delivered to the dialog
};
DialogProbe probe;

// The generator dialog's own procedure, with the status texts that reach it
// counted on the way.
INT_PTR CALLBACK CountingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        probe.dialog.store(dialog);
        probe.open.store(true);
    }
    if (message == WM_STATUS_TEXT) {
        probe.statusTexts.fetch_add(1);
    }
    return GeneratorDlgProc(dialog, message, wParam, lParam);
}

INT_PTR RunGeneratorDialog() {
    const auto instance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x00400000));
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_GENERATOR), nullptr, CountingDlgProc, 0);
}

// Calls `close` on the GUI thread, inside the dialog's modal loop, once
// `ready` returns true (polled every 2 ms).
template <typename Ready, typename Close>
void CloseWhen(Ready ready, Close close) {
    auto *poll = new QTimer;
    poll->setInterval(2);
    QObject::connect(poll, &QTimer::timeout, [poll, ready, close] {
        if (ready()) {
            poll->stop();
            poll->deleteLater();
            close();
        }
    });
    poll->start();
}

// ---- 2. status texts posted in a tight loop while the dialog closes -------

TEST(Teardown, StatusTextsPostedWhileTheDialogClosesReachNoWindowAfterIt) {
    static const char kText[] = "Poster thread";
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::atomic<bool> dialogGone{false};
    std::atomic<long> postedAfterClose{0};
    std::thread poster([&] {
        while (!stop.load()) {
            PostStatusText(kText);
            posted.fetch_add(1);
            if (dialogGone.load()) {
                postedAfterClose.fetch_add(1);
            }
            // A tight loop that still lets the GUI thread keep up.
            std::this_thread::sleep_for(20us);
        }
    });

    // Close once the dialog has taken a good number of texts.
    CloseWhen([] { return probe.open.load() && probe.statusTexts.load() >= 200; },
              [] { EndDialog(probe.dialog.load(), IDCANCEL); });
    const INT_PTR result = RunGeneratorDialog();
    dialogGone.store(true);
    const int deliveredWhileOpen = probe.statusTexts.load();
    const HWND deadStatus = statusLine.load();

    // Keep posting to the dead dialog, deliver everything, then stop.
    DrainEvents(300ms);
    stop.store(true);
    poster.join();
    DrainEvents(200ms);

    EXPECT_EQ(result, IDCANCEL);
    EXPECT_GE(deliveredWhileOpen, 200);
    EXPECT_GT(postedAfterClose.load(), 0) << "nothing was posted after the close";
    EXPECT_EQ(probe.statusTexts.load(), deliveredWhileOpen)
        << "texts reached the dialog after it was gone";
    char text[100] = "untouched";
    EXPECT_EQ(GetWindowTextA(deadStatus, text, sizeof text), 0);
    EXPECT_EQ(qtui::FindWindow(deadStatus), nullptr);
}

// ---- 3. the whole teardown while a slow status tick runs -------------------

struct SlowStatus {
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::atomic<int> calls{0};
};
SlowStatus slowStatus;

// The status text operation of the refill tick, slowed down so that the
// dialog closes and the audio output is torn down while it runs.
void SlowPostStatusText(const char *text) {
    slowStatus.calls.fetch_add(1);
    slowStatus.entered.store(true);
    std::this_thread::sleep_for(400ms);
    PostStatusText(text);
    slowStatus.left.store(true);
}

TEST(Teardown, ClosingDuringASlowStatusTickNeitherDeadlocksNorReachesTheClosedDialog) {
    ASSERT_GT(waveOutGetNumDevs(), 0u) << "SDL's disk driver offers no device";
    ASSERT_TRUE(OpenAudioOutput());
    BuildPeriodTable(1000, 50);
    PrefillLoopBuffer();
    // The first tick already shows the device name, through the slow path.
    statusCountdown = 1;
    loopTarget.setStatusText = SlowPostStatusText;
    ASSERT_TRUE(StartPlayback());

    std::atomic<bool> slowWhenClosed{false};
    CloseWhen([] { return probe.open.load() && slowStatus.entered.load(); },
              [&] {
                  slowWhenClosed.store(!slowStatus.left.load());
                  EndDialog(probe.dialog.load(), IDCANCEL);
              });
    const int before = probe.statusTexts.load();
    RunGeneratorDialog();
    const int deliveredWhileOpen = probe.statusTexts.load() - before;

    WithinLimit("CloseAudioOutput during a status tick", [] { CloseAudioOutput(); });
    EXPECT_TRUE(slowWhenClosed.load()) << "the dialog closed outside the slow tick";
    EXPECT_TRUE(slowStatus.left.load()) << "the teardown returned while the tick still ran";
    EXPECT_EQ(loopTarget.samples, nullptr);

    const int calls = slowStatus.calls.load();
    DrainEvents(1200ms);  // more than two periods; the late post is delivered
    EXPECT_EQ(slowStatus.calls.load(), calls) << "a tick ran after the teardown";
    EXPECT_EQ(deliveredWhileOpen, 0);
    EXPECT_EQ(probe.statusTexts.load() - before, 0)
        << "the slow tick's text reached the dialog after it was gone";
}

}  // namespace

int main(int argc, char **argv) {
    return RunQtTests(argc, argv, "teardown_tests", [](const std::string &runtimeDir) {
        // SDL's disk driver plays into a file: no sound server needed.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (runtimeDir + "/disk.raw").c_str(), 1);
    });
}
