// One SOAP request through the server's dispatch in-process, over a socket pair, and the parts
// of its reply the tests look at.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "onvif/bm/http.h"
#include "onvif/onvif/soap.h"
#include "support/test_root.h"

// A suite's device configuration and message pools: made before its first case, gone after its
// last (its SetUpTestSuite and TearDownTestSuite).
inline void onvif_test_suite_begin(const char *config_xml)
{
    std::filesystem::create_directories(test_root() + "/oem");
    test_write_file(test_root() + "/oem/config.xml", config_xml);
    sys_buf_init();
    http_msg_buf_init(16);
}

inline void onvif_test_suite_end()
{
    http_msg_buf_deinit();
    sys_buf_deinit();
    std::filesystem::remove(test_root() + "/oem/config.xml");
}

struct OnvifReply {
    int status = 0;
    std::string head, body;
};

inline bool onvif_test_well_formed(const std::string &xml)
{
    xmlDocPtr d = xmlReadMemory(xml.data(), (int)xml.size(), "r.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    bool ok = d != nullptr;
    xmlFreeDoc(d);
    return ok;
}

// url is the request line's rest; the message pools must be built.
inline OnvifReply onvif_test_call(const std::string &body_xml, const std::string &url = "/onvif/device_service HTTP/1.1",
                                  const std::string &header_xml = "", const std::string &extra_headers = "")
{
    std::string env = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
                      (header_xml.empty() ? "" : "<s:Header>" + header_xml + "</s:Header>") + "<s:Body>" + body_xml +
                      "</s:Body></s:Envelope>";
    std::string head = "POST " + url + "\r\nContent-Type: application/soap+xml\r\n" + extra_headers +
                       "Content-Length: " + std::to_string(env.size()) + "\r\n\r\n";
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    http_msg *m = get_msg_large_buf((int)(head.size() + env.size() + 1));
    memcpy(m->msg_buf, head.data(), head.size());
    m->msg_buf[head.size()] = '\0';
    http_msg_parse_part1(m->msg_buf, (int)head.size(), m);
    memcpy(m->msg_buf + head.size(), env.data(), env.size() + 1);
    http_msg_parse_part2(m->msg_buf + head.size(), (int)env.size(), m);
    http_cln cln{};
    cln.cfd = sv[0];
    soap_process_request(&cln, m);
    free_http_msg(m);
    close(sv[0]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(sv[1]);
    OnvifReply r;
    size_t split = out.find("\r\n\r\n");
    if (split == std::string::npos)
        return r;
    r.head = out.substr(0, split);
    r.body = out.substr(split + 4);
    r.status = atoi(r.head.c_str() + 9);
    EXPECT_TRUE(onvif_test_well_formed(r.body)) << r.body;
    return r;
}

// The response element alone: what stands between the body start and the tail.
inline std::string onvif_test_element(const OnvifReply &r)
{
    size_t a = r.body.find("<SOAP-ENV:Body>"), b = r.body.rfind("</SOAP-ENV:Body>");
    if (a == std::string::npos || b == std::string::npos)
        return "";
    return r.body.substr(a + 15, b - a - 15);
}

// The innermost fault subcode of a fault reply.
inline std::string onvif_test_fault(const OnvifReply &r)
{
    std::string e = onvif_test_element(r);
    size_t p = e.rfind("<SOAP-ENV:Value>");
    if (p == std::string::npos)
        return "";
    size_t q = e.find("</SOAP-ENV:Value>", p);
    return e.substr(p + 16, q - p - 16);
}
