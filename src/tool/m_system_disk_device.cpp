// Size of a file system on the device: what the kernel reports for it.
#include <sys/statvfs.h>

#include "tool/m_path.h"
#include "tool/m_system_util.h"

int disk_space_mb(const char *path, double *total_mb, double *used_mb)
{
    struct statvfs st;
    if (!path || statvfs(m_path(path).c_str(), &st) != 0)
        return -1;
    constexpr double kMiB = 1048576.0;
    *total_mb = static_cast<double>(st.f_blocks) * st.f_frsize / kMiB;
    *used_mb = static_cast<double>(st.f_blocks - st.f_bfree) * st.f_frsize / kMiB;
    return 0;
}
