/*
 * Acts out shell command lines inside the process, on files under the device root, without
 * starting a shell. host_shell_run logs the line first, then offers it to the installed hook, then
 * to the rules file, and last to a Runner. The Runner cuts the line into words, splits them at the
 * operators and hands each command to simple(), which maps device paths into the root before it
 * touches files. Exit codes stay plain inside the Runner and leave in the form wait() reports;
 * command text is appended to the caller's string when there is one.
 */
#include "platform/shell_runner.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/host_root.h"
#include "tool/m_path.h"
#include "tool/m_log.h"

namespace fs = std::filesystem;

namespace {

// Held just while a line is added to shell.log; the commands themselves run outside it, so those
// of two threads may overlap.
std::mutex log_lock;

// Puts an exit code where WEXITSTATUS looks for it, in bits 8 to 15: 1 becomes 256 and 127 becomes
// 32512. The mask keeps the low byte, so -1 is reported as 255.
constexpr int wait_status(int exit_code)
{
    return (exit_code & 0xff) << 8;
}

// The folder is made only when "sim" resolves inside the root, because create_directories would
// follow a link out of it. A log that cannot be opened is skipped silently, so the command still
// runs.
void record(const std::string &root, const char *command)
{
    std::lock_guard<std::mutex> lk(log_lock);
    std::error_code ec;
    if (host_root_contains(root + "/sim"))
        fs::create_directories(root + "/sim", ec);
    int fd = m_path_open_file(root + "/sim/shell.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    std::string line = command;
    line += '\n';
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// Files the commands read and write inside the root: never a FIFO, a directory or a second name
// (m_path_open_file refuses and logs those).
bool read_whole(const std::string &path, std::string *out)
{
    // map() returns "" for a path it refused, so an empty path fails here before any open.
    int fd = path.empty() ? -1 : m_path_open_file(path, O_RDONLY);
    if (fd < 0)
        return false;
    char buf[8192];
    ssize_t n;
    // Text is added to what *out already holds, which lets cat join several files in one string.
    // On a read error the part read so far stays in *out and the result is false.
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

// An empty text with append set creates a missing file and leaves an existing one's contents
// alone; touch and truncate rely on that.
bool write_whole(const std::string &path, const std::string &text, bool append)
{
    int fd = path.empty() ? -1 : m_path_open_file(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. Success
    // needs both the full count and a clean close(), since some errors show up only there.
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    return close(fd) == 0 && done == text.size();
}

// Lets a rule, which is a single line, stand for output of several lines: backslash-n and
// backslash-t become newline and tab, another escaped character stands for itself, and a lone
// backslash at the end is kept.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A rule is a pattern, a tab, an exit code and, optionally, a tab and the output. The pattern
// "mount *" with code 32 gives "mount /a /b" the status 8192. The first match wins, so narrow
// patterns must stand before broad ones. The file is read anew for each command, so an edit counts
// from the next one.
bool match_rule(const std::string &root, const char *command, int *status, std::string *output)
{
    std::string rules;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root + "/sim/shell.rules", ec)))
        read_whole(root + "/sim/shell.rules", &rules);
    std::istringstream in(rules);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t t1 = line.find('\t');
        if (t1 == std::string::npos)
            continue;
        size_t t2 = line.find('\t', t1 + 1);
        std::string pattern = line.substr(0, t1);
        std::string code = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        // With no flags, "*" also matches "/", and the pattern must cover the whole command line,
        // not just its start.
        if (fnmatch(pattern.c_str(), command, 0) != 0)
            continue;
        *status = wait_status(atoi(code.c_str()));
        if (output && t2 != std::string::npos)
            *output += unescape(line.substr(t2 + 1));
        return true;
    }
    return false;
}

// Splits a command line into words, honouring quotes and backslashes; operators
// (&&, ||, ;, |, &, >, >>, 2>) come out as words of their own.
std::vector<std::string> tokenize(const char *s)
{
    std::vector<std::string> words;
    std::string cur;
    // Tells an empty quoted word from no word at all: '' sets it with cur still empty, so an empty
    // argument is kept.
    bool have = false;
    for (const char *p = s; *p; p++) {
        char c = *p;
        if (c == '\'') {
            have = true;
            while (*++p && *p != '\'')
                cur += *p;
            // An unclosed quote leaves p on the terminator; without this break the outer loop's
            // p++ would step past it. The part read so far still becomes a word.
            if (!*p)
                break;
        } else if (c == '"') {
            have = true;
            while (*++p && *p != '"') {
                // Inside double quotes a backslash goes only before a quote, a backslash or a
                // dollar sign. Before other characters it stays, so "a\n" reaches printf with its
                // escape intact.
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\' || p[1] == '$'))
                    p++;
                cur += *p;
            }
            if (!*p)
                break;
        } else if (c == '\\' && p[1]) {
            cur += *++p;
            have = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (have)
                words.push_back(cur);
            cur.clear();
            have = false;
        } else if (c == ';' || c == '|' || c == '&' || c == '>' || c == '<') {
            // A "2" directly before ">" names the error stream and is no argument: "ls 2>/x" gives
            // "ls", "2>", "/x", while "echo 2 >/x" keeps the 2 as a word.
            bool fd2 = have && cur == "2" && c == '>';
            if (have && !fd2)
                words.push_back(cur);
            std::string op = fd2 ? "2" : "";
            op += c;
            if ((c == '&' || c == '|' || c == '>') && p[1] == c)
                op += *++p;
            else if (c == '>' && p[1] == '&' && p[2])
            {
                op += p[1];
                op += p[2];
                p += 2; // 2>&1
            }
            words.push_back(op);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have)
        words.push_back(cur);
    return words;
}

// printf's format: backslash escapes and %s, %d, %% conversions.
std::string format_printf(const std::vector<std::string> &words)
{
    // The caller makes sure that words[1], the format, exists; arguments start at words[2].
    // "%s=%d" with "a" and "7" gives "a=7". When arguments run out, %d prints 0 and %s nothing;
    // surplus arguments are not printed.
    std::string out;
    const std::string &fmt = words[1];
    size_t arg = 2;
    for (size_t i = 0; i < fmt.size(); i++) {
        char c = fmt[i];
        if (c == '\\' && i + 1 < fmt.size()) {
            char e = fmt[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else if (c == '%' && i + 1 < fmt.size()) {
            char conv = fmt[++i];
            if (conv == '%')
                out += '%';
            else if (arg < words.size())
                out += conv == 'd' ? std::to_string(atol(words[arg++].c_str())) : words[arg++];
            else if (conv == 'd')
                out += '0';
        } else {
            out += c;
        }
    }
    return out;
}

bool is_operator(const std::string &w)
{
    return w == "&&" || w == "||" || w == ";" || w == "&" || w == "|";
}

// Runs one command line. output may be null, and then text that is not redirected is dropped.
struct Runner {
    std::string root;
    std::string *output;

    // A device path inside the root, or "" when it would leave the root, by "..", or by a
    // link on the way (the last part's link too when follow_last: the command writes through it).
    std::string map(const std::string &p, bool follow_last = true) const
    {
        // The leading slash goes, so absolute and relative names both start at the root. ".." is
        // resolved on the text before any file is looked at: "/var/../sim/x" becomes "sim/x",
        // while "/a/../../etc" becomes "../etc" and is refused.
        fs::path rel = fs::path(p[0] == '/' ? p.substr(1) : p).lexically_normal();
        std::string r = rel.string();
        if (r == "." || r.empty())
            return root;
        if (r.rfind("..", 0) == 0)
            return refuse(p);
        std::string m = root + "/" + r;
        return inside(m, follow_last) ? m : refuse(p);
    }

    bool inside(const std::string &m, bool follow_last) const
    {
        if (follow_last)
            return host_root_contains(m);
        // For a command that acts on the link itself, only the folder that holds it must lie
        // inside; the link may point anywhere.
        fs::path parent = fs::path(m).parent_path();
        return host_root_contains(parent.string());
    }

    // Returns "" so that callers can log and hand back the refusal in one expression.
    static std::string refuse(const std::string &p)
    {
        M_LOGE("shell: refused %s: it lies outside the device root", p.c_str());
        return "";
    }

    // The paths a word names (glob patterns expanded); *refused is set when one lies outside.
    std::vector<std::string> expand(const std::string &p, bool follow_last = true, bool *refused = nullptr) const
    {
        std::string m = map(p, follow_last);
        if (m.empty()) {
            if (refused)
                *refused = true;
            return {};
        }
        // A word without wildcards comes back whether or not the file exists; the commands find
        // that out themselves. A pattern without a match gives an empty list, not the pattern
        // itself.
        if (m.find_first_of("*?[") == std::string::npos)
            return {m};
        std::vector<std::string> out;
        glob_t g{};
        if (glob(m.c_str(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc; i++) {
                // The pattern's own check says nothing about what it matches: a wildcard can run
                // through a link that leads outside, so each match is checked again.
                if (inside(g.gl_pathv[i], follow_last)) {
                    out.emplace_back(g.gl_pathv[i]);
                } else {
                    refuse(g.gl_pathv[i]);
                    if (refused)
                        *refused = true;
                }
            }
        globfree(&g);
        return out;
    }

    // The mount table, or "" when a link leads it out of the root.
    std::string mounts_path() const
    {
        std::string path = root + "/proc/mounts";
        return host_root_contains(path) ? path : refuse("/proc/mounts");
    }

    // Letters of all options are joined, so "-r -f" and "-rf" both give "rf". After "--"
    // everything is an operand, and a lone "-" always is. args[0], the command name, is skipped.
    static void split_flags(const std::vector<std::string> &args, std::string *flags, std::vector<std::string> *rest)
    {
        bool end = false;
        for (size_t i = 1; i < args.size(); i++) {
            if (!end && args[i] == "--")
                end = true;
            else if (!end && args[i].size() > 1 && args[i][0] == '-')
                *flags += args[i].substr(1);
            else
                rest->push_back(args[i]);
        }
    }

    int write_out(const std::string &text, const std::string &redirect, bool append)
    {
        if (redirect.empty()) {
            if (output)
                *output += text;
            return 0;
        }
        // Compared before mapping, so that discarded text does not create a file dev/null under
        // the root.
        if (redirect == "/dev/null")
            return 0;
        std::string target = map(redirect);
        if (target.empty())
            return 1;
        return write_whole(target, text, append) ? 0 : 1;
    }

    // Reads the full word list itself, because -t and -o take the next word as their value, which
    // split_flags would count as an operand.
    int run_mount(const std::vector<std::string> &rest, const std::string &flags_args)
    {
        std::string type = "auto", opts = "rw";
        std::vector<std::string> pos;
        for (size_t i = 1; i < rest.size(); i++) {
            if (rest[i] == "-t" && i + 1 < rest.size())
                type = rest[++i];
            else if (rest[i] == "-o" && i + 1 < rest.size())
                opts = rest[++i];
            else if (rest[i][0] != '-')
                pos.push_back(rest[i]);
        }
        (void)flags_args;
        if (pos.size() < 2)
            return 0; // "mount" alone lists; "mount -o remount DIR" changes nothing here
        std::string path = mounts_path();
        if (path.empty())
            return 1;
        // As the kernel: a mount point that holds a mount already takes no second one ("already
        // mounted", status 32), so a restart on a mounted root lists the card once.
        std::string text;
        if (read_whole(path, &text)) {
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                std::istringstream ls(line);
                std::string dev, dir;
                ls >> dev >> dir;
                if (dir == pos[1]) {
                    if (output)
                        *output += "mount: " + pos[1] + ": " + dev + " already mounted on " + dir + ".\n";
                    return 32;
                }
            }
        }
        // "mount -t vfat /dev/x /mnt" adds the line "/dev/x /mnt vfat rw 0 0". A table that could
        // not be read above counts as holding no mounts.
        return write_whole(path, pos[0] + ' ' + pos[1] + ' ' + type + ' ' + opts + " 0 0\n", true) ? 0 : 1;
    }

    // The last operand is the target and may name either the mount point or the device. Only the
    // first line that matches is dropped. Without a match the result is 1 and the table is not
    // rewritten.
    int run_umount(const std::vector<std::string> &rest)
    {
        std::string target;
        for (size_t i = 1; i < rest.size(); i++)
            if (rest[i][0] != '-')
                target = rest[i];
        if (target.empty())
            return 1;
        std::string path = mounts_path();
        if (path.empty())
            return 1;
        std::string text;
        if (!read_whole(path, &text))
            return 1;
        std::istringstream in(text);
        std::stringstream keep;
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string dev, dir;
            ls >> dev >> dir;
            if (!found && (dir == target || dev == target)) {
                found = true;
                continue;
            }
            keep << line << '\n';
        }
        if (!found)
            return 1;
        return write_whole(path, keep.str(), false) ? 0 : 1;
    }

    int simple(std::vector<std::string> args)
    {
        // Redirections are taken out before the command sees its words. The last ">" or ">>" wins;
        // error and input redirections are dropped together with their file names. Only echo,
        // printf and cat use the target.
        std::string redirect;
        bool append = false;
        std::vector<std::string> words;
        for (size_t i = 0; i < args.size(); i++) {
            const std::string &w = args[i];
            if ((w == ">" || w == ">>") && i + 1 < args.size()) {
                redirect = args[++i];
                append = w == ">>";
            } else if ((w == "2>" || w == "2>>" || w == "<") && i + 1 < args.size()) {
                i++;
            } else if (w == "2>&1" || w == ">&2" || w == "2>&") {
            } else {
                words.push_back(w);
            }
        }
        if (words.empty())
            return 0;
        const std::string &cmd = words[0];
        std::string flags;
        std::vector<std::string> rest;
        split_flags(words, &flags, &rest);
        std::error_code ec;
        // The file commands are steps of a replacement the power-cut tests can stop at.
        if (cmd == "sync" || cmd == "cp" || cmd == "mv" || cmd == "rm") {
            std::string line = cmd;
            for (size_t i = 1; i < words.size(); i++)
                line += " " + words[i];
            // The step is reported before the command does its work. For cp and mv the last
            // operand is the destination; without operands the path is empty.
            m_path_step(line.c_str(), rest.empty() ? std::string() : map(rest.back()));
        }
        if (cmd == "sync")
            m_path_step_synced_all();

        if (cmd == "echo") {
            std::string text;
            bool newline = flags.find('n') == std::string::npos;
            // echo's own options only; anything else is text
            std::vector<std::string> items;
            bool opts = true;
            for (size_t i = 1; i < words.size(); i++) {
                if (opts && (words[i] == "-n" || words[i] == "-e"))
                    continue;
                opts = false;
                items.push_back(words[i]);
            }
            for (size_t i = 0; i < items.size(); i++)
                text += (i ? " " : "") + items[i];
            if (newline)
                text += '\n';
            return write_out(text, redirect, append);
        }
        if (cmd == "printf")
            return words.size() < 2 ? 1 : write_out(format_printf(words), redirect, append);
        if (cmd == "cat") {
            // All inputs are read before the target is opened, so "cat /a /b > /a" still sees the
            // old /a, and a file that cannot be read leaves the target untouched.
            std::string text;
            for (const auto &f : rest) {
                if (!read_whole(map(f), &text))
                    return 1;
            }
            return write_out(text, redirect, append);
        }
        if (cmd == "sync" || cmd == "true")
            return 0;
        if (cmd == "false")
            return 1;
        if (cmd == "mkdir") {
            for (const auto &d : rest) {
                std::string m = map(d);
                if (m.empty())
                    return 1;
                // create_directories also returns false when the folder is already there, so with
                // -p the error code decides. Without -p an existing folder gives 1.
                bool ok = flags.find('p') != std::string::npos ? (fs::create_directories(m, ec), !ec)
                                                               : fs::create_directory(m, ec);
                if (!ok && !(flags.find('p') != std::string::npos && fs::is_directory(m)))
                    return 1;
            }
            return 0;
        }
        if (cmd == "touch") {
            for (const auto &f : rest) {
                std::string m = map(f);
                if (m.empty())
                    return 1;
                if (!write_whole(m, "", true))
                    return 1;
            }
            return 0;
        }
        if (cmd == "rm") {
            bool force = flags.find('f') != std::string::npos;
            bool recursive = flags.find('r') != std::string::npos || flags.find('R') != std::string::npos;
            int status = 0;
            for (const auto &p : rest) {
                bool refused = false;
                auto paths = expand(p, false, &refused); // a link itself goes, never what it points to
                // -f pardons a pattern that matches nothing, but not a path that was refused.
                if (refused || (paths.empty() && !force))
                    status = 1;
                for (const auto &m : paths) {
                    // An operand such as "/" or "/var/.." maps to the root itself; the command
                    // ends there instead of emptying the device.
                    if (m == root)
                        return 1;
                    // A folder without -r is skipped with status 1, even with -f, and the
                    // remaining paths are still handled. A link to a folder does not count as one.
                    if (fs::is_directory(m) && !fs::is_symlink(m) && !recursive) {
                        status = 1;
                        continue;
                    }
                    if ((recursive ? fs::remove_all(m, ec) : fs::remove(m, ec)) == 0 && !force)
                        status = 1;
                }
            }
            return status;
        }
        if (cmd == "cp" || cmd == "mv") {
            if (rest.size() < 2)
                return 1;
            std::string dst = map(rest.back());
            if (dst.empty())
                return 1;
            bool recursive = flags.find('r') != std::string::npos || flags.find('R') != std::string::npos ||
                             flags.find('a') != std::string::npos;
            for (size_t i = 0; i + 1 < rest.size(); i++) {
                for (const auto &src : expand(rest[i])) {
                    if (!fs::exists(src))
                        return 1;
                    // An existing folder as destination takes the source under its own name: "cp
                    // /a/x /b" writes /b/x. Otherwise dst is the new name.
                    fs::path to = fs::is_directory(dst) ? fs::path(dst) / fs::path(src).filename() : fs::path(dst);
                    // dst was checked before the name was added; dst/name may itself be a link
                    // that leads outside, so the final path is checked too.
                    if (!host_root_contains(to.string())) {
                        refuse(rest.back());
                        return 1;
                    }
                    if (cmd == "mv") {
                        // Reported before the rename, while src still exists under its old name.
                        m_path_step_moved(src, to.string());
                        fs::rename(src, to, ec);
                    } else if (fs::is_directory(src)) {
                        if (!recursive)
                            return 1;
                        fs::copy(src, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
                    } else {
                        // The source is held in memory before the destination is truncated. The
                        // source's mode is not carried over.
                        std::string data;
                        if (!read_whole(src, &data) || !write_whole(to.string(), data, false))
                            return 1;
                    }
                    // Covers both the rename and the folder copy; the file copy has returned on
                    // its own failure by now.
                    if (ec)
                        return 1;
                }
            }
            return 0;
        }
        if (cmd == "truncate") {
            // Parsed from the words, since the value after -s would otherwise pass for a file
            // name.
            std::string size_arg;
            std::vector<std::string> files;
            for (size_t i = 1; i < words.size(); i++) {
                if (words[i] == "-s" && i + 1 < words.size())
                    size_arg = words[++i];
                else if (words[i].rfind("--size=", 0) == 0)
                    size_arg = words[i].substr(7);
                else if (words[i][0] != '-')
                    files.push_back(words[i]);
            }
            // "%N" rounds the size up to a multiple of N, as GNU truncate does.
            bool round_up = !size_arg.empty() && size_arg[0] == '%';
            long long size = size_arg.empty() ? -1 : atoll(size_arg.c_str() + (round_up ? 1 : 0));
            // No size at all arrives here as -1. A multiple of 0 must stop here, because the
            // rounding below divides by it.
            if (size < 0 || (round_up && size == 0))
                return 1;
            for (const auto &f : files) {
                std::string m = map(f);
                if (m.empty())
                    return 1;
                // Creates a missing file, which resize_file cannot do, and has the open refuse
                // what is no plain file before the size changes.
                if (!write_whole(m, "", true))
                    return 1;
                uintmax_t to = static_cast<uintmax_t>(size);
                if (round_up) {
                    uintmax_t now = fs::file_size(m, ec);
                    // With "%4096" a file of 5000 bytes grows to 8192, one of exactly 4096 keeps
                    // its size, and an empty one stays empty.
                    to = (now + to - 1) / to * to;
                }
                fs::resize_file(m, to, ec);
                if (ec)
                    return 1;
            }
            return 0;
        }
        if (cmd == "mount")
            return run_mount(words, flags);
        if (cmd == "umount")
            return run_umount(words);
        return 0; // recorded only
    }

    int run(const char *command)
    {
        std::vector<std::string> words = tokenize(command);
        // One such word anywhere stops the whole line before it starts: in "rm /a; cat /b | wc"
        // the rm does not run either.
        for (const auto &w : words)
            if (w == "|" || w == "||")
                return 0; // pipelines and alternatives are recorded only
        int status = 0;
        std::vector<std::string> cur;
        std::string pending_op;
        // Runs the words gathered so far, judged by the operator before them, then remembers the
        // one after them. In "false && echo a; echo b" the first echo is skipped and status stays
        // 1, then the second runs and sets it to 0. "&" acts like ";": the next command waits.
        auto flush = [&](const std::string &op) {
            if (!cur.empty() && !(pending_op == "&&" && status != 0))
                status = simple(cur);
            cur.clear();
            pending_op = op;
        };
        for (const auto &w : words) {
            if (is_operator(w))
                flush(w);
            else
                cur.push_back(w);
        }
        flush("");
        return wait_status(status);
    }
};

// Both hooks are atomic, so they can be set while other threads run commands.
std::atomic<void (*)()> poweroff_hook{nullptr};
std::atomic<host_shell_hook> command_hook{nullptr};

} // namespace

// Passing null removes the function again.
void host_shell_on_poweroff(void (*fn)())
{
    poweroff_hook = fn;
}

void host_shell_set_hook(host_shell_hook hook)
{
    command_hook = hook;
}

int host_shell_run(const char *command, std::string *output)
{
    std::string root = host_root();
    if (!command)
        return wait_status(127);
    if (root.empty())
        return wait_status(127); // nothing may run outside a device root
    // Logged before anything can answer the command, so lines taken by the hook or a rule appear
    // in shell.log too.
    record(root, command);
    int status = 0;
    host_shell_hook hook = command_hook.load();
    // A hook that returns true has dealt with the command: its status goes back unchanged, so it
    // must already be in wait() form, and the poweroff function is not called.
    if (hook && hook(command, &status, output))
        return status;
    if (!match_rule(root, command, &status, output)) {
        Runner r{root, output};
        status = r.run(command);
    }
    // Only the bare word counts, not "poweroff -f". The Runner gives 0 for it as a command it does
    // not act out, so the function runs unless a rule sets another code.
    if (status == 0 && strcmp(command, "poweroff") == 0)
        if (auto fn = poweroff_hook.load())
            fn();
    return status;
}
