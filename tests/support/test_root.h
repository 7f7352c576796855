// A device root for one test process. m_path() reads VR_ROOT once, so every test in a
// process shares the root made by the first call; tests clean up what they put in it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_temp.h"

inline const std::string &test_root()
{
    static const std::string root = [] {
        std::string r = test_temp_dir("vr_test_root");
        setenv("VR_ROOT", r.c_str(), 1);
        std::filesystem::create_directories(r + "/sim");
        std::filesystem::create_directories(r + "/var/log");
        return r;
    }();
    return root;
}

inline std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void test_write_file(const std::string &path, const std::string &content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::vector<std::string> test_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The card listed in root's mount table, as the program's first status tick leaves it: the device
// holds the card, so the jobs that take their files from it may also remove them.
inline void test_card_mounted(const std::string &root)
{
    const std::string mounts = root + "/proc/mounts";
    const std::string text = test_read_file(mounts);
    if (text.find(" /mnt/ums ") == std::string::npos)
        test_write_file(mounts, text + "/dev/block/by-name/media /mnt/ums vfat rw,dirsync 0 0\n");
}

// The command lines recorded since the log was last cleared.
inline std::vector<std::string> test_shell_log()
{
    return test_lines(test_read_file(test_root() + "/sim/shell.log"));
}

inline void test_clear_shell_log()
{
    std::filesystem::remove(test_root() + "/sim/shell.log");
}
