// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The multimedia timers on Linux (timeSetEvent, timeKillEvent): what the
// tests can do to them beyond the Windows operations.
#pragma once

namespace mmtimer {

// Makes the start of the timers' thread fail, as when the system has no
// thread left to give: timeSetEvent then returns 0 while no timer runs.
void FailThreadStarts(bool fail);

}  // namespace mmtimer
