// Whether a caller is let in, and as whom: a WS-Security UsernameToken with a password digest, or
// HTTP Digest answering one of the challenges this server issued. Both check the model's user
// table. Neither can be replayed: a UsernameToken must be fresh (its Created time near the
// device's clock) and its nonce not seen before; a Digest nonce is the server's own, expires, and
// its nonce count must grow with every request.
#include <string.h>
#include <strings.h>
#include <time.h>

#include <mutex>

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

// The nonces of the tokens let in, each with its Created time, so a token is taken once. An entry
// can go when its Created time has left the window: the token would be refused as stale anyway.
// When the table is full of fresh entries the oldest goes, and every token not newer than it is
// refused from then on (the floor), so no evicted token can come back.
struct seen_token {
    uint8_t key[20]; // SHA-1 of the nonce bytes
    time_t created;
    bool used;
};

std::mutex token_lock;
seen_token seen_tokens[SOAP_UT_NONCES];
time_t token_floor = 0;

void token_key(const unsigned char *nonce, int len, uint8_t key[20])
{
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, nonce, (uint32_t)len);
    sha1_final(&ctx, key);
}

// 1 when the token's nonce had not been seen and is now remembered; 0 for a replay.
int token_remember(const unsigned char *nonce, int len, time_t created, time_t now)
{
    uint8_t key[20];
    token_key(nonce, len, key);
    std::lock_guard<std::mutex> lock(token_lock);
    if (created <= token_floor)
        return 0;
    seen_token *free_slot = nullptr;
    seen_token *oldest = nullptr;
    for (seen_token &t : seen_tokens) {
        if (t.used && t.created + SOAP_UT_WINDOW_S < now)
            t.used = false;
        if (!t.used) {
            if (!free_slot)
                free_slot = &t;
            continue;
        }
        if (memcmp(t.key, key, sizeof(key)) == 0)
            return 0;
        if (!oldest || t.created < oldest->created)
            oldest = &t;
    }
    if (!free_slot) {
        token_floor = oldest->created;
        if (created <= token_floor)
            return 0;
        free_slot = oldest;
    }
    memcpy(free_slot->key, key, sizeof(key));
    free_slot->created = created;
    free_slot->used = true;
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
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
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
    if (strcmp(expect, password->data) != 0)
        return 0;
    // Only a token that proved the password is remembered: others cannot fill the table.
    if (!token_remember(nonce_bin, nonce_len, when, now))
        return 0;
    if (level)
        *level = user->UserLevel;
    return 1;
}

// ---------------------------------------------------------------- HTTP Digest

namespace {

// The nonces this server handed out, each with its age and the highest nonce count used with it.
// A new challenge takes a free entry, an expired one, or else the oldest; a client whose nonce
// went that way is told stale=true and retries with a fresh one.
struct issued_nonce {
    char nonce[sizeof(soap_auth_challenge::nonce)];
    uint32_t issued_ms;
    uint32_t last_nc;
    bool used;
};

std::mutex digest_lock;
issued_nonce issued[SOAP_DIGEST_NONCES];

bool expired(const issued_nonce &n, uint32_t now) { return now - n.issued_ms > SOAP_DIGEST_NONCE_LIFE_S * 1000u; }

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

} // namespace

void soap_digest_nonce_issued(const char *nonce)
{
    std::lock_guard<std::mutex> lock(digest_lock);
    uint32_t now = sys_os_get_ms();
    issued_nonce *slot = nullptr;
    for (issued_nonce &n : issued) {
        if (!n.used || expired(n, now)) {
            slot = &n;
            break;
        }
        if (!slot || (int32_t)(n.issued_ms - slot->issued_ms) < 0)
            slot = &n;
    }
    snprintf(slot->nonce, sizeof(slot->nonce), "%s", nonce);
    slot->issued_ms = now;
    slot->last_nc = 0;
    slot->used = true;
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
    if (strcasecmp(response, p_auth->auth_response) != 0)
        return 0;
    std::lock_guard<std::mutex> lock(digest_lock);
    uint32_t now = sys_os_get_ms();
    for (issued_nonce &n : issued) {
        if (!n.used || strcmp(n.nonce, p_auth->auth_nonce) != 0)
            continue;
        if (expired(n, now))
            break;
        if (p_auth->auth_nc <= n.last_nc)
            return 0; // a count already used: a replay
        n.last_nc = p_auth->auth_nc;
        if (level)
            *level = user->UserLevel;
        return 1;
    }
    // The password was right, but the nonce is not (or no longer) one of ours.
    if (stale)
        *stale = true;
    return 0;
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
