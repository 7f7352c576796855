// Preloaded into a sanitized program (LD_PRELOAD, with ASAN_OPTIONS=verify_asan_link_order=0):
// logs every heap block of 1 MiB or more that the program takes, one line each ("MS BYTES",
// milliseconds on the monotonic clock), to the file named by VR_BIG_ALLOC_LOG.
//
// The sanitizers bring their own allocator, which a malloc of our own cannot replace; their
// allocation hook sees every block of it, also those of the libraries (FFmpeg, libpng). The hook
// runs inside malloc: it neither allocates nor locks, and writes each line with one write(2).
// VR_BIG_ALLOC_STACKS=1 also prints each block's stack to stderr, to find where it was taken.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kBig = 1u << 20;
int log_fd = -1;
bool with_stacks = false;

using MallocHook = void (*)(const volatile void *, size_t);
using FreeHook = void (*)(const volatile void *);
using InstallHooks = int (*)(MallocHook, FreeHook);
using PrintStack = void (*)();
PrintStack print_stack = nullptr;

void on_malloc(const volatile void *, size_t size)
{
    if (size < kBig || log_fd < 0)
        return;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[64];
    int n = snprintf(line, sizeof(line), "%lld %zu\n",
                     static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, size);
    if (n > 0 && write(log_fd, line, static_cast<size_t>(n)) < 0)
        return;
    if (with_stacks && print_stack)
        print_stack();
}

void on_free(const volatile void *) {}

__attribute__((constructor)) void install()
{
    const char *path = getenv("VR_BIG_ALLOC_LOG");
    if (!path || !*path)
        return;
    auto install_hooks = reinterpret_cast<InstallHooks>(dlsym(RTLD_DEFAULT, "__sanitizer_install_malloc_and_free_hooks"));
    log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (!install_hooks) {
        // Not a sanitized program: the log says so, and a test reading it fails plainly.
        if (log_fd >= 0 && write(log_fd, "no sanitizer allocator\n", 23) < 0)
            return;
        return;
    }
    with_stacks = getenv("VR_BIG_ALLOC_STACKS") != nullptr;
    print_stack = reinterpret_cast<PrintStack>(dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace"));
    install_hooks(on_malloc, on_free);
}

} // namespace
