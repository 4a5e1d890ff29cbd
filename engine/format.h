// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The numbers of the sound and of the tone, in one place: the sample format,
// the looping buffer's size, the ranges of the dialog's values and the
// setting the program starts with. Shared by the engine, the audio output,
// the user interface, the tools and the tests.
#pragma once

#include <cstdint>

// 16-bit signed PCM, mono.
constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint32_t kBytesPerSample = 2;

// The looping buffer: one second, refilled half by half.
constexpr std::uint32_t kLoopSamples = kSampleRate;
constexpr std::uint32_t kHalfSamples = kLoopSamples / 2;
constexpr std::uint32_t kLoopBytesPerSecond = kSampleRate * kBytesPerSample;

// The values the dialog lets the user set; the engine clamps to the same.
constexpr std::int32_t kMinFrequencyHz = 1;
constexpr std::int32_t kMaxFrequencyHz = 22050;  // two samples per period
constexpr std::int32_t kMinAmplitudePercent = 0;
constexpr std::int32_t kMaxAmplitudePercent = 100;

// The start setting (with the sine shape): 1000 Hz at 50 %.
constexpr std::int32_t kStartFrequencyHz = 1000;
constexpr std::int32_t kStartAmplitudePercent = 50;
