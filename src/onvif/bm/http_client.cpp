// The notification client: connect with a time-out, send one POST, close without reading.
#include "onvif/bm/http_client.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "onvif/bm/sys_inc.h"
#include "onvif/bm/util.h"
#include "tool/m_log.h"

int http_tcp_tx(http_req *req, const char *data, int len)
{
    if (req->cfd <= 0)
        return 0;
    ssize_t s = send(req->cfd, data, (size_t)len, MSG_NOSIGNAL);
    if (s != len) {
        printf("http_tcp_tx::slen = %d, len = %d\r\n", (int)s, len);
        return 0;
    }
    return 1;
}

int http_soap_post_text(const http_req *req, const char *body, int len, char *out, int cap)
{
    if (len < 0 || len > HTTP_SOAP_MAX_BODY)
        return 0;
    // Whatever checked the address before, a blank or control character never reaches the request
    // line or a header.
    for (const char *v : {(const char *)req->url, (const char *)req->host, req->action ? req->action : ""})
        for (const char *c = v; *c; c++)
            if ((unsigned char)*c <= 0x20 || (unsigned char)*c == 0x7f) {
                M_LOGE("notify address holds a blank or control character: not sent\n");
                return 0;
            }
    int off = snprintf(out, (size_t)cap,
                       "POST %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: qmvr/1.0\r\n"
                       "Content-Type: application/soap+xml; charset=utf-8; action=\"%s\"\r\n"
                       "Content-Length: %d\r\nConnection: close\r\n\r\n",
                       req->url, req->host, req->port, req->action ? req->action : "", len);
    // The header fits the room the body leaves; a longer one is not sent cut.
    if (off < 0 || off + len >= cap)
        return 0;
    memcpy(out + off, body, (size_t)len);
    out[off + len] = '\0';
    log_print("TX >> %s\r\n", out);
    return off + len;
}

int http_build_soap_post(http_req *req, const char *body, int len)
{
    char buf[HTTP_SOAP_BUF];
    int n = http_soap_post_text(req, body, len, buf, sizeof(buf));
    return n > 0 ? http_tcp_tx(req, buf, n) : 0;
}

int http_onvif_trans(http_req *req, int timeout_ms, const char *body, int len)
{
    req->cfd = tcp_connect_timeout(inet_addr(req->host), req->port, timeout_ms);
    if (req->cfd <= 0) {
        printf("http_onvif_trans::tcp_connect_timeout:%d\n", req->cfd);
        return 0;
    }
    http_build_soap_post(req, body, len);
    close(req->cfd);
    req->cfd = 0;
    return 1;
}
