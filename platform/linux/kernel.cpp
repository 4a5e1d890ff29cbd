// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Sleep on Linux: blocks the calling thread for the given milliseconds.
#include <chrono>
#include <thread>

#include "platform/winapi.h"

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
