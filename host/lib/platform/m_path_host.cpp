// Host back end of the root helper: device paths live under $VR_ROOT.
#include "tool/m_path.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/host_root.h"

namespace {

// Read on first use, so that code running before main (library constructors) can map paths.
const std::string &root_dir()
{
    // Never destroyed: threads may still map paths while the process exits.
    static const std::string *root = [] {
        const char *r = getenv("VR_ROOT");
        auto *s = new std::string(r ? r : "");
        while (s->size() > 1 && s->back() == '/')
            s->pop_back();
        return s;
    }();
    return *root;
}

} // namespace

const char *host_root()
{
    return root_dir().c_str();
}

bool host_root_usable(const char *root)
{
    if (!root || !*root)
        return false;
    std::string s = root;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s == "/")
        return false;
    struct stat st;
    return stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string m_path(std::string_view device_path)
{
    const std::string &root = root_dir();
    if (device_path.empty() || device_path.front() != '/' || root.empty())
        return std::string(device_path);
    // Already mapped (a path built from an earlier m_path result).
    if (device_path.substr(0, root.size()) == root &&
        (device_path.size() == root.size() || device_path[root.size()] == '/'))
        return std::string(device_path);
    return root + std::string(device_path);
}

void m_path_check_root(const char *program)
{
    const char *r = getenv("VR_ROOT");
    if (!host_root_usable(r)) {
        fprintf(stderr, "%s: VR_ROOT must name the device root directory (not unset, empty or /)\n",
                program ? program : "vr");
        exit(2);
    }
}
