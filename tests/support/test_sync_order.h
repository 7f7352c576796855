// The order of a writer's syncs around its rename, seen through the sync counts: a file that
// replaces another must reach the storage before the rename, and its folder after it. A test
// program that includes this (in one source file) links with "LINKER:--wrap=rename" (and
// "LINKER:--wrap=renameat2" where a writer renames without replacing).
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tool/m_path.h"

struct test_rename_seen {
    std::string to;
    unsigned long file_syncs; // the counts as the rename happened
    unsigned long dir_syncs;
};

inline std::mutex test_renames_lock;
inline std::vector<test_rename_seen> test_renames_list;

extern "C" int __wrap_rename(const char *from, const char *to)
{
    {
        std::lock_guard<std::mutex> g(test_renames_lock);
        test_renames_list.push_back({to ? to : "", m_path_sync_count(false), m_path_sync_count(true)});
    }
    // The C library's own, found at run time: the linker leaves the program's calls to us.
    static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int __wrap_renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    {
        std::lock_guard<std::mutex> g(test_renames_lock);
        test_renames_list.push_back({to ? to : "", m_path_sync_count(false), m_path_sync_count(true)});
    }
    static auto real = reinterpret_cast<int (*)(int, const char *, int, const char *, unsigned)>(
        dlsym(RTLD_NEXT, "renameat2"));
    return real(from_dir, from, to_dir, to, flags);
}

// The counts before a writer runs; check() then tells whether it synced the file before it was
// renamed to `to` (a path from m_path) and the folder after. "" when it did, else what it missed.
struct test_sync_order {
    unsigned long files = m_path_sync_count(false), dirs = m_path_sync_count(true);
    size_t renames = [] {
        std::lock_guard<std::mutex> g(test_renames_lock);
        return test_renames_list.size();
    }();

    std::string check(const std::string &to) const
    {
        std::lock_guard<std::mutex> g(test_renames_lock);
        for (size_t i = renames; i < test_renames_list.size(); i++) {
            const test_rename_seen &r = test_renames_list[i];
            if (r.to != to)
                continue;
            if (r.file_syncs <= files)
                return "the file was not synced before its rename to " + to;
            if (m_path_sync_count(true) <= r.dir_syncs)
                return "the folder was not synced after the rename to " + to;
            return "";
        }
        return "no rename to " + to;
    }
};
