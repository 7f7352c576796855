// Host build: the interface's object tree goes to sim/ui-tree.txt beside the screen picture.
// LVGL is not thread-safe, so the tree is written by an LVGL timer on the main thread, every
// 50 ms when it changed: a toast that lives half a second still shows in it.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "display/lv_port.h"
#include "platform/host_root.h"
#include "tool/m_log.h"
#include "tool/m_path.h"

#if __has_include("lv_host_tree.h")
#include "lv_host_tree.h"
#define LV_PORT_HAVE_TREE 1
#endif

namespace {

constexpr uint32_t kTreePeriodMs = 50;
[[maybe_unused]] lv_timer_t *ui_tree_timer = nullptr;

// The text last written and the file it went to, so that an unchanged tree costs one listing
// in memory and one stat, not a file written and two read, twenty times a second.
[[maybe_unused]] std::string tree_written;
[[maybe_unused]] struct stat tree_file {};

[[maybe_unused]] bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

[[maybe_unused]] void ui_tree_tick(lv_timer_t *)
{
#ifdef LV_PORT_HAVE_TREE
    char *text = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&text, &len);
    if (!mem)
        return;
    int rc = lv_host_dump_tree_to(mem);
    if (fclose(mem) != 0 || rc != 0) {
        free(text);
        M_LOGE("cannot list the interface's objects");
        return;
    }
    std::string now(text, len);
    free(text);
    std::string path = m_path("/sim/ui-tree.txt");
    struct stat st;
    bool there = stat(path.c_str(), &st) == 0;
    // Unchanged, and the file is still the one written: nothing to do. A file replaced or
    // removed by someone else is compared (and written) anew.
    if (!now.empty() && now == tree_written && there && same_file(st, tree_file))
        return;
    if (!now.empty() && there && now == m_path_read_text(path)) {
        tree_written = now;
        tree_file = st;
        return;
    }
    if (!m_path_replace_text(path, m_path("/sim/.ui-tree.txt.tmp"), now)) {
        M_LOGE("cannot write %s", path.c_str());
        return;
    }
    tree_written = now;
    if (stat(path.c_str(), &tree_file) != 0)
        tree_written.clear();
#endif
}

} // namespace

void disp_port_platform_start()
{
#ifdef LV_PORT_HAVE_TREE
    if (!ui_tree_timer)
        ui_tree_timer = lv_timer_create(ui_tree_tick, kTreePeriodMs, nullptr);
#endif
}
