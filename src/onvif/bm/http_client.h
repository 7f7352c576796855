// One-shot HTTP/1.1 client: the POST that delivers one SOAP message to an event consumer.
#pragma once

struct http_req {
    int cfd;
    int port;
    char host[256];
    char url[256];
    const char *action;
};

constexpr int HTTP_SOAP_BUF = 4096;
constexpr int HTTP_SOAP_MAX_BODY = 3072;

// 1 when connected (whether or not the send succeeded); 0 when the connection failed.
int http_onvif_trans(http_req *req, int timeout_ms, const char *body, int len);
// The whole POST (header and body) into out; its length, or 0 when the body is too long, the
// address holds a blank or control character, or it does not fit cap.
int http_soap_post_text(const http_req *req, const char *body, int len, char *out, int cap);
// 1 when the whole request was sent; 0 when the body is too long or the send failed.
int http_build_soap_post(http_req *req, const char *body, int len);
int http_tcp_tx(http_req *req, const char *data, int len);
