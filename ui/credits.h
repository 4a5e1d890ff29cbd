// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The status line's text until the refill tick first names the device: the
// program's name and its sound format. A header of its own so that the test
// programs that read the dialog (tests/wine/dialog_driver.cpp) compare
// against the same text without taking in the dialog.
#pragma once

inline constexpr char kCreditsLine[] = "TAVREK tone generator - 16-bit mono, 44100 Hz";
