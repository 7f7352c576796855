// Event and PTZ building blocks in-process: the notification client, message-content filters,
// the event replies over a fixture event chain, and the PTZ replies over the default model.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "onvif/bm/http_client.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_event.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap.h"
#include "onvif_test_util.h"
#include "support/test_process.h"
#include "support/test_root.h"

namespace {

// Parses without the recover option, so xmlReadMemory returns null for XML that isn't well formed;
// xmlFreeDoc accepts that null. XML_PARSE_NONET keeps the parser off the network and
// XML_PARSE_NOERROR keeps its messages out of the test log.
bool well_formed(const std::string &xml)
{
    xmlDocPtr d = xmlReadMemory(xml.data(), (int)xml.size(), "r.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    bool ok = d != nullptr;
    xmlFreeDoc(d);
    return ok;
}

// Runs a reply builder into a zero-filled buffer of the given size and returns the text cut to the
// length reported. A negative result becomes text, so -32 reads as "ERR-32" and a test can compare
// failures and replies with the same EXPECT_EQ. A successful reply must also stay below the buffer
// size and parse as XML, so the tests need to look only at content.
std::string build(soap_build_fn fn, const void *arg, int size = 16384)
{
    std::string buf((size_t)size, '\0');
    int n = fn(buf.data(), size, arg);
    if (n < 0)
        return "ERR" + std::to_string(n);
    EXPECT_LT(n, size);
    buf.resize((size_t)n);
    EXPECT_TRUE(well_formed(buf)) << buf;
    return buf;
}

// Builds a heap message with one Source item. The braces zero the rest, so Data, PropertyOperation
// and the other counts stay empty until a test sets them. Passing next links a second message
// behind the first, which makes one event of several messages. The caller either frees the chain
// with onvif_free_notify_message or hands it to onvif_put_notify_message.
onvif_notify_message *message(const char *name, const char *value, time_t t, onvif_notify_message *next = nullptr)
{
    auto *m = new onvif_notify_message{};
    m->next = next;
    snprintf(m->Topic, sizeof(m->Topic), "tns1:RuleEngine/CellMotionDetector/Motion");
    snprintf(m->Dialect, sizeof(m->Dialect), "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
    m->UtcTime = t;
    m->flags = MSG_F_SOURCE;
    m->Source.simple_count = 1;
    snprintf(m->Source.simple[0].Name, 32, "%s", name);
    snprintf(m->Source.simple[0].Value, 100, "%s", value);
    return m;
}

// Gives every test on it a small configuration with one server address and one empty profile. The
// file is written before onvif_init runs, and both happen again for each test; TearDown removes
// the file, so the next test doesn't start from a leftover.
class OnvifEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(test_root() + "/oem");
        test_write_file(test_root() + "/oem/config.xml", "<c><server_ip>127.0.0.1</server_ip><profile/></c>");
        onvif_init();
    }
    void TearDown() override { std::filesystem::remove(test_root() + "/oem/config.xml"); }
};

} // namespace

// Checks which expressions split into tokens and which are refused with -71. In the accepted cases
// the slashes, colon, square brackets, equals sign, quotes and opening parenthesis leave no token,
// while the closing parenthesis does. A token may have 127 characters, since its slot of 128 also
// holds the terminator; 128 are refused, not cut. Forty nested pairs are refused although they
// balance.
TEST(OnvifFilter, Tokenising)
{
    // One static array serves all the cases, so the tokens of a case have to be read before the
    // next call overwrites them.
    static char tok[MAX_FILTER_TOKENS][128];
    struct {
        std::string expr;
        int code;
        std::string joined;
    } cases[] = {
        {"boolean(//tt:SimpleItem[@Name=\"VideoSourceConfigurationToken\" and @Value=\"1\"])", 0,
         "boolean|tt|SimpleItem|@Name|VideoSourceConfigurationToken|and|@Value|1|)"},
        {"not boolean(//tt:ElementItem[@Name=\"Layout\"])", 0, "not|boolean|tt|ElementItem|@Name|Layout|)"},
        {"boolean(//tt:SimpleItem[@Name=\"x\"", -71, ""},
        {"boolean(x))", -71, ""},
        {"boolean(x])", -71, ""},
        {"a \"\" b", -71, ""},
        {"= x", -71, ""},
        {"\"unclosed", -71, ""},
        {std::string(128, 'a'), -71, ""},
        {std::string(127, 'a'), 0, std::string(127, 'a')},
        {std::string(40, '(') + std::string(40, ')'), -71, ""},
    };
    for (auto &c : cases) {
        // Starts at an impossible count. It is read only after a result of 0, since a refused
        // expression promises no complete list.
        int n = -1;
        EXPECT_EQ(onvif_filter_tokenize(c.expr.c_str(), tok, MAX_FILTER_TOKENS, &n), c.code) << c.expr;
        if (c.code == 0) {
            std::string j;
            for (int i = 0; i < n; i++)
                j += (i ? "|" : "") + std::string(tok[i]);
            EXPECT_EQ(j, c.joined) << c.expr;
        }
    }
    // Each token here is a single letter, so nothing but their number, 101, can cause the refusal.
    std::string many;
    for (int i = 0; i < 101; i++)
        many += "t ";
    int n = 0;
    EXPECT_EQ(onvif_filter_tokenize(many.c_str(), tok, MAX_FILTER_TOKENS, &n), -71) << "more than the queue holds";
}

// Evaluates filters against one message that has a SimpleItem in Source and an ElementItem in
// Data, so a match on either kind shows that its part of the message was searched. The last two
// expressions are incomplete and have to come out as no match. Topic matching is checked on the
// same message.
TEST(OnvifFilter, Evaluation)
{
    static char tok[MAX_FILTER_TOKENS][128];
    onvif_notify_message *m = message("VideoSourceConfigurationToken", "1", 100);
    // The flag is added to MSG_F_SOURCE, not set in its place; the message writer test shows that
    // a part without its flag is left out whatever its count says.
    m->flags |= MSG_F_DATA;
    m->Data.element_count = 1;
    snprintf(m->Data.element[0].Name, 32, "Layout");
    struct {
        const char *expr;
        int match;
    } cases[] = {
        {"boolean(//tt:SimpleItem[@Name=\"VideoSourceConfigurationToken\"])", 1},
        {"boolean(//tt:SimpleItem[@Name=\"VideoSourceConfigurationToken\" and @Value=\"1\"])", 1},
        {"boolean(//tt:SimpleItem[@Name=\"VideoSourceConfigurationToken\" and @Value=\"2\"])", 0},
        {"boolean(//tt:SimpleItem[@Name=\"Other\" or @Value=\"1\"])", 1},
        {"not boolean(//tt:SimpleItem[@Name=\"VideoSourceConfigurationToken\"])", 0},
        {"boolean(//tt:ElementItem[@Name=\"Layout\"])", 1},
        {"boolean(//tt:ElementItem[@Name=\"Missing\"])", 0},
        {"boolean(//tt:SimpleItem[@Name=\"Other\"]) or boolean(//tt:ElementItem[@Name=\"Layout\"])", 1},
        {"boolean(//tt:SimpleItem[@Name=\"Other\"]) and boolean(//tt:ElementItem[@Name=\"Layout\"])", 0},
        {"boolean(//tt:SimpleItem[@Name", 0},
        {"boolean", 0},
    };
    for (auto &c : cases) {
        int n = 0;
        // Cut expressions tokenise only up to where they stop; evaluation must not run past them.
        onvif_filter_tokenize(c.expr, tok, MAX_FILTER_TOKENS, &n);
        EXPECT_EQ(onvif_filter_eval(m, tok, n), c.match) << c.expr;
    }
    // A topic matches when it is equal or when the expression ends in a wildcard below a common
    // prefix. The bare prefix "tns1:RuleEngine" has no wildcard and so doesn't match the deeper
    // topic.
    struct {
        const char *expr;
        int match;
    } topics[] = {{"tns1:RuleEngine/CellMotionDetector/Motion", 1},
                  {"tns1:RuleEngine/*", 1},
                  {"tns1:RuleEngine", 0},
                  {"tns1:Device/*", 0}};
    for (auto &t : topics)
        EXPECT_EQ(onvif_topic_match(t.expr, m->Topic), t.match) << t.expr;
    // Comes after the topic loop because that loop still reads m->Topic.
    onvif_free_notify_message(m);
}

// Plays the consumer for the client in the same thread: first a local listener that reads what was
// sent, then an address that never answers. The network namespace is entered first because the
// second half adds a link and addresses.
TEST(OnvifHttpClient, BodyLimitAndUnreachableConsumer)
{
    ASSERT_TRUE(onvif_test_enter_netns());
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, (sockaddr *)&a, sizeof(a)), 0);
    // The port was left at 0, so the kernel chose a free one at bind; getsockname reads it back
    // for the requests below.
    socklen_t alen = sizeof(a);
    getsockname(l, (sockaddr *)&a, &alen);
    listen(l, 4);
    // 3072 bytes is the largest body that is sent; 3073 is one over. The larger one still returns
    // 1, because the result tells that the connection was made, not that the body went out.
    for (int size : {3072, 3073}) {
        std::string body((size_t)size, 'x');
        http_req req{};
        req.port = ntohs(a.sin_port);
        snprintf(req.host, sizeof(req.host), "127.0.0.1");
        snprintf(req.url, sizeof(req.url), "/n");
        req.action = "act";
        // Can return before accept is called: the kernel completes the connection in the listen
        // backlog and holds the sent bytes in the socket buffer. Without that the single thread
        // would block here.
        EXPECT_EQ(http_onvif_trans(&req, 5000, body.data(), size), 1) << "connected";
        int c = accept(l, nullptr, nullptr);
        ASSERT_GE(c, 0);
        std::string got = onvif_test_read_all(c, 10);
        // Closed in each round so that the next size is read from a connection of its own.
        close(c);
        if (size == 3072) {
            EXPECT_EQ(got.rfind("POST /n HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(req.port) + "\r\n", 0), 0u);
            EXPECT_NE(got.find("Content-Type: application/soap+xml; charset=utf-8; action=\"act\"\r\n"),
                      std::string::npos);
            EXPECT_EQ(got.substr(got.size() - 3072), body);
        } else {
            EXPECT_EQ(got, "") << "opened and closed without data";
        }
    }
    close(l);

    // A consumer behind a link that answers nothing: the connect gives up after its time-out.
    ASSERT_EQ(test_sh("ip link add vrnull0 type veth peer name vrnull1 && ip addr add 10.66.0.1/24 dev vrnull0 && "
                      "ip link set vrnull0 up && ip link set vrnull1 up && "
                      "ip neigh add 10.66.0.2 lladdr 02:00:00:00:00:02 dev vrnull0"),
              0);
    http_req far{};
    far.port = 80;
    snprintf(far.host, sizeof(far.host), "10.66.0.2");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http_onvif_trans(&far, 300, "x", 1), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The time-out is 300 ms; the bound of 250 leaves room for timer rounding yet still tells a
    // real wait from a connect that failed at once.
    EXPECT_GE(ms, 250);
    test_sh("ip link del vrnull0");
}

// Makes one push subscription and one pull point first, because several of the builders describe a
// live subscription. Each reply then has to hold one header and one action, and the action has to
// end in the name given in the table.
TEST_F(OnvifEvents, RepliesCarryOneActionHeader)
{
    Subscribe_REQ sreq{};
    snprintf(sreq.ConsumerReference, sizeof(sreq.ConsumerReference), "http://127.0.0.1:9000/x");
    // The value 2 goes together with InitialTerminationTime, as it does in pull_point_of.
    sreq.flags = 2;
    sreq.InitialTerminationTime = 600;
    onvif_event_subscription *s = nullptr;
    ASSERT_EQ(onvif_Subscribe(&sreq, &s), 0);
    EXPECT_STREQ(s->host, "127.0.0.1");
    EXPECT_EQ(s->port, 9000);
    EXPECT_STREQ(s->path, "/x");
    CreatePullPointSubscription_REQ preq{};
    onvif_event_subscription *p = nullptr;
    ASSERT_EQ(onvif_CreatePullPointSubscription(&preq, &p), 0);
    PullMessages_REQ pm{};
    // The pull reply finds its subscription by index, not by pointer. That is why the last check
    // can free p and still use pm: the index then names no live subscription and the builder
    // answers -32 without touching freed memory.
    pm.index = (unsigned int)onvif_get_subscription_index(p);
    struct {
        soap_build_fn fn;
        const void *arg;
        const char *action;
    } cases[] = {
        {build_GetEventProperties_rly_xml, nullptr, "/EventPortType/GetEventPropertiesResponse"},
        {build_Subscribe_rly_xml, s, "/NotificationProducer/SubscribeResponse"},
        {build_Unsubscribe_rly_xml, nullptr, "/SubscriptionManager/UnsubscribeResponse"},
        {build_Renew_rly_xml, nullptr, "/SubscriptionManager/RenewResponse"},
        {build_CreatePullPointSubscription_rly_xml, p, "/EventPortType/CreatePullPointSubscriptionResponse"},
        {build_PullMessages_rly_xml, &pm, "/PullPointSubscription/PullMessagesResponse"},
        {build_SetSynchronizationPoint_rly_xml, nullptr, "/PullPointSubscription/SetSynchronizationPointResponse"},
        {build_GetNodes_rly_xml, nullptr, "/ver20/ptz/wsdl/GetNodesResponse"},
    };
    for (auto &c : cases) {
        std::string r = build(c.fn, c.arg);
        EXPECT_EQ(onvif_test_count(r, "<SOAP-ENV:Header>"), 1u) << c.action;
        EXPECT_EQ(onvif_test_count(r, "<wsa:Action>"), 1u) << c.action;
        // Looking for the name together with the closing tag pins it to the end of the action
        // text, so a longer name that merely begins the same way would not pass.
        EXPECT_NE(r.find(std::string(c.action) + "</wsa:Action>"), std::string::npos) << c.action;
    }
    EXPECT_EQ(build(build_Subscribe_rly_xml, nullptr), "ERR-1");
    onvif_free_subscription(p);
    EXPECT_EQ(build(build_PullMessages_rly_xml, &pm), "ERR-32") << "a pull point gone before the reply";
}

// Follows one pull point through successive pulls. Five events of two messages each are stamped
// one to five seconds after the pull point was made, and one event ten seconds before it. A limit
// of 2 delivers events 1 and 2, the next pull starts at event 3, and a filtered pull takes event
// 5.
TEST_F(OnvifEvents, PullMessagesOverAFixtureEventChain)
{
    CreatePullPointSubscription_REQ preq{};
    onvif_event_subscription *p = nullptr;
    ASSERT_EQ(onvif_CreatePullPointSubscription(&preq, &p), 0);
    // Stamps are set relative to the pull point's own time instead of the clock, so which events
    // count as older doesn't depend on how fast the test runs.
    time_t base = p->pullpoint_time;
    onvif_put_notify_message(message("Token", "old", base - 10));
    for (int i = 1; i <= 5; i++)
        onvif_put_notify_message(message("Token", ("v" + std::to_string(i)).c_str(), base + i,
                                         message("Other", ("w" + std::to_string(i)).c_str(), base + i)));
    PullMessages_REQ pm{};
    pm.index = (unsigned int)onvif_get_subscription_index(p);
    // A limit of 0 delivers nothing and also must not move the mark: the next pull still has to
    // find v1.
    pm.MessageLimit = 0;
    std::string none = build(build_PullMessages_rly_xml, &pm);
    EXPECT_EQ(onvif_test_count(none, "<wsnt:NotificationMessage>"), 0u);
    pm.MessageLimit = 2;
    std::string first = build(build_PullMessages_rly_xml, &pm);
    // The limit counts events, not messages: v1, w1, v2 and w2 make four messages for a limit of
    // 2.
    EXPECT_EQ(onvif_test_count(first, "<wsnt:NotificationMessage>"), 4u) << "two events of two messages each";
    EXPECT_NE(first.find("Value=\"v1\""), std::string::npos);
    EXPECT_NE(first.find("Value=\"w2\""), std::string::npos);
    EXPECT_EQ(first.find("Value=\"old\""), std::string::npos) << "before the pull point was made";
    EXPECT_NE(first.find("<wsa:Address>" + std::string(p->reference_addr) + "</wsa:Address>"), std::string::npos);
    std::string second = build(build_PullMessages_rly_xml, &pm);
    EXPECT_NE(second.find("Value=\"v3\""), std::string::npos) << "the mark moved on";
    EXPECT_EQ(second.find("Value=\"v2\""), std::string::npos);

    // A filter passes some messages; an event whose messages all fail still counts.
    p->flags |= EUA_F_FILTER;
    // Written straight into the subscription, so the change takes effect between two pulls. It
    // lets through only the second message of each pair. Events 1 to 4 are already delivered, so
    // w5 is the one message left although the limit is 10.
    snprintf(p->filter.MessageContent[0], 256, "boolean(//tt:SimpleItem[@Name=\"Other\"])");
    pm.MessageLimit = 10;
    std::string filtered = build(build_PullMessages_rly_xml, &pm);
    EXPECT_EQ(onvif_test_count(filtered, "<wsnt:NotificationMessage>"), 1u);
    EXPECT_NE(filtered.find("Value=\"w5\""), std::string::npos);
    // Pulling again yields nothing: v5 was held back by the filter, but its event is behind the
    // mark and isn't offered a second time.
    EXPECT_EQ(onvif_test_count(build(build_PullMessages_rly_xml, &pm), "<wsnt:NotificationMessage>"), 0u);
}

// Compares the exact text of a written message. Time 0 gives a fixed UtcTime, the start of 1970,
// and a PropertyOperation of 2 is written as "Changed".
TEST_F(OnvifEvents, NotifyBodyAndMessageWriter)
{
    onvif_notify_message *m = message("VideoSourceConfigurationToken", "11", 0);
    m->flags |= MSG_F_PROPOP | MSG_F_DATA;
    m->PropertyOperation = 2;
    m->Data.simple_count = 1;
    snprintf(m->Data.simple[0].Name, 32, "IsMotion");
    snprintf(m->Data.simple[0].Value, 100, "true");
    std::string n = build(build_Notify_xml, m, 4096);
    EXPECT_NE(n.find("<tt:Message UtcTime=\"1970-01-01T00:00:00Z\" PropertyOperation=\"Changed\"><tt:Source>"
                     "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"11\" /></tt:Source><tt:Data>"
                     "<tt:SimpleItem Name=\"IsMotion\" Value=\"true\" /></tt:Data></tt:Message>"),
              std::string::npos)
        << n;
    // The counts and items are still filled in here. Clearing the flags alone removes Source, Data
    // and PropertyOperation, so the flags decide what is written.
    m->flags = 0;
    std::string bare = build(build_Notify_xml, m, 4096);
    EXPECT_NE(bare.find("<tt:Message UtcTime=\"1970-01-01T00:00:00Z\"></tt:Message>"), std::string::npos);
    onvif_free_notify_message(m);
}

// Reads the PTZ replies built from the default model, then changes that model in two places, the
// node token and the presets, to reach the error and preset cases. Names that aren't found give a
// code by kind: -22 for a node, -15 for a configuration and -13 for a profile.
TEST_F(OnvifEvents, PtzRepliesOverTheDefaultModel)
{
    std::string nodes = build(build_GetNodes_rly_xml, nullptr);
    const char *spaces[] = {"AbsolutePanTiltPositionSpace", "AbsoluteZoomPositionSpace",
                            "RelativePanTiltTranslationSpace", "RelativeZoomTranslationSpace",
                            "ContinuousPanTiltVelocitySpace", "ContinuousZoomVelocitySpace", "PanTiltSpeedSpace",
                            "ZoomSpeedSpace"};
    // Holds where the previous element was found. Each name must appear later than the one before,
    // so the loop checks the order as well as the presence of the eight spaces.
    size_t last = 0;
    for (const char *sp : spaces) {
        size_t at = nodes.find(std::string("<tt:") + sp + ">");
        EXPECT_NE(at, std::string::npos) << sp;
        EXPECT_GT(at, last) << sp << " in bit order";
        last = at;
    }
    EXPECT_NE(nodes.find("<tptz:PTZNode token=\"NODE_000\" FixedHomePosition=\"false\"><tt:Name>PTZNode</tt:Name>"),
              std::string::npos);
    EXPECT_NE(nodes.find("<tt:MaximumNumberOfPresets>100</tt:MaximumNumberOfPresets><tt:HomeSupported>true"),
              std::string::npos);
    EXPECT_EQ(build(build_GetNode_rly_xml, "node_000"), "ERR-22") << "node tokens compare exactly";
    EXPECT_EQ(build(build_GetConfiguration_rly_xml, "nope"), "ERR-15");
    std::string opts = build(build_GetConfigurationOptions_rly_xml, "PTZConfigurationToken");
    EXPECT_NE(opts.find("<tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT100S</tt:Max></tt:PTZTimeout>"
                        "<tt:PTControlDirection><tt:EFlip><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode></tt:EFlip>"
                        "<tt:Reverse><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode><tt:Mode>AUTO</tt:Mode></tt:Reverse>"),
              std::string::npos)
        << opts;
    // Points the configuration at a node that doesn't exist. The configuration itself is still
    // found, so the error is -22 for the node and not -15. The token lives in the global model and
    // is put back before the next replies are built.
    snprintf(g_onvif_cfg.ptz_cfg->NodeToken, 100, "GONE");
    EXPECT_EQ(build(build_GetConfigurationOptions_rly_xml, "PTZConfigurationToken"), "ERR-22");
    snprintf(g_onvif_cfg.ptz_cfg->NodeToken, 100, "NODE_000");
    std::string cfgs = build(build_GetConfigurations_rly_xml, nullptr);
    // Shows the mode in force, a single one for each control, whereas the options reply above
    // lists the modes that can be chosen.
    EXPECT_NE(cfgs.find("<tt:Extension><tt:PTControlDirection><tt:EFlip><tt:Mode>OFF</tt:Mode></tt:EFlip><tt:Reverse>"
                        "<tt:Mode>OFF</tt:Mode></tt:Reverse></tt:PTControlDirection></tt:Extension>"),
              std::string::npos)
        << cfgs;
    std::string st = build(build_PTZ_GetStatus_rly_xml, "PROFILE_000");
    EXPECT_NE(st.find("<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt><tt:Zoom>IDLE</tt:Zoom></tt:MoveStatus><tt:UtcTime>"),
              std::string::npos)
        << st;
    EXPECT_EQ(build(build_PTZ_GetStatus_rly_xml, "nope"), "ERR-13");

    onvif_profile *prof = onvif_find_profile("PROFILE_000");
    auto &slot7 = prof->presets[7];
    // The higher slot is filled first, so the order in the reply can come only from the slot
    // number. The two entries also differ in their second and third members: with 1 the preset is
    // written with its PTZPosition, with 0 only its name appears.
    slot7 = {1, 1, 1, "seven", "PRESET_7", 0, 0, 0};
    auto &slot2 = prof->presets[2];
    slot2 = {1, 0, 0, "two", "PRESET_2", 0, 0, 0};
    std::string pre = build(build_GetPresets_rly_xml, "PROFILE_000");
    EXPECT_LT(pre.find("PRESET_2"), pre.find("PRESET_7")) << "slot order";
    EXPECT_NE(pre.find("<tptz:Preset token=\"PRESET_2\"><tt:Name>two</tt:Name></tptz:Preset>"), std::string::npos);
    EXPECT_NE(pre.find("<tt:PTZPosition><tt:PanTilt x=\"0.0\" y=\"0.0\" /><tt:Zoom x=\"0.0\" /></tt:PTZPosition>"),
              std::string::npos);
}

// Parses into fields of 32 and 256 bytes. A part that doesn't fit is not shortened: a host of 40
// characters or a path of 301 empties both host and path. A URL without a port gets 80.
TEST(OnvifEventUrl, ConsumerAddressesAreParsedWithinTheirFields)
{
    struct {
        std::string url;
        const char *host, *path;
        int port;
    } cases[] = {
        {"http://10.0.0.5:8080/onvif/notify", "10.0.0.5", "/onvif/notify", 8080},
        {"http://10.0.0.5/n", "10.0.0.5", "/n", 80},
        {"http://10.0.0.5", "10.0.0.5", "", 80},
        {"http://", "", "", 80},
        {"http://" + std::string(40, 'h') + "/x", "", "", 80},
        {"http://1.2.3.4/" + std::string(300, 'p'), "", "", 80},
    };
    for (auto &c : cases) {
        char host[32], path[256];
        // Starts at -1 so that the comparison proves the port is written even for a URL that is
        // refused.
        int port = -1;
        onvif_parse_url(c.url.c_str(), host, path, &port);
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
    char host[32], path[256];
    int port = 0;
    // The list is separated by spaces. The first entry has a host name and is passed over; the
    // second wins although the third would do as well.
    onvif_parse_url_list("http://name.example/a http://10.1.1.1:81/b http://10.2.2.2/c", host, path, &port);
    EXPECT_STREQ(host, "10.1.1.1") << "the first with a dotted address";
    EXPECT_EQ(port, 81);
}

namespace {

// Active subscriptions of a requester (all of them for 0), and of those the push ones.
int held_by(uint32_t requester, bool push_only = false)
{
    int n = 0;
    // Goes over every slot of the pool; a slot with no active subscription gives null and counts
    // as nothing.
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++) {
        onvif_event_subscription *s = onvif_get_subscription_by_index(i);
        n += s && (requester == 0 || s->requester == requester) && (!push_only || !s->pullpoint);
    }
    return n;
}

// Asks for a pull point with an explicit life and hands back the result code, so the caller can
// assert on it. The term is passed on as given, negative or too long, since bringing it into range
// is part of what is tested.
int pull_point_of(uint32_t requester, int term, onvif_event_subscription **out)
{
    CreatePullPointSubscription_REQ req{};
    req.flags = 2;
    req.InitialTerminationTime = term;
    req.requester = requester;
    return onvif_CreatePullPointSubscription(&req, out);
}

} // namespace

// The pool gives way: a requester holds its bound (push subscriptions a smaller one), its newest
// kept; with the pool full, the requester holding most gives way to a newcomer, however many
// addresses the pool is filled from, and a requester that holds as many as any gives way itself.
// The life a client asks is capped.
TEST_F(OnvifEvents, ThePoolGivesWayPerRequesterAndToNewcomers)
{
    // Requesters differ in their top byte. These two use 1 and 2, the fillers below use 3 to 15
    // with the same low byte, and the newcomers end in 0x0a instead of 0x7f, so no two groups
    // share a requester.
    const uint32_t one = 0x0100007f, other = 0x0200007f;
    onvif_event_subscription *last = nullptr;
    // Twenty is more than the push bound, so the later calls succeed only because older ones give
    // way. The numbered path tells which survived: the last must be n19. Ten years, 315360000
    // seconds, still fits an int and is then cut to EVENT_MAX_TERMINATION_S.
    for (int i = 0; i < 20; i++) {
        Subscribe_REQ req{};
        snprintf(req.ConsumerReference, sizeof(req.ConsumerReference), "http://127.0.0.1:9/n%d", i);
        req.flags = 2;
        req.InitialTerminationTime = 10 * 365 * 86400;
        req.requester = one;
        ASSERT_EQ(onvif_Subscribe(&req, &last), 0) << i;
    }
    EXPECT_EQ(held_by(one, true), EVENT_MAX_PUSH_PER_REQUESTER);
    EXPECT_STREQ(last->consumer_addr, "http://127.0.0.1:9/n19");
    EXPECT_EQ(last->init_term_time, EVENT_MAX_TERMINATION_S);
    EXPECT_EQ(onvif_subscription_term(last), EVENT_MAX_TERMINATION_S);
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(pull_point_of(other, -5, &last), 0) << i;
    // A negative life, here -5, is stored as 0.
    EXPECT_EQ(last->init_term_time, 0);
    EXPECT_EQ(held_by(other), EVENT_MAX_PER_REQUESTER);

    // Thirteen addresses, each at its bound and each subscription pulled: the pool is full, and
    // every newcomer still gets a place, from whoever holds most.
    std::vector<uint32_t> fillers;
    for (uint32_t r = 3; r < 16; r++) {
        fillers.push_back(r << 24 | 0x7f);
        for (int i = 0; i < EVENT_MAX_PER_REQUESTER; i++)
            ASSERT_EQ(pull_point_of(fillers.back(), 60, &last), 0);
    }
    // Pulling each subscription once leaves none that was never used. Otherwise those would be
    // chosen first and the test would not show the choice by the number held.
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++)
        if (onvif_event_subscription *s = onvif_get_subscription_by_index(i)) {
            PullMessages_REQ pm{};
            ASSERT_EQ(onvif_PullMessages(&pm, s->reference_addr, s->requester, ""), 0) << i;
        }
    EXPECT_EQ(held_by(0), MAX_NUM_EUA);
    int most = 0;
    for (uint32_t r : fillers)
        most = std::max(most, held_by(r));
    std::vector<std::string> newcomers;
    for (uint32_t r = 1; r <= 20; r++) {
        onvif_event_subscription *fresh = nullptr;
        ASSERT_EQ(pull_point_of(r << 24 | 0x0a, 60, &fresh), 0) << r;
        newcomers.push_back(fresh->reference_addr);
        // The total stays the same after each newcomer: one place is freed for one taken.
        EXPECT_EQ(held_by(0), MAX_NUM_EUA);
    }
    for (const std::string &a : newcomers)
        EXPECT_NE(onvif_find_subscription_by_addr(a.c_str()), nullptr) << "no newcomer pushed out another: " << a;
    int now_most = 0;
    for (uint32_t r : fillers)
        now_most = std::max(now_most, held_by(r));
    EXPECT_LT(now_most, most) << "the places came from those holding most";

    // A filler asking for more from any of its addresses gives way itself, never a newcomer.
    for (uint32_t r : fillers)
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(pull_point_of(r, 60, &last), 0);
    for (const std::string &a : newcomers)
        EXPECT_NE(onvif_find_subscription_by_addr(a.c_str()), nullptr) << a;

}

// Only the requester that made a subscription (its address, and its user) pulls, renews or ends
// it; anyone else gets the unknown-subscription answer and the subscription stays. Addresses
// carry random digits: one does not tell another.
TEST_F(OnvifEvents, OnlyItsOwnerPullsRenewsAndEndsASubscription)
{
    // Both subscriptions below belong to this address and to "alice"; a request has to match on
    // both parts.
    const uint32_t owner = 0x0200007f, stranger = 0x0300007f;
    CreatePullPointSubscription_REQ req{};
    req.requester = owner;
    snprintf(req.user, sizeof(req.user), "alice");
    onvif_event_subscription *s = nullptr, *s2 = nullptr;
    ASSERT_EQ(onvif_CreatePullPointSubscription(&req, &s), 0);
    ASSERT_EQ(onvif_CreatePullPointSubscription(&req, &s2), 0);
    std::string addr = s->reference_addr;
    // Drops everything before the path. Both forms are used from here on, since a pull may name
    // the subscription by its path or by its full address.
    std::string path = addr.substr(addr.find("/event_service/"));
    std::string base = "/event_service/" + std::to_string(onvif_get_subscription_index(s));
    EXPECT_EQ(path.rfind(base + "/", 0), 0u) << path;
    // The path is the base, a slash and the random digits. For index 3 the base "/event_service/3"
    // has 16 characters, so the path has 17 plus EVENT_REFERENCE_KEY_DIGITS.
    EXPECT_EQ(path.size(), base.size() + 1 + EVENT_REFERENCE_KEY_DIGITS) << path;
    std::string addr2 = s2->reference_addr;
    // Takes only the trailing digits. The whole addresses differ anyway, since the two
    // subscriptions have different indexes.
    auto key = [](const std::string &a) { return a.substr(a.size() - EVENT_REFERENCE_KEY_DIGITS); };
    EXPECT_NE(key(addr2), key(addr));

    struct who {
        const char *name;
        uint32_t addr;
        const char *user;
    } others[] = {{"another address", stranger, "alice"},
                  {"another user", owner, "bob"},
                  {"no user", owner, ""},
                  {"another address without user", stranger, ""}};
    // A wrong address or a wrong user is enough to be turned away. The code is the same -32 as for
    // a subscription that doesn't exist, so the answer doesn't reveal that there is one.
    for (const who &w : others) {
        Renew_REQ rn{};
        snprintf(rn.ProducterReference, sizeof(rn.ProducterReference), "%s", addr.c_str());
        PullMessages_REQ pm{};
        EXPECT_EQ(onvif_PullMessages(&pm, path.c_str(), w.addr, w.user), -32) << w.name;
        EXPECT_EQ(onvif_PullMessages(&pm, addr.c_str(), w.addr, w.user), -32) << w.name;
        EXPECT_EQ(onvif_Renew(&rn, w.addr, w.user), -32) << w.name;
        EXPECT_EQ(onvif_Unsubscribe(addr.c_str(), w.addr, w.user), -32) << w.name;
        EXPECT_NE(onvif_find_subscription_by_addr(addr.c_str()), nullptr) << w.name;
    }
    // The address without its digits, or with others, names nothing.
    PullMessages_REQ pm{};
    // Sent as the true owner, so only the address can be the cause. The digits must match in full:
    // one too many or one too few fails just like none.
    for (std::string guess :
         {base, base + "/", base + "/0000000000000000", path + "0", path.substr(0, path.size() - 1)})
        EXPECT_EQ(onvif_PullMessages(&pm, guess.c_str(), owner, "alice"), -32) << guess;

    ASSERT_EQ(onvif_PullMessages(&pm, path.c_str(), owner, "alice"), 0);
    // A pull that is accepted fills in the index, which is what build_PullMessages_rly_xml later
    // uses to find the subscription.
    EXPECT_EQ(pm.index, (unsigned int)onvif_get_subscription_index(s));
    Renew_REQ rn{};
    snprintf(rn.ProducterReference, sizeof(rn.ProducterReference), "%s", addr.c_str());
    EXPECT_EQ(onvif_Renew(&rn, owner, "alice"), 0);
    EXPECT_EQ(onvif_Unsubscribe(addr.c_str(), owner, "alice"), 0);
    EXPECT_EQ(onvif_find_subscription_by_addr(addr.c_str()), nullptr);
    // Ending it a second time gives -32, because the address no longer names anything.
    EXPECT_EQ(onvif_Unsubscribe(addr.c_str(), owner, "alice"), -32);
}

namespace {

// An address and a user together identify who holds a subscription; an empty user stands for
// sign-in being off. The pointer isn't owned and refers to string literals in the tests here.
struct requester {
    uint32_t addr;
    const char *user;
};

// Makes a push subscription or a pull point for a requester, leaving the life at its default. It
// checks with EXPECT because the ASSERT macros return without a value and so can't be used in a
// function that returns one.
onvif_event_subscription *make_of(const requester &r, bool push)
{
    onvif_event_subscription *s = nullptr;
    if (push) {
        Subscribe_REQ req{};
        snprintf(req.ConsumerReference, sizeof(req.ConsumerReference), "http://127.0.0.1:9/n");
        req.requester = r.addr;
        snprintf(req.user, sizeof(req.user), "%s", r.user);
        EXPECT_EQ(onvif_Subscribe(&req, &s), 0);
    } else {
        CreatePullPointSubscription_REQ req{};
        req.requester = r.addr;
        snprintf(req.user, sizeof(req.user), "%s", r.user);
        EXPECT_EQ(onvif_CreatePullPointSubscription(&req, &s), 0);
    }
    return s;
}

// Pulls a pull point, or renews a push subscription, as its owner; a few milliseconds apart, so
// that each use has a time of its own.
void use(const requester &r, const std::string &addr)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    // Looked up anew by address instead of through a kept pointer, since the subscription may have
    // given way since it was made.
    onvif_event_subscription *s = onvif_find_subscription_by_addr(addr.c_str());
    ASSERT_NE(s, nullptr) << addr;
    if (s->pullpoint) {
        PullMessages_REQ pm{};
        ASSERT_EQ(onvif_PullMessages(&pm, addr.c_str(), r.addr, r.user), 0) << addr;
    } else {
        Renew_REQ rn{};
        snprintf(rn.ProducterReference, sizeof(rn.ProducterReference), "%s", addr.c_str());
        ASSERT_EQ(onvif_Renew(&rn, r.addr, r.user), 0) << addr;
    }
}

// Goes by the full address, not the slot. A slot can be taken over by a later subscription, but
// its random digits differ, so the old address no longer matches.
bool alive(const std::string &addr) { return onvif_find_subscription_by_addr(addr.c_str()) != nullptr; }

} // namespace

// Which one gives way, with subscriptions made and used at different times: a requester at its
// bound loses its own never used (the one made longest ago, the ones it made just before
// included) before any used, then the used one whose last pull or renewal is oldest, never the one
// it used last; with the pool full, the requester holding
// most loses its one made longest ago of those never used, else its one idle longest. A requester
// is the address and, with sign-in on, the user: a user behind another user's address never ends
// that user's subscriptions; with sign-in off (no user) the address is all.
TEST_F(OnvifEvents, WhichOneGivesWayAndWhoIsARequester)
{
    // Each row: a requester's bound (all kinds, or push), made that many and used in the order
    // given (indexes; the ones not named are never used); then those that give way, in turn, to
    // the requester's next three.
    struct row {
        const char *name;
        bool push;
        int bound;
        std::vector<int> used;
        // Indexes into made, which keeps growing past the bound. In the first row number 5 is
        // never pulled: making 16 ends 5, making 17 ends 16 and making 18 ends 17, since a fresh
        // one counts as never used. In the last row 1 and 2 go before 4 for being made earlier.
        // The numbers fit bounds of 16 and 4; if a bound changes, the rows must change too.
        std::vector<int> give_way;
    } rows[] = {
        {"pull points, one never pulled", false, EVENT_MAX_PER_REQUESTER,
         {3, 0, 15, 7, 1, 2, 4, 6, 8, 9, 10, 11, 12, 13, 14}, {5, 16, 17}},
        {"pull points, all pulled, the first made pulled last", false, EVENT_MAX_PER_REQUESTER,
         {9, 4, 12, 1, 2, 3, 5, 6, 7, 8, 10, 11, 13, 14, 15, 0}, {9, 16, 17}},
        {"push subscriptions renewed", true, EVENT_MAX_PUSH_PER_REQUESTER, {2, 0, 3, 1}, {2, 4, 5}},
        {"push subscriptions, two never renewed", true, EVENT_MAX_PUSH_PER_REQUESTER, {3, 0}, {1, 2, 4}},
    };
    uint32_t next_addr = 0x0a00007f;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets an address of its own, so what an earlier row left alive doesn't count
        // towards its bound.
        requester who{next_addr += 0x01000000, ""};
        std::vector<std::string> made;
        for (int i = 0; i < r.bound; i++) {
            // Only the address text is kept, because the subscription behind it may be gone by the
            // time it is checked. The pause after it gives each a distinct time of making.
            made.push_back(make_of(who, r.push)->reference_addr);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        for (int i : r.used)
            use(who, made[i]);
        std::vector<std::string> gone_order;
        for (int victim : r.give_way) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            made.push_back(make_of(who, r.push)->reference_addr);
            EXPECT_FALSE(alive(made[victim])) << "gives way: " << victim;
            // The new one is already in made, so a count equal to the bound means that exactly one
            // left, and the check above says which.
            int alive_count = 0;
            for (const std::string &a : made)
                alive_count += alive(a);
            EXPECT_EQ(alive_count, r.bound) << "only that one";
        }
    }

    // Users behind one address: the viewer's subscriptions, however many, end none of the
    // operator's; the viewer at its bound loses its own. With sign-in off (no user) one address
    // is one requester: its bound ends its own first.
    const uint32_t nat = 0x3200007f;
    requester op{nat, "operator"}, viewer{nat, "viewer"}, anon{0x3300007f, ""};
    std::string op_pull = make_of(op, false)->reference_addr;
    std::string op_push = make_of(op, true)->reference_addr;
    std::vector<std::string> viewer_made;
    // Makes four more than the bound. Every fifth is a push subscription, at 0, 5, 10 and 15,
    // which reaches the push bound of 4 without passing it, so the overall bound is what ends the
    // first four made.
    for (int i = 0; i < EVENT_MAX_PER_REQUESTER + 4; i++)
        viewer_made.push_back(make_of(viewer, i % 5 == 0)->reference_addr);
    EXPECT_TRUE(alive(op_pull)) << "another user's bound reaches not across";
    EXPECT_TRUE(alive(op_push)) << "another user's push bound reaches not across";
    EXPECT_FALSE(alive(viewer_made[0])) << "the viewer's own gave way";
    int viewer_alive = 0;
    for (const std::string &a : viewer_made)
        viewer_alive += alive(a);
    EXPECT_EQ(viewer_alive, EVENT_MAX_PER_REQUESTER);
    // One and then a full bound more makes one too many, and the first made gives way.
    std::string anon_first = make_of(anon, false)->reference_addr;
    for (int i = 0; i < EVENT_MAX_PER_REQUESTER; i++)
        make_of(anon, false);
    EXPECT_FALSE(alive(anon_first)) << "without sign-in the address is the requester";

    // The pool full: the requester holding most loses its idlest used (all its are used); then,
    // with all holding as many, the one made longest ago of those never used, whoever holds it.
    for (unsigned int i = 0; i < (unsigned int)MAX_NUM_EUA; i++)
        if (onvif_event_subscription *s = onvif_get_subscription_by_index(i))
            onvif_Unsubscribe(s->reference_addr, s->requester, s->user);
    ASSERT_EQ(held_by(0), 0);
    std::vector<std::vector<std::string>> fill(13);
    for (int k = 0; k < 13; k++) {
        // Twelve requesters stay one below the bound and the last reaches it, 12 * 15 + 16 = 196
        // in all, so a single requester holds most.
        int n = k == 12 ? EVENT_MAX_PER_REQUESTER : EVENT_MAX_PER_REQUESTER - 1;
        for (int i = 0; i < n; i++) {
            fill[k].push_back(make_of({0x4000007fu + ((uint32_t)k << 24), ""}, false)->reference_addr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The same address that k = 12 produced above, 0x4c00007f, so these uses count as the owner's.
    requester big{0x4000007fu + (12u << 24), ""};
    // Uses all sixteen, number 7 first. It is then the one idle longest, though neither the first
    // nor the last made.
    for (int i : {7, 2, 11, 0, 1, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15})
        use(big, fill[12][i]);
    requester last{0x5000007f, ""};
    // Ends only if the places left are no more than this requester's own bound; at the bound, each
    // new one would replace one of its own and the total would stop growing. It must also stay
    // below the sixteen held by big.
    while (held_by(0) < MAX_NUM_EUA)
        make_of(last, false);
    // Takes a place from big, which drops to fifteen and so draws level with the first twelve.
    // That tie is what the next newcomer meets.
    std::string n1 = make_of({0x6000007f, ""}, false)->reference_addr;
    EXPECT_FALSE(alive(fill[12][7])) << "the idlest of the requester holding most";
    std::string n2 = make_of({0x6100007f, ""}, false)->reference_addr;
    EXPECT_FALSE(alive(fill[0][0])) << "of those holding as many, the oldest never used";
    // Counts over every subscription in fill, so the two named above are the only ones that left.
    int lost = 0;
    for (const auto &f : fill)
        for (const std::string &a : f)
            lost += !alive(a);
    EXPECT_EQ(lost, 2);
    EXPECT_TRUE(alive(n1) && alive(n2));
}
