// Device paths ("/dev/...", "/cfg/...", "/oem/...") as this machine reaches them.
#pragma once

#include <string>
#include <string_view>

// The path under which the device path is opened. On the device it is the path itself.
std::string m_path(std::string_view device_path);

// Checks, before anything else runs, that device paths can be reached; a program that
// cannot reach them prints one line and exits with status 2.
void m_path_check_root(const char *program);
