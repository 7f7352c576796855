// What a video from the card may make the player do: files declaring more than they hold, an
// index past its bound, pictures past the decoder and files past the card's largest are refused
// from their boxes, before the demuxer sizes anything from them, with memory bounded; files
// within every bound still open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mp4_boxes.h"
#include "playback_fixture.h"
#include "sensor/m_mp4_scan.h"
#include "sensor/m_player_video.h"
#include "sensor/m_recorder.h"
#include "support/test_process.h"

namespace fs = std::filesystem;

namespace {

std::string player_log()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long status_kib(const std::string &field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return atol(line.c_str() + field.size() + 1);
    return -1;
}

// The most memory the process held while fn ran, beyond what it held before, in KiB: the
// kernel's high-water mark is brought down to the present first.
template <typename Fn>
long peak_growth_kib(Fn fn)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    fn();
    return status_kib("VmHWM") - before;
}

std::string written(const std::string &name, const std::string &bytes)
{
    const std::string path = test_root() + "/media/" + name;
    fs::create_directories(test_root() + "/media");
    test_write_file(path, bytes);
    return path;
}

// Five pictures of 64 x 48, index last: about 5 KB.
std::string small_clip()
{
    return test_read_file(make_media("small_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:d=0.2 -c:v libx264 "
                                                        "-bf 0 -pix_fmt yuv420p"));
}

std::string fragmented_clip()
{
    return test_read_file(make_media("small_fragmented.mp4",
                                     "-f lavfi -i testsrc=size=64x48:rate=25:d=0.2 -c:v libx264 -bf 0 -pix_fmt yuv420p "
                                     "-movflags +frag_keyframe+empty_moov+default_base_moof"));
}

// The clip with a table's entry count (the word after version and flags) patched.
std::string with_count(std::string clip, const std::string &path, uint32_t count)
{
    auto box = mp4_find(clip, path);
    if (!box)
        return "";
    mp4_put32(clip, box->body() + 4, count);
    return clip;
}

// The clip (index last) with a box of filler at the end of its index.
std::string with_index_filler(std::string clip, size_t filler)
{
    auto moov = mp4_find(clip, "moov");
    if (!moov || moov->end() != clip.size())
        return "";
    mp4_put32(clip, moov->at, static_cast<uint32_t>(moov->size + 8 + filler));
    std::string box(8, '\0');
    mp4_put32(box, 0, static_cast<uint32_t>(8 + filler));
    box.replace(4, 4, "free");
    return clip + box + std::string(filler, '\0');
}

bool refused_before_open(const std::string &log, const std::string &path)
{
    return log.find("filePath:" + path + " refused before it was opened") != std::string::npos;
}

} // namespace

// The sample bomb: a file of a few KB whose tables declare 40 (or 80) million pictures. FFmpeg
// would build an index entry for each (a gigabyte, a quarter of a minute); it is refused from its
// boxes, with the player's refusal, and the process takes next to no memory for it.
TEST(PlayerBounds, SampleBombIsRefusedFromItsBoxesWithMemoryBounded)
{
    const std::string clip = small_clip();
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    for (uint32_t count : {40000000u, 80000000u}) {
        SCOPED_TRACE(count);
        const std::string bomb = mp4_sample_bomb(clip, count);
        ASSERT_FALSE(bomb.empty());
        ASSERT_LT(bomb.size(), 12u * 1024);
        const std::string path = written("bomb_" + std::to_string(count) + ".mp4", bomb);
        int r = 0;
        const long grew = peak_growth_kib([&] { r = open_MP4File(path.c_str()); });
        EXPECT_LT(r, 0);
        EXPECT_TRUE(refused_before_open(player_log(), path)) << player_log();
        EXPECT_NE(player_log().find("it declares " + std::to_string(count) + " pictures"), std::string::npos);
        // Generous: the refusal itself takes a few KB; the index FFmpeg would build, a gigabyte.
        EXPECT_LT(grew, 64 * 1024) << "KiB more at the peak";
        EXPECT_EQ(mp4_to_h264(), -1) << "nothing is left to play";
    }
}

// Every table FFmpeg sizes from its count is held to what its box holds, and every other bound
// is checked before the demuxer is asked: each of these is refused from its boxes.
TEST(PlayerBounds, FilesPastABoundAreRefusedBeforeTheDemuxerIsAsked)
{
    const std::string clip = small_clip(), frag = fragmented_clip();
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(frag.empty());
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    auto trun = [&](uint32_t count) {
        std::string f = frag;
        auto moof = mp4_top(f, "moof");
        if (moof.empty())
            return std::string();
        auto run = mp4_find(f.substr(moof[0].at, moof[0].size), "moof/traf/trun");
        if (!run)
            return std::string();
        mp4_put32(f, moof[0].at + run->body() + 4, count);
        return f;
    };
    const std::string wide = make_media("wider_than_the_decoder.mp4", "-f lavfi -i testsrc=size=1936x64:rate=25:d=0.04 "
                                                                      "-c:v libx264 -pix_fmt yuv420p");
    const std::string large = make_media("larger_than_the_decoder.mp4", "-f lavfi -i testsrc=size=2048x1536:rate=25:"
                                                                        "d=0.04 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(wide.empty());
    ASSERT_FALSE(large.empty());
    struct Case {
        const char *what;
        std::string bytes;
        std::string path; // made already
        const char *why;
    } cases[] = {
        {"durations table past its box", with_count(clip, stbl + "stts", 40000000), "", "stts table declares"},
        {"chunk table past its box", with_count(clip, stbl + "stsc", 40000000), "", "stsc table declares"},
        {"chunk offsets past their box", with_count(clip, stbl + "stco", 40000000), "", "stco table declares"},
        {"key picture table past its box", with_count(clip, stbl + "stss", 40000000), "", "stss table declares"},
        {"fragment run past its box", trun(40000000), "", "trun table declares"},
        {"index past its bound", with_index_filler(clip, static_cast<size_t>(MP4_MAX_INDEX_BYTES)), "",
         "its index holds"},
        {"pictures wider than the decoder", "", wide, "larger than the decoder takes"},
        {"more pixels than the decoder", "", large, "larger than the decoder takes"},
        {"no video", "", make_media("audio_only.mp4", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac"),
         "no video track"},
        {"not an MP4", "RIFF" + std::string(4000, 'x'), "", "not an MP4 file"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.path;
        if (path.empty()) {
            ASSERT_FALSE(c.bytes.empty());
            path = written(std::string("bound_") + std::to_string(&c - cases) + ".mp4", c.bytes);
        }
        EXPECT_LT(open_MP4File(path.c_str()), 0);
        const std::string log = player_log();
        EXPECT_TRUE(refused_before_open(log, path)) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        size_t at = log.rfind("filePath:" + path + " refused before it was opened");
        EXPECT_NE(log.find(c.why, at == std::string::npos ? 0 : at), std::string::npos) << c.why;
        EXPECT_EQ(mp4_to_h264(), -1);
    }
}

// A file past the largest the card holds is refused from its size: nothing of it is read.
TEST(PlayerBounds, FilePastTheCardsLargestIsRefusedFromItsSize)
{
    const std::string path = written("past_the_largest.mp4", small_clip());
    ASSERT_EQ(truncate(path.c_str(), MP4_MAX_FILE_BYTES + 1), 0); // sparse
    EXPECT_LT(open_MP4File(path.c_str()), 0);
    EXPECT_TRUE(refused_before_open(player_log(), path));
    fs::remove(path);
}

// Within every bound: the files the device and ordinary tools write open as before, whatever
// the layout of their index.
TEST(PlayerBounds, FilesWithinTheBoundsOpen)
{
    const struct {
        const char *name;
        const char *args;
        int seconds;
    } cases[] = {
        {"index_last.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=2 -c:v libx264 -bf 0 -pix_fmt yuv420p", 2},
        {"index_first.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:d=2 -c:v libx264 -bf 0 -pix_fmt yuv420p -movflags +faststart", 2},
        {"fragmented.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:d=2 -c:v libx264 -bf 0 -pix_fmt yuv420p "
         "-movflags +frag_keyframe+empty_moov+default_base_moof",
         0},
        {"b_frames_and_audio.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:d=2 -f lavfi -i sine=d=2 -c:v libx264 -pix_fmt yuv420p -c:a aac "
         "-shortest",
         2},
        {"largest.mp4", "-f lavfi -i testsrc=size=1920x1088:rate=25:d=0.04 -c:v libx264 -pix_fmt yuv420p", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make_media(c.name, c.args);
        ASSERT_FALSE(path.empty());
        const int r = open_MP4File(path.c_str());
        EXPECT_GE(r, 0) << player_log().substr(player_log().size() > 3000 ? player_log().size() - 3000 : 0);
        if (c.seconds > 0) {
            EXPECT_EQ(r, c.seconds);
        }
    }
}

namespace {

// The box walk's verdict on bytes: "" when within every bound, else the bound it is past.
std::string scan_refusal(const std::string &name, const std::string &bytes)
{
    const std::string path = written(name, bytes);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Mp4Scan scan;
    mp4_scan(fd, &scan);
    close(fd);
    fs::remove(path);
    return scan.refused;
}

// The clip with its track's box repeated until the movie holds n tracks.
std::string with_tracks(std::string clip, int n)
{
    auto moov = mp4_find(clip, "moov"), trak = mp4_find(clip, "moov/trak");
    if (!moov || !trak || moov->end() != clip.size())
        return "";
    const std::string one = clip.substr(trak->at, trak->size);
    std::string more;
    for (int i = 1; i < n; i++)
        more += one;
    mp4_put32(clip, moov->at, static_cast<uint32_t>(moov->size + more.size()));
    return clip + more;
}

// An "ftyp" box and n - 1 empty "free" boxes after it: n boxes in all.
std::string boxes(long n)
{
    std::string out = std::string("\0\0\0\x10" "ftypisom\0\0\x02\0", 16);
    for (long i = 1; i < n; i++)
        out += std::string("\0\0\0\x08" "free", 8);
    return out;
}

} // namespace

// Every count the box walk bounds, at the bound and one beyond: the pictures the tables declare,
// the tracks, the boxes walked.
TEST(PlayerBounds, EveryCountOfTheBoxWalkAtItsBoundAndOneBeyond)
{
    const std::string clip = small_clip();
    ASSERT_FALSE(clip.empty());
    const struct {
        const char *what;
        std::string bytes;
        const char *refused; // "" when within every bound
    } cases[] = {
        {"pictures at the bound", mp4_sample_bomb(clip, static_cast<uint32_t>(MP4_MAX_SAMPLES)), ""},
        {"pictures one beyond", mp4_sample_bomb(clip, static_cast<uint32_t>(MP4_MAX_SAMPLES) + 1),
         "it declares 540001 pictures, more than 540000"},
        {"tracks at the bound", with_tracks(clip, MP4_MAX_TRACKS), ""},
        {"tracks one beyond", with_tracks(clip, MP4_MAX_TRACKS + 1), "more than 16 tracks"},
        {"boxes at the bound", boxes(MP4_MAX_BOXES), ""},
        {"boxes one beyond", boxes(MP4_MAX_BOXES + 1), "more than 100000 boxes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_EQ(scan_refusal("count_bound.mp4", c.bytes), c.refused);
    }
}

namespace {

// The fragmented clip with a "free" box of filler at the end of its first fragment's index; the
// run's data offset moves with it, so the pictures are still where the index says.
std::string with_fragment_filler(std::string frag, size_t filler)
{
    auto moofs = mp4_top(frag, "moof");
    if (moofs.empty() || filler < 8)
        return "";
    const Mp4Box moof = moofs[0];
    auto run = mp4_find(frag.substr(moof.at, moof.size), "moof/traf/trun");
    if (!run || !(mp4_get32(frag, moof.at + run->body()) & 0x001))
        return "";
    const size_t offset_at = moof.at + run->body() + 8;
    mp4_put32(frag, offset_at, static_cast<uint32_t>(mp4_get32(frag, offset_at) + filler));
    mp4_put32(frag, moof.at, static_cast<uint32_t>(moof.size + filler));
    std::string box(8, '\0');
    mp4_put32(box, 0, static_cast<uint32_t>(filler));
    box.replace(4, 4, "free");
    return frag.insert(moof.end(), box + std::string(filler - 8, '\0'));
}

// The bytes of every top-level moov and moof box.
size_t index_bytes(const std::string &b)
{
    size_t n = 0;
    for (const Mp4Box &box : mp4_boxes(b))
        if (box.type == "moov" || box.type == "moof")
            n += box.size;
    return n;
}

} // namespace

// The index bound counts every box of the index: the movie's (an ordinary file) and every
// fragment's (a recording). A file whose index is exactly at the bound opens; one byte more, in
// either kind of box, is refused before the demuxer reads it.
TEST(PlayerBounds, TheIndexBoundCountsEveryIndexBoxAtItAndOneBeyond)
{
    const std::string clip = small_clip(), frag = fragmented_clip();
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(frag.empty());
    const size_t bound = static_cast<size_t>(MP4_MAX_INDEX_BYTES);
    const size_t clip_index = index_bytes(clip), frag_index = index_bytes(frag);
    ASSERT_GT(mp4_top(frag, "moof").size(), 0u);
    ASSERT_GT(frag_index, mp4_top(frag, "moov").at(0).size) << "the fragments' index counts too";
    struct Case {
        const char *what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"movie index at the bound", with_index_filler(clip, bound - clip_index - 8), true},
        {"movie index one byte beyond", with_index_filler(clip, bound - clip_index - 7), false},
        {"fragments' index at the bound", with_fragment_filler(frag, bound - frag_index), true},
        {"fragments' index one byte beyond", with_fragment_filler(frag, bound - frag_index + 1), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_EQ(index_bytes(c.bytes), bound + (c.opens ? 0 : 1));
        const std::string path = written("index_bound.mp4", c.bytes);
        c.bytes.clear();
        const int r = open_MP4File(path.c_str());
        const std::string log = player_log();
        if (c.opens) {
            EXPECT_GE(r, 0) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        } else {
            EXPECT_LT(r, 0);
            EXPECT_TRUE(refused_before_open(log, path));
            EXPECT_NE(log.find("its index holds " + std::to_string(bound + 1) + " bytes", log.rfind(path)),
                      std::string::npos);
        }
        fs::remove(path);
    }
}

namespace {

// The longest recording the recorder makes: 30 minutes at 50 pictures a second, in fragments of
// half a second (25 pictures), each fragment's pictures padded to the recorder's 4 Mbit/s. Made
// from the fragments of a two-second recording repeated, their numbers and times moved on; the
// padding is left as holes, so the file has its full size (about 900 MB) on little disk.
std::string longest_recording(const std::string &path)
{
    const std::string rec = test_read_file(make_media(
        "two_seconds_fragments.mp4", "-f lavfi -i testsrc=size=160x120:rate=50:d=2 -c:v libx264 -bf 0 -g 25 "
                                     "-pix_fmt yuv420p -movflags +frag_keyframe+empty_moov+default_base_moof"));
    const std::vector<Mp4Box> moof = mp4_top(rec, "moof"), mdat = mp4_top(rec, "mdat");
    if (moof.size() != 4 || mdat.size() != 4)
        return "";
    auto tfdt_at = [&](const Mp4Box &m) {
        auto t = mp4_find(rec.substr(m.at, m.size), "moof/traf/tfdt");
        return t && rec[m.at + t->body()] == 1 ? m.at + t->body() + 4 : std::string::npos;
    };
    auto get64 = [](const std::string &b, size_t at) { return uint64_t{mp4_get32(b, at)} << 32 | mp4_get32(b, at + 4); };
    if (tfdt_at(moof[0]) == std::string::npos || tfdt_at(moof[1]) == std::string::npos)
        return "";
    const uint64_t step = get64(rec, tfdt_at(moof[1])) - get64(rec, tfdt_at(moof[0]));
    constexpr int kFragments = 30 * 60 * 2;
    constexpr size_t kFragmentBytes = 4194304 / 8 / 2; // half a second at 4 Mbit/s
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "";
    std::string head = rec.substr(0, moof[0].at);
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    off_t at = static_cast<off_t>(head.size());
    for (int i = 0; i < kFragments && ok; i++) {
        const Mp4Box &m = moof[i % 4], &d = mdat[i % 4];
        std::string frag = rec.substr(m.at, d.end() - m.at);
        const size_t tfdt = tfdt_at(m) - m.at;
        mp4_put32(frag, m.head + 12, static_cast<uint32_t>(i + 1)); // mfhd's sequence number
        mp4_put32(frag, tfdt, static_cast<uint32_t>(step * i >> 32));
        mp4_put32(frag, tfdt + 4, static_cast<uint32_t>(step * i));
        const size_t padded = std::max(d.size, kFragmentBytes);
        mp4_put32(frag, d.at - m.at, static_cast<uint32_t>(padded));
        ok = pwrite(fd, frag.data(), frag.size(), at) == static_cast<ssize_t>(frag.size());
        at += static_cast<off_t>(m.size + padded);
    }
    ok = ok && ftruncate(fd, at) == 0;
    close(fd);
    return ok ? path : "";
}

} // namespace

// The longest recording a user makes (the 30-minute split at 50 pictures a second, its full
// size) is within every bound of the box walk: the mount keeps it, and the player opens it with
// its whole length.
TEST(PlayerBounds, TheLongestRecordingTheRecorderMakesIsKeptAndOpens)
{
    const std::string dir = test_root() + "/mnt/ums/Video";
    fs::create_directories(dir);
    const std::string path = longest_recording(dir + "/VID_20260101_120000.mp4");
    ASSERT_FALSE(path.empty());
    EXPECT_GT(fs::file_size(path), 900'000'000u);
    EXPECT_LT(fs::file_size(path), static_cast<uintmax_t>(MP4_MAX_FILE_BYTES));

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Mp4Scan scan;
    mp4_scan(fd, &scan);
    EXPECT_STREQ(scan.refused, "");
    EXPECT_EQ(scan.samples, 90000);
    EXPECT_LT(scan.index_bytes, MP4_MAX_INDEX_BYTES);
    EXPECT_EQ(scan.playable_bytes, static_cast<long long>(fs::file_size(path)));
    EXPECT_EQ(m_recorder_mp4_has_picture(fd), 1);
    close(fd);
    EXPECT_EQ(m_recorder_clean_cut_files("/mnt/ums/Video"), 0);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(open_MP4File(path.c_str()), 1800) << player_log().substr(player_log().size() > 3000 ? player_log().size() - 3000 : 0);
    fs::remove(path);
}
