// The SOAP layer's entry points: request dispatch, the reply paths and the faults.
#pragma once

#include <string>

#include "onvif/bm/hxml.h"
#include "onvif/bm/http.h"

#include <time.h>

// A response builder writes a whole document into buf and returns its length, or a negative
// internal error code before writing anything.
using soap_build_fn = int (*)(char *buf, int size, const void *argv);

constexpr int SOAP_RLY_BUF_SIZE = 16384;

void soap_process_request(http_cln *p_user, http_msg *rx_msg);
// The user that signed in for the request being served: "" while sign-in is off (and for the
// actions open to anyone). Only on the thread that serves requests.
const char *soap_signed_in_user();
void soap_snapshot_rly(http_cln *p_user, http_msg *rx_msg);
// For an upload whose rights soap_firmware_upload_access granted from its header.
void soap_firmware_upload_rly(http_cln *p_user, http_msg *rx_msg);
int soap_build_send_rly(http_cln *p_user, http_msg *rx_msg, soap_build_fn build, const void *argv);
int soap_http_rly(http_cln *p_user, http_msg *rx_msg, const char *p_xml, int len);
// The reply's Content-Type header line: the request's media type when it is a clean one, our
// own when it is not, none when the request had none.
std::string soap_content_type_line(http_msg *rx_msg);

int soap_http_err_rly(http_cln *p_user, http_msg *rx_msg, int err_code, const char *err_str, const char *p_xml,
                      int len);
int soap_err_rly(http_cln *p_user, http_msg *rx_msg, const char *code, const char *subcode, const char *subcode_ex,
                 const char *reason, int http_err_code, const char *http_err_str);
int soap_err_def_rly(http_cln *p_user, http_msg *rx_msg);
int soap_err_def2_rly(http_cln *p_user, http_msg *rx_msg, const char *code, const char *subcode,
                      const char *subcode_ex, const char *reason);
int soap_security_rly(http_cln *p_user, http_msg *rx_msg, int errcode);
int soap_build_err_rly(http_cln *p_user, http_msg *rx_msg, int err);

// Fault texts of one internal code; false for codes that get the default fault.
struct soap_fault {
    const char *code;
    const char *subcode;
    const char *subcode_ex;
    const char *reason;
};
bool soap_fault_of(int err, soap_fault *out);

// Authentication.
// A UsernameToken's Created time must lie within this many seconds of the device's clock, and
// its nonce is remembered while it does, up to this many nonces per account.
constexpr int SOAP_UT_WINDOW_S = 300;
constexpr int SOAP_UT_NONCES = 1024;
// Digest nonces: how many that passed one account keeps in use at once, and how long each lives.
constexpr int SOAP_DIGEST_NONCES = 64;
constexpr int SOAP_DIGEST_NONCE_LIFE_S = 300;

// 1 when the UsernameToken in the Security element is valid, fresh and not seen before (its user
// level through level), else 0.
int soap_check_security(xml_node *p_Security, int *level = nullptr);
// A Created text (xs:dateTime with its zone) as a time; false when it is not one.
bool soap_parse_created(const char *text, time_t *out);
void soap_calc_digest(const char *created, const unsigned char *nonce, int noncelen, const char *password,
                      unsigned char hash[20]);
// 1 when the Digest response answers one of our live nonces for this request's method and target
// with a nonce count above any used before (the user level through level), else 0; stale is set
// when only the nonce was wrong (expired or not ours), so the client may retry with a new one.
int soap_check_http_digest(http_digest_auth *p_auth, http_msg *rx_msg, int *level = nullptr, bool *stale = nullptr);
// A new nonce for a challenge (16 upper-case hex digits): it holds its own issue time and a keyed
// hash of it, so nothing is stored until it is answered with a right password.
void soap_digest_nonce_make(char *out, size_t cap);
// Whether a secret given by a caller equals ours, in a time that does not depend on where they
// differ; fold_case for hex texts.
bool soap_secret_equal(const char *expect, const char *given, bool fold_case = false);
// The challenge the 401 replies announce; nonce is the most recent one issued. stale, when set
// before a 401 reply, adds stale=true to its challenge and is cleared by it.
struct soap_auth_challenge {
    char nonce[64];
    char qop[32];
    char realm[128];
    int stale;
};
soap_auth_challenge *soap_auth_state();

// Who may fetch a snapshot (a media reader) or upload firmware (an Administrator) while
// authentication is required: 1 when the request's Digest credentials allow it; otherwise the
// request has been answered (401 with a challenge, or 403) and 0 is returned.
int soap_http_access(http_cln *p_user, http_msg *rx_msg, int access);
// The rights of a firmware upload, from its header alone: 1 when the caller may upload, 0 when
// refused and answered.
int soap_firmware_upload_access(http_cln *p_user, http_msg *rx_msg);
