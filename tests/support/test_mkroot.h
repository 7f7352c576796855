// A device root for a test, as vr_mkroot lays it out. vr_mkroot draws and compresses every
// picture of the interface, seconds of processor time under the sanitizers, and hundreds of tests
// need a root: it runs once per build of it, into a template beside the programs, and each root
// is copied from that template with vr_mkroot's own rules (factory files rewritten, the user's
// files under /cfg, /mnt/ums and /userdata kept, FIFOs made where they are missing).
#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_process.h"
#include "vr_mkroot/mkroot.h"

namespace test_mkroot_detail {

namespace fs = std::filesystem;

// Copies the template into root as vr_mkroot would lay it out there; false with a message.
inline bool copy_template(const fs::path &from, const fs::path &root, std::string &error)
{
    std::error_code ec;
    fs::create_directories(root, ec);
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), from, ec).string();
        fs::path to = root / rel;
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) {
            error = it->path().string() + ": " + strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            fs::create_directories(to, ec);
            if (ec) {
                error = to.string() + ": " + ec.message();
                return false;
            }
            continue;
        }
        struct stat there;
        bool exists = lstat(to.c_str(), &there) == 0;
        if (S_ISFIFO(st.st_mode)) {
            if (exists && S_ISFIFO(there.st_mode))
                continue;
            if (exists)
                unlink(to.c_str());
            if (mkfifo(to.c_str(), st.st_mode & 07777) != 0) {
                error = to.string() + ": " + strerror(errno);
                return false;
            }
            continue;
        }
        if (exists && mk_is_user_path("/" + rel))
            continue;
        // Written beside and renamed over, as vr_mkroot writes: a link planted there is replaced.
        fs::path tmp = to.string() + ".mkroot";
        fs::copy_file(it->path(), tmp, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(tmp, to, ec);
        if (ec) {
            error = to.string() + ": " + ec.message();
            return false;
        }
    }
    if (ec)
        error = from.string() + ": " + ec.message();
    return !ec;
}

} // namespace test_mkroot_detail

// Lays out the device root under dir as `vr_mkroot dir` does; 0 on success, else vr_mkroot's
// status (its messages on stderr).
inline int test_mkroot(const std::string &dir)
{
    namespace fs = std::filesystem;
    using namespace test_mkroot_detail;
    std::error_code ec;
    fs::path tool = fs::canonical(test_bin("vr_mkroot"), ec);
    if (ec) {
        fprintf(stderr, "test_mkroot: no vr_mkroot: %s\n", ec.message().c_str());
        return 127;
    }
    struct stat st;
    if (stat(tool.c_str(), &st) != 0)
        return 127;
    // The template is named by the program that made it (what it copies from the host, the
    // fonts, comes with the system).
    fs::path build = tool.parent_path().parent_path();
    std::string stamp = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "." +
                        std::to_string(st.st_size);
    fs::path cache = build / "mkroot-template";
    fs::path made = cache / stamp;
    fs::create_directories(cache, ec);
    if (!fs::is_directory(made)) {
        // One test process makes it; the others wait for it here.
        int lock = open((cache / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0)
            flock(lock, LOCK_EX);
        if (!fs::is_directory(made)) {
            fs::path part = cache / (stamp + ".part");
            fs::remove_all(part, ec);
            int status = test_sh(tool.string() + " " + part.string() + " >/dev/null");
            if (status != 0) {
                if (lock >= 0)
                    close(lock);
                return status;
            }
            // Templates of earlier builds go.
            for (const auto &old : fs::directory_iterator(cache, ec))
                if (old.is_directory() && old.path() != part)
                    fs::remove_all(old.path(), ec);
            fs::rename(part, made, ec);
        }
        if (lock >= 0)
            close(lock);
    }
    std::string error;
    if (!copy_template(made, dir, error)) {
        fprintf(stderr, "test_mkroot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
