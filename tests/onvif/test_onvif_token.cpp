// The WS-Security UsernameToken check: the password digest must match in full, every character
// of it; a digest that differs only at its end, or stops short, proves nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "onvif/bm/hxml.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap.h"

namespace {

constexpr const char *kUser = "tokenuser";
constexpr const char *kPassword = "t0ken-pw";
constexpr int kLevel = 1;

// A user of the configuration for the test's lifetime, in the first free row.
struct TokenUser {
    onvif_user *row = nullptr;
    TokenUser()
    {
        for (onvif_user &u : g_onvif_cfg.users)
            if (!row && !u.Username[0])
                row = &u;
        if (row) {
            *row = onvif_user{};
            snprintf(row->Username, sizeof(row->Username), "%s", kUser);
            snprintf(row->Password, sizeof(row->Password), "%s", kPassword);
            row->UserLevel = kLevel;
        }
    }
    ~TokenUser()
    {
        if (row)
            *row = onvif_user{};
    }
};

std::string created_now()
{
    char text[32];
    time_t now = time(nullptr);
    struct tm t;
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &t));
    return text;
}

// The digest a client computes: Base64(SHA-1(nonce + created + password)).
std::string digest_of(const std::string &nonce, const std::string &created, const char *password)
{
    unsigned char hash[20];
    soap_calc_digest(created.c_str(), reinterpret_cast<const unsigned char *>(nonce.data()), static_cast<int>(nonce.size()),
                     password, hash);
    char text[64];
    base64_encode(hash, sizeof(hash), text, sizeof(text));
    return text;
}

// soap_check_security on a Security header with this digest text: 1 and the user's level when
// it is taken.
int check(const std::string &nonce, const std::string &created, const std::string &digest, int *level)
{
    char nonce64[64];
    base64_encode(reinterpret_cast<const uint8_t *>(nonce.data()), static_cast<uint32_t>(nonce.size()), nonce64,
                  sizeof(nonce64));
    std::string xml = std::string("<wsse:Security><wsse:UsernameToken><wsse:Username>") + kUser +
                      "</wsse:Username><wsse:Password Type=\"#PasswordDigest\">" + digest +
                      "</wsse:Password><wsse:Nonce>" + nonce64 + "</wsse:Nonce><wsse:Created>" + created +
                      "</wsse:Created></wsse:UsernameToken></wsse:Security>";
    xml_node *root = xxx_hxml_parse(xml.data(), static_cast<int>(xml.size()));
    EXPECT_NE(root, nullptr) << xml;
    int r = root ? soap_check_security(root, level) : -1;
    xml_node_del(root);
    return r;
}

// One character of a digest's Base64 alphabet changed to another.
char other(char c) { return c == 'A' ? 'B' : 'A'; }

} // namespace

TEST(OnvifUsernameToken, DigestRightButForItsEndOrCutShortIsRefused)
{
    TokenUser user;
    ASSERT_NE(user.row, nullptr) << "no free user row";
    struct Case {
        const char *name;
        std::string (*edit)(const std::string &right);
    };
    const Case cases[] = {
        {"the last digit changed",
         [](const std::string &d) {
             std::string e = d;
             size_t last = e.find_last_not_of('=');
             e[last] = other(e[last]);
             return e;
         }},
        {"the last four characters changed",
         [](const std::string &d) {
             std::string e = d;
             for (size_t i = e.size() - 4; i < e.size(); i++)
                 e[i] = other(e[i]);
             return e;
         }},
        {"the padding left off", [](const std::string &d) { return d.substr(0, d.find('=')); }},
        {"one digit short", [](const std::string &d) { return d.substr(0, d.find('=') - 1) + "="; }},
        {"its first half", [](const std::string &d) { return d.substr(0, d.size() / 2); }},
        {"its first eight characters", [](const std::string &d) { return d.substr(0, 8); }},
        {"one character added", [](const std::string &d) { return d + "A"; }},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string nonce = "nonce-of-case-" + std::to_string(i);
        std::string created = created_now();
        std::string right = digest_of(nonce, created, kPassword);
        ASSERT_EQ(right.size(), 28u) << right;
        std::string wrong = c.edit(right);
        ASSERT_NE(wrong, right);
        int level = -1;
        EXPECT_EQ(check(nonce, created, wrong, &level), 0) << wrong << " for " << right;
        EXPECT_EQ(level, -1);
        // The same token with its whole digest is taken: only the digest was refused.
        EXPECT_EQ(check(nonce, created, right, &level), 1) << right;
        EXPECT_EQ(level, kLevel);
    }
}
