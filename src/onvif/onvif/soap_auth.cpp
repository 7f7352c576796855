// Whether a caller is let in, and as whom: a WS-Security UsernameToken with a password digest, or
// HTTP Digest answering one of the challenges this server issued. Both check the model's user
// table. Neither can be replayed: a UsernameToken must be fresh (its Created time near the
// device's clock) and its nonce not seen before; a Digest nonce is the server's own, expires, and
// its nonce count must grow with every request.
#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "onvif/bm/digest.h"
#include "onvif/bm/util.h"
#include "onvif/bm/sys_inc.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/soap.h"
#include "onvif/onvif/soap_handlers.h"
#include "tool/m_clock.h"

namespace {

constexpr int kNonceBytes = 200;
constexpr int kDigestText = 100;

const char *node_text(xml_node *parent, const char *name)
{
    xml_node *n = xml_node_soap_get(parent, name);
    return n && n->data && n->data[0] ? n->data : nullptr;
}

const onvif_user *find_user(const char *name)
{
    if (!name || !*name)
        return nullptr;
    for (const onvif_user &u : g_onvif_cfg.users)
        if (u.Username[0] && strcmp(u.Username, name) == 0)
            return &u;
    return nullptr;
}

// ---------------------------------------------------------------- UsernameToken freshness

// The nonces of the tokens let in, each with its Created time, kept per account so a token is
// taken once and no account can crowd out another's. An entry goes when its Created time has left
// the window: the token would be refused as stale anyway. When an account's table is full of
// fresh entries its oldest goes, and every token of that account not newer than it is refused
// from then on (the account's floor), so no evicted token can come back. A flood of valid tokens
// costs the account that sent them, nobody else.
struct seen_token {
    uint8_t key[20]; // SHA-1 of the nonce bytes
    time_t created;
};

struct account_tokens {
    std::vector<seen_token> seen;
    time_t floor = 0;
};

// Never destroyed: a request may still be checked while the program exits.
std::mutex &token_lock = *new std::mutex;
std::map<std::string, account_tokens> &token_accounts = *new std::map<std::string, account_tokens>;

void token_key(const unsigned char *nonce, int len, uint8_t key[20])
{
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, nonce, (uint32_t)len);
    sha1_final(&ctx, key);
}

// Drops the entries that left the window; true when nothing of the account is left to remember.
bool token_expire(account_tokens &a, time_t now)
{
    std::erase_if(a.seen, [now](const seen_token &t) { return t.created + SOAP_UT_WINDOW_S < now; });
    return a.seen.empty() && a.floor + SOAP_UT_WINDOW_S < now;
}

// 1 when the account's token nonce had not been seen and is now remembered; 0 for a replay or a
// token at or below the account's floor.
int token_remember(const char *account, const unsigned char *nonce, int len, time_t created, time_t now)
{
    uint8_t key[20];
    token_key(nonce, len, key);
    std::lock_guard<std::mutex> lock(token_lock);
    // Accounts removed or silent for a whole window leave nothing behind.
    for (auto it = token_accounts.begin(); it != token_accounts.end();)
        it = it->first != account && token_expire(it->second, now) ? token_accounts.erase(it) : std::next(it);
    account_tokens &a = token_accounts[account];
    token_expire(a, now);
    if (created <= a.floor)
        return 0;
    seen_token *oldest = nullptr;
    for (seen_token &t : a.seen) {
        if (memcmp(t.key, key, sizeof(key)) == 0)
            return 0;
        if (!oldest || t.created < oldest->created)
            oldest = &t;
    }
    if (a.seen.size() >= (size_t)SOAP_UT_NONCES) {
        a.floor = oldest->created;
        if (created <= a.floor)
            return 0;
        *oldest = a.seen.back();
        a.seen.pop_back();
    }
    seen_token t;
    memcpy(t.key, key, sizeof(key));
    t.created = created;
    a.seen.push_back(t);
    return 1;
}

int digits(const char *&p, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++, p++) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

} // namespace

bool soap_parse_created(const char *text, time_t *out)
{
    // YYYY-MM-DDThh:mm:ss, optional fraction, then Z or an offset +hh:mm / -hh:mm.
    if (!text || !out)
        return false;
    const char *p = text;
    struct tm t{};
    int year = digits(p, 4);
    if (year < 0 || *p++ != '-')
        return false;
    int mon = digits(p, 2);
    if (mon < 1 || mon > 12 || *p++ != '-')
        return false;
    int day = digits(p, 2);
    if (day < 1 || day > 31 || (*p != 'T' && *p != 't'))
        return false;
    p++;
    int hour = digits(p, 2);
    if (hour < 0 || hour > 23 || *p++ != ':')
        return false;
    int min = digits(p, 2);
    if (min < 0 || min > 59 || *p++ != ':')
        return false;
    int sec = digits(p, 2);
    if (sec < 0 || sec > 60)
        return false;
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9')
            return false;
        while (*p >= '0' && *p <= '9')
            p++;
    }
    long offset = 0;
    if (*p == 'Z' || *p == 'z') {
        p++;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int oh = digits(p, 2);
        if (oh < 0 || oh > 23 || *p++ != ':')
            return false;
        int om = digits(p, 2);
        if (om < 0 || om > 59)
            return false;
        offset = sign * (oh * 3600L + om * 60L);
    } else {
        return false; // a time without its zone means nothing to compare
    }
    if (*p)
        return false;
    t = m_clock_tm(year, mon, day, hour, min, sec);
    int64_t when;
    if (!m_clock_seconds(&t, false, &when))
        return false;
    *out = static_cast<time_t>(when - offset);
    return true;
}

void soap_calc_digest(const char *created, const unsigned char *nonce, int noncelen, const char *password,
                      unsigned char hash[20])
{
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, nonce, (uint32_t)noncelen);
    sha1_update(&ctx, (const uint8_t *)created, (uint32_t)strlen(created));
    sha1_update(&ctx, (const uint8_t *)password, (uint32_t)strlen(password));
    sha1_final(&ctx, hash);
}

int soap_check_security(xml_node *p_Security, int *level)
{
    xml_node *token = xml_node_soap_get(p_Security, "wsse:UsernameToken");
    if (!token)
        return 0;
    const char *username = node_text(token, "wsse:Username");
    xml_node *password = xml_node_soap_get(token, "wsse:Password");
    const char *nonce = node_text(token, "wsse:Nonce");
    const char *created = node_text(token, "wsse:Created");
    if (!username || !password || !password->data || !password->data[0] || !nonce || !created)
        return 0;
    // The type is not examined: the password is always a digest, so plain text never matches.
    if (!xml_attr_get(password, "Type"))
        return 0;
    const onvif_user *user = find_user(username);
    if (!user)
        return 0;
    // Without the device's clock no token can be told fresh.
    int64_t now;
    time_t when;
    if (!m_clock_wall_sec(&now) || !soap_parse_created(created, &when) || when < now - SOAP_UT_WINDOW_S ||
        when > now + SOAP_UT_WINDOW_S)
        return 0;
    unsigned char nonce_bin[kNonceBytes];
    int nonce_len = base64_decode(nonce, nonce_bin, sizeof(nonce_bin));
    if (nonce_len <= 0)
        return 0; // empty, or longer than any nonce a client sends
    unsigned char hash[20];
    soap_calc_digest(created, nonce_bin, nonce_len, user->Password, hash);
    char expect[kDigestText];
    if (!base64_encode(hash, sizeof(hash), expect, sizeof(expect)))
        return 0;
    if (!soap_secret_equal(expect, password->data))
        return 0;
    // Only a token that proved the password is remembered, under its own account.
    if (!token_remember(user->Username, nonce_bin, nonce_len, when, now))
        return 0;
    if (level)
        *level = user->UserLevel;
    return 1;
}

// ---------------------------------------------------------------- HTTP Digest

namespace {

// A nonce carries its own issue time and a keyed hash of it, so handing one out costs nothing and
// no request can push another client's nonce out: "%08X%08X" of the low 32 bits of the issue time
// (milliseconds of the monotonic clock, each nonce at least one above the one before, so every
// challenge has a nonce of its own) and the first 32 bits of HMAC-SHA1 over the full 64-bit time
// under a key drawn once per run. The check recovers the full time as the one nearest the clock with
// those low bits: a nonce from 2^32 ms ago, or from before a restart, fails its hash.
// Only nonces that passed with a right password are remembered, per account, with the highest
// nonce count used, so a replay is refused. An account has at most SOAP_DIGEST_NONCES of them in
// use: past that its oldest goes and the account's nonces not newer than it are stale from then
// on (its floor), which costs that account a retry and nobody else anything.
struct digest_state {
    std::mutex lock;
    uint8_t key[64] = {}; // HMAC key, padded to the SHA-1 block
    bool keyed = false;
    uint64_t last_issued = 0;
};
digest_state &digest = *new digest_state;

struct used_nonce {
    uint64_t issued;
    uint32_t last_nc;
};

struct account_nonces {
    std::vector<used_nonce> used;
    uint64_t floor = 0;
};
std::map<std::string, account_nonces> &digest_accounts = *new std::map<std::string, account_nonces>;

constexpr uint64_t kNonceLifeMs = SOAP_DIGEST_NONCE_LIFE_S * 1000ull;

uint64_t monotonic_ms() { return (uint64_t)m_clock_mono_ms(); }

// With the lock held.
void digest_key_ready()
{
    if (digest.keyed)
        return;
    size_t got = 0;
    while (got < 32) {
        ssize_t r = getrandom(digest.key + got, 32 - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    if (got < 32) {
        // No system random source: the clocks and the process at least differ from run to run.
        timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        clock_gettime(CLOCK_MONOTONIC, &t[1]);
        uint8_t seed[sizeof(t) + sizeof(pid_t)];
        pid_t pid = getpid();
        memcpy(seed, t, sizeof(t));
        memcpy(seed + sizeof(t), &pid, sizeof(pid));
        sha1_context ctx;
        sha1_init(&ctx);
        sha1_update(&ctx, seed, sizeof(seed));
        sha1_final(&ctx, digest.key);
    }
    digest.keyed = true;
}

uint32_t nonce_mac(uint64_t issued)
{
    uint8_t msg[8];
    for (int i = 0; i < 8; i++)
        msg[i] = (uint8_t)(issued >> (56 - 8 * i));
    uint8_t pad[64], inner[20], outer[20];
    sha1_context ctx;
    for (int i = 0; i < 64; i++)
        pad[i] = digest.key[i] ^ 0x36;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, sizeof(pad));
    sha1_update(&ctx, msg, sizeof(msg));
    sha1_final(&ctx, inner);
    for (int i = 0; i < 64; i++)
        pad[i] = digest.key[i] ^ 0x5c;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, sizeof(pad));
    sha1_update(&ctx, inner, sizeof(inner));
    sha1_final(&ctx, outer);
    return (uint32_t)outer[0] << 24 | (uint32_t)outer[1] << 16 | (uint32_t)outer[2] << 8 | outer[3];
}

bool hex32(const char *p, uint32_t *out)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v << 4 | (uint32_t)d;
    }
    *out = v;
    return true;
}

// The issue time of one of our nonces; false when the text is none of ours. With the lock held.
bool nonce_issued(const char *nonce, uint64_t now, uint64_t *issued)
{
    uint32_t low, mac;
    if (strlen(nonce) != 16 || !hex32(nonce, &low) || !hex32(nonce + 8, &mac))
        return false;
    int64_t t = (int64_t)now + (int32_t)(low - (uint32_t)now);
    if (t <= 0)
        return false;
    digest_key_ready();
    // A difference of two 32-bit words: no early exit on the first wrong bit.
    if ((nonce_mac((uint64_t)t) ^ mac) != 0)
        return false;
    *issued = (uint64_t)t;
    return true;
}

// The request target of the request line ("/onvif/device_service"), into out.
void request_target(http_msg *msg, char *out, size_t cap)
{
    const char *url = msg && msg->request_url ? msg->request_url : "";
    size_t n = strcspn(url, " \r\n");
    if (n >= cap)
        n = cap - 1;
    memcpy(out, url, n);
    out[n] = '\0';
}

// 1 when the nonce count is new for this nonce of the account (and is now the highest used);
// 0 for a count used before; -1 when the account's state of the nonce was given up (stale).
int nonce_count_take(const char *account, uint64_t issued, uint32_t nc, uint64_t now)
{
    auto gone = [now](const used_nonce &u) { return now > u.issued && now - u.issued > kNonceLifeMs; };
    // Accounts whose nonces have all expired leave nothing behind.
    for (auto it = digest_accounts.begin(); it != digest_accounts.end();) {
        account_nonces &a = it->second;
        std::erase_if(a.used, gone);
        bool idle = a.used.empty() && a.floor + kNonceLifeMs < now;
        it = it->first != account && idle ? digest_accounts.erase(it) : std::next(it);
    }
    account_nonces &a = digest_accounts[account];
    if (issued <= a.floor)
        return -1;
    used_nonce *oldest = nullptr;
    for (used_nonce &u : a.used) {
        if (u.issued == issued) {
            if (nc <= u.last_nc)
                return 0;
            u.last_nc = nc;
            return 1;
        }
        if (!oldest || u.issued < oldest->issued)
            oldest = &u;
    }
    if (a.used.size() >= (size_t)SOAP_DIGEST_NONCES) {
        a.floor = std::max(a.floor, oldest->issued);
        if (issued <= a.floor)
            return -1;
        *oldest = a.used.back();
        a.used.pop_back();
    }
    a.used.push_back({issued, nc});
    return 1;
}

} // namespace

void soap_digest_nonce_make(char *out, size_t cap)
{
    std::lock_guard<std::mutex> lock(digest.lock);
    digest_key_ready();
    uint64_t issued = std::max(monotonic_ms(), digest.last_issued + 1);
    digest.last_issued = issued;
    snprintf(out, cap, "%08X%08X", (unsigned)(uint32_t)issued, (unsigned)nonce_mac(issued));
}

bool soap_secret_equal(const char *expect, const char *given, bool fold_case)
{
    if (!expect || !given)
        return false;
    size_t n = strlen(expect), m = strlen(given);
    unsigned diff = n != m;
    // Every character of ours is looked at, whatever the other text: the time says nothing of
    // where the texts part.
    for (size_t i = 0; i < n; i++) {
        auto a = (unsigned char)expect[i];
        auto b = i < m ? (unsigned char)given[i] : (unsigned char)~a;
        if (fold_case) {
            a |= (unsigned char)(((unsigned)(a - 'A') < 26u) << 5);
            b |= (unsigned char)(((unsigned)(b - 'A') < 26u) << 5);
        }
        diff |= (unsigned)(a ^ b);
    }
    return diff == 0;
}

int soap_check_http_digest(http_digest_auth *p_auth, http_msg *rx_msg, int *level, bool *stale)
{
    if (stale)
        *stale = false;
    if (!p_auth || !rx_msg)
        return 0;
    const onvif_user *user = find_user(p_auth->auth_name);
    if (!user)
        return 0;
    // Only qop=auth is offered: without it there is no nonce count to stop a replay.
    if (strcmp(p_auth->auth_qop, "auth") != 0 || !p_auth->auth_cnonce[0] || !p_auth->auth_ncstr[0] ||
        p_auth->auth_nc == 0)
        return 0;
    char target[sizeof(p_auth->auth_uri)];
    request_target(rx_msg, target, sizeof(target));
    if (strcmp(target, p_auth->auth_uri) != 0)
        return 0;
    const soap_auth_challenge *ch = soap_auth_state();
    HASHHEX ha1, response;
    digest_calc_ha1("md5", p_auth->auth_name, ch->realm, user->Password, p_auth->auth_nonce, p_auth->auth_cnonce,
                    ha1);
    digest_calc_response_hex(ha1, p_auth->auth_nonce, p_auth->auth_ncstr, p_auth->auth_cnonce, p_auth->auth_qop,
                             rx_msg->first_line, p_auth->auth_uri, "", response);
    if (!soap_secret_equal(response, p_auth->auth_response, true))
        return 0;
    std::lock_guard<std::mutex> lock(digest.lock);
    uint64_t now = monotonic_ms();
    uint64_t issued = 0;
    // The password was right; a nonce not ours, expired or given up gets the client a new one.
    int taken = -1;
    if (nonce_issued(p_auth->auth_nonce, now, &issued) && !(now > issued && now - issued > kNonceLifeMs))
        taken = nonce_count_take(user->Username, issued, p_auth->auth_nc, now);
    if (taken < 0) {
        if (stale)
            *stale = true;
        return 0;
    }
    if (taken == 0)
        return 0; // a count already used: a replay
    if (level)
        *level = user->UserLevel;
    return 1;
}

// ---------------------------------------------------------------- user levels

bool onvif_level_allows(int level, access_class cls)
{
    if (cls == ACCESS_PRE_AUTH)
        return true;
    switch (level) {
    case UserLevel_Administrator:
        return true;
    case UserLevel_Operator:
        return cls == ACCESS_READ_SYSTEM || cls == ACCESS_READ_SYSTEM_SENSITIVE || cls == ACCESS_READ_MEDIA ||
               cls == ACCESS_ACTUATE;
    case UserLevel_User:
        return cls == ACCESS_READ_SYSTEM || cls == ACCESS_READ_MEDIA;
    default:
        return false;
    }
}
