// vr_mkroot DIR: creates the device's tree under DIR for running vr_app on the host.
// Running it again refreshes the factory files and keeps the user's files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "mkroot.h"

namespace fs = std::filesystem;

namespace {

struct Step {
    std::string name;
    int rank;
    MkrootFn fn;
};

std::vector<Step> &steps()
{
    static std::vector<Step> s;
    return s;
}

int failures = 0;

} // namespace

MkrootRegister::MkrootRegister(const char *name, int rank, MkrootFn fn)
{
    steps().push_back({name, rank, fn});
}

void mk_fail(const std::string &what)
{
    fprintf(stderr, "vr_mkroot: %s\n", what.c_str());
    failures++;
}

std::string mk_path(const MkrootCtx &ctx, std::string_view device_path)
{
    return ctx.root + std::string(device_path);
}

void mk_dir(const MkrootCtx &ctx, std::string_view device_path)
{
    std::error_code ec;
    fs::create_directories(mk_path(ctx, device_path), ec);
    if (ec)
        mk_fail("cannot create " + std::string(device_path) + ": " + ec.message());
}

void mk_file(const MkrootCtx &ctx, std::string_view device_path, std::string_view content)
{
    std::string p = mk_path(ctx, device_path);
    if (mk_is_user_path(device_path) && fs::exists(p))
        return;
    fs::create_directories(fs::path(p).parent_path());
    std::string tmp = p + ".mkroot";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            mk_fail("cannot write " + std::string(device_path));
            return;
        }
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec)
        mk_fail("cannot write " + std::string(device_path) + ": " + ec.message());
}

void mk_copy(const MkrootCtx &ctx, const std::string &host_source, std::string_view device_path)
{
    std::string p = mk_path(ctx, device_path);
    if (mk_is_user_path(device_path) && fs::exists(p))
        return;
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    fs::copy_file(host_source, p, fs::copy_options::overwrite_existing, ec);
    if (ec)
        mk_fail("cannot copy " + host_source + " to " + std::string(device_path) + ": " + ec.message());
}

void mk_fifo(const MkrootCtx &ctx, std::string_view device_path)
{
    std::string p = mk_path(ctx, device_path);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            return;
        unlink(p.c_str());
    }
    fs::create_directories(fs::path(p).parent_path());
    if (mkfifo(p.c_str(), 0666) != 0)
        mk_fail("cannot create FIFO " + std::string(device_path) + ": " + strerror(errno));
}

const char *mk_factory_src()
{
    return VR_FACTORY_SRC_DIR;
}

const char *mk_factory_build()
{
    return VR_FACTORY_BUILD_DIR;
}

int main(int argc, char **argv)
{
    if (argc != 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fprintf(stderr, "usage: vr_mkroot DIR\n"
                        "Creates (or refreshes) the device tree under DIR for running vr_app on this host:\n"
                        "factory files are rewritten, the user's files under /cfg, /mnt/ums and /userdata are kept.\n");
        return argc == 2 ? 0 : 2;
    }
    std::error_code ec;
    fs::create_directories(argv[1], ec);
    // Where the folder really is: "/tmp/..", "//." or a link to "/" are the host's own root.
    fs::path root = fs::canonical(argv[1], ec);
    std::string r = root.string();
    if (ec || r == "/" || !fs::is_directory(r)) {
        fprintf(stderr, "vr_mkroot: %s is not a usable directory\n", argv[1]);
        return 2;
    }
    MkrootCtx ctx{r};
    auto &all = steps();
    std::sort(all.begin(), all.end(),
              [](const Step &a, const Step &b) { return std::tie(a.rank, a.name) < std::tie(b.rank, b.name); });
    for (const auto &s : all)
        s.fn(ctx);
    if (failures) {
        fprintf(stderr, "vr_mkroot: %d problem(s) while preparing %s\n", failures, r.c_str());
        return 1;
    }
    printf("device root ready: %s\n", r.c_str());
    return 0;
}
