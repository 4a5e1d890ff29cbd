// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The call log shared by the fakes of the platform operations: each fake
// appends one line per call, e.g. "waveOutOpen(0)" or "SetWindowTextA(1016,50 %)".
#pragma once

#include <string>
#include <vector>

namespace fake {

std::vector<std::string> &Calls();
inline void Record(std::string line) {
    Calls().push_back(std::move(line));
}
inline void ResetCalls() {
    Calls().clear();
}

}  // namespace fake
