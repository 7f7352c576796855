// File-porting layer: the exports the image-algorithm library resolves by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/porting_file.h"

namespace fs = std::filesystem;

// Takes one file through create, write, reopen, seek, read and delete. The layer is given
// "/tmp/p.bin", while the direct check looks under the test root, so the test also pins that path
// mapping.
TEST(PortingFile, StreamOperations)
{
    const std::string root = test_root();
    fs::create_directories(root + "/tmp");
    EXPECT_EQ(porting_file_open("/tmp/none.bin", "rb"), 0);
    int64_t h = porting_file_open("/tmp/p.bin", "wb");
    ASSERT_NE(h, 0);
    EXPECT_EQ(porting_file_write(h, "12345", 5), 5);
    EXPECT_EQ(porting_file_close(h), 0);
    EXPECT_EQ(test_read_file(root + "/tmp/p.bin"), "12345");
    h = porting_file_open("/tmp/p.bin", "r+");
    ASSERT_NE(h, 0);
    // Whence 2 counts from the end, so the position becomes the file length, 5.
    EXPECT_EQ(porting_file_seek(h, 0, 2), 0);
    EXPECT_EQ(porting_file_tell(h), 5);
    char buf[8] = {};
    EXPECT_EQ(porting_file_read(h, buf, 4), 0); // at the end
    // Whence 1 is relative: 5 - 2 = 3, leaving two bytes for a four-byte read. The zero-filled buf
    // supplies the terminator for the string compare.
    EXPECT_EQ(porting_file_seek(h, -2, 1), 0);
    EXPECT_EQ(porting_file_read(h, buf, 4), 2);
    EXPECT_STREQ(buf, "45");
    EXPECT_EQ(porting_file_rewind(h), 0);
    EXPECT_EQ(porting_file_tell(h), 0);
    EXPECT_EQ(porting_file_seek(h, 0, 7), -1);
    EXPECT_EQ(porting_file_close(h), 0);
    EXPECT_EQ(porting_file_delete("/tmp/p.bin"), 0);
    EXPECT_EQ(porting_file_delete("/tmp/p.bin"), -1);
}

TEST(PortingFile, HandleZeroIsRefused)
{
    char buf[4];
    EXPECT_EQ(porting_file_close(0), -1);
    // Read and write report a refused handle as 0 bytes, the same value as a read at the end of
    // the file; the other calls return -1.
    EXPECT_EQ(porting_file_read(0, buf, 4), 0);
    EXPECT_EQ(porting_file_write(0, buf, 4), 0);
    EXPECT_EQ(porting_file_flush(0), -1);
    EXPECT_EQ(porting_file_tell(0), -1);
    EXPECT_EQ(porting_file_seek(0, 0, 0), -1);
    EXPECT_EQ(porting_file_rewind(0), -1);
}

TEST(PortingFile, DirectoryHelpers)
{
    const std::string root = test_root();
    fs::create_directories(root + "/tmp");
    // A directory left by an earlier run would hide a failure to create it.
    fs::remove_all(root + "/tmp/pdir");
    int64_t d = dir_open_or_create("/tmp/pdir");
    ASSERT_NE(d, 0);
    EXPECT_TRUE(fs::is_directory(root + "/tmp/pdir"));
    dir_entry e;
    int n = 0;
    while (dir_read_entry(d, &e) == 0)
        n++;
    EXPECT_EQ(n, 2); // "." and ".."
    EXPECT_EQ(dir_close(d), 0);
    EXPECT_EQ(dir_walk("/tmp/pdir"), 0);
    EXPECT_EQ(dir_remove("/tmp/pdir"), 0);
}

TEST(PortingFile, LibraryResolvesTheExportsByName)
{
    const std::string root = test_root();
    fs::create_directories(root + "/tmp");
    void *lib = dlopen(PORTING_CLIENT_PATH, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto roundtrip = reinterpret_cast<int (*)(const char *, char *, int)>(dlsym(lib, "porting_client_roundtrip"));
    ASSERT_NE(roundtrip, nullptr);
    char out[64];
    // 17 is the length of "calibration table" without its terminator.
    EXPECT_EQ(roundtrip("/tmp/k.bin", out, sizeof(out)), 17);
    EXPECT_STREQ(out, "calibration table");
    EXPECT_FALSE(fs::exists(root + "/tmp/k.bin"));
    dlclose(lib);
}

TEST(PortingFile, ProgramExportsAllNine)
{
    std::string out = test_root() + "/nm.out";
    // The dynamic symbol table is what a library loaded at run time can bind to; --defined-only
    // drops the program's own imports.
    ASSERT_EQ(test_sh("nm -D --defined-only " + test_bin("vr_app") + " > " + out), 0);
    std::string syms = test_read_file(out);
    for (const char *fn : {"open", "close", "read", "write", "flush", "tell", "seek", "rewind", "delete"}) {
        // The " T " prefix and the newline force a whole-name match on a global code symbol, so a
        // C++-mangled export would fail.
        std::string name = std::string(" T porting_file_") + fn + "\n";
        EXPECT_NE(syms.find(name), std::string::npos) << name;
    }
}
