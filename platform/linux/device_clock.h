// The time that the Linux multimedia timers run on. While a block plays it is
// the wave device's sample clock: the time at the block's write, plus the
// block's samples that the device has consumed, with the system clock only
// filling in between two device callbacks and never beyond the samples the
// last callback took. Before a block is written and after it has been handed
// back, the system clock stands in. A device that runs fast or slow moves the
// timers with it, and a device that stalls or is lost stops them.
//
// The wave layer publishes into it from its calls and from SDL's callback; the
// timers of mm_timer.cpp wait on it. The time source and the settle call are
// for the tests, which script both the system clock and the device.
#pragma once

#include <chrono>
#include <cstdint>

namespace deviceclock {

using Clock = std::chrono::steady_clock;

// A block was written: from now on the time follows its consumed samples.
void BlockStarted();
// A device callback took `samples` samples of the playing block (0 when it
// played silence for it). Wakes a timer whose call is now within reach.
void BlockConsumed(std::uint32_t samples);
// No block plays any more (handed back, or its passes are done): the system
// clock stands in again from the time reached.
void BlockStopped();

// Replaces the system clock (nullptr: the steady clock again). A replaced
// clock moves only when its owner says so through TimeMoved; the timers then
// wait for that instead of a deadline.
void SetTimeSource(Clock::time_point (*now)());
void TimeMoved();
// Returns once every running timer has looked at the current time, made the
// calls that were due and waits again.
void WaitUntilTimersSettle();

// Makes the start of a timer's thread fail, as when the system has no
// thread left to give: timeSetEvent then returns 0.
void FailTimerThreadStarts(bool fail);

}  // namespace deviceclock
