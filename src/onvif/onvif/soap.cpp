// The one entry of the SOAP layer: parse the envelope, authenticate, pick the action's handler
// by the Body's first element; and the reply path every handler answers through.
#include "onvif/onvif/soap.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_devmgmt.h"
#include "onvif/onvif/onvif_media.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap_handlers.h"
#include "tool/m_log.h"

namespace {

constexpr int kSnapshotMax = 204800;
constexpr int kSnapshotNameCap = 100;

// The user that signed in for the request being served ("" while sign-in is off); written and
// read on the HTTP receive thread only.
char g_signed_in[64];

// The user a UsernameToken names, or null.
const char *token_user(xml_node *p_header)
{
    if (xml_node *sec = p_header ? xml_node_soap_get(p_header, "Security") : nullptr)
        if (xml_node *tok = xml_node_soap_get(sec, "UsernameToken"))
            if (xml_node *n = xml_node_soap_get(tok, "Username"))
                return n->data;
    return nullptr;
}

// The operation and who asks for it, never the body: a request may carry passwords (CreateUsers,
// SetUser) and credentials (a UsernameToken's digest and nonce). digest is the request's Digest
// answer, null without one.
void log_request(const http_digest_auth *digest, xml_node *p_header, xml_node *first)
{
    const char *user = token_user(p_header);
    if (!user && digest)
        user = digest->auth_name;
    M_LOGD("soap_process::action[%.63s] user[%.63s]\n", first && first->name ? first->name : "", user ? user : "");
}

// 1 when the caller may run an action of the class; 0 when it was refused (and answered).
// Without need-auth everyone may do everything. With it, an open action is served whatever the
// credentials; any other needs a UsernameToken or a Digest answer (digest, null without one) whose
// user level allows the class.
int authenticate(http_cln *p_user, http_msg *rx_msg, http_digest_auth *digest, xml_node *p_header,
                 access_class cls)
{
    g_signed_in[0] = '\0';
    if (!(g_onvif_cfg.flags & ONVIF_FLAG_NEED_AUTH) || cls == ACCESS_PRE_AUTH)
        return 1;
    int refusal = 401;
    int level = -1;
    bool passed = false;
    if (p_header) {
        M_LOGD("p_header->name : %s\n", p_header->name);
        if (xml_node *sec = xml_node_soap_get(p_header, "Security")) {
            refusal = 400;
            passed = soap_check_security(sec, &level) == 1;
            if (passed)
                snprintf(g_signed_in, sizeof(g_signed_in), "%s", token_user(p_header) ? token_user(p_header) : "");
        }
    }
    bool stale = false;
    if (!passed && digest) {
        passed = soap_check_http_digest(digest, rx_msg, &level, &stale) == 1;
        if (passed)
            snprintf(g_signed_in, sizeof(g_signed_in), "%s", digest->auth_name);
    }
    if (!passed) {
        soap_auth_state()->stale = stale && refusal == 401;
        soap_security_rly(p_user, rx_msg, refusal);
        return 0;
    }
    if (!onvif_level_allows(level, cls)) {
        M_LOGI("user level %d may not run this action\n", level);
        soap_security_rly(p_user, rx_msg, 400);
        return 0;
    }
    return 1;
}

} // namespace

const char *soap_signed_in_user() { return g_signed_in; }

std::string soap_content_type_line(http_msg *rx_msg)
{
    const char *ctt = rx_msg ? http_get_header_value(rx_msg, "Content-Type") : nullptr;
    if (!ctt)
        return std::string();
    // The value goes back as it came when it is printable text of a header's size; otherwise only
    // its media type, when that is one token/token, so a line break hidden in it never starts a
    // line of ours.
    size_t n = strlen(ctt);
    bool clean = n <= 256;
    for (size_t i = 0; clean && i < n; i++)
        clean = (unsigned char)ctt[i] >= 0x20 && (unsigned char)ctt[i] < 0x7f;
    if (clean && n)
        return std::string("Content-Type: ") + ctt + "\r\n";
    std::string media;
    const char *p = ctt;
    while (*p == ' ' || *p == '\t')
        p++;
    int slashes = 0;
    for (; *p && *p != ';' && (unsigned char)*p > 0x20 && (unsigned char)*p != 0x7f; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '/')
            slashes++;
        else if (!isalnum(c) && !strchr("!#$&^_.+-", c))
            return "Content-Type: application/soap+xml; charset=utf-8\r\n";
        media += (char)c;
    }
    if (slashes != 1 || media.front() == '/' || media.back() == '/' || media.size() > 64)
        return "Content-Type: application/soap+xml; charset=utf-8\r\n";
    return "Content-Type: " + media + "\r\n";
}

int soap_http_rly(http_cln *p_user, http_msg *rx_msg, const char *p_xml, int len)
{
    if (len < 0 || (len > 0 && !p_xml))
        return -1;
    std::string ctt_line = soap_content_type_line(rx_msg);
    constexpr const char *kFmt = "HTTP/1.1 200 OK\r\nServer: qsoap/2.8\r\n%sContent-Length: %d\r\nConnection: close\r\n\r\n";
    int hlen = snprintf(nullptr, 0, kFmt, ctt_line.c_str(), len);
    if (hlen < 0)
        return -1;
    char *buf = (char *)malloc((size_t)hlen + (size_t)len + 1);
    if (!buf)
        return -1;
    snprintf(buf, (size_t)hlen + 1, kFmt, ctt_line.c_str(), len);
    if (len > 0)
        memcpy(buf + hlen, p_xml, (size_t)len);
    buf[hlen + len] = '\0';
    log_print("TX >> %s\r\n\r\n", buf);
    http_cln_send(p_user, buf, hlen + len);
    free(buf);
    return hlen + len;
}

int soap_build_send_rly(http_cln *p_user, http_msg *rx_msg, soap_build_fn build, const void *argv)
{
    char *p_xml = (char *)malloc(SOAP_RLY_BUF_SIZE);
    if (!p_xml)
        return -1;
    int len = build(p_xml, SOAP_RLY_BUF_SIZE, argv);
    int ret;
    if (len < 0)
        ret = soap_build_err_rly(p_user, rx_msg, len);
    else if (len > SOAP_RLY_BUF_SIZE - 1)
        ret = soap_err_def_rly(p_user, rx_msg); // never send past the buffer
    else
        ret = soap_http_rly(p_user, rx_msg, p_xml, len);
    free(p_xml);
    return ret;
}

void soap_process_request(http_cln *p_user, http_msg *rx_msg)
{
    // The Digest header is read once, for the log line and for the check.
    http_digest_auth auth;
    http_digest_auth *digest = http_parse_digest_auth(rx_msg, &auth) ? &auth : nullptr;
    char *body = get_http_ctt(rx_msg);
    if (!body) {
        printf("soap_process::get_http_ctt ret null!!!\r\n");
        // Digest clients (curl among them) probe with an empty request for the challenge.
        authenticate(p_user, rx_msg, digest, nullptr, ACCESS_READ_SYSTEM);
        return;
    }
    // A text that is no XML text (broken UTF-8, control characters) would be stored and then
    // break every reply that carries it: the request is refused as a whole.
    if (!xml_text_ok(body)) {
        M_LOGI("soap_process::request body is not XML text, refused\n");
        soap_build_err_rly(p_user, rx_msg, -35);
        return;
    }
    xml_node *root = xxx_hxml_parse(body, (int)strlen(body));
    if (!root || !root->name) {
        printf("soap_process::xxx_hxml_parse ret null!!!\r\n");
        xml_node_del(root);
        return;
    }
    if (soap_strcmp(root->name, "Envelope") != 0) {
        printf("soap_process::node name[%s] != [s:Envelope]!!!\r\n", root->name);
        xml_node_del(root);
        return;
    }
    xml_node *p_header = xml_node_soap_get(root, "Header");
    xml_node *p_body = xml_node_soap_get(root, "Body");
    xml_node *first = p_body ? p_body->f_child : nullptr;
    const soap_action *a = first && first->name && first->name[0] ? soap_find_action(first->name) : nullptr;
    log_request(digest, p_header, first);
    // An action not served here still needs some user before it is answered.
    if (!authenticate(p_user, rx_msg, digest, p_header, a ? a->access : ACCESS_READ_SYSTEM)) {
        xml_node_del(root);
        return;
    }
    if (!p_body) {
        printf("soap_process::xml_node_soap_get[s:Body] ret null!!!\r\n");
        xml_node_del(root);
        return;
    }
    if (!first) {
        printf("soap_process::body first child node is null!!!\r\n");
        soap_err_def_rly(p_user, rx_msg);
    } else if (!first->name || !first->name[0]) {
        printf("soap_process::body first child node name is null!!!\r\n");
        soap_err_def_rly(p_user, rx_msg);
    } else {
        M_LOGD("soap_process::body first child node name[%s].\n", first->name);
        if (a)
            a->handler(p_user, rx_msg, p_body, p_header);
        else
            soap_err_def_rly(p_user, rx_msg);
    }
    xml_node_del(root);
}

int soap_http_access(http_cln *p_user, http_msg *rx_msg, int access)
{
    if (!(g_onvif_cfg.flags & ONVIF_FLAG_NEED_AUTH))
        return 1;
    http_digest_auth auth;
    int level = -1;
    bool stale = false;
    if (!http_parse_digest_auth(rx_msg, &auth) || !soap_check_http_digest(&auth, rx_msg, &level, &stale)) {
        soap_auth_state()->stale = stale;
        soap_http_err_rly(p_user, rx_msg, 401, "Unauthorized", nullptr, 0);
        return 0;
    }
    if (!onvif_level_allows(level, (access_class)access)) {
        soap_http_err_rly(p_user, rx_msg, 403, "Forbidden", nullptr, 0);
        return 0;
    }
    return 1;
}

void soap_snapshot_rly(http_cln *p_user, http_msg *rx_msg)
{
    if (!soap_http_access(p_user, rx_msg, ACCESS_READ_MEDIA))
        return;
    const char *url = rx_msg->request_url ? rx_msg->request_url : "";
    char name[kSnapshotNameCap] = "";
    if (const char *s = strstr(url, "snapshot")) {
        if (const char *slash = strchr(s + 1, '/')) {
            int n = 0;
            for (const char *c = slash + 1; *c && *c != ' ' && n < kSnapshotNameCap - 1; c++)
                name[n++] = *c;
            name[n] = '\0';
        }
    }
    if (name[0]) {
        char *pic = (char *)malloc(kSnapshotMax);
        int len = kSnapshotMax;
        if (pic && onvif_GetSnapshot(pic, &len, name) == 0) {
            constexpr const char *kFmt = "HTTP/1.1 200 OK\r\nServer: qsoap/2.8\r\nContent-Type: image/jpeg\r\n"
                                         "Content-Length: %d\r\nConnection: close\r\n\r\n";
            char head[256];
            int hlen = snprintf(head, sizeof(head), kFmt, len);
            char *out = (char *)malloc((size_t)hlen + (size_t)len);
            if (out) {
                memcpy(out, head, (size_t)hlen);
                memcpy(out + hlen, pic, (size_t)len);
                http_cln_send(p_user, out, hlen + len);
                free(out);
                free(pic);
                return;
            }
        }
        free(pic);
    }
    soap_http_err_rly(p_user, rx_msg, 500, "Internal Server Error", nullptr, 0);
}

int soap_firmware_upload_access(http_cln *p_user, http_msg *rx_msg)
{
    return soap_http_access(p_user, rx_msg, ACCESS_UNRECOVERABLE);
}

void soap_firmware_upload_rly(http_cln *p_user, http_msg *rx_msg)
{
    // Its rights were checked from the header, before the body was taken, and not again here: a
    // Digest nonce count is taken only once.
    // A request without a body uploads nothing; the hooks never see a missing body.
    const char *body = get_http_ctt(rx_msg);
    int len = body ? rx_msg->ctt_len : 0;
    if (!body)
        body = "";
    if (!onvif_FirmwareUpgradeCheck(body, len)) {
        soap_http_err_rly(p_user, rx_msg, 415, "Unsupported Media Type", nullptr, 0);
        return;
    }
    if (onvif_FirmwareUpgrade(body, len)) {
        int r = soap_http_rly(p_user, rx_msg, nullptr, 0);
        onvif_FirmwareUpgradePost(r);
    } else {
        soap_http_err_rly(p_user, rx_msg, 500, "Internal Server Error", nullptr, 0);
    }
}
