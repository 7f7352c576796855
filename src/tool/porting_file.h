// File-porting layer: the file functions the image-algorithm library calls back, exported by
// the program under these unmangled names. A handle carries the address of an open stream
// (0: none); handle 0 is refused. Paths are device paths.
#pragma once

#include <cstdint>

extern "C" {
int64_t porting_file_open(const char *path, const char *mode);
int porting_file_close(int64_t handle);
int porting_file_read(int64_t handle, void *buf, int len);
int porting_file_write(int64_t handle, const void *data, int len);
int porting_file_flush(int64_t handle);
int porting_file_tell(int64_t handle);
// origin: 0 start, 1 current, 2 end.
int porting_file_seek(int64_t handle, int offset, int origin);
int porting_file_rewind(int64_t handle);
int porting_file_delete(const char *path);
}

// Owner of a porting-layer handle: closed when it goes out of scope.
class PortingFile {
public:
    PortingFile(const char *path, const char *mode) : h_(porting_file_open(path, mode)) {}
    ~PortingFile()
    {
        if (h_)
            porting_file_close(h_);
    }
    PortingFile(const PortingFile &) = delete;
    PortingFile &operator=(const PortingFile &) = delete;
    explicit operator bool() const { return h_ != 0; }
    int64_t get() const { return h_; }
    // Bytes in the file, -1 when unknown; the position goes back to the start.
    long length() const
    {
        if (porting_file_seek(h_, 0, 2) != 0)
            return -1;
        long n = porting_file_tell(h_);
        porting_file_seek(h_, 0, 0);
        return n;
    }

private:
    int64_t h_;
};

// Directory helpers with the same kind of handle (not exported).
struct dir_entry {
    uint32_t reserved; // left untouched
    char name[256];
};
int dir_make(const char *path);
int dir_remove(const char *path);
int64_t dir_open_or_create(const char *path);
// Next entry's name into entry->name; -1 at the end.
int dir_read_entry(int64_t handle, dir_entry *entry);
int dir_close(int64_t handle);
int dir_walk(const char *path);
