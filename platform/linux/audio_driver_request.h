// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// What the user asks of the sound layer through SDL_AUDIODRIVER, read the way
// SDL 2 reads it: a comma-separated list of driver names tried in order, each
// compared without regard to case, "pulse" (SDL 1.2's name) standing for
// "pulseaudio", and a name that SDL has no driver for passed over. The wave
// output serves PulseAudio with its own client whenever SDL would have taken
// its PulseAudio driver first.
#pragma once

#include <span>
#include <string_view>

namespace audiostream {

enum class DriverRequest {
    None,        // unset or empty: the wave output's own choice
    PulseAudio,  // PulseAudio is the first driver SDL would try
    Other,       // another driver first, or none that SDL has
};

// `value` is SDL_AUDIODRIVER (null when unset); `sdlDrivers` the drivers this
// SDL was built with (SDL_GetAudioDriver), in any order.
DriverRequest ReadDriverRequest(const char *value, std::span<const std::string_view> sdlDrivers);

}  // namespace audiostream
