// GPIO through sysfs: by shell command ("echo ... > /sys/class/gpio/...") or by file writes
// with read-back. Pins: 18 charger input, 52 charge complete, 6 laser power, 7 LED.
#pragma once

// By shell command; each returns the shell status.
int m_gpio_init(int n);
// dir 1: input, anything else: output.
int set_gpio_direction(int n, int dir);
int set_gpio_value(int n, int value);
// The pin's value, or -1 (a pin not yet exported is exported for the next try).
int get_gpio_value(int n);
int charger_gpio_init();
int charger_fully_gpio_init();
// Toggle the laser power (GPIO 6) and the LED (GPIO 7); the first call switches on.
int set_laser_gpio();
int set_led_gpio();

// By sysfs files; 0 or positive on success, a negated errno otherwise.
int sysfs_gpio_export(int n);
int sysfs_gpio_unexport(int n);
// dir 1: "in", anything else: "out".
int sysfs_gpio_set_direction(int n, int dir);
int sysfs_gpio_request(int n, int dir);
// -EINVAL (-22) without writing when the pin is not an output.
int sysfs_gpio_set_value(int n, int value);
int sysfs_gpio_get_value(int n);
// 0 for an output, 1 otherwise.
int sysfs_gpio_is_input(int n);
