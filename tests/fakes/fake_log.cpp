// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Storage of the shared fake call log.
#include "tests/fakes/fake_log.h"

namespace fake {

std::vector<std::string> &Calls() {
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace fake
