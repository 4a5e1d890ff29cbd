-- No Bluetooth in the system tests' private PipeWire (it would need D-Bus).
bluez_monitor.enabled = false
