// Ini file access: the main, fixed-ranging and bad-pixel configuration dictionaries.
//
// Section and key names are folded to lower case by the ini library. A missing integer reads
// as INI_INT_MISSING; a stored -9999 cannot be told from an absent key. Writes change the
// dictionary in memory only; the files change on the save calls. Messages go to stdout.
#pragma once

#include <string>

constexpr int INI_INT_MISSING = -9999;

// The largest ini file that is read. The largest the program writes is the main configuration
// with every reticle group stored, about 130 KiB; a larger file is not one of ours.
constexpr int INI_FILE_MAX_BYTES = 512 * 1024;
// What a load returns for a file larger than that (its size is checked before it is read).
constexpr int INI_LOAD_TOO_LARGE = -2;

// Load a file (created empty when missing) into the main, fixed or bad-pixel dictionary; 0,
// INI_LOAD_TOO_LARGE, or -1 when it cannot be read. A failed load keeps the dictionary held.
// A UTF-8 byte-order mark is taken away; a line longer than 1000 bytes is left out (logged
// unless it is a comment). Integers are whole decimal numbers: any other text reads as missing.
int ini_file_load(const char *path);
int ini_file_load_FIX(const char *path);
// 1 when the loaded main configuration has the section, else 0.
int ini_file_has_section(const char *section);
int ini_bad_file_load(const char *path);
// Number of sections in the loaded bad-pixel dictionary.
int ini_bad_section_count();

// Section "setting" of the main dictionary.
int ini_file_write_int(const char *name, int value);
int ini_file_read_int(const char *name);
int ini_file_write_str(const char *name, const char *text);
// The text belongs to the dictionary and is valid until it changes; callers copy it.
const char *ini_file_read_str(const char *name);

// Section "settings" of the fixed dictionary.
int ini_file_write_int_FIX(const char *name, int value);
int ini_file_read_int_FIX(const char *name);

// Reticle sections of the main dictionary: "div_<letter><n>" and "div_group_<letter>".
int ini_file_write_int_div(int letter, int n, const char *name, int value);
int ini_file_read_int_div(int letter, int n, const char *name);
int ini_file_write_int_div_group(int letter, const char *name, int value);
int ini_file_read_int_div_group(int letter, const char *name);

// Section "wifi" of the main dictionary.
int ini_file_write_int_wifi(const char *name, int value);
int ini_file_read_int_wifi(const char *name);
int ini_file_write_str_wifi(const char *name, const char *text);
const char *ini_file_read_str_wifi(const char *name);

// Bad-pixel dictionary: sections "bad_<n>" and "bad_num".
int ini_file_write_int_bad(int n, const char *name, int value);
int ini_file_read_int_bad(int n, const char *name);
int ini_file_write_int_bad_num(const char *name, int value);
int ini_file_read_int_bad_num(const char *name);

// Write the whole dictionary to path; 0 or -1 (nothing written when the path cannot be opened).
int ini_file_save(const char *path);
int ini_bad_file_save(const char *path);
// Writes the fixed dictionary to path, then copies the factory file over the user copy; returns
// the copy's shell status (-1 when the dictionary could not be written).
int ini_file_save_FIX(const char *path);

// Write one section of the main or bad-pixel dictionary.
int ini_file_save_section(const char *path, const char *section);
int ini_bad_file_save_section(const char *path, const char *section);
int ini_file_save_setting(const char *path);
int ini_file_save_div(const char *path);
int ini_file_save_div_group(const char *path);
int ini_file_save_wifi(const char *path);

// A file checked before it replaces one of the user's: loaded as above into a dictionary of its
// own (never created when missing), the others untouched. The int read gives 0 and the value,
// 1 for an absent key, -1 for text that is no whole decimal number.
int ini_check_load(const char *path);
int ini_check_has_section(const char *section);
int ini_check_read_int(const char *section, const char *name, int *value);
const char *ini_check_read_str(const char *section, const char *name);
// The first key ("section:key") the file loaded for checking lacks, of the count keys of the
// "setting" section named and of every key of every section the configuration stored at
// stored_path holds (the reticle configurations and groups, Wi-Fi; the running configuration's
// when that file cannot be read): "" when it holds them all.
std::string ini_check_first_missing(const char *const *setting_keys, int count, const char *stored_path);
// The first key ("section:key") of a section of the file loaded for checking whose name begins
// with prefix that holds no whole decimal number: "" when every one does.
std::string ini_check_first_not_whole(const char *section_prefix);
void ini_check_free();

// Replace the main dictionary by an empty one / free it.
void ini_dict_new();
void ini_dict_free();
