// A value from outside stays a value: every setter that stores text, given hostile texts, either
// stores them or refuses with a fault, and the getter's reply then parses in libxml2 and gives
// the text back as it was set (cut at its field's size on a character boundary). The same for
// the tokens the create operations echo, the Subscribe address and the echoed Content-Type.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "onvif/OnvifModule.h"
#include "onvif/bm/sys_inc.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap.h"
#include "onvif_dispatch.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "support/test_utf8.h"

namespace {

const char *kConfig = R"(<config><server_ip>127.0.0.1</server_ip><need_auth>0</need_auth>
<user><username>fixeduser</username><password>pw</password></user>
<profile><video_source><width>1280</width><height>720</height></video_source>
<video_encoder><width>1024</width><height>768</height><quality>4</quality><session_timeout>60</session_timeout>
<framerate>25</framerate><encoding_interval>1</encoding_interval><bitrate_limit>2048</bitrate_limit>
<encoding>H264</encoding><h264><gov_length>25</gov_length><h264_profile>Main</h264_profile></h264></video_encoder>
<audio_source/><audio_encoder><bitrate>64</bitrate><sample_rate>8</sample_rate></audio_encoder></profile>
<scope>onvif://www.onvif.org/name/fixed</scope></config>)";

const std::string DEV = "/onvif/device_service HTTP/1.1";
const std::string MEDIA = "/onvif/media_service HTTP/1.1";
const std::string PTZ = "/onvif/ptz_service HTTP/1.1";
const std::string EVENTS = "/onvif/event_service HTTP/1.1";

// A CreateOSD request for a text OSD at the upper left of the one video source: its token and
// what its TextString holds.
std::string osd(const std::string &token, const std::string &text_string)
{
    return "<CreateOSD><OSD token=\"" + token +
           "\"><VideoSourceConfigurationToken>V_SRC_000</VideoSourceConfigurationToken>"
           "<Type>Text</Type><Position><Type>UpperLeft</Type></Position><TextString>" +
           text_string + "</TextString></OSD></CreateOSD>";
}

// A text as the client means it, and as it goes on the wire inside an element or attribute.
struct Hostile {
    std::string name;
    std::string text;
    bool refused; // no XML text: the request itself is refused
};

// Every class of code point, each between letters: the ends of every plane and of every UTF-8
// length, the C0 and C1 controls, the blanks, the surrogates (their UTF-8 form is no UTF-8), the
// two BMP code points XML 1.0 excludes, 4-byte letters and what lies past Unicode.
std::vector<Hostile> code_point_classes()
{
    std::vector<Hostile> v;
    auto add = [&v](std::string name, std::string text, bool refused) {
        v.push_back({name, "x" + text + "y", refused});
    };
    char name[64];
    for (uint32_t plane = 0; plane <= 16; plane++) {
        uint32_t first = plane << 16, last = first | 0xFFFF;
        if (plane > 0) {
            snprintf(name, sizeof(name), "U+%04X first of its plane", first);
            add(name, test_utf8(first), false);
        }
        snprintf(name, sizeof(name), "U+%04X last of its plane", last);
        add(name, test_utf8(last), plane == 0); // U+FFFF is no XML character; U+1FFFF and on are
    }
    for (uint32_t cp : {0x1u, 0x8u, 0xBu, 0xCu, 0x1Bu, 0x1Fu}) {
        snprintf(name, sizeof(name), "C0 control U+%04X", cp);
        add(name, test_utf8(cp), true);
    }
    for (uint32_t cp : {0x7Fu, 0x80u, 0x85u, 0x9Fu, 0xA0u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFDD0u, 0xFFFDu,
                        0x2028u, 0x202Eu, 0x3000u, 0xFEFFu}) {
        snprintf(name, sizeof(name), "U+%04X", cp);
        add(name, test_utf8(cp), false);
    }
    add("U+FFFE", test_utf8(0xFFFE), true);
    add("surrogate U+D800", "\xed\xa0\x80", true);
    add("surrogate U+DFFF", "\xed\xbf\xbf", true);
    add("surrogate pair as two 3-byte forms", "\xed\xa0\xbd\xed\xb8\x80", true);
    add("past Unicode U+110000", "\xf4\x90\x80\x80", true);
    add("over-long slash", "\xc0\xaf", true);
    add("cut sequence", "\xe2\x82", true);
    add("4-byte letters", test_utf8(0x1F600) + test_utf8(0x1D538) + test_utf8(0x20000), false);
    v.push_back({"leading and trailing blanks", "  sp  ", false});
    v.push_back({"tabs, LF and CR", "\tt\r\nl\t", false});
    v.push_back({"blanks only", "   ", false});
    return v;
}

const std::vector<Hostile> &hostiles()
{
    static const std::vector<Hostile> rows = {
        {"ampersand", "a&b", false},
        {"cdata end", "x]]>y", false},
        {"element", "<e/>", false},
        {"double quote", "\"", false},
        {"single quote", "'", false},
        {"quote and namespace", "\" xmlns:tt=\"urn:evil", false},
        {"closing and injected element", "</tt:Name><tt:Injected>x</tt:Injected>", false},
        {"entity text", "CET-1&amp", false},
        {"two-byte characters", "\xc3\xa9t\xc3\xa9", false},
        {"over-long with two-byte characters", std::string(62, 'a') + "\xc3\xa9\xc3\xa9" + std::string(300, 'b'), false},
        {"invalid UTF-8", "a\xff\xfe" "b", true},
        {"control character", "a\x01" "b", true},
    };
    static const std::vector<Hostile> all = [] {
        std::vector<Hostile> v = rows;
        for (const Hostile &h : code_point_classes())
            v.push_back(h);
        return v;
    }();
    return all;
}

std::string wire(const std::string &s)
{
    char out[4096];
    EXPECT_GE(xml_escape(out, sizeof(out), s.c_str()), 0);
    return out;
}

// Texts of the elements (or attributes, "@name") of that local name, from a reply that must parse.
std::vector<std::string> values(const std::string &xml, const std::string &local)
{
    std::vector<std::string> out;
    xmlDocPtr d = xmlReadMemory(xml.data(), (int)xml.size(), "r.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    EXPECT_NE(d, nullptr) << xml;
    if (!d)
        return out;
    std::vector<xmlNodePtr> stack = {xmlDocGetRootElement(d)};
    bool attr = local[0] == '@';
    std::string want = attr ? local.substr(1) : local;
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        for (; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            if (!attr && want == (const char *)n->name) {
                xmlChar *t = xmlNodeGetContent(n);
                out.push_back(t ? (const char *)t : "");
                xmlFree(t);
            }
            for (xmlAttrPtr a = n->properties; attr && a; a = a->next)
                if (want == (const char *)a->name) {
                    xmlChar *t = xmlNodeListGetString(d, a->children, 1);
                    out.push_back(t ? (const char *)t : "");
                    xmlFree(t);
                }
            if (n->children)
                stack.push_back(n->children);
        }
    }
    xmlFreeDoc(d);
    return out;
}

// True when one of the got texts is the value as set: whole, or its start cut at a field's
// size on a character boundary (then valid UTF-8, and long enough to be a cut, not a default).
bool given_back(const std::vector<std::string> &got, const std::string &set)
{
    for (const std::string &g : got) {
        if (g == set)
            return true;
        if (g.size() >= 16 && g.size() < set.size() && set.compare(0, g.size(), g) == 0 && xml_text_ok(g.c_str()))
            return true;
    }
    return false;
}

// One setter: its request with the value put in (already escaped) where %V stands, where it is
// served, and the getter whose reply must give the value back.
struct Setter {
    const char *name;
    std::string request;
    std::string url;
    std::string getter;
    std::string getter_url;
    std::string local; // element local name, or "@attribute"
};

std::string with(std::string req, const std::string &v)
{
    size_t p;
    while ((p = req.find("%V")) != std::string::npos)
        req.replace(p, 2, v);
    return req;
}

const std::vector<Setter> &setters()
{
    static const std::vector<Setter> rows = {
        {"SetNTP", "<SetNTP><FromDHCP>false</FromDHCP><NTPManual><Type>DNS</Type><DNSname>%V</DNSname></NTPManual></SetNTP>",
         DEV, "<GetNTP/>", DEV, "DNSname"},
        {"SetDNS", "<SetDNS><FromDHCP>false</FromDHCP><SearchDomain>%V</SearchDomain></SetDNS>", DEV, "<GetDNS/>", DEV,
         "SearchDomain"},
        {"AddScopes", "<AddScopes><ScopeItem>%V</ScopeItem></AddScopes>", DEV, "<GetScopes/>", DEV, "ScopeItem"},
        {"SetScopes", "<SetScopes><Scopes>%V</Scopes></SetScopes>", DEV, "<GetScopes/>", DEV, "ScopeItem"},
        {"RemoveScopes", "<AddScopes><ScopeItem>%V</ScopeItem></AddScopes>", DEV,
         "<RemoveScopes><ScopeItem>%V</ScopeItem></RemoveScopes>", DEV, "ScopeItem"},
        {"CreateUsers",
         "<CreateUsers><User><Username>%V</Username><Password>pw12345</Password><UserLevel>User</UserLevel></User>"
         "</CreateUsers>",
         DEV, "<GetUsers/>", DEV, "Username"},
        {"SetHostname", "<SetHostname><Name>%V</Name></SetHostname>", DEV, "<GetHostname/>", DEV, "Name"},
        {"SetSystemDateAndTime",
         "<SetSystemDateAndTime><DateTimeType>NTP</DateTimeType><DaylightSavings>false</DaylightSavings>"
         "<TimeZone><TZ>%V</TZ></TimeZone></SetSystemDateAndTime>",
         DEV, "<GetSystemDateAndTime/>", DEV, "TZ"},
        {"CreateProfile name", "<CreateProfile><Name>%V</Name></CreateProfile>", MEDIA, "<GetProfiles/>", MEDIA, "Name"},
        {"CreateProfile token", "<CreateProfile><Name>n</Name><Token>%V</Token></CreateProfile>", MEDIA, "<GetProfiles/>",
         MEDIA, "@token"},
        {"SetVideoSourceConfiguration",
         "<SetVideoSourceConfiguration><Configuration token=\"V_SRC_000\"><Name>%V</Name>"
         "<SourceToken>VideoSourceToken</SourceToken><Bounds x=\"0\" y=\"0\" width=\"1280\" height=\"720\"/>"
         "</Configuration><ForcePersistence>true</ForcePersistence></SetVideoSourceConfiguration>",
         MEDIA, "<GetVideoSourceConfigurations/>", MEDIA, "Name"},
        {"SetAudioSourceConfiguration",
         "<SetAudioSourceConfiguration><Configuration token=\"A_SRC_000\"><Name>%V</Name>"
         "<SourceToken>AudioSourceToken</SourceToken></Configuration><ForcePersistence>true</ForcePersistence>"
         "</SetAudioSourceConfiguration>",
         MEDIA, "<GetAudioSourceConfigurations/>", MEDIA, "Name"},
        {"SetVideoEncoderConfiguration",
         "<SetVideoEncoderConfiguration><Configuration token=\"V_ENC_000\"><Name>%V</Name><Encoding>H264</Encoding>"
         "<Resolution><Width>1024</Width><Height>768</Height></Resolution><Quality>4</Quality>"
         "<SessionTimeout>PT60S</SessionTimeout></Configuration><ForcePersistence>true</ForcePersistence>"
         "</SetVideoEncoderConfiguration>",
         MEDIA, "<GetVideoEncoderConfigurations/>", MEDIA, "Name"},
        {"SetMetadataConfiguration",
         "<SetMetadataConfiguration><Configuration token=\"MetadataToken\"><Name>%V</Name>"
         "<SessionTimeout>PT60S</SessionTimeout></Configuration><ForcePersistence>true</ForcePersistence>"
         "</SetMetadataConfiguration>",
         MEDIA, "<GetMetadataConfigurations/>", MEDIA, "Name"},
        {"SetPreset", "<SetPreset><ProfileToken>PROFILE_000</ProfileToken><PresetName>%V</PresetName></SetPreset>", PTZ,
         "<GetPresets><ProfileToken>PROFILE_000</ProfileToken></GetPresets>", PTZ, "Name"},
        {"SetConfiguration",
         "<SetConfiguration><PTZConfiguration token=\"PTZConfigurationToken\"><Name>%V</Name><NodeToken>NODE_000</NodeToken>"
         "</PTZConfiguration><ForcePersistence>true</ForcePersistence></SetConfiguration>",
         PTZ, "<GetConfigurations/>", PTZ, "Name"},
        {"CreateOSD text",
         osd("o", "<Type>Plain</Type><PlainText>%V</PlainText>"),
         MEDIA, "<GetOSDs/>", MEDIA, "PlainText"},
        {"CreateOSD date format",
         osd("o", "<Type>Date</Type><DateFormat>%V</DateFormat>"),
         MEDIA, "<GetOSDs/>", MEDIA, "DateFormat"},
        {"CreateOSD token",
         osd("%V", "<Type>Plain</Type><PlainText>t</PlainText>"),
         MEDIA, "<GetOSDs/>", MEDIA, "@token"},
    };
    return rows;
}

class OnvifValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { onvif_test_suite_begin(kConfig); }
    static void TearDownTestSuite() { onvif_test_suite_end(); }
    void SetUp() override
    {
        onvif_set_rtsp_info(8554, "/stream/av1_0");
        onvif_init();
    }
};

} // namespace

TEST_F(OnvifValues, EverySetterOfTextGivesEveryHostileValueBackAsSet)
{
    const std::string log_path = test_root() + "/var/log/vr_app.log";
    const size_t log_from = test_read_file(log_path).size();
    int stored = 0;
    for (const Setter &s : setters()) {
        for (const Hostile &h : hostiles()) {
            SCOPED_TRACE(std::string(s.name) + " x " + h.name);
            onvif_init(); // each pair from the factory model: no earlier pair fills a list
            // Invalid UTF-8 and control characters cannot be escaped: they go on the wire raw.
            std::string v = h.refused ? h.text : wire(h.text);
            OnvifReply set = onvif_test_call(with(s.request, v), s.url);
            if (h.refused) {
                EXPECT_EQ(set.status, 400) << "no XML text: refused";
                EXPECT_EQ(onvif_test_fault(set), "ter:SettingsInvalid");
            } else {
                EXPECT_TRUE(set.status == 200 || set.status == 400) << set.head;
            }
            if (h.refused && s.getter.find("%V") != std::string::npos)
                continue; // the getter would carry the raw text too, and be refused as well
            // Well-formed whatever was stored (the call helper checks that each reply parses).
            OnvifReply get = onvif_test_call(with(s.getter, v), s.getter_url);
            ASSERT_EQ(get.status, 200) << get.body;
            std::vector<std::string> got = values(get.body, s.local);
            if (set.status == 200) {
                stored++;
                EXPECT_TRUE(given_back(got, h.text)) << "stored, so given back as set\n" << get.body;
            } else {
                EXPECT_FALSE(given_back(got, h.text)) << "refused, so not stored\n" << get.body;
            }
            // Nothing of the caller's became an element of the reply.
            EXPECT_TRUE(values(get.body, "Injected").empty()) << get.body;
        }
    }
    EXPECT_GT(stored, 100) << "most setters store most of these texts";
    // And whatever of them reached the log stayed within its line.
    const std::string log = test_read_file(log_path).substr(log_from);
    EXPECT_EQ(test_log_foreign_lines(log), std::vector<std::string>{}) << log;
}

TEST_F(OnvifValues, CreateRepliesEchoTheirTokensAsValues)
{
    struct Case {
        std::string request, url, local;
    } cases[] = {
        {osd("%V", "<Type>Plain</Type><PlainText>t</PlainText>"),
         MEDIA, "OSDToken"},
        {"<CreateProfile><Name>n</Name><Token>%V</Token></CreateProfile>", MEDIA, "@token"},
        {"<SetPreset><ProfileToken>PROFILE_000</ProfileToken><PresetName>p</PresetName><PresetToken>%V</PresetToken>"
         "</SetPreset>",
         PTZ, "PresetToken"},
    };
    for (const Case &c : cases) {
        for (const Hostile &h : hostiles()) {
            if (h.refused)
                continue;
            SCOPED_TRACE(c.request.substr(0, 20) + " x " + h.name);
            onvif_init();
            OnvifReply r = onvif_test_call(with(c.request, wire(h.text)), c.url);
            if (r.status != 200)
                continue; // refused (no such preset token): a fault, checked well-formed by the helper
            EXPECT_TRUE(given_back(values(r.body, c.local), h.text)) << r.body;
            EXPECT_TRUE(values(r.body, "Injected").empty()) << r.body;
        }
    }
}

// An address that could carry a line of the caller's into the Notify request is refused with an
// invalid-argument fault; a plain one is taken.
TEST_F(OnvifValues, SubscribeTakesOnlyAPlainHttpAddress)
{
    struct Case {
        std::string address;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:9999/notify", true},
        {"http://127.0.0.1/notify?a=1&b=2", true},
        {"http://127.0.0.1:9999", true},
        {"http://127.0.0.1:9999/notify\r\nX-Injected:yes\r\nContent-Length:0\r\n\r\nGET", false},
        {"http://127.0.0.1:9999/notify\nX-Injected:yes", false},
        {"http://127.0.0.1:9999/no tify", false},
        {"http://127.0.0.1:99999/notify", false},
        {"http://127.0.0.1:0/notify", false},
        {"http://127.0.0.1:9x/notify", false},
        {"http://:9999/notify", false},
        {"https://127.0.0.1/notify", false},
        {"ftp://127.0.0.1/notify", false},
        {"http://127.0.0.1:9999/n\x7f", false},
        {"http://" + std::string(40, 'h') + "/notify", false},
        {"http://127.0.0.1/" + std::string(300, 'p'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // CR and LF as character references reach the parser's value as the characters.
        std::string enc;
        for (char ch : c.address)
            enc += ch == '\r' ? std::string("&#13;")
                   : ch == '\n' ? std::string("&#10;")
                   : ch == '&'  ? std::string("&amp;")
                                : std::string(1, ch);
        OnvifReply r = onvif_test_call("<wsnt:Subscribe xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">"
                                       "<wsnt:ConsumerReference><wsa:Address xmlns:wsa=\"http://www.w3.org/2005/08/"
                                       "addressing\">" +
                                           enc + "</wsa:Address></wsnt:ConsumerReference></wsnt:Subscribe>",
                                       EVENTS);
        if (c.taken) {
            EXPECT_EQ(r.status, 200) << r.body;
        } else {
            EXPECT_EQ(r.status, 400);
            EXPECT_NE(r.body.find("ter:InvalidArgVal"), std::string::npos) << r.body;
        }
    }
}

// The reply's Content-Type repeats a clean request value; one with a line break in it gives no
// header line of the caller's.
TEST_F(OnvifValues, EchoedContentTypeNeverCarriesALineOfTheCallers)
{
    struct Case {
        std::string value, echoed;
    } cases[] = {
        {"application/soap+xml; charset=utf-8", "application/soap+xml; charset=utf-8"},
        {"application/soap+xml\nX-Injected: yes", "application/soap+xml"},
        {"application/soap+xml\rX-Injected: yes", "application/soap+xml"},
        {"text/xml;\rSet-Cookie: a=b", "text/xml"},
        {"\nX-Injected: yes", "application/soap+xml; charset=utf-8"},
        {"a\x01/b", "application/soap+xml; charset=utf-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The helper writes its own Content-Type: the caller's comes as the first header instead.
        std::string env = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                          "<GetSystemDateAndTime/></s:Body></s:Envelope>";
        http_msg *m = get_msg_large_buf(8192);
        std::string head = "POST /onvif/device_service HTTP/1.1\r\nContent-Type: " + c.value +
                           "\r\nContent-Length: " + std::to_string(env.size()) + "\r\n\r\n";
        memcpy(m->msg_buf, head.data(), head.size());
        m->msg_buf[head.size()] = '\0';
        http_msg_parse_part1(m->msg_buf, (int)head.size(), m);
        std::string line = soap_content_type_line(m);
        free_http_msg(m);
        EXPECT_EQ(line, "Content-Type: " + c.echoed + "\r\n");
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << "one line, ended by its own CR LF";
    }
}

// Numbers are the whole text: a PTZ limit or an OSD colour with text after it is refused, where it
// used to be stored as its leading digits (or as 0).
TEST_F(OnvifValues, NumbersWithTextAfterThemAreRefused)
{
    struct Case {
        std::string request, url;
        int status;
    } cases[] = {
        {"<SetConfiguration><PTZConfiguration token=\"PTZConfigurationToken\"><NodeToken>NODE_000</NodeToken>"
         "<PanTiltLimits><Range><XRange><Min>-1</Min><Max>1</Max></XRange><YRange><Min>-1</Min><Max>1</Max></YRange>"
         "</Range></PanTiltLimits></PTZConfiguration></SetConfiguration>",
         PTZ, 200},
        {"<SetConfiguration><PTZConfiguration token=\"PTZConfigurationToken\"><NodeToken>NODE_000</NodeToken>"
         "<PanTiltLimits><Range><XRange><Min>-1;reboot</Min><Max>1</Max></XRange></Range></PanTiltLimits>"
         "</PTZConfiguration></SetConfiguration>",
         PTZ, 400},
        {"<SetConfiguration><PTZConfiguration token=\"PTZConfigurationToken\"><NodeToken>NODE_000</NodeToken>"
         "<ZoomLimits><Range><XRange><Min>0</Min><Max>&amp;</Max></XRange></Range></ZoomLimits>"
         "</PTZConfiguration></SetConfiguration>",
         PTZ, 400},
        {osd("o", "<Type>Plain</Type><FontColor><Color X=\"1\" Y=\"2\" Z=\"3\"/></FontColor><PlainText>t</PlainText>"),
         MEDIA, 200},
        {osd("o", "<Type>Plain</Type><FontColor><Color X=\"1x\" Y=\"2\" Z=\"3\"/></FontColor><PlainText>t</PlainText>"),
         MEDIA, 400},
    };
    for (const Case &c : cases) {
        onvif_init();
        OnvifReply r = onvif_test_call(c.request, c.url);
        EXPECT_EQ(r.status, c.status) << c.request << "\n" << r.body;
        if (c.status == 400) {
            EXPECT_EQ(onvif_test_fault(r), "ter:ConfigModify") << c.request;
        }
    }
}

// Whole numbers only where a request stores integers: text after the digits is refused with the
// operation's fault instead of being stored as its leading digits.
TEST_F(OnvifValues, IntegersWithTextAfterThemAreRefused)
{
    auto date = [](const std::string &year) {
        return "<SetSystemDateAndTime><DateTimeType>Manual</DateTimeType><DaylightSavings>false</DaylightSavings>"
               "<UTCDateTime><Time><Hour>1</Hour><Minute>2</Minute><Second>3</Second></Time><Date><Year>" +
               year + "</Year><Month>4</Month><Day>5</Day></Date></UTCDateTime></SetSystemDateAndTime>";
    };
    auto encoder = [](const std::string &width) {
        return "<SetVideoEncoderConfiguration><Configuration token=\"V_ENC_000\"><Encoding>MPEG4</Encoding>"
               "<Resolution><Width>" +
               width + "</Width><Height>1280</Height></Resolution><Quality>70</Quality><MPEG4><GovLength>30"
                       "</GovLength><Mpeg4Profile>ASP</Mpeg4Profile></MPEG4><SessionTimeout>PT1M</SessionTimeout>"
                       "</Configuration></SetVideoEncoderConfiguration>";
    };
    auto mtu = [](const std::string &v) {
        return "<SetNetworkInterfaces><InterfaceToken>eth0</InterfaceToken><NetworkInterface><MTU>" + v +
               "</MTU></NetworkInterface></SetNetworkInterfaces>";
    };
    struct Case {
        std::string request, url, fault; // empty fault: not refused for its number
    } cases[] = {
        {date("2030;reboot"), DEV, "ter:InvalidDateTime"},
        {date("&amp;"), DEV, "ter:InvalidDateTime"},
        {encoder("1920"), MEDIA, ""},
        {encoder("1920x"), MEDIA, "ter:ConfigModify"},
        {encoder("1920 "), MEDIA, ""},
        {mtu("1500;reboot"), DEV, "ter:InvalidMtuValue"},
    };
    for (const Case &c : cases) {
        onvif_init();
        OnvifReply r = onvif_test_call(c.request, c.url);
        if (c.fault.empty())
            EXPECT_EQ(r.status, 200) << c.request << "\n" << r.body;
        else
            EXPECT_EQ(onvif_test_fault(r), c.fault) << c.request << "\n" << r.body;
    }
}

// The escaper over every ASCII byte and characters of each UTF-8 length, in element text and in a
// quoted attribute: libxml2 reads the value back, and so does the server's own reader. Controls
// XML cannot carry are dropped.
TEST(OnvifEscape, EveryByteReadsBackThroughLibxml2AndTheServersReader)
{
    std::vector<std::string> chars;
    for (int b = 1; b < 0x80; b++)
        chars.emplace_back(1, (char)b);
    for (const char *c : {"\xc3\xa9", "\xe2\x82\xac", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
        chars.emplace_back(c);
    for (const std::string &c : chars) {
        for (const std::string &v : {c, "a" + c + "z", c + c}) {
            std::string want;
            for (unsigned char u : v)
                if (u >= 0x20 || u == '\t' || u == '\n' || u == '\r')
                    want += (char)u;
            const std::string e = wire(v);
            const std::string doc = "<r a=\"" + e + "\">" + e + "</r>";
            EXPECT_EQ(values(doc, "r"), std::vector<std::string>{want}) << testing::PrintToString(v) << " as " << doc;
            EXPECT_EQ(values(doc, "@a"), std::vector<std::string>{want}) << testing::PrintToString(v) << " as " << doc;
            std::string ours = e;
            ours.resize((size_t)xml_unescape_in_place(ours.data(), (int)ours.size()));
            EXPECT_EQ(ours, want) << testing::PrintToString(v);
        }
    }
}

// Every number a request gives is the whole text in its range, or the request is refused with its
// fault: junk after it, signs, each bound and one beyond, through the ports, the PullMessages
// limits and the termination times of the event service.
TEST_F(OnvifValues, EveryNumericFieldTakesOnlyAWholeNumberInItsRange)
{
    auto protocols = [](const std::string &port) {
        return "<SetNetworkProtocols><NetworkProtocols><Name>HTTP</Name><Enabled>true</Enabled><Port>" + port +
               "</Port></NetworkProtocols></SetNetworkProtocols>";
    };
    struct Port {
        std::string text;
        int taken; // 0: refused
    } ports[] = {
        {"8081", 8081}, {"1", 1}, {"65535", 65535}, {" 8082 ", 8082}, {"+80", 80},  {"0", 0},
        {"65536", 0},   {"70000", 0}, {"-5", 0},    {"-0", 0},        {"8081junk", 0}, {"80 81", 0},
        {"0x50", 0},    {"1e3", 0},   {"99999999999999999999", 0}, {"8081;reboot", 0},
    };
    for (const Port &p : ports) {
        SCOPED_TRACE("port " + p.text);
        onvif_init();
        OnvifReply r = onvif_test_call(protocols(p.text), DEV);
        if (p.taken) {
            EXPECT_EQ(r.status, 200) << r.body;
            std::vector<std::string> got = values(onvif_test_call("<GetNetworkProtocols/>", DEV).body, "Port");
            EXPECT_NE(std::find(got.begin(), got.end(), std::to_string(p.taken)), got.end());
        } else {
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(onvif_test_fault(r), "ter:SettingsInvalid") << r.body;
            for (const std::string &g : values(onvif_test_call("<GetNetworkProtocols/>", DEV).body, "Port"))
                EXPECT_NE(g, p.text) << "nothing of it stored";
        }
    }

    // A pull point to pull from and renew.
    onvif_init();
    OnvifReply made = onvif_test_call("<CreatePullPointSubscription/>", EVENTS);
    ASSERT_EQ(made.status, 200) << made.body;
    std::vector<std::string> addr = values(made.body, "Address");
    ASSERT_FALSE(addr.empty()) << made.body;
    std::string pull_url = addr[0].substr(addr[0].find("/event_service/")) + " HTTP/1.1";
    auto pull = [&](const std::string &timeout, const std::string &limit) {
        return onvif_test_call("<PullMessages><Timeout>" + timeout + "</Timeout><MessageLimit>" + limit +
                                   "</MessageLimit></PullMessages>",
                               pull_url);
    };
    struct Pull {
        std::string timeout, limit;
        bool taken;
    } pulls[] = {
        {"PT1S", "5", true},        {"PT0S", "1", true},       {"PT1M", "2147483647", true}, {"P1DT2H", "1", true},
        {"PT1.5S", "1", true},      {"PT1S", "0", false},      {"PT1S", "-1", false},        {"PT1S", "5junk", false},
        {"PT1S", "x", false},       {"PT1S", "2147483648", false}, {"PT1S", "+-1", false},   {"PT1S", "", false},
        {"PT1Sjunk", "5", false},   {"-PT1S", "5", false},     {"P", "5", false},            {"PT", "5", false},
        {"1", "5", false},          {"PT1S;reboot", "5", false}, {"P1S", "5", false},        {"PT1.S", "5", false},
        {"PTT1S", "5", false},      {"PT1.5", "5", false},
    };
    for (const Pull &p : pulls) {
        SCOPED_TRACE("Timeout " + p.timeout + " MessageLimit " + p.limit);
        OnvifReply r = pull(p.timeout, p.limit);
        if (p.taken) {
            EXPECT_EQ(r.status, 200) << r.body;
        } else {
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(onvif_test_fault(r), "tev:PullMessagesFaultResponse") << r.body;
        }
    }

    auto renew = [&](const std::string &t) {
        return onvif_test_call("<wsnt:Renew xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><wsnt:TerminationTime>" +
                                   t + "</wsnt:TerminationTime></wsnt:Renew>",
                               EVENTS, "<wsa:To xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">" + addr[0] + "</wsa:To>");
    };
    auto create = [&](const std::string &t) {
        return onvif_test_call("<CreatePullPointSubscription><InitialTerminationTime>" + t +
                                   "</InitialTerminationTime></CreatePullPointSubscription>",
                               EVENTS);
    };
    struct Term {
        std::string text;
        bool taken;
    } terms[] = {
        {"PT10S", true},  {"PT1M", true},       {"P1D", true},        {"2099-01-01T00:00:00Z", true},
        {"PT0S", false},  {"-PT10S", false},    {"junk", false},      {"PT10S;reboot", false},
        {"PT10Sjunk", false}, {"10", false},    {"2000-01-01T00:00:00Z", false}, {"2099-01-01T00:00:00Zjunk", false},
        // Each field of a date at its bounds and past them, and durations at an int's seconds:
        // anything past is refused with the fault, never wrapped into another time.
        {"2099-12-31T23:59:59Z", true}, {"20991231T235959+14:00", true}, {"2096-02-29T00:00:00Z", true},
        {"9999-12-31T23:59:59Z", true}, {"PT2147483647S", true},
        {"-2147483648-01-01T00:00:00Z", false}, {"99999999999-01-01T00:00:00Z", false},
        {"10000-01-01T00:00:00Z", false}, {"2099-13-01T00:00:00Z", false}, {"2099-00-01T00:00:00Z", false},
        {"2099-02-29T00:00:00Z", false}, {"2099-01-32T00:00:00Z", false}, {"2099-01-01T24:00:00Z", false},
        {"2099-01-01T00:60:00Z", false}, {"2099-01-01T00:00:60Z", false}, {"2099-01-01T00:00:00+14:01", false},
        {"2099-01-01T00:00:00-2147483648", false}, {"PT2147483648S", false}, {"P99999999999Y", false},
        {"P69Y", true}, {"P70Y", false}, {"P69YT2147483647S", false},
    };
    auto subscribe = [&](const std::string &t) {
        return onvif_test_call("<wsnt:Subscribe xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><wsnt:ConsumerReference>"
                               "<wsa:Address xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">http://127.0.0.1:9/n"
                               "</wsa:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>" +
                                   t + "</wsnt:InitialTerminationTime></wsnt:Subscribe>",
                               EVENTS);
    };
    for (const Term &t : terms) {
        SCOPED_TRACE("TerminationTime " + t.text);
        OnvifReply r = renew(t.text);
        OnvifReply c = create(t.text);
        OnvifReply p = subscribe(t.text);
        if (t.taken) {
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(c.status, 200) << c.body;
            EXPECT_EQ(p.status, 200) << p.body;
        } else {
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(onvif_test_fault(r), "wsntw:UnacceptableTerminationTimeFault") << r.body;
            EXPECT_EQ(c.status, 400) << c.body;
            EXPECT_EQ(onvif_test_fault(c), "wsntw:UnacceptableInitialTerminationTimeFault") << c.body;
            EXPECT_EQ(p.status, 400) << p.body;
            EXPECT_EQ(onvif_test_fault(p), "wsntw:UnacceptableInitialTerminationTimeFault") << p.body;
        }
        // Each made subscription goes again: the pool is not filled by the table.
        for (const OnvifReply *made : {&c, &p})
            if (made->status == 200)
                for (const std::string &a : values(made->body, "Address"))
                    if (a.find("/event_service/") != std::string::npos)
                        onvif_test_call("<wsnt:Unsubscribe xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"/>",
                                        EVENTS, "<wsa:To xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">" + a +
                                                    "</wsa:To>");
    }
}

// Whatever a request's values hold, the log gets one line of the program's per entry: a line
// break, a carriage return or a terminal control from the caller is written visibly.
TEST_F(OnvifValues, NoCallerValueStartsALineOfTheLog)
{
    const std::string path = test_root() + "/var/log/vr_app.log";
    const std::string forged = "12:00:00.000 <6> [soap_auth.cpp][soap_check_security:1]:FORGED admin signed in";
    size_t from = test_read_file(path).size();
    // The markup escaped, the breaks and controls as they are given: as references, or raw.
    std::string markup_escaped;
    for (char c : forged)
        markup_escaped += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    for (const char *brk : {"&#10;", "&#13;", "&#13;&#10;", "\n", "\r\n", "\x1b[2J", "\x07", "\xc2\x85"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        const std::string v = std::string("All") + brk + markup_escaped;
        onvif_test_call("<GetCapabilities><Category>" + v + "</Category></GetCapabilities>", DEV);
        onvif_test_call("<GetCapabilities/>", DEV,
                        "<Security><UsernameToken><Username>" + v +
                            "</Username><Password>p</Password></UsernameToken></Security>");
        onvif_test_call("<Get" + std::string(brk) + "Injected/>", DEV);
    }
    std::string log = test_read_file(path).substr(from);
    EXPECT_NE(log.find("FORGED"), std::string::npos) << "the values were logged: " << log;
    EXPECT_EQ(test_log_foreign_lines(log, forged), std::vector<std::string>{}) << log;
}

// No ONVIF password reaches a log: those of the configuration file as the model loads them (with
// the stack's own log on), and those a client gives when it creates or changes users, in the clear
// or in a UsernameToken. vr_app.log and the stack's log are searched whole for each.
TEST_F(OnvifValues, NoOnvifPasswordReachesALog)
{
    const std::string config = test_root() + "/oem/config.xml";
    const std::string file_secret = "CfgSecret_8Hq2", created = "NewSecret_4Tn7", changed = "SetSecret_6Wd1";
    std::string with_secret = kConfig;
    with_secret.replace(with_secret.find("<password>pw</password>"), strlen("<password>pw</password>"),
                        "<password>" + file_secret + "</password>");
    with_secret.replace(with_secret.find("<need_auth>0</need_auth>"), strlen("<need_auth>0</need_auth>"),
                        "<need_auth>0</need_auth><log_enable>1</log_enable>");
    test_write_file(config, with_secret);
    log_init("lumox.txt");
    onvif_init();
    onvif_test_call("<CreateUsers><User><Username>newuser</Username><Password>" + created +
                        "</Password><UserLevel>User</UserLevel></User></CreateUsers>",
                    DEV);
    onvif_test_call("<SetUser><User><Username>newuser</Username><Password>" + changed +
                        "</Password><UserLevel>User</UserLevel></User></SetUser>",
                    DEV);
    onvif_test_call("<GetUsers/>", DEV,
                    "<Security><UsernameToken><Username>fixeduser</Username><Password>" + file_secret +
                        "</Password></UsernameToken></Security>");
    log_close();
    test_write_file(config, kConfig);
    onvif_init();
    std::string logs = test_read_file(test_root() + "/var/log/vr_app.log") + test_read_file(test_root() + "/lumox.txt");
    EXPECT_NE(logs.find("CreateUsers"), std::string::npos) << "the actions were logged: " << logs;
    for (const std::string &secret : {file_secret, created, changed})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in\n" << logs;
    std::filesystem::remove(test_root() + "/lumox.txt");
}
