// Sysfs attributes: the file `name` in the directory `dir` (a device path such as
// "/sys/class/gpio/gpio18"). Results: 0 or positive on success, a negated errno otherwise
// (-1 when a verified value reads back different).
#pragma once

int _write_sysfs_int(const char *name, const char *dir, int value, int verify);
int _write_sysfs_string(const char *name, const char *dir, const char *text, int verify);
int sysfs_write_int(const char *name, const char *dir, int value);
int sysfs_write_int_verify(const char *name, const char *dir, int value);
int sysfs_write_string(const char *name, const char *dir, const char *text);
int sysfs_write_string_verify(const char *name, const char *dir, const char *text);

// A non-negative integer, or a negated errno (-ENODATA when the file holds no number).
int read_sysfs_posint(const char *name, const char *dir);
int read_sysfs_float(const char *name, const char *dir, float *out);
// One word; out holds at least 64 bytes.
int read_sysfs_string(const char *name, const char *dir, char *out);
