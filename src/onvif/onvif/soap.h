// The SOAP layer's entry points: request dispatch, the reply paths and the faults.
#pragma once

#include "onvif/bm/hxml.h"
#include "onvif/bm/http.h"

// A response builder writes a whole document into buf and returns its length, or a negative
// internal error code before writing anything.
using soap_build_fn = int (*)(char *buf, int size, const void *argv);

constexpr int SOAP_RLY_BUF_SIZE = 16384;

void soap_process_request(http_cln *p_user, http_msg *rx_msg);
void soap_snapshot_rly(http_cln *p_user, http_msg *rx_msg);
void soap_firmware_upload_rly(http_cln *p_user, http_msg *rx_msg);
int soap_build_send_rly(http_cln *p_user, http_msg *rx_msg, soap_build_fn build, const void *argv);
int soap_http_rly(http_cln *p_user, http_msg *rx_msg, const char *p_xml, int len);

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
int soap_check_security(xml_node *p_Security);
void soap_calc_digest(const char *created, const unsigned char *nonce, int noncelen, const char *password,
                      unsigned char hash[20]);
int soap_check_http_digest(http_digest_auth *p_auth);
// The challenge the error replies announce and the Digest check answers against.
struct soap_auth_challenge {
    char nonce[64];
    char qop[32];
    char realm[128];
};
soap_auth_challenge *soap_auth_state();
