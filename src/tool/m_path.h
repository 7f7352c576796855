// Device paths ("/dev/...", "/cfg/...", "/oem/...") as this machine reaches them.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The path under which the device path is opened. On the device it is the path itself.
std::string m_path(std::string_view device_path);

// A file of the program's working folder (the device starts the program in "/"), named so that
// the calls that take device paths reach it wherever this machine started the program.
std::string m_path_workdir_file(std::string_view name);

// Checks, before anything else runs, that device paths can be reached; a program that
// cannot reach them prints one line and exits with status 2.
void m_path_check_root(const char *program);

// Opens a file the program reads or writes (configuration, logs, pictures, media, packages), at a
// path from m_path (flags and mode as open(2), fopen's mode). The open never blocks: anything but
// a regular file is refused (a FIFO, a directory, a device), and so is a file opened for writing
// that has more than one link, since the write would change the other name too; O_TRUNC takes
// effect only after these checks. On the host a target that a link or ".." would put outside the
// device root is refused with errno EXDEV. Every refusal is logged; a missing file is not.
int m_path_open_file(const std::string &path, int flags, mode_t mode = 0);
FILE *m_path_fopen(const std::string &path, const char *mode);
// The whole of a file opened so: "" when it is missing, refused or empty.
std::string m_path_read_text(const std::string &path);
// Puts text at path whole or not at all: written to tmp (made afresh: whatever stood at that name,
// a FIFO or a second link, goes), then renamed over path. false, with tmp removed, when a step fails.
bool m_path_replace_text(const std::string &path, const std::string &tmp, const std::string &text);
// The same for the files the program writes (kept for the writers' call sites).
int m_path_open_write(const std::string &path, int flags, mode_t mode);
FILE *m_path_fopen_write(const std::string &path, const char *mode);

// Opens a device node (bus, watchdog, RTC, GPIO character device, a serial port) at a path
// from m_path without blocking, refusing a directory; O_NONBLOCK stays set only when the
// caller asks for it.
int m_path_open_device(const std::string &path, int flags);

// Checks an open descriptor as m_path_open_file does (0, or the errno of the refusal), and
// the shared open-mode mapping of fopen's modes.
int m_path_check_file(int fd, int flags);
int m_path_fopen_flags(const char *mode);

// Forces what was written through fd to the storage, so that a power cut keeps it: its data
// and the size a reader needs (data_only, for a file that goes on growing), or all of its
// state (before it is renamed into place). 0, or -1 with errno.
int m_path_sync_fd(int fd, bool data_only = false);
// Forces a folder's names (a file renamed into it, created or removed) to the storage, at a
// path from m_path. 0, or -1 with errno.
int m_path_sync_dir(const std::string &dir);
// The names in a folder at a path from m_path, "." and ".." left out; false when it cannot be
// read.
bool m_path_dir_names(const std::string &dir, std::vector<std::string> *names);
// Syncs of files and of folders since start: a kill cannot show that they happen, a count can.
unsigned long m_path_sync_count(bool dirs);
// Renames from over to (paths from m_path), as rename(2); the one call the replacements make.
int m_path_rename(const std::string &from, const std::string &to);

// The steps of a file's replacement (an open for writing, a sync, a rename, a shell command),
// told before each is taken, and the state of a file's data after it. On the device they do
// nothing; on the host a test can trace every step and end the program at any one of them, to
// show what a power cut there would leave.
void m_path_step(const char *kind, const std::string &path);
void m_path_step_wrote(int fd);
void m_path_step_synced(int fd);
void m_path_step_synced_all();
// A rename about to be made, told after its step: a power cut before its folder is synced takes
// it back.
void m_path_step_moved(const std::string &from, const std::string &to);

// True when name, made from outside text, names an entry of its folder and nothing else: not
// empty, not "." or "..", no "/", no control character.
bool m_path_name_ok(std::string_view name);
