// The application package of the update tests: body "HELLO\n", version "1.2.3", model
// "vr_app_x", as stored on the card.
#pragma once

#include <string>

constexpr const char *kUpdateFixtureHex = "42e3c2c2a20a6d8e0d8e2d4b8505a0674545a0444b4b4b4b5c90";

inline std::string update_from_hex(const std::string &hex)
{
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}
