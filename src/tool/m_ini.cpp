// Ini file access over the iniparser dictionary.
#include "tool/m_ini.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iniparser.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tool/m_log.h"
#include "tool/m_number.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_files.h"

namespace {

struct IniDict {
    dictionary *dict = nullptr;
};

// Workers (calibration, update, power-off) write beside the main thread: one lock for all three.
std::recursive_mutex ini_lock;
IniDict main_ini;
IniDict fix_ini;
IniDict bad_ini;
// A file checked before it replaces one of the user's, read as a start reads it.
IniDict check_ini;

// The ini library reads lines into a buffer of 1024 bytes and refuses the whole file for one
// longer line; lines past this are taken care of before it reads them.
constexpr size_t kLibraryLineMax = 1000;

constexpr const char *kFixFactoryPath = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr const char *kFixUserPath = "/cfg/ini/config_ranging_fixed.ini";

// The whole of an open file of at most limit bytes; false when it holds more or cannot be read.
bool read_all(int fd, size_t limit, std::string *out)
{
    out->clear();
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > limit)
            return false;
    }
}

bool blank_or_comment(const std::string &line)
{
    for (char c : line) {
        if (isspace(static_cast<unsigned char>(c)))
            continue;
        return c == ';' || c == '#';
    }
    return true;
}

// The file as the ini library can take it, meaning unchanged: a UTF-8 byte-order mark (an
// editor's, not part of the first section's name) is taken away, and a line longer than the
// library's buffer is left out (a comment or blank line means nothing; a longer setting is no
// setting of ours, logged). Every other line stays as it stands.
std::string ini_text_for_library(const std::string &text, const char *path, const char *what)
{
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string out;
    out.reserve(text.size());
    int number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
        number++;
        if (line.size() <= kLibraryLineMax) {
            out += line;
            out += '\n';
        } else if (!blank_or_comment(line)) {
            M_LOGE("%s: %s line %d holds %zu bytes, longer than any setting: left out", what, path, number,
                   line.size());
        }
        at = next;
    }
    return out;
}

// The ini library reads files by name: the text is handed to it as a file of memory.
dictionary *parse_text(const std::string &text)
{
    int fd = memfd_create("ini", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return nullptr;
        }
        done += static_cast<size_t>(n);
    }
    char opened[32];
    snprintf(opened, sizeof(opened), "/proc/self/fd/%d", fd);
    dictionary *d = iniparser_load(opened);
    close(fd);
    return d;
}

int dict_load(IniDict &d, const char *path, const char *what)
{
    if (!path)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    std::string p = m_path(path);
    if (access(p.c_str(), F_OK) != 0) {
        printf("NO:%s\n", path);
        int fd = m_path_open_write(p, O_WRONLY | O_CREAT, 0666);
        if (fd >= 0)
            close(fd);
    }
    // The parser opens by name: it is handed the checked descriptor's own name, so that what
    // it reads is the regular file that was checked, whatever stands at the path by then (a
    // FIFO there would block it, a folder or a device be read as an empty dictionary).
    int fd = m_path_open_file(p, O_RDONLY);
    if (fd < 0) {
        printf("%s iniparser_load error!\n", what);
        return -1;
    }
    // The size first: the ini library's load time grows with the square of the number of keys,
    // so a file far larger than any the program writes is refused before it is read.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        printf("%s iniparser_load error!\n", what);
        close(fd);
        return -1;
    }
    if (st.st_size > INI_FILE_MAX_BYTES) {
        M_LOGE("%s: %s holds %lld bytes, more than the %d an ini file may hold: not read", what, path,
               static_cast<long long>(st.st_size), INI_FILE_MAX_BYTES);
        close(fd);
        return INI_LOAD_TOO_LARGE;
    }
    std::string text;
    // A file that grew since its size was read is read up to the bound only.
    if (!read_all(fd, INI_FILE_MAX_BYTES, &text)) {
        printf("%s iniparser_load error!\n", what);
        close(fd);
        return -1;
    }
    close(fd);
    dictionary *nd = parse_text(ini_text_for_library(text, path, what));
    if (!nd) {
        printf("%s iniparser_load error!\n", what);
        return -1;
    }
    if (d.dict)
        iniparser_freedict(d.dict);
    d.dict = nd;
    return 0;
}

bool ini_value_needs_quotes(const char *v);

int dict_set(IniDict &d, const char *section, const char *name, const char *value, const char *what)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (!d.dict) {
        printf("%s iniparser_set error [%d]!\n", what, -1);
        return -1;
    }
    if (!iniparser_find_entry(d.dict, section)) {
        int ret = iniparser_set(d.dict, section, nullptr);
        if (ret != 0) {
            printf("%s iniparser_set error [%d]!\n", what, ret);
            return ret;
        }
    }
    // The file holds one key per line: a line break in a value would end it and start a key of
    // the value's own, so such a value is refused and the stored one kept.
    if ((value && strpbrk(value, "\r\n")) || (name && strpbrk(name, "\r\n=[]"))) {
        M_LOGE("%s: value of %s holds a line break, not stored", what, name ? name : "");
        return -1;
    }
    // A value that must be quoted and holds both quote marks has no form the library reads back
    // whole: it would come back cut or changed at the next start.
    if (value && ini_value_needs_quotes(value) && strchr(value, '"') && strchr(value, '\'')) {
        M_LOGE("%s: value of %s holds both quote marks, not stored", what, name ? name : "");
        return -1;
    }
    char key[64];
    snprintf(key, sizeof(key), "%s:%s", section, name ? name : "");
    int ret = iniparser_set(d.dict, key, value);
    if (ret != 0) {
        printf("%s iniparser_set error [%d]!\n", what, ret);
        return ret;
    }
    return 0;
}

int dict_set_int(IniDict &d, const char *section, const char *name, int value, const char *what)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return dict_set(d, section, name, text, what);
}

// A number as the program writes it: decimal digits with an optional sign, blanks around them
// allowed. "5 colours" is no number, "010" is ten (never eight), "0x10" and "1e3" are none.
bool ini_int_text(const char *text, int *value)
{
    return m_whole_in(text, INT_MIN, INT_MAX, value);
}

int dict_get_int(IniDict &d, const char *section, const char *name, const char *what)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    char key[64];
    snprintf(key, sizeof(key), "%s:%s", section, name ? name : "");
    if (!d.dict || !iniparser_find_entry(d.dict, key)) {
        // A value not stored yet (every reticle value at a new root's first start): the caller
        // writes its default, so this is a line for the log, not the console.
        M_LOGD("%s iniparser_find_entry error [%d]:%s", what, INI_INT_MISSING, key);
        return INI_INT_MISSING;
    }
    const char *text = iniparser_getstring(d.dict, key, nullptr);
    int v = INI_INT_MISSING;
    if (!ini_int_text(text, &v)) {
        M_LOGE("%s: %s holds no whole decimal number: taken as not stored", what, key);
        return INI_INT_MISSING;
    }
    if (v == INI_INT_MISSING)
        printf("%s iniparser_getint error [%d]!\n", what, v);
    return v;
}

const char *dict_get_str(IniDict &d, const char *section, const char *name, const char *what)
{
    if (!name || !*name)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    char key[64];
    snprintf(key, sizeof(key), "%s:%s", section, name);
    const char *s = d.dict ? iniparser_getstring(d.dict, key, nullptr) : nullptr;
    if (!s)
        printf("%s iniparser_getstring error [%s]!\n", what, key);
    return s;
}

// The ini library cuts an unquoted value at ';' or '#', strips its outer blanks and quotes, and
// joins a line ending in '\' with the next; such values are written quoted so they load back
// unchanged.
bool ini_value_needs_quotes(const char *v)
{
    size_t n = strlen(v);
    return n > 0 && (strpbrk(v, ";#") || isspace(static_cast<unsigned char>(v[0])) ||
                     isspace(static_cast<unsigned char>(v[n - 1])) || v[n - 1] == '\\' || v[0] == '"' ||
                     v[0] == '\'');
}

std::string ini_value_text(const char *v)
{
    if (!v)
        return "";
    if (!ini_value_needs_quotes(v))
        return v;
    if (!strchr(v, '"'))
        return std::string("\"") + v + "\"";
    if (!strchr(v, '\''))
        return std::string("'") + v + "'";
    return v; // both quote marks: refused when stored, so only a value read from a file gets here
}

void dump_section(const dictionary *d, const char *s, FILE *f)
{
    if (!iniparser_find_entry(d, s))
        return;
    size_t seclen = strlen(s);
    fprintf(f, "\n[%s]\n", s);
    for (ssize_t j = 0; j < d->size; j++) {
        if (!d->key[j])
            continue;
        if (!strncmp(d->key[j], s, seclen) && d->key[j][seclen] == ':')
            fprintf(f, "%-30s = %s\n", d->key[j] + seclen + 1, ini_value_text(d->val[j]).c_str());
    }
    fprintf(f, "\n");
}

// Same layout as iniparser_dump_ini, with the quoting above.
void dump_dict(const dictionary *d, FILE *f)
{
    int nsec = iniparser_getnsec(d);
    if (nsec < 1) {
        for (ssize_t i = 0; i < d->size; i++)
            if (d->key[i])
                fprintf(f, "%s = %s\n", d->key[i], ini_value_text(d->val[i]).c_str());
        return;
    }
    for (int i = 0; i < nsec; i++)
        dump_section(d, iniparser_getsecname(d, i), f);
    fprintf(f, "\n");
}

// A save that failed: the line on stdout, and its reason in the program's log.
int save_failed(const char *what, const char *failed, const char *path, const char *step, int err)
{
    printf("%s %s fai !\n", what, failed);
    if (!step)
        M_LOGE("%s: %s not saved: no dictionary is loaded", what, path);
    else
        M_LOGE("%s: %s not saved: %s failed: %s", what, path, step, strerror(err));
    return -1;
}

// Writes beside the target and renames it into place, so a power cut never leaves half a file.
int dict_save(IniDict &d, const char *path, const char *section, const char *what, const char *failed)
{
    if (!path)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (!d.dict)
        return save_failed(what, failed, path, nullptr, 0);
    std::string p = m_path(path);
    std::string tmp = p + ".tmp";
    FILE *f = m_path_fopen_write(tmp, "w");
    if (!f)
        return save_failed(what, failed, path, "create", errno);
    if (section)
        dump_section(d.dict, section, f);
    else
        dump_dict(d.dict, f);
    // The first error is the one reported: a full card fails the write, the rest follows from it.
    int err = 0;
    const char *step = nullptr;
    auto check = [&](bool good, const char *what_step) {
        if (!good && !step) {
            err = errno;
            step = what_step;
        }
    };
    check(!ferror(f), "write");
    check(fflush(f) == 0, "write");
    check(m_path_sync_fd(fileno(f)) == 0, "sync");
    check(fclose(f) == 0, "close");
    if (!step)
        check(m_path_rename(tmp, p) == 0, "rename");
    if (step) {
        unlink(tmp.c_str());
        return save_failed(what, failed, path, step, err);
    }
    // The new name on the storage too, or a cut could bring the old settings back.
    m_path_sync_dir(p.substr(0, p.rfind('/')));
    M_LOGD("%s ini_file_save success !", what);
    return 0;
}

std::string div_section(int letter, int n)
{
    char s[32];
    snprintf(s, sizeof(s), "%s_%c%d", "div", letter, n);
    return s;
}

std::string div_group_section(int letter)
{
    char s[32];
    snprintf(s, sizeof(s), "%s_%c", "div_group", letter);
    return s;
}

std::string bad_section(int n)
{
    char s[32];
    snprintf(s, sizeof(s), "%s_%d", "bad", n);
    return s;
}

} // namespace

int ini_file_load(const char *path) { return dict_load(main_ini, path, __func__); }
int ini_file_load_FIX(const char *path) { return dict_load(fix_ini, path, __func__); }

int ini_file_has_section(const char *section)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    return main_ini.dict && section && iniparser_find_entry(main_ini.dict, section) ? 1 : 0;
}
int ini_bad_file_load(const char *path) { return dict_load(bad_ini, path, __func__); }
int ini_bad_section_count()
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    return bad_ini.dict ? std::max(iniparser_getnsec(bad_ini.dict), 0) : 0;
}

int ini_file_write_int(const char *name, int value) { return dict_set_int(main_ini, "setting", name, value, __func__); }
int ini_file_read_int(const char *name) { return dict_get_int(main_ini, "setting", name, __func__); }
int ini_file_write_str(const char *name, const char *text) { return dict_set(main_ini, "setting", name, text, __func__); }
const char *ini_file_read_str(const char *name) { return dict_get_str(main_ini, "setting", name, __func__); }

int ini_file_write_int_FIX(const char *name, int value) { return dict_set_int(fix_ini, "settings", name, value, __func__); }
int ini_file_read_int_FIX(const char *name) { return dict_get_int(fix_ini, "settings", name, __func__); }

int ini_file_write_int_div(int letter, int n, const char *name, int value)
{
    return dict_set_int(main_ini, div_section(letter, n).c_str(), name, value, __func__);
}

int ini_file_read_int_div(int letter, int n, const char *name)
{
    return dict_get_int(main_ini, div_section(letter, n).c_str(), name, __func__);
}

int ini_file_write_int_div_group(int letter, const char *name, int value)
{
    return dict_set_int(main_ini, div_group_section(letter).c_str(), name, value, __func__);
}

int ini_file_read_int_div_group(int letter, const char *name)
{
    return dict_get_int(main_ini, div_group_section(letter).c_str(), name, __func__);
}

int ini_file_write_int_wifi(const char *name, int value) { return dict_set_int(main_ini, "wifi", name, value, __func__); }
int ini_file_read_int_wifi(const char *name) { return dict_get_int(main_ini, "wifi", name, __func__); }
int ini_file_write_str_wifi(const char *name, const char *text) { return dict_set(main_ini, "wifi", name, text, __func__); }
const char *ini_file_read_str_wifi(const char *name) { return dict_get_str(main_ini, "wifi", name, __func__); }

int ini_file_write_int_bad(int n, const char *name, int value)
{
    return dict_set_int(bad_ini, bad_section(n).c_str(), name, value, __func__);
}

int ini_file_read_int_bad(int n, const char *name) { return dict_get_int(bad_ini, bad_section(n).c_str(), name, __func__); }
int ini_file_write_int_bad_num(const char *name, int value) { return dict_set_int(bad_ini, "bad_num", name, value, __func__); }
int ini_file_read_int_bad_num(const char *name) { return dict_get_int(bad_ini, "bad_num", name, __func__); }

int ini_file_save(const char *path) { return dict_save(main_ini, path, nullptr, __func__, "ini_file_save"); }
int ini_bad_file_save(const char *path) { return dict_save(bad_ini, path, nullptr, __func__, "ini_file_save"); }

int ini_file_save_FIX(const char *path)
{
    if (dict_save(fix_ini, path, nullptr, __func__, "ini_file_save") != 0)
        return -1;
    // The user copy always follows the factory copy, whatever path the caller saved to, and is
    // replaced as the factory copy was: a cut leaves it as it was or equal to the factory copy.
    return file_replace_by_commands(kFixFactoryPath, kFixUserPath);
}

int ini_file_save_section(const char *path, const char *section)
{
    return dict_save(main_ini, path, section, __func__, "ini_file_key_save");
}

int ini_bad_file_save_section(const char *path, const char *section)
{
    return dict_save(bad_ini, path, section, __func__, "ini_file_key_save");
}

int ini_file_save_setting(const char *path) { return ini_file_save_section(path, "setting"); }
int ini_file_save_div(const char *path) { return ini_file_save_section(path, "div"); }
int ini_file_save_div_group(const char *path) { return ini_file_save_section(path, "div_group"); }
int ini_file_save_wifi(const char *path) { return ini_file_save_section(path, "wifi"); }

void ini_dict_new()
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (main_ini.dict)
        iniparser_freedict(main_ini.dict);
    main_ini.dict = dictionary_new(0);
}

void ini_dict_free()
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (main_ini.dict)
        iniparser_freedict(main_ini.dict);
    main_ini.dict = nullptr;
}

int ini_check_load(const char *path)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (!path || access(m_path(path).c_str(), F_OK) != 0)
        return -1; // a check never creates the file it checks
    return dict_load(check_ini, path, __func__);
}

int ini_check_has_section(const char *section)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    return check_ini.dict && section && iniparser_find_entry(check_ini.dict, section) ? 1 : 0;
}

int ini_check_read_int(const char *section, const char *name, int *value)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    char key[64];
    snprintf(key, sizeof(key), "%s:%s", section, name);
    const char *text = check_ini.dict ? iniparser_getstring(check_ini.dict, key, nullptr) : nullptr;
    if (!text)
        return 1;
    return ini_int_text(text, value) ? 0 : -1;
}

const char *ini_check_read_str(const char *section, const char *name)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    char key[64];
    snprintf(key, sizeof(key), "%s:%s", section, name);
    return check_ini.dict ? iniparser_getstring(check_ini.dict, key, nullptr) : nullptr;
}

namespace {

// The keys ("section:key") of a section of the dictionary; none when it has none.
std::vector<const char *> section_keys(dictionary *d, const char *section)
{
    const int n = iniparser_getsecnkeys(d, section);
    if (n <= 0)
        return {};
    std::vector<const char *> keys(static_cast<size_t>(n));
    if (!iniparser_getseckeys(d, section, keys.data()))
        return {};
    return keys;
}

} // namespace

std::string ini_check_first_missing(const char *const *setting_keys, int count, const char *stored_path)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (!check_ini.dict)
        return "setting";
    // The sections to hold are those of the configuration as stored: a backup copies the stored
    // file, which a start's reticle defaults reach only at the next save.
    IniDict stored;
    if (stored_path && access(m_path(stored_path).c_str(), F_OK) == 0 && dict_load(stored, stored_path, __func__) != 0) {
        if (stored.dict)
            iniparser_freedict(stored.dict);
        stored.dict = nullptr;
    }
    const IniDict &reference = stored.dict ? stored : main_ini;
    struct Free {
        IniDict &d;
        ~Free()
        {
            if (d.dict)
                iniparser_freedict(d.dict);
        }
    } free_stored{stored};
    auto lower = [](std::string key) {
        for (char &c : key)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return key;
    };
    auto held = [](const std::string &key) { return iniparser_find_entry(check_ini.dict, key.c_str()) != 0; };
    for (int i = 0; i < count; i++)
        if (setting_keys[i] && !held(lower(std::string("setting:") + setting_keys[i])))
            return lower(std::string("setting:") + setting_keys[i]);
    if (!reference.dict)
        return "";
    const int sections = iniparser_getnsec(reference.dict);
    for (int i = 0; i < sections; i++) {
        const char *name = iniparser_getsecname(reference.dict, i);
        if (!name)
            continue;
        if (!held(name))
            return name;
        for (const char *key : section_keys(reference.dict, name))
            if (key && !held(key))
                return key;
    }
    return "";
}

std::string ini_check_first_not_whole(const char *section_prefix)
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (!check_ini.dict || !section_prefix)
        return "";
    const size_t prefix_len = strlen(section_prefix);
    const int sections = iniparser_getnsec(check_ini.dict);
    for (int i = 0; i < sections; i++) {
        const char *name = iniparser_getsecname(check_ini.dict, i);
        if (!name || strncmp(name, section_prefix, prefix_len) != 0)
            continue;
        for (const char *key : section_keys(check_ini.dict, name)) {
            int v = 0;
            if (key && !ini_int_text(iniparser_getstring(check_ini.dict, key, nullptr), &v))
                return key;
        }
    }
    return "";
}

void ini_check_free()
{
    std::lock_guard<std::recursive_mutex> lock(ini_lock);
    if (check_ini.dict)
        iniparser_freedict(check_ini.dict);
    check_ini.dict = nullptr;
}
