// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The Linux program's end for the sound layer: the wave output's backend
// (our PulseAudio client or SDL's audio subsystem) stays up from the first
// wave call on. The entry point shuts it down once the program's own code has
// returned, so the connection to the sound server is closed in order and its
// memory released.
#pragma once

namespace waveout {

// Closes any device still open and stops the backend. Called once, after
// the last wave output call; does nothing when no wave call was made.
void ShutDown();

}  // namespace waveout
