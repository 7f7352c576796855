// Size of a file system in the host root. The storage partition of the root is a plain folder of
// the host's disk, so its size says nothing about the device; "/sim/storage.txt" gives it instead:
//   <total MiB> <free MiB>
// (for instance "7450 99" for a nearly full card). Without that file "/mnt/ums" reports 7450 MiB
// with 7000 MiB free; other paths report the host's file system.
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>

#include "tool/m_number.h"
#include "tool/m_path.h"
#include "tool/m_system_util.h"

namespace {

constexpr double kDefaultTotalMb = 7450;
constexpr double kDefaultFreeMb = 7000;

bool is_storage(const char *path)
{
    size_t n = strlen("/mnt/ums");
    return strncmp(path, "/mnt/ums", n) == 0 && (path[n] == '\0' || path[n] == '/');
}

} // namespace

int disk_space_mb(const char *path, double *total_mb, double *used_mb)
{
    if (!path)
        return -1;
    struct statvfs st;
    if (statvfs(m_path(path).c_str(), &st) != 0)
        return -1;
    if (is_storage(path)) {
        double total = kDefaultTotalMb, free_mb = kDefaultFreeMb;
        if (FILE *f = m_path_fopen(m_path("/sim/storage.txt"), "r")) {
            // "TOTAL FREE" in megabytes, each number whole text of its own.
            char line[64] = "";
            double t = 0, fr = 0;
            const char *second = nullptr;
            if (fgets(line, sizeof(line), f)) {
                size_t a = strcspn(line, " \t");
                if (line[a]) {
                    line[a] = '\0';
                    second = line + a + 1;
                }
            }
            if (second && m_real_in(line, 0, 1e12, &t) && m_real_in(second, 0, t, &fr)) {
                total = t;
                free_mb = fr;
            }
            fclose(f);
        }
        *total_mb = total;
        *used_mb = total - free_mb;
        return 0;
    }
    constexpr double kMiB = 1048576.0;
    *total_mb = static_cast<double>(st.f_blocks) * st.f_frsize / kMiB;
    *used_mb = static_cast<double>(st.f_blocks - st.f_bfree) * st.f_frsize / kMiB;
    return 0;
}
