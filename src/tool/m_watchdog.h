// The hardware watchdog "/dev/watchdog", fed from a thread of its own every 3 s.
#pragma once

// 0 once the feed thread runs, -1 when the device cannot be opened (or is already open).
int watchdog_open();
// Stops feeding and disarms the watchdog with the magic close; the write and close results or-ed
// (non-negative on success), -1 when it was never opened.
int watchdog_close();
// Feed period for tests (milliseconds; 0 restores the device's 3 s).
void watchdog_set_feed_period_ms(int ms);
