// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The predefined control classes as the ordinals that a dialog template
// stores (a class name in quotes would be stored as a string). Shared by the
// resource script, which writes them, and the template's readers
// (platform/dialog_labels.h).
#pragma once

#define CLASS_BUTTON 0x0080
#define CLASS_EDIT 0x0081
#define CLASS_STATIC 0x0082
