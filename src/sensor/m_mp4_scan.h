// What an MP4 file on the card may make the program do, read from its boxes before FFmpeg is
// handed the file: the size of its index, the pictures its tables declare, the coded size of its
// pictures, and whether its first picture lies whole in the file. Only box headers, table
// headers and a few table entries are read, so the work does not grow with what a file claims.
#pragma once

#include <cstdint>

// The largest file the card's FAT file system holds.
constexpr long long MP4_MAX_FILE_BYTES = (4LL << 30) - 1;
// The index (every moov and moof box together) of a three-hour file at 50 pictures a second
// takes about 25 MiB at the worst; ours, 30 minutes, under 3 MiB.
constexpr long long MP4_MAX_INDEX_BYTES = 32LL << 20;
// Pictures (samples) all tracks together may declare: three hours at 50 a second. FFmpeg keeps an
// index entry for each one declared, whether the file holds it or not.
constexpr long long MP4_MAX_SAMPLES = 540000;
// Boxes walked in all: a 30-minute recording cut while still in half-second fragments has about
// 25,000 (seven a fragment).
constexpr long MP4_MAX_BOXES = 100000;
constexpr int MP4_MAX_TRACKS = 16;

struct Mp4Scan {
    bool ftyp = false;           // the file begins with its "ftyp" box
    bool video = false;          // a video track is declared
    bool h264 = false;           // ... and it is H.264 with its parameter sets
    int coded_width = 0;         // from the sequence parameter set; 0 when not read
    int coded_height = 0;
    bool index = false;          // an index (sample tables or a fragment's run) places pictures
    bool picture = false;        // the first picture an index places lies whole in the file
    bool data = false;           // some "mdat" box holds bytes
    long long samples = 0;       // pictures all tables and fragment runs declare
    long long index_bytes = 0;   // bytes of the moov and moof boxes inside the file
    // The bytes the demuxer is shown: the whole file, or, when a box after the first fragments
    // is cut (a recording killed while writing a fragment's index), the whole fragments before it.
    long long playable_bytes = 0;
    char refused[160] = "";      // the bound the file is past; "" when within every bound
};

// Reads the box structure of the MP4 file open on fd within the bounds above; until_picture:
// stops at the first picture placed (the counts then cover only what was read).
void mp4_scan(int fd, Mp4Scan *out, bool until_picture = false);
