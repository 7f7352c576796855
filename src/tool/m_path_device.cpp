#include "tool/m_path.h"

#include <fcntl.h>

std::string m_path(std::string_view device_path)
{
    return std::string(device_path);
}

std::string m_path_workdir_file(std::string_view name)
{
    return std::string(name);
}

void m_path_check_root(const char *) {}

int m_path_open_raw(const std::string &path, int flags, mode_t mode)
{
    return open(path.c_str(), flags, mode);
}

void m_path_step(const char *, const std::string &) {}
void m_path_step_wrote(int) {}
void m_path_step_synced(int) {}
void m_path_step_synced_all() {}
void m_path_step_moved(const std::string &, const std::string &) {}
