// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Identifiers of the program's resources: the dialog, its controls, the
// picture, the icons and the strings. Shared by the resource script and code.
#pragma once

#define IDD_GENERATOR 103
#define IDS_MAIN_TITLE 103
#define IDI_MAIN 107
#define IDI_MAIN_SMALL 108
#define IDS_MAIN_CLASS 109
#define IDB_WAVES 130

#define IDC_PICTURE 2
#define IDC_FREQUENCY_PLUS_1000 1001
#define IDC_FREQUENCY_PLUS_100 1002
#define IDC_FREQUENCY_PLUS_10 1003
#define IDC_FREQUENCY_PLUS_1 1004
#define IDC_FREQUENCY_MINUS_1000 1005
#define IDC_FREQUENCY_MINUS_100 1006
#define IDC_FREQUENCY_MINUS_10 1007
#define IDC_FREQUENCY_MINUS_1 1008
#define IDC_AMPLITUDE_PLUS_10 1009
#define IDC_AMPLITUDE_PLUS_1 1010
#define IDC_AMPLITUDE_MINUS_10 1011
#define IDC_AMPLITUDE_MINUS_1 1012
#define IDC_SHAPE_SINE 1013
#define IDC_SHAPE_SQUARE 1014
#define IDC_SHAPE_RAMP 1015
#define IDC_FREQUENCY 1016
#define IDC_AMPLITUDE 1017
#define IDC_STATUS 1019

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
