// GetDeviceInformation through the SOAP dispatch, and the parse of a 4 KB request by the
// server's XML reader (a tree of elements and attributes, names and values in place) beside
// libxml2 reading the same text through its SAX1 interface (no tree, no namespace resolution),
// counting elements and attributes; both counts must agree.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "onvif/bm/http.h"
#include "onvif/bm/hxml.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap.h"
#include "support/test_temp.h"

namespace {

const std::string kEnvelope = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                              "<s:Body><tds:GetDeviceInformation xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>"
                              "</s:Body></s:Envelope>";

void setup()
{
    static bool done = false;
    if (done)
        return;
    // Removed when the benchmark ends, however it ends.
    std::string root = test_temp_dir("vr_onvif_bench");
    setenv("VR_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/oem");
    std::ofstream(root + "/oem/config.xml")
        << "<c><server_ip>127.0.0.1</server_ip><information><Manufacturer>M</Manufacturer></information></c>";
    onvif_init();
    sys_buf_init();
    http_msg_buf_init(16);
    done = true;
}

// A SetScopes-like request of about 4 KB: many small elements with attributes and texts.
std::string request_4k()
{
    std::string body;
    for (int i = 0; body.size() < 3800; i++)
        body += "<tt:ScopeItem n=\"" + std::to_string(i) + "\">onvif://www.onvif.org/name/item" + std::to_string(i) +
                "</tt:ScopeItem>";
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body><tds:SetScopes>" +
           body + "</tds:SetScopes></s:Body></s:Envelope>";
}

struct xml_counts {
    int elements = 0, attributes = 0;
    bool operator==(const xml_counts &) const = default;
};

// libxml2's SAX1 reader over the text: every element and attribute seen, nothing kept.
xml_counts libxml2_counts(const std::string &doc);

void BM_GetDeviceInformation(benchmark::State &state)
{
    setup();
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    const std::string head = "POST /onvif/device_service HTTP/1.1\r\nContent-Type: application/soap+xml\r\n"
                             "Content-Length: " + std::to_string(kEnvelope.size()) + "\r\n\r\n";
    http_cln cln{};
    cln.cfd = sv[0];
    char sink[8192];
    for (auto _ : state) {
        http_msg *m = get_msg_buf();
        memcpy(m->msg_buf, head.data(), head.size());
        m->msg_buf[head.size()] = '\0';
        http_msg_parse_part1(m->msg_buf, (int)head.size(), m);
        memcpy(m->msg_buf + head.size(), kEnvelope.data(), kEnvelope.size() + 1);
        http_msg_parse_part2(m->msg_buf + head.size(), (int)kEnvelope.size(), m);
        soap_process_request(&cln, m);
        free_http_msg(m);
        benchmark::DoNotOptimize(read(sv[1], sink, sizeof(sink)));
    }
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_GetDeviceInformation);

void count_tree(const xml_node *n, xml_counts &c)
{
    for (; n; n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        c.elements++;
        for (const xml_node *a = n->f_attrib; a; a = a->next)
            c.attributes++;
        count_tree(n->f_child, c);
    }
}

xml_counts own_reader_counts(const std::string &doc)
{
    std::vector<char> buf(doc.begin(), doc.end());
    buf.push_back('\0');
    xml_node *root = xxx_hxml_parse(buf.data(), (int)doc.size());
    xml_counts c;
    count_tree(root, c);
    xml_node_del(root);
    return c;
}

void BM_ParseOwnReader(benchmark::State &state)
{
    const std::string doc = request_4k();
    std::vector<char> buf(doc.size() + 1);
    for (auto _ : state) {
        memcpy(buf.data(), doc.data(), doc.size() + 1); // the reader works in place
        xml_node *root = xxx_hxml_parse(buf.data(), (int)doc.size());
        benchmark::DoNotOptimize(root);
        xml_node_del(root);
    }
    if (own_reader_counts(doc) != libxml2_counts(doc))
        state.SkipWithError("the reader's elements and attributes differ from libxml2's");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_ParseOwnReader);

void BM_ParseLibxml2Sax(benchmark::State &state)
{
    const std::string doc = request_4k();
    xml_counts c;
    for (auto _ : state) {
        c = libxml2_counts(doc);
        benchmark::DoNotOptimize(c);
    }
    if (c != own_reader_counts(doc) || c.elements == 0)
        state.SkipWithError("libxml2's elements and attributes differ from the reader's");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_ParseLibxml2Sax);

xml_counts libxml2_counts(const std::string &doc)
{
    xmlSAXHandler sax{}; // not initialised for SAX2: the SAX1 interface, no namespace resolution
    sax.startElement = [](void *ctx, const xmlChar *, const xmlChar **attrs) {
        auto *c = static_cast<xml_counts *>(ctx);
        c->elements++;
        for (; attrs && *attrs; attrs += 2)
            c->attributes++;
    };
    xml_counts c;
    if (xmlSAXUserParseMemory(&sax, &c, doc.data(), (int)doc.size()) != 0)
        return {};
    return c;
}

} // namespace

BENCHMARK_MAIN();
