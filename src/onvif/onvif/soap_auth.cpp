// Whether a caller is let in: a WS-Security UsernameToken with a password digest, or HTTP
// Digest answering the most recent challenge. Both check the model's user table.
#include <string.h>

#include "onvif/bm/digest.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap.h"

namespace {

constexpr int kNonceBytes = 200;
constexpr int kDigestText = 100;

const char *node_text(xml_node *parent, const char *name)
{
    xml_node *n = xml_node_soap_get(parent, name);
    return n && n->data && n->data[0] ? n->data : nullptr;
}

} // namespace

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

int soap_check_security(xml_node *p_Security)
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
    const char *stored = onvif_get_user_password(username);
    if (!stored)
        return 0;
    unsigned char nonce_bin[kNonceBytes];
    int nonce_len = base64_decode(nonce, nonce_bin, sizeof(nonce_bin));
    if (nonce_len < 0)
        return 0; // longer than any nonce a client sends
    unsigned char hash[20];
    soap_calc_digest(created, nonce_bin, nonce_len, stored, hash);
    char expect[kDigestText];
    if (!base64_encode(hash, sizeof(hash), expect, sizeof(expect)))
        return 0;
    return strcmp(expect, password->data) == 0;
}

int soap_check_http_digest(http_digest_auth *p_auth)
{
    if (!p_auth)
        return 0;
    const char *stored = onvif_get_user_password(p_auth->auth_name);
    if (!stored)
        return 0;
    const soap_auth_challenge *ch = soap_auth_state();
    HASHHEX ha1, response;
    digest_calc_ha1("md5", p_auth->auth_name, ch->realm, stored, p_auth->auth_nonce, p_auth->auth_cnonce, ha1);
    digest_calc_response_hex(ha1, ch->nonce, p_auth->auth_ncstr, p_auth->auth_cnonce, p_auth->auth_qop, "POST",
                             p_auth->auth_uri, "", response);
    return strcmp(response, p_auth->auth_response) == 0;
}
