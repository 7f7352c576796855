// key = value lines of one section of an ini text (keys as stored, lower case).
#pragma once

#include <map>
#include <string>

#include "support/test_root.h"

// Scans the text once, collecting trimmed pairs only while the last header seen equals the
// bracketed name exactly, case included; a repeated key keeps its last value.
inline std::map<std::string, std::string> ini_section(const std::string &text, const std::string &section)
{
    std::map<std::string, std::string> out;
    bool in = false;
    for (const std::string &line : test_lines(text)) {
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            in = line == "[" + section + "]";
            continue;
        }
        auto eq = line.find('=');
        if (!in || eq == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            // For a blank string, npos + 1 wraps to 0, so this erase stays valid; "5 ;" becomes
            // "5".
            s.erase(s.find_last_not_of(" \t;") + 1);
            return s;
        };
        out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return out;
}
