// File, Wi-Fi interface and geometry helpers of the system toolbox. Paths are device paths.
#pragma once

#include <cstddef>
#include <string>

// Copies src over dst as every replacement does (written beside, forced, renamed over).
// 0 (also for a destination that is the source itself); -1 no source, -2 source unreadable,
// -3 source cannot be opened, -4 destination cannot be created, -5 a read failed, -6 a write or
// the final sync failed (the destination is then incomplete).
int file_copy(const char *src, const char *dst);
// file_copy that asks go_on before each MiB it reads: when it answers false the copy stops, the
// part written is removed, dst stays as it was and the result is FILE_COPY_STOPPED.
constexpr int FILE_COPY_STOPPED = -7;
int file_copy_while(const char *src, const char *dst, bool (*go_on)());
// Puts a copy of src (at most max_bytes) in the place of dst only once the copy has passed
// check: it is made beside dst as dst + ".new", forced to the storage, checked there and renamed
// over dst, so dst is either as it was or the whole checked copy, whatever fails or is cut. 0;
// -1 src too large or unreadable, -2 the copy failed, -3 check refused it, -4 the rename failed.
// The copy never stays behind.
int file_install_checked(const char *src, const char *dst, long long max_bytes, bool (*check)(const char *path));

// The one way a stored file is replaced: the new content is written beside it (its name +
// FILE_NEW_SUFFIX), forced to the storage, renamed over it and its folder forced, so that a power
// cut at any step leaves the old file or the whole new one. A temporary a cut left behind is
// removed at the next start (file_replace_leftovers_remove).
#define FILE_NEW_SUFFIX ".new"
// dst takes size bytes of data; 0, or -1 (dst as it was, no temporary left).
int file_replace_data(const char *dst, const void *data, size_t size);
// The same with shell commands, as the device's jobs copy: "cp src dst.new", "sync", "mv dst.new
// dst", "sync" (both paths quoted as one shell word each). 0, or -1 with dst as it was.
int file_replace_by_commands(const char *src, const char *dst);
// Removes what a cut replacement of path left beside it (path + FILE_NEW_SUFFIX, path + ".tmp"
// of an ini save, path + ".part" of a package install): only a regular file, logged. The count.
int file_replace_leftovers_remove(const char *path);
// On the card after its check: a replacement cut inside its rename can leave its target and the
// copy beside it holding the same clusters, and the check then empties one of them. When the
// target (a device path) is an empty regular file and the copy beside it a regular file that
// holds data, the copy takes the target's name (renamed over it, the folder forced): true. The
// program never writes an empty target, so the data is the file's.
bool file_leftover_takes_emptied_place(const std::string &leftover, const std::string &target);
// "mv" / "rm", then "sync"; 0, or -1 when the source does not exist or the command does not fit.
int file_move(const char *src, const char *dst);
int file_remove(const char *path);
// file_remove of a file on the card, only while the device holds it (usb_card_not_held); -1
// (logged, nothing run) otherwise.
int file_remove_from_card(const char *path);
// Reads up to length bytes and terminates them (buf holds length + 1); the count, 0 when none.
int read_text_file(const char *path, char *buf, int length);

// The "wlan0" interface. MAC as "%02X:%02X:%02X:%02X:%02X:%02X", tail as "%02X%02X".
int get_wlan_mac(char *buf, int size);
int get_wlan_mac_tail(char *buf, int size);
// Copies the dotted IPv4 address (at most 15 characters, no terminator) into a zeroed buffer.
int get_wlan_ip(char *buf);
int wlan_is_up();

struct circle_pointf {
    float x;
    float y;
};
struct circle_pointi {
    int x;
    int y;
};
circle_pointf circle_point(float cx, float cy, float radius, float angle);
int circle_points(circle_pointi *points, int n, float radius, float cx, float cy);
