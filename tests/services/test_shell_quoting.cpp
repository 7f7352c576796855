// Every way a value is quoted for the shell, over every byte: each value alone, after a
// backslash, before a backslash, and the empty value. What a quoter gives is run through the
// real /bin/sh, which must hand back exactly the value as one word; a value with a control
// character is refused and never reaches a command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"
#include "tool/m_system_quote.h"
#include "tool/m_wpa_cli.h"

namespace {

// A quoter: the shell text for a value (nullopt when refused), and the word the shell must
// make of it.
struct quoter {
    const char *name;
    std::function<std::optional<std::string>(const std::string &)> quote;
    std::function<std::string(const std::string &)> word;
};

std::optional<std::string> by_buffer(int (*fn)(const char *, char *, size_t), const std::string &v)
{
    std::vector<char> out(4 * v.size() + 8);
    int n = fn(v.c_str(), out.data(), out.size());
    if (n < 0)
        return std::nullopt;
    EXPECT_EQ(static_cast<size_t>(n), std::string(out.data()).size()) << "the length returned";
    return std::string(out.data(), static_cast<size_t>(n));
}

// wpa_cli's value: what stands on its command line after the command.
std::optional<std::string> wpa_word(int (*set)(const char *), const char *command, const std::string &v)
{
    test_clear_shell_log();
    set(v.c_str());
    std::vector<std::string> log = test_shell_log();
    if (log.empty())
        return std::nullopt;
    const std::string head = std::string(command) + " ";
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(head, 0), 0u) << log[0];
    return log[0].substr(head.size());
}

std::string as_is(const std::string &v)
{
    return v;
}

std::string in_dquotes(const std::string &v)
{
    return "\"" + v + "\"";
}

// Every quoter of the program; a new one goes here and meets the whole table.
const std::vector<quoter> &quoters()
{
    static const std::vector<quoter> q = {
        {"shell_dquote_body",
         [](const std::string &v) -> std::optional<std::string> {
             auto body = by_buffer(shell_dquote_body, v);
             return body ? std::optional<std::string>("\"" + *body + "\"") : std::nullopt;
         },
         as_is},
        {"shell_word", [](const std::string &v) { return by_buffer(shell_word, v); }, as_is},
        {"wpa_cli ssid", [](const std::string &v) { return wpa_word(wpa_cli_set_ssid, "wpa_cli -i wlan0 set_network 0 ssid", v); },
         in_dquotes},
        {"wpa_cli psk", [](const std::string &v) { return wpa_word(wpa_cli_set_psk, "wpa_cli -i wlan0 set_network 0 psk", v); },
         in_dquotes},
    };
    return q;
}

// Every byte but NUL (which ends a C string): alone, after a backslash, before a backslash;
// and the empty value.
std::vector<std::string> values()
{
    std::vector<std::string> v = {""};
    for (int b = 1; b < 256; b++) {
        const std::string one(1, static_cast<char>(b));
        v.push_back(one);
        v.push_back("\\" + one);
        v.push_back(one + "\\");
    }
    return v;
}

bool has_control(const std::string &v)
{
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

std::string shown(const std::string &v)
{
    std::string s;
    char hex[8];
    for (unsigned char c : v) {
        snprintf(hex, sizeof hex, "\\x%02x", c);
        s += hex;
    }
    return "\"" + s + "\"";
}

} // namespace

TEST(ShellQuoting, EveryQuoterOverEveryByteGivesTheValueBackThroughTheShell)
{
    test_write_file(test_root() + "/sim/shell.rules", "");
    const std::vector<std::string> all = values();
    const std::string dir = test_temp_dir("vr_quoting");
    for (const quoter &q : quoters()) {
        SCOPED_TRACE(q.name);
        // One script for the whole table: each case prints its index, then the number of words
        // and the first word the shell made. A broken quote ends the script at the case.
        std::string script;
        std::vector<size_t> asked;
        for (size_t i = 0; i < all.size(); i++) {
            std::optional<std::string> text = q.quote(all[i]);
            if (has_control(all[i])) {
                EXPECT_FALSE(text) << "refused: " << shown(all[i]) << " gave " << (text ? *text : "");
                continue;
            }
            if (!text) {
                ADD_FAILURE() << "refused " << shown(all[i]);
                continue;
            }
            script += "printf '%s\\001' " + std::to_string(asked.size()) + "; set -- " + *text +
                      "\nprintf '%s\\001%s\\002' \"$#\" \"$1\"\n";
            asked.push_back(i);
        }
        test_write_file(dir + "/cases.sh", script);
        test_sh("cd " + dir + " && /bin/sh cases.sh > out 2> err");
        const std::string out = test_read_file(dir + "/out");
        size_t pos = 0;
        for (size_t k = 0; k < asked.size(); k++) {
            const std::string &v = all[asked[k]];
            const std::string want = std::to_string(k) + "\001" + "1\001" + q.word(v) + "\002";
            if (out.compare(pos, want.size(), want) != 0) {
                ADD_FAILURE() << "the shell did not give back " << shown(v) << " from " << *q.quote(v) << "\n"
                              << "shell: " << shown(out.substr(pos, want.size() + 8)) << "\n"
                              << test_read_file(dir + "/err");
                break; // what follows a broken quote tells nothing more
            }
            pos += want.size();
        }
        EXPECT_EQ(pos, out.size());
    }
}
