-- SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
--
-- SPDX-License-Identifier: MIT

-- No Bluetooth in the system tests' private PipeWire (it would need D-Bus).
bluez_monitor.enabled = false
