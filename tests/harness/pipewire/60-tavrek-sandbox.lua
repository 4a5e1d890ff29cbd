-- SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
--
-- SPDX-License-Identifier: MIT

-- WirePlumber in the system tests' private PipeWire: no hardware monitors,
-- no stored state, no portal. Sorts before the stock 90-enable-all.lua,
-- which enables what is configured here; after the stock 50-*-config.lua files,
-- whose settings it overrides.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
device_defaults.properties["use-persistent-storage"] = false
device_defaults.properties["auto-echo-cancel"] = false
stream_defaults.properties["restore-props"] = false
stream_defaults.properties["restore-target"] = false
default_access.properties["enable-flatpak-portal"] = false
