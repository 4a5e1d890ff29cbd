// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Waveform period table: the exact double-precision formulas for the sine,
// square and ramp, one operation at a time, truncated toward zero.
#include "engine/period_table.h"

#include <algorithm>
#include <cmath>

WaveShape waveShape = Sine;
PeriodTableData periodTable;

namespace {

constexpr double kOne = 1.0;
constexpr double kRate = kSampleRate;
constexpr double kScale = 163.84;
constexpr double kNegativeScale = -163.84;
// Deliberately a little below 2*pi: the quarter-period samples of the sine
// fall one unit short of the peak at 25, 50, 75 and 100 %.
constexpr double kPhaseStep = 6.2831851906;

// Conversions truncate toward zero, as static_cast does for doubles.
std::int16_t TruncToSample(double value) {
    return static_cast<std::int16_t>(value);
}

void Store(std::uint32_t index, std::int16_t value) {
    periodTable.slots[index].store(value, std::memory_order_relaxed);
}

}  // namespace

std::int32_t PeakForAmplitude(std::int32_t amplitude) {
    return static_cast<std::int32_t>(static_cast<double>(amplitude) * kScale);
}

void BuildPeriodTable(std::int32_t frequency, std::int32_t amplitude) {
    frequency = std::clamp(frequency, kMinFrequencyHz, kMaxFrequencyHz);
    amplitude = std::clamp(amplitude, kMinAmplitudePercent, kMaxAmplitudePercent);

    // The reciprocal first, then the product: not 44100 / f. Six frequencies
    // that divide 44100 come out one sample short this way, by design.
    const double reciprocal = kOne / static_cast<double>(frequency);
    const double product = reciprocal * kRate;
    const auto length = static_cast<std::uint32_t>(product);
    periodTable.periodLength.store(length, std::memory_order_relaxed);

    const double n = static_cast<double>(length);
    const double a = static_cast<double>(amplitude);
    switch (waveShape) {
    case Square: {
        const std::int16_t low = TruncToSample(a * kNegativeScale);
        const std::int16_t high = TruncToSample(a * kScale);
        for (std::uint32_t i = 0; i < length; ++i) {
            Store(i, 2 * i <= length ? low : high);
        }
        break;
    }
    case Ramp:
        for (std::uint32_t i = 0; i < length; ++i) {
            const double offset = static_cast<double>(static_cast<std::int32_t>(i) -
                                                      static_cast<std::int32_t>(length));
            const double scaled = (offset * a) * kScale;
            Store(i, TruncToSample(scaled / n));
        }
        break;
    case Sine:
    default:
        for (std::uint32_t i = 0; i < length; ++i) {
            const double x = (static_cast<double>(i) * kPhaseStep) / n;
            Store(i, TruncToSample((std::sin(x) * a) * kScale));
        }
        break;
    }
}
