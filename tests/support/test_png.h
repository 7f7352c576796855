// Pictures the programs write (the host screen's sim/screen.png), read back for tests.
#pragma once

#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct TestPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;

    // Mean of red, green and blue at a pixel.
    int grey(int x, int y) const
    {
        const uint8_t *p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        return (p[0] + p[1] + p[2]) / 3;
    }

    // Red, green and blue at a pixel as 0xRRGGBB.
    uint32_t rgb(int x, int y) const
    {
        const uint8_t *p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// False, with w and h 0, when the file is missing or not a whole PNG (a writer may be replacing
// it). A picture read into again keeps its block when the size is the same: a screen's picture is
// six megabytes, and a fresh block for each one read cost a test more than decoding it (the
// sanitizer's allocator maps every such block anew, and each of its pages faults in).
inline bool test_read_png(const std::string &path, TestPicture *pic)
{
    pic->w = pic->h = 0;
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGBA;
    pic->rgba.resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, pic->rgba.data(), 0, nullptr) != 0;
    if (ok) {
        pic->w = static_cast<int>(img.width);
        pic->h = static_cast<int>(img.height);
    }
    png_image_free(&img);
    return ok;
}

// The picture in the file at path, as test_read_png reads it; null when it cannot be read. A
// condition polled many times a second reads it through here: it is decoded again only when the
// program has put a new file there (a write makes a new file, about once a second for the
// screen), not at every poll.
inline std::shared_ptr<const TestPicture> test_read_png_when_new(const std::string &path)
{
    struct decoded {
        ino_t ino = 0;
        timespec mtime{};
        std::shared_ptr<const TestPicture> pic;
    };
    thread_local std::map<std::string, decoded> seen; // a few files a test watches
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return nullptr;
    decoded &last = seen[path];
    if (!last.pic || st.st_ino != last.ino || st.st_mtim.tv_sec != last.mtime.tv_sec ||
        st.st_mtim.tv_nsec != last.mtime.tv_nsec) {
        // The picture before is read into again when no caller holds it any more.
        std::shared_ptr<TestPicture> pic = last.pic.use_count() == 1 ? std::const_pointer_cast<TestPicture>(last.pic)
                                                                     : std::make_shared<TestPicture>();
        last = decoded{};
        if (!test_read_png(path, pic.get()) || pic->w == 0 || pic->h == 0)
            return nullptr;
        last = {st.st_ino, st.st_mtim, std::move(pic)};
    }
    return last.pic;
}
