// Stands in for the image-algorithm library: it finds the porting functions in the program
// that loaded it, by name, as the closed library does.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

// Looks up nine porting_file_* functions by name and drives them through one write, close, reopen,
// read and delete of path. It returns the size found by seeking to the end, with the text left in
// out, or a negative code for the step that failed. out needs room for the whole text and its
// terminator.
extern "C" int porting_client_roundtrip(const char *path, char *out, int out_size)
{
    using open_fn = int64_t (*)(const char *, const char *);
    using close_fn = int (*)(int64_t);
    using io_fn = int (*)(int64_t, void *, int);
    using wr_fn = int (*)(int64_t, const void *, int);
    using h_fn = int (*)(int64_t);
    using seek_fn = int (*)(int64_t, int, int);
    using del_fn = int (*)(const char *);
    auto open = reinterpret_cast<open_fn>(dlsym(RTLD_DEFAULT, "porting_file_open"));
    auto close = reinterpret_cast<close_fn>(dlsym(RTLD_DEFAULT, "porting_file_close"));
    auto read = reinterpret_cast<io_fn>(dlsym(RTLD_DEFAULT, "porting_file_read"));
    auto write = reinterpret_cast<wr_fn>(dlsym(RTLD_DEFAULT, "porting_file_write"));
    auto flush = reinterpret_cast<h_fn>(dlsym(RTLD_DEFAULT, "porting_file_flush"));
    auto tell = reinterpret_cast<h_fn>(dlsym(RTLD_DEFAULT, "porting_file_tell"));
    auto seek = reinterpret_cast<seek_fn>(dlsym(RTLD_DEFAULT, "porting_file_seek"));
    auto rewind = reinterpret_cast<h_fn>(dlsym(RTLD_DEFAULT, "porting_file_rewind"));
    auto del = reinterpret_cast<del_fn>(dlsym(RTLD_DEFAULT, "porting_file_delete"));
    // dlsym finds an executable's own functions only if they are in its dynamic symbol table.
    if (!open || !close || !read || !write || !flush || !tell || !seek || !rewind || !del)
        return -100;
    int64_t h = open(path, "wb");
    if (!h)
        return -1;
    const char text[] = "calibration table";
    if (write(h, text, static_cast<int>(strlen(text))) != static_cast<int>(strlen(text)) || flush(h) != 0)
        return -2;
    close(h);
    h = open(path, "rb");
    if (!h)
        return -3;
    // Whence 2 is SEEK_END in stdio, so tell gives the length: 17 for the text above.
    if (seek(h, 0, 2) != 0)
        return -4;
    int size = tell(h);
    rewind(h);
    int n = read(h, out, out_size - 1);
    out[n < 0 ? 0 : n] = '\0';
    // Reading past the last byte must give 0, which leaves the terminator in place.
    int at_end = read(h, out + n, 1);
    close(h);
    if (at_end != 0)
        return -5;
    // The open after the delete must give a zero handle, which shows the file is gone.
    if (del(path) != 0 || open(path, "rb") != 0)
        return -6;
    return size;
}
