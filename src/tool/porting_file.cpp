// File-porting layer over the standard streams. The handle is the whole stream address: the
// library's 64-bit handle carries it on this machine as on the device.
#include "tool/porting_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "tool/m_path.h"
#include "tool/m_system_files.h"

namespace {

// Turns a handle back into the stream address porting_file_open returned. Nothing is looked up, so
// a handle must not be used after its close.
FILE *stream_of(int64_t handle)
{
    return reinterpret_cast<FILE *>(static_cast<intptr_t>(handle));
}

// A file the library opened to write anew is written beside its place and renamed over it when
// the library closes it, so a cut in between keeps the old file (its calibration tables).
struct Replacing {
    // Written first, under the target's name plus FILE_NEW_SUFFIX.
    std::string scratch;
    std::string target;
};
// Guards the map only; a replaced file is flushed, synced and renamed after the lock is released.
std::mutex replacing_lock;
// An entry lives from a "w" open to the close of that stream; streams opened in other modes have
// none.
std::map<FILE *, Replacing> replacing;

// Directory handles hold a DIR address, so they must not be mixed with the file functions'
// handles.
DIR *dir_of(int64_t handle)
{
    return reinterpret_cast<DIR *>(static_cast<intptr_t>(handle));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int64_t porting_file_open(const char *path, const char *mode)
{
    if (!path || !mode)
        return 0;
    // Every mode that may create or change the file goes through the root check.
    bool writes = strpbrk(mode, "wa+") != nullptr;
    // The target is not touched here: until the close, readers of the path still see the old
    // content.
    if (mode[0] == 'w') {
        const std::string target = m_path(path);
        const std::string scratch = target + FILE_NEW_SUFFIX;
        FILE *f = m_path_fopen_write(scratch, mode);
        if (f) {
            std::lock_guard<std::mutex> g(replacing_lock);
            replacing[f] = Replacing{scratch, target};
        }
        return static_cast<int64_t>(reinterpret_cast<intptr_t>(f));
    }
    // Appending and updating change the file in place: "ab" and "rb+" take the write route, "rb"
    // the plain one.
    FILE *f = writes ? m_path_fopen_write(m_path(path), mode) : m_path_fopen(m_path(path), mode);
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(f));
}

__attribute__((visibility("default"))) int porting_file_close(int64_t handle)
{
    if (!handle)
        return -1;
    FILE *f = stream_of(handle);
    // Filled by copy, because the map entry is gone before the paths are used.
    Replacing r;
    {
        std::lock_guard<std::mutex> g(replacing_lock);
        auto it = replacing.find(f);
        if (it == replacing.end())
            return fclose(f) == 0 ? 0 : -1;
        r = it->second;
        // Must go before fclose: a later fopen may get the same address, and a stale entry would
        // then rename the wrong file.
        replacing.erase(it);
    }
    // The C buffer has to reach the kernel before the descriptor is synced, and the data must be
    // stored before the rename gives it the target's name.
    bool ok = fflush(f) == 0 && m_path_sync_fd(fileno(f)) == 0;
    // fclose stands first so the stream is closed even when the flush or sync failed.
    ok = fclose(f) == 0 && ok;
    if (!ok || m_path_rename(r.scratch, r.target) != 0) {
        unlink(r.scratch.c_str());
        return -1;
    }
    // The rename itself lasts only once the directory is synced: for "/cfg/a.bin" that is "/cfg".
    const size_t slash = r.target.rfind('/');
    m_path_sync_dir(slash == std::string::npos ? "." : r.target.substr(0, slash));
    return 0;
}

__attribute__((visibility("default"))) int porting_file_read(int64_t handle, void *buf, int len)
{
    if (!handle || !buf || len <= 0)
        return 0;
    // With an element size of 1 the result is a byte count; a short count means end of file or an
    // error.
    return static_cast<int>(fread(buf, 1, static_cast<size_t>(len), stream_of(handle)));
}

__attribute__((visibility("default"))) int porting_file_write(int64_t handle, const void *data, int len)
{
    if (!handle || !data || len <= 0)
        return 0;
    // Counts bytes the stream accepted; a storage error may only show at flush or close.
    return static_cast<int>(fwrite(data, 1, static_cast<size_t>(len), stream_of(handle)));
}

__attribute__((visibility("default"))) int porting_file_flush(int64_t handle)
{
    if (!handle)
        return -1;
    return fflush(stream_of(handle)) == 0 ? 0 : -1;
}

__attribute__((visibility("default"))) int porting_file_tell(int64_t handle)
{
    if (!handle)
        return -1;
    return static_cast<int>(ftell(stream_of(handle)));
}

__attribute__((visibility("default"))) int porting_file_seek(int64_t handle, int offset, int origin)
{
    // Indexed by origin, which is checked before the lookup.
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!handle || origin < 0 || origin > 2)
        return -1;
    return fseek(stream_of(handle), offset, kWhence[origin]) == 0 ? 0 : -1;
}

__attribute__((visibility("default"))) int porting_file_rewind(int64_t handle)
{
    if (!handle)
        return -1;
    rewind(stream_of(handle));
    return 0;
}

__attribute__((visibility("default"))) int porting_file_delete(const char *path)
{
    if (!path)
        return -1;
    return remove(m_path(path).c_str()) == 0 ? 0 : -1;
}

} // extern "C"

int dir_make(const char *path)
{
    if (!path)
        return -1;
    // Makes one level only; a missing parent or an existing directory gives -1.
    return mkdir(m_path(path).c_str(), 0775) == 0 ? 0 : -1;
}

int dir_remove(const char *path)
{
    if (!path)
        return -1;
    return rmdir(m_path(path).c_str()) == 0 ? 0 : -1;
}

int64_t dir_open_or_create(const char *path)
{
    if (!path)
        return 0;
    DIR *d = opendir(m_path(path).c_str());
    // Only a missing directory is created; one that cannot be opened for another reason gives 0.
    if (!d && errno == ENOENT && dir_make(path) == 0)
        d = opendir(m_path(path).c_str());
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(d));
}

int dir_read_entry(int64_t handle, dir_entry *entry)
{
    if (!handle || !entry)
        return -1;
    // The end of the directory and a read error both come back as null; "." and ".." are listed
    // like other names.
    struct dirent *e = readdir(dir_of(handle));
    if (!e)
        return -1;
    snprintf(entry->name, sizeof(entry->name), "%s", e->d_name);
    return 0;
}

int dir_close(int64_t handle)
{
    if (!handle)
        return -1;
    return closedir(dir_of(handle)) == 0 ? 0 : -1;
}

int dir_walk(const char *path)
{
    int64_t h = dir_open_or_create(path);
    if (!h)
        return 0;
    dir_entry entry;
    while (dir_read_entry(h, &entry) == 0) {
    }
    dir_close(h);
    return 0;
}
