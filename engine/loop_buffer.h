// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The looping one-second playback buffer: prefilled once, then refilled half
// by half from the period table by the 500 ms timer tick.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/format.h"

constexpr std::uint16_t kStatusTicks = 70;  // 35 s of ticks

// What the refill writes into and reports through. The audio output fills in
// the storage, the timer id and the product name; the user interface fills in
// the status text operation. The operation must never wait for another thread.
struct LoopTarget {
    std::int16_t *samples = nullptr;  // kLoopSamples, shared with the device
    const std::atomic<std::uint32_t> *timerId = nullptr;
    const char *productName = nullptr;  // NUL-terminated
    void (*setStatusText)(const char *text) = nullptr;
};
extern LoopTarget loopTarget;

// Only the ticks touch these once the timer runs; the prefill precedes it.
extern std::uint32_t writeCursor;
extern std::uint32_t shapeCursor;
extern std::uint16_t statusCountdown;

// Fills indices 0 .. 22050 (one more than the first half).
void PrefillLoopBuffer();

// Timer tick: ignores foreign timer ids, fills the half the device is not
// playing, continuing the phase, and counts down to the device-name status.
void RefillTick(std::uint32_t firedTimerId);

// Relaxed atomic access to one sample of shared storage.
inline std::int16_t LoadSample(const std::int16_t *samples, std::uint32_t index) {
    return std::atomic_ref<std::int16_t>(const_cast<std::int16_t &>(samples[index]))
        .load(std::memory_order_relaxed);
}
