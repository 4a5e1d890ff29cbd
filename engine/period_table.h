// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// One period of the tone that is playing, computed from frequency, amplitude
// and the selected waveform shape. The refill copies it slot after slot into
// the looping playback buffer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/format.h"

enum WaveShape : int { Sine = 0, Square = 1, Ramp = 2 };

// Selected by the dialog's shape buttons; read by BuildPeriodTable. Both run on
// the user-interface thread only.
extern WaveShape waveShape;

constexpr std::uint32_t kPeriodSlots = kSampleRate;  // the period of 1 Hz

// Slots and length are read by the refill on the timer's thread while a build
// may be writing them, so every access is a single relaxed atomic one.
struct PeriodTableData {
    std::array<std::atomic<std::int16_t>, kPeriodSlots> slots{};
    std::atomic<std::uint32_t> periodLength{0};
};
extern PeriodTableData periodTable;

// Recomputes periodLength and slots 0 .. periodLength-1 for the current
// waveShape. frequency 1..22050 Hz, amplitude 0..100 %; values outside are
// clamped so that nothing beyond the table is ever written.
void BuildPeriodTable(std::int32_t frequency, std::int32_t amplitude);

// Peak sample value for an amplitude in percent: trunc(A * 163.84).
std::int32_t PeakForAmplitude(std::int32_t amplitude);

inline std::uint32_t PeriodLength() {
    return periodTable.periodLength.load(std::memory_order_relaxed);
}
inline std::int16_t PeriodSlot(std::uint32_t index) {
    return periodTable.slots[index].load(std::memory_order_relaxed);
}
