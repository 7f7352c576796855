// Waiting on descriptors, and the monitor that keeps the USB link, USB gadget and battery
// state fresh for the status bar.
#pragma once

// 0 when fd became readable within timeout_ms, else -1.
int poll_wait(int fd, int timeout_ms);

// Starts the 200 ms monitor thread; 0, or -1 when it could not start.
int usb_power_monitor_start();
// Stops the monitor and returns once its thread has ended; 0.
int usb_power_monitor_stop();
// 0 no cable, 1 cable only, 2 cable and gadget configured by a computer.
int usb_get_link_state();
int usb_get_configured();
// 1 while a computer holds the storage over the USB link (cable in, gadget configured): the
// device neither starts writing the media partition nor reads a file of it for an update then,
// also when releasing the partition to the computer failed.
int usb_storage_held();
// The one check of every writer to the card (recording, photo, backup, log copies, a job's removal
// of its file, the module's dump, updates): nullptr while the device holds the card (mounted at
// "/mnt/ums" here and no computer on the link, also when releasing it to a computer failed), else
// why not, for the log.
const char *usb_card_not_held();
// 1 while the device holds the card (usb_card_not_held() is nullptr).
int usb_card_held_here();
// Battery voltage in microvolts (0 until the monitor has read it).
int battery_get_voltage();
// The charger input, GPIO 18: non-zero while a charger is connected (0 when unreadable).
int charger_get_state();
