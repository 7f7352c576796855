// Bytes written as hex text in tests (fixtures, parameter sets), decoded back.
#pragma once

#include <string>

// Two hex digits a byte; a trailing odd digit is left out.
inline std::string test_from_hex(const std::string &hex)
{
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}
