// Building blocks of vr_mkroot. Each area of the system registers the files it needs with
// MKROOT_STEP; steps run in order of their rank, then name.
#pragma once

#include <string>
#include <string_view>

struct MkrootCtx {
    std::string root; // absolute, no trailing slash
};

using MkrootFn = void (*)(const MkrootCtx &);

struct MkrootRegister {
    MkrootRegister(const char *name, int rank, MkrootFn fn);
};

#define MKROOT_STEP(rank, fn) static MkrootRegister mkroot_reg_##fn(#fn, rank, fn)

// Where a device path lies inside the root.
std::string mk_path(const MkrootCtx &ctx, std::string_view device_path);
void mk_dir(const MkrootCtx &ctx, std::string_view device_path);
// The user's files: written only when missing, never refreshed.
inline bool mk_is_user_path(std::string_view device_path)
{
    return device_path.rfind("/cfg/", 0) == 0 || device_path.rfind("/mnt/ums/", 0) == 0 ||
           device_path.rfind("/userdata/", 0) == 0;
}
// Factory files are rewritten on every run; user files ("/cfg/...", "/mnt/ums/...") only when missing.
void mk_file(const MkrootCtx &ctx, std::string_view device_path, std::string_view content);
void mk_copy(const MkrootCtx &ctx, const std::string &host_source, std::string_view device_path);
void mk_fifo(const MkrootCtx &ctx, std::string_view device_path);
// Source folders of the factory data: in the source tree, and what the build generates.
const char *mk_factory_src();
const char *mk_factory_build();
// Any step can report a failure; vr_mkroot then exits non-zero.
void mk_fail(const std::string &what);
