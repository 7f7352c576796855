// Short system files (sysfs attributes, state files) read and written whole.
#pragma once

// Reads at most size bytes from the start of the file; the bytes read, -1 when it cannot be
// opened, -2 when nothing could be read. The text is not terminated: clear the buffer first.
int shell_cat(const char *path, void *buf, int size);
// Reads one line of at most 63 characters into buf (which holds at least 64 bytes), without its
// line feed and terminated; 0 or -1.
int shell_cat_2(const char *path, void *buf);
// Writes the text (at most 32 bytes of it) to the file, created or truncated; 0 or -1.
int shell_echo(const char *path, const void *data);
