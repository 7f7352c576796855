#include "tool/m_path.h"

std::string m_path(std::string_view device_path)
{
    return std::string(device_path);
}

void m_path_check_root(const char *) {}
