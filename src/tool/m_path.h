// Device paths ("/dev/...", "/cfg/...", "/oem/...") as this machine reaches them.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

// The path under which the device path is opened. On the device it is the path itself.
std::string m_path(std::string_view device_path);

// Checks, before anything else runs, that device paths can be reached; a program that
// cannot reach them prints one line and exits with status 2.
void m_path_check_root(const char *program);

// Opens a file the program writes, at a path from m_path (flags and mode as open(2), fopen's
// mode). On the host a target that a link or ".." would put outside the device root is
// refused with errno EXDEV and a log line.
int m_path_open_write(const std::string &path, int flags, mode_t mode);
FILE *m_path_fopen_write(const std::string &path, const char *mode);
