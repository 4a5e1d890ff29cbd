// The Linux program's end for the sound layer: the wave output runs over
// SDL's audio subsystem, which stays up from the first wave call on. The
// entry point shuts it down once the program's own code has returned, so the
// connection to the sound server is closed in order and its memory released.
#pragma once

namespace sdlaudio {

// Closes any device still open and quits SDL's audio subsystem. Called once,
// after the last wave output call; does nothing when SDL was never started.
void ShutDown();

}  // namespace sdlaudio
