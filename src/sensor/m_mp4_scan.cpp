// The MP4 box walk behind the player's and the clean-up's checks: box headers, table headers and
// the first entries of the tables that place the first picture, each read with pread at its
// offset. A table must fit the bytes its box holds in the file; a count no table backs (a
// constant sample size, a fragment run without per-sample fields) counts against the bound on
// pictures.
#include "sensor/m_mp4_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tool/m_h264.h"

namespace {

// The file's own tables sit at depth 5 (moov, trak, mdia, minf, stbl, then the table), so 10
// leaves room while bounding the recursion between walk and box.
constexpr int kMaxDepth = 10;
// A sample entry is read into memory whole, so this caps what a declared length can make the scan
// allocate.
constexpr uint32_t kMaxSampleEntryBytes = 64 * 1024;

uint32_t be16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Each byte is widened to unsigned before the shift; a promoted int would overflow for a top byte
// of 0x80 or more.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

uint64_t be64(const uint8_t *p)
{
    return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4);
}

// Box types are four bytes with no terminator, so string functions cannot be used on them.
bool type_is(const char *type, const char *want)
{
    return memcmp(type, want, 4) == 0;
}

// The coded size a sequence parameter set (a whole NAL unit) declares; false when it cannot be read.
bool sps_coded_size(const uint8_t *nal, size_t len, int *w, int *h)
{
    if (len < 4 || (nal[0] & 0x1f) != 7)
        return false;
    H264Sps sps;
    // At most 4096 units each way keeps the products below far inside an int: 2 * 4096 * 16 is
    // 131072. The result is the size before cropping, so a 1080-line picture of 68 rows gives
    // 1088.
    if (!h264_sps_read(h264_rbsp(nal, len), &sps) || sps.width_mbs > 4096 || sps.height_map_units > 4096)
        return false;
    *w = static_cast<int>(sps.width_mbs * 16);
    *h = static_cast<int>((sps.frame_mbs_only ? 1 : 2) * sps.height_map_units * 16);
    return true;
}

// What one "trak" box declares, gathered table by table. The flags sized and chunked tell a value
// that was read from a zero that was never filled in.
struct Track {
    uint32_t id = 0;
    bool video = false;
    bool h264 = false;
    int width = 0, height = 0;
    long long samples = 0;     // the sample size table's count
    uint32_t first_size = 0;   // the first sample's size
    bool sized = false;
    uint64_t first_chunk = 0;  // the first chunk's offset
    bool chunked = false;
    uint32_t trex_size = 0;    // the fragments' default sample size
};

// Walks the boxes recursively: walk steps over siblings, box decides whether to descend, and table
// reads the leaves. Findings go straight into the caller's Mp4Scan, and per-track facts wait in
// tracks_ until finish sums them up.
class Scanner {
public:
    Scanner(int fd, uint64_t size, Mp4Scan *s, bool until_picture)
        : fd_(fd), size_(size), s_(s), until_picture_(until_picture)
    {
    }

    void run()
    {
        // Starts as the whole file; walk lowers it when it meets a cut at the top level.
        s_->playable_bytes = static_cast<long long>(size_);
        walk(0, size_, 0, nullptr);
        finish();
    }

private:
    struct Box {
        uint64_t at;    // where its header begins
        uint64_t body;  // where its body begins
        uint64_t end;   // where it ends, as far as the file holds it
        bool whole;     // the file holds all of it
        char type[4];
    };

    int fd_;
    uint64_t size_;
    Mp4Scan *s_;
    bool until_picture_;
    // Counts over all depths together, so deep nesting and long rows of boxes share one bound.
    long boxes_ = 0;
    std::vector<Track> tracks_;
    Track *track_ = nullptr;     // the track being read
    // The fragment being read: its start, its track's default size and base.
    uint64_t moof_at_ = 0;
    uint64_t base_ = 0;
    uint32_t default_size_ = 0;
    uint32_t traf_track_ = 0;
    bool stop_ = false;

    void refuse(const char *fmt, ...)
    {
        // The first reason is kept. Most refusals do not end the walk, so a later one would
        // otherwise overwrite it.
        if (s_->refused[0])
            return;
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(s_->refused, sizeof(s_->refused), fmt, ap);
        va_end(ap);
    }

    // Up to n bytes at off, never past the end of the file or of limit.
    size_t read_at(uint64_t off, uint64_t limit, void *buf, size_t n)
    {
        if (off >= limit)
            return 0;
        // The check above keeps limit - off from wrapping. The read may still come back short, and
        // an error counts as 0 bytes, so callers compare the returned count with what they need.
        n = static_cast<size_t>(std::min<uint64_t>(n, limit - off));
        ssize_t got = pread(fd_, buf, n, static_cast<off_t>(off));
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

    // The box whose header begins at 'at' inside a parent ending at 'to'; false when no whole
    // header is there.
    bool header(uint64_t at, uint64_t to, Box *b)
    {
        uint8_t h[16];
        size_t n = read_at(at, to, h, sizeof(h));
        if (n < 8)
            return false;
        uint64_t len = be32(h);
        uint64_t head = 8;
        // A length of 1 means the real length is a 64-bit number after the type, which makes the
        // header 16 bytes instead of 8.
        if (len == 1) {
            if (n < 16)
                return false;
            len = be64(h + 8);
            head = 16;
        } else if (len == 0) {
            len = to - at; // to the end of its parent
        }
        // A box shorter than its own header would leave the body beginning past the end, and a
        // tiny length could make the walk crawl; the rest of this level is given up.
        if (len < head) {
            refuse("a box of %llu bytes", static_cast<unsigned long long>(len));
            return false;
        }
        b->at = at;
        b->body = at + head;
        // Compared by subtraction because at + len can wrap with a 64-bit length. With at 100, to
        // 150 and len 80 the box is not whole and its end is clipped to 150.
        b->whole = len <= to - at;
        b->end = b->whole ? at + len : to;
        memcpy(b->type, h + 4, 4);
        return true;
    }

    // Whether a table of count entries of entry bytes after head bytes fits what the file holds
    // of its box; a table past its box is refused (FFmpeg sizes memory from the count).
    bool table_fits(const Box &b, uint64_t head, uint64_t count, uint64_t entry)
    {
        // Dividing the room left avoids the overflow that count * entry could cause. A body of 412
        // bytes with a 12-byte head and 4-byte entries holds 100, so a count of 101 is refused.
        const uint64_t held = b.end - b.body;
        if (head <= held && count <= (held - head) / std::max<uint64_t>(entry, 1))
            return true;
        refuse("its %.4s table declares %llu entries, more than its box holds", b.type,
               static_cast<unsigned long long>(count));
        return false;
    }

    // Sums every track and fragment run, sound included. The cap at 2^62 keeps the total
    // representable as a signed number however many counts are added.
    void add_samples(uint64_t n)
    {
        s_->samples = static_cast<long long>(std::min<uint64_t>(static_cast<uint64_t>(s_->samples) + n,
                                                                uint64_t{1} << 62));
        if (s_->samples > MP4_MAX_SAMPLES)
            refuse("it declares %lld pictures, more than %lld", s_->samples, MP4_MAX_SAMPLES);
    }

    // Visits the boxes lying side by side in [from, to). Besides reaching the end, the loop stops
    // at every level once stop_ is set or, with until_picture, once a picture is placed.
    void walk(uint64_t from, uint64_t to, int depth, const Box *parent)
    {
        if (depth > kMaxDepth) {
            refuse("boxes nested more than %d deep", kMaxDepth);
            return;
        }
        for (uint64_t at = from; at < to && !stop_ && !(until_picture_ && s_->picture);) {
            if (++boxes_ > MP4_MAX_BOXES) {
                refuse("more than %ld boxes", MP4_MAX_BOXES);
                // Returning alone would only end this level, and the parents would go on with
                // their next boxes.
                stop_ = true;
                return;
            }
            Box b;
            if (!header(at, to, &b)) {
                // At the top level the playable part ends where the unreadable header begins;
                // inside a parent only that parent's walk ends.
                if (depth == 0)
                    s_->playable_bytes = static_cast<long long>(at);
                return; // cut inside a header: nothing whole follows
            }
            if (depth == 0 && at == 0)
                s_->ftyp = type_is(b.type, "ftyp");
            // A top-level box the file does not hold whole, other than the index at the start or
            // picture data, is where a recording was cut: a fragment's index half written. What
            // plays is the whole fragments before it, as the file ends there.
            if (depth == 0 && !b.whole && at > 0 && !type_is(b.type, "moov") && !type_is(b.type, "mdat")) {
                // The cut box is not entered, so the runs in its readable part add no pictures. If
                // it begins at byte 5000000, exactly that many bytes are playable.
                s_->playable_bytes = static_cast<long long>(at);
                return;
            }
            box(b, depth, parent);
            if (b.end <= at)
                return;
            at = b.end;
        }
    }

    void box(const Box &b, int depth, const Box *parent)
    {
        const char *t = b.type;
        if (type_is(t, "cmov")) {
            refuse("its index is compressed");
            return;
        }
        if (depth == 0 && (type_is(t, "moov") || type_is(t, "moof"))) {
            // Only top-level boxes are added, so nothing nested is counted twice, and a clipped
            // box counts for the bytes present rather than its declared length.
            s_->index_bytes += static_cast<long long>(b.end - b.at);
            if (s_->index_bytes > MP4_MAX_INDEX_BYTES)
                refuse("its index holds %lld bytes, more than %lld", s_->index_bytes, MP4_MAX_INDEX_BYTES);
        }
        // The content is picture data, not boxes, so it is stepped over without being read.
        if (type_is(t, "mdat")) {
            if (b.end > b.body)
                s_->data = true;
            return;
        }
        if (type_is(t, "trak")) {
            // A track past the bound is not walked, so its tables add nothing to the counts.
            if (tracks_.size() >= static_cast<size_t>(MP4_MAX_TRACKS)) {
                refuse("more than %d tracks", MP4_MAX_TRACKS);
                return;
            }
            tracks_.emplace_back();
            track_ = &tracks_.back();
            walk(b.body, b.end, depth + 1, &b);
            track_placed(*track_);
            track_ = nullptr;
            return;
        }
        if (type_is(t, "moof")) {
            // Kept because a fragment's data offsets count from here unless its "tfhd" gives
            // another base.
            moof_at_ = b.at;
            walk(b.body, b.end, depth + 1, &b);
            return;
        }
        if (type_is(t, "traf")) {
            // Each "traf" starts afresh, or the base and default size of the previous one would
            // carry over to a "traf" that does not set its own.
            base_ = moof_at_;
            default_size_ = 0;
            traf_track_ = 0;
            walk(b.body, b.end, depth + 1, &b);
            return;
        }
        // Types not listed here or handled above go to table, which ignores those it does not
        // know.
        static constexpr const char *kContainers[] = {"moov", "mdia", "minf", "stbl", "edts", "mvex", "mfra"};
        for (const char *c : kContainers)
            if (type_is(t, c)) {
                walk(b.body, b.end, depth + 1, &b);
                return;
            }
        (void)parent;
        table(b);
    }

    void table(const Box &b)
    {
        const char *t = b.type;
        // 64 bytes cover the fixed fields and the first entry of each table read below. n says how
        // many are real; the rest stay zero.
        uint8_t h[64] = {};
        size_t n = read_at(b.body, b.end, h, sizeof(h));
        if (n < 8)
            return; // cut: nothing of it to read
        const uint8_t version = h[0];
        const uint32_t flags = be32(h) & 0xffffff;
        if (type_is(t, "tkhd") && track_) {
            // Version 1 stores its two times in 64 bits, which moves the track id from byte 12 to
            // byte 20.
            size_t at = version == 1 ? 20 : 12;
            if (n >= at + 4)
                track_->id = be32(h + at);
        } else if (type_is(t, "hdlr") && track_) {
            track_->video = n >= 12 && memcmp(h + 8, "vide", 4) == 0;
        } else if (type_is(t, "stsd") && track_) {
            sample_entry(b);
        } else if (type_is(t, "stsz") && track_) {
            if (n < 12)
                return;
            const uint32_t constant = be32(h + 4), count = be32(h + 8);
            // With a constant size no entries follow, so there is nothing to measure the count
            // against and only add_samples bounds it.
            if (constant == 0 && !table_fits(b, 12, count, 4))
                return;
            add_samples(count);
            track_->samples = count;
            if (count > 0 && (constant != 0 || n >= 16)) {
                track_->first_size = constant != 0 ? constant : be32(h + 12);
                track_->sized = true;
            }
        } else if (type_is(t, "stz2") && track_) {
            if (n < 12)
                return;
            const uint32_t field = h[7], count = be32(h + 8);
            if (field != 4 && field != 8 && field != 16) {
                refuse("a compact size table of %u-bit fields", field);
                return;
            }
            // Entries are packed, so bits are rounded up to bytes: five 4-bit sizes are 20 bits
            // and need 3 bytes.
            if (!table_fits(b, 12, (uint64_t{count} * field + 7) / 8, 1))
                return;
            add_samples(count);
            track_->samples = count;
            if (count > 0 && n >= 14) {
                track_->first_size = field == 16 ? be16(h + 12) : field == 8 ? h[12] : h[12] >> 4;
                track_->sized = true;
            }
        } else if (type_is(t, "stco") || type_is(t, "co64")) {
            const uint64_t entry = type_is(t, "co64") ? 8 : 4;
            const uint32_t count = be32(h + 4);
            if (!table_fits(b, 8, count, entry) || !track_)
                return;
            if (count > 0 && n >= 8 + entry) {
                track_->first_chunk = entry == 8 ? be64(h + 8) : be32(h + 8);
                track_->chunked = true;
            }
        } else if (type_is(t, "stts") || type_is(t, "ctts")) {
            table_fits(b, 8, be32(h + 4), 8);
        } else if (type_is(t, "stsc")) {
            table_fits(b, 8, be32(h + 4), 12);
        } else if (type_is(t, "stss") || type_is(t, "stps")) {
            table_fits(b, 8, be32(h + 4), 4);
        } else if (type_is(t, "elst")) {
            table_fits(b, 8, be32(h + 4), version == 1 ? 20 : 12);
        } else if (type_is(t, "sbgp")) {
            // Version 1 puts one more 4-byte field before the count. The count is the last field
            // of the head in both forms, hence head - 4.
            const uint64_t head = version == 1 ? 16 : 12;
            if (n >= head)
                table_fits(b, head, be32(h + head - 4), 8);
        } else if (type_is(t, "sgpd")) {
            const uint64_t head = version == 1 ? 16 : 12;
            if (n >= head)
                table_fits(b, head, be32(h + head - 4), 1);
        } else if (type_is(t, "tfra")) {
            if (n < 16)
                return;
            // Three 2-bit fields each hold a byte length minus one. With all three at 0, an entry
            // takes 8 + 3 = 11 bytes, or 16 + 3 = 19 in version 1.
            const uint32_t lens = be32(h + 8);
            const uint64_t entry = (version == 1 ? 16 : 8) + ((lens >> 4 & 3) + 1) + ((lens >> 2 & 3) + 1) +
                                   ((lens & 3) + 1);
            table_fits(b, 16, be32(h + 12), entry);
        } else if (type_is(t, "sidx")) {
            const uint64_t head = version == 1 ? 32 : 24;
            if (n >= head)
                table_fits(b, head, be16(h + head - 2), 12);
        } else if (type_is(t, "trex")) {
            // The default reaches only tracks already read, so it depends on the "trak" boxes
            // coming before "mvex".
            if (n >= 24)
                for (Track &tr : tracks_)
                    if (tr.id == be32(h + 4))
                        tr.trex_size = be32(h + 16);
        } else if (type_is(t, "tfhd")) {
            fragment_header(h, n, flags);
        } else if (type_is(t, "trun")) {
            run(b, h, n, flags);
        }
    }

    // Looks at the first sample entry only. A return before the parameter set is read leaves h264
    // false and the size 0.
    void sample_entry(const Box &b)
    {
        uint8_t h[16];
        if (read_at(b.body, b.end, h, sizeof(h)) < 16)
            return;
        const uint64_t at = b.body + 8;
        const uint64_t len = be32(h + 8);
        // video is set by "hdlr", so that box must come before "stsd" for the entry to be read.
        if (!track_->video || len < 86 || len > kMaxSampleEntryBytes || at + len > b.end)
            return;
        if (memcmp(h + 12, "avc1", 4) != 0 && memcmp(h + 12, "avc3", 4) != 0)
            return;
        std::vector<uint8_t> e(len);
        if (read_at(at, b.end, e.data(), e.size()) != e.size())
            return;
        // Its boxes follow the 86 bytes of the visual sample entry; the parameter sets are in "avcC".
        for (size_t c = 86; c + 8 <= e.size();) {
            const size_t clen = be32(&e[c]);
            // A length below 8 would stall the loop or re-read the same bytes, and one past the
            // entry would read outside the buffer.
            if (clen < 8 || clen > e.size() - c)
                return;
            if (memcmp(&e[c + 4], "avcC", 4) == 0 && clen >= 8 + 8) {
                const uint8_t *p = &e[c + 8];
                const size_t plen = clen - 8;
                // The low five bits of byte 5 count the sequence parameter sets; the first one's
                // 16-bit length is at byte 6 and its bytes begin at 8. Only that first set is
                // read.
                const int sets = p[5] & 0x1f;
                if (sets < 1 || plen < 8)
                    return;
                const size_t sps = be16(p + 6);
                if (8 + sps > plen)
                    return;
                track_->h264 = sps_coded_size(p + 8, sps, &track_->width, &track_->height);
                return;
            }
            c += clen;
        }
    }

    Track *find_track(uint32_t id)
    {
        for (Track &t : tracks_)
            if (t.id == id)
                return &t;
        return nullptr;
    }

    // The flags tell which optional fields are present, in fixed order, so absent ones shift the
    // later ones. With flags 0x1a, two 4-byte fields are skipped and the default size is at 8 + 4
    // + 4 = 16.
    void fragment_header(const uint8_t *h, size_t n, uint32_t flags)
    {
        if (n < 8)
            return;
        traf_track_ = be32(h + 4);
        size_t at = 8;
        if (flags & 0x01) {
            if (n < at + 8)
                return;
            base_ = be64(h + at);
            at += 8;
        }
        at += flags & 0x02 ? 4 : 0;
        at += flags & 0x08 ? 4 : 0;
        // The track's default from "trex" comes first, and a size in this header then overrides
        // it.
        if (Track *t = find_track(traf_track_))
            default_size_ = t->trex_size;
        if ((flags & 0x10) && n >= at + 4)
            default_size_ = be32(h + at);
    }

    void run(const Box &b, const uint8_t *h, size_t n, uint32_t flags)
    {
        const uint32_t count = be32(h + 4);
        // Each of the four flag bits adds one 4-byte field per sample: 0x300 gives 8 bytes a
        // sample, and none of them gives 0, meaning no table follows.
        const uint64_t per_sample = 4 * static_cast<uint64_t>(std::popcount(flags & 0xf00u));
        const uint64_t head = 8 + (flags & 0x001 ? 4 : 0) + (flags & 0x004 ? 4 : 0);
        if (per_sample > 0 && !table_fits(b, head, count, per_sample))
            return;
        add_samples(count);
        const Track *t = find_track(traf_track_);
        // Sound runs place no picture. A run of an unknown track is considered only when no video
        // track was declared, as when the index at the start is missing.
        if (count == 0 || (t && !t->video) || (!t && has_video()))
            return;
        s_->index = true;
        int64_t offset = 0;
        // The offset is signed, so data may lie before the base.
        if (flags & 0x001)
            offset = static_cast<int32_t>(be32(h + 8));
        // The fragment's default holds unless the run lists sizes itself.
        uint32_t first = default_size_;
        if (flags & 0x200) {
            // The duration precedes the size in a sample's fields. With flags 0x301 the head is 12
            // bytes, so the first size is at byte 16.
            const size_t at = head + (flags & 0x100 ? 4 : 0);
            if (n < at + 4)
                return;
            first = be32(h + at);
        }
        const int64_t start = static_cast<int64_t>(base_) + offset;
        // The start is checked before it is subtracted, so the difference cannot wrap. In a file
        // of 1000 bytes, a picture at 900 fits with 100 bytes and not with 101.
        if (first > 0 && start >= 0 && static_cast<uint64_t>(start) <= size_ && first <= size_ - static_cast<uint64_t>(start))
            s_->picture = true;
    }

    // Whether the track's tables place its first picture whole inside the file.
    void track_placed(const Track &t)
    {
        // A fragmented file can declare its tracks with empty tables; samples is then 0 and the
        // decision is left to the fragment runs.
        if (!t.video || t.samples <= 0 || !t.sized || !t.chunked)
            return;
        s_->index = true;
        if (t.first_size > 0 && t.first_chunk <= size_ && t.first_size <= size_ - t.first_chunk)
            s_->picture = true;
    }

    bool has_video() const
    {
        return std::any_of(tracks_.begin(), tracks_.end(), [](const Track &t) { return t.video; });
    }

    // Runs after the walk, also after one that stopped early, and then reflects the tracks read so
    // far.
    void finish()
    {
        bool all_h264 = true;
        for (const Track &t : tracks_) {
            if (!t.video)
                continue;
            s_->video = true;
            all_h264 = all_h264 && t.h264;
            // Width and height are maximised separately, so with several video tracks the pair may
            // belong to no single one; it bounds them all.
            s_->coded_width = std::max(s_->coded_width, t.width);
            s_->coded_height = std::max(s_->coded_height, t.height);
        }
        // all_h264 stays true when there is no video track at all, so video has to be asked as
        // well.
        s_->h264 = s_->video && all_h264;
    }
};

} // namespace

// Clears the result first, so a file turned away here leaves every field but refused at its
// default.
void mp4_scan(int fd, Mp4Scan *out, bool until_picture)
{
    *out = Mp4Scan{};
    struct stat st;
    // Only a regular file has a size and offsets the walk can rely on; a pipe or device is turned
    // away before anything is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(out->refused, sizeof(out->refused), "not a regular file");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (st.st_size > MP4_MAX_FILE_BYTES) {
        snprintf(out->refused, sizeof(out->refused), "%lld bytes, more than %lld", static_cast<long long>(st.st_size),
                 MP4_MAX_FILE_BYTES);
        return;
    }
    Scanner(fd, size, out, until_picture).run();
}
