// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The names that screen readers read for the dialog's controls, given through
// the platform's accessibility annotation: the template fixes where each
// control stands, and the controls take their names and groups from it.
#pragma once

#include "platform/winapi.h"

// Reads the template `templateId` from the program's resources and annotates
// each control of `dialog` that it names: a control whose name is its group
// box's title (an edit field) gets that name, a control that keeps its own
// name inside a group box gets the group's title as its description, and a
// decorative picture gets an empty name. Called
// once, at the dialog's initialisation. Any step that fails leaves the
// controls with the names the platform gives them and the dialog as it is.
void AnnotateControls(HWND dialog, WORD templateId);
