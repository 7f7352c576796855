// Request parsers as pure functions over parsed request elements.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap.h"
#include "onvif/onvif/soap_parser.h"

namespace {

// A request element parsed from text; the tree lives as long as the object.
struct Req {
    // The parser gets a pointer into this copy, not into the caller's string, which may be a
    // temporary. The destructor body runs before members are destroyed, so the text still exists
    // while the tree is deleted.
    std::string text;
    xml_node *root = nullptr;
    explicit Req(const std::string &xml) : text(xml) { root = xxx_hxml_parse(text.data(), (int)text.size()); }
    ~Req() { xml_node_del(root); }
};

} // namespace

TEST(OnvifParser, Durations)
{
    // A year counts as 360 days (360 * 86400 = 31104000) and a month as 30 (2592000); a fraction
    // of a second is dropped. That puts the limit between 69 years, 2146176000 seconds, and 70
    // years, 2177280000, which no int holds. P69YT2147483647S has two parts that fit alone but not
    // as a sum, and PT4294967297S would read as 1 if it wrapped at 32 bits.
    struct {
        const char *text;
        int ok;
        int seconds;
    } cases[] = {{"PT1H30M", 1, 5400},      {"P1Y", 1, 31104000},   {"-PT10S", 1, -10},     {"PT5.5S", 1, 5},
                 {"1H", 0, 0},              {"PT5X", 0, 0},         {"P1M", 1, 2592000},    {"PT1M", 1, 60},
                 {"P1DT1S", 1, 86401},      {"P", 0, 0},
                 // An int's seconds at most, each number whole: past that refused, never cut or wrapped.
                 {"PT2147483647S", 1, INT_MAX}, {"-PT2147483647S", 1, -INT_MAX}, {"PT2147483648S", 0, 0},
                 {"P69Y", 1, 69 * 31104000}, {"P70Y", 0, 0}, {"-P70Y", 0, 0}, {"P100Y", 0, 0},
                 {"P69YT2147483647S", 0, 0}, {"PT99999999999999999999S", 0, 0}, {"PT4294967297S", 0, 0},
                 {"PT", 0, 0}, {"P1DT", 0, 0}, {"PTT1S", 0, 0}, {"PT-1S", 0, 0}, {"PT+1S", 0, 0},
                 {"PT1S1", 0, 0},           {"PT1.S", 0, 0},        {"PT1.5", 0, 0},        {"PT1.5M", 0, 0},
                 {"PT1Sjunk", 0, 0},        {"P1S", 0, 0},          {"PT0S", 1, 0}};
    for (auto &c : cases) {
        int s = -1;
        EXPECT_EQ(parse_XSDDuration(c.text, &s), c.ok) << c.text;
        // The seconds in a refused row are placeholders; what the parser leaves in s after a
        // refusal is not checked.
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
    // Seeded with a value other than 0, so the check proves that a null text writes a zero
    // duration and succeeds instead of leaving s alone.
    int s = 7;
    EXPECT_EQ(parse_XSDDuration(nullptr, &s), 1);
    EXPECT_EQ(s, 0);
}

TEST(OnvifParser, TokensAreCutAndNamesMatchAnyPrefixAndCase)
{
    std::string longtok(150, 'k');
    Req r("<trt:GetStreamUri><TT:PROFILETOKEN>" + longtok + "</TT:PROFILETOKEN></trt:GetStreamUri>");
    GetStreamUri_REQ req{};
    EXPECT_EQ(parse_GetStreamUri(r.root, &req), 0);
    // An overlong token is cut to its first 99 characters and the call still returns 0, so a
    // caller gets no sign that the text was shortened.
    EXPECT_EQ(std::string(req.ProfileToken), longtok.substr(0, 99));

    // A missing token is no error at this level: the result is 0 and the field is empty, so a
    // caller that needs a token has to check for the empty string itself.
    Req empty("<GetStreamUri/>");
    GetStreamUri_REQ e{};
    EXPECT_EQ(parse_GetStreamUri(empty.root, &e), 0);
    EXPECT_STREQ(e.ProfileToken, "");
}

TEST(OnvifParser, ListLimits)
{
    // Builds n elements numbered from 0, so the text of each tells its position: with 100 of them
    // the last one ends in 99 and must land in list[99].
    auto scopes = [](int n, const char *tag) {
        std::string s = "<SetScopes>";
        for (int i = 0; i < n; i++)
            s += std::string("<") + tag + ">onvif://s/" + std::to_string(i) + "</" + tag + ">";
        return s + "</SetScopes>";
    };
    onvif_scope list[MAX_SCOPE_NUMS];
    {
        Req r(scopes(100, "Scopes"));
        // The same array serves each block, so it is cleared first; otherwise a scope left by an
        // earlier parse could satisfy a later check.
        memset(list, 0, sizeof(list));
        EXPECT_EQ(parse_SetScopes(r.root, list, MAX_SCOPE_NUMS), 0);
        EXPECT_STREQ(list[99].scope, "onvif://s/99");
    }
    {
        Req r(scopes(101, "Scopes"));
        memset(list, 0, sizeof(list));
        // One element too many refuses the whole request with -28; the surplus is not silently
        // dropped.
        EXPECT_EQ(parse_SetScopes(r.root, list, MAX_SCOPE_NUMS), -28);
    }
    {
        Req r("<AddScopes><ScopeItem>a</ScopeItem><ScopeItem/><Other>b</Other></AddScopes>");
        memset(list, 0, sizeof(list));
        EXPECT_EQ(parse_ScopeItems(r.root, list, MAX_SCOPE_NUMS), 0);
        EXPECT_STREQ(list[0].scope, "a");
        EXPECT_STREQ(list[1].scope, "b") << "following siblings count whatever their name; empty ones are skipped";
    }
    // Varies the two things that have limits, the number of users and the password length, and
    // keeps the rest of each user valid.
    auto users = [](int n, int pwlen) {
        std::string s = "<CreateUsers>";
        for (int i = 0; i < n; i++)
            s += "<User><Username>user" + std::to_string(i) + "</Username><Password>" + std::string((size_t)pwlen, 'p') +
                 "</Password><UserLevel>Operator</UserLevel></User>";
        return s + "</CreateUsers>";
    };
    onvif_user u[MAX_USERS];
    // Each limit is tried from both sides. Ten users with 63-character passwords pass; an eleventh
    // user gives -41 although the passwords are short, and one user with a 64-character password
    // gives -38.
    struct {
        int n, pwlen, code;
    } cases[] = {{10, 63, 0}, {11, 8, -41}, {1, 64, -38}};
    for (auto &c : cases) {
        Req r(users(c.n, c.pwlen));
        memset(u, 0, sizeof(u));
        EXPECT_EQ(parse_Users(r.root, u, MAX_USERS), c.code) << c.n << " " << c.pwlen;
    }
    Req ok(users(2, 5));
    memset(u, 0, sizeof(u));
    ASSERT_EQ(parse_Users(ok.root, u, MAX_USERS), 0);
    EXPECT_EQ(u[1].UserLevel, 1);
    Req del("<DeleteUsers><Username>a</Username><Username/><Username>b</Username></DeleteUsers>");
    memset(u, 0, sizeof(u));
    EXPECT_EQ(parse_DeleteUsers(del.root, u, MAX_USERS), 0);
    // The empty Username takes no slot, so the third element is stored second.
    EXPECT_STREQ(u[1].Username, "b");
}

TEST(OnvifParser, NtpDnsProtocolsAndGateway)
{
    {
        Req r("<SetNTP><FromDHCP>false</FromDHCP><NTPManual><Type>IPv6</Type><IPv6Address>::1</IPv6Address></NTPManual>"
              "<NTPManual><Type>DNS</Type><DNSname>a.example</DNSname></NTPManual>"
              "<NTPManual><Type>IPv4</Type><IPv4Address>10.0.0.1</IPv4Address></NTPManual>"
              "<NTPManual><Type>IPv4</Type><IPv4Address>10.0.0.2</IPv4Address></NTPManual></SetNTP>");
        SetNTP_REQ q{};
        EXPECT_EQ(parse_SetNTP(r.root, &q), 0);
        EXPECT_STREQ(q.NTPServer[0], "a.example");
        EXPECT_STREQ(q.NTPServer[1], "10.0.0.1");
    }
    {
        Req r("<SetNTP><NTPManual><Type>IPv4</Type><IPv4Address>999.1.1.1</IPv4Address></NTPManual></SetNTP>");
        SetNTP_REQ q{};
        // An IPv4 entry with an octet above 255 fails the whole request, unlike the IPv6 entry
        // above, which is just left out.
        EXPECT_EQ(parse_SetNTP(r.root, &q), -1);
    }
    {
        Req r("<SetNetworkProtocols><NetworkProtocols><Name>http</Name><Enabled>TRUE</Enabled><Port>80</Port>"
              "<Port>8080</Port><Port/><Port>9</Port></NetworkProtocols><NetworkProtocols><Name>FTP</Name>"
              "</NetworkProtocols><NetworkProtocols><Name>RTSP</Name></NetworkProtocols></SetNetworkProtocols>");
        SetNetworkProtocols_REQ q{};
        // FTP ends the parse with -4. A non-zero result does not mean an untouched request: the
        // HTTP part is already filled in, so a caller must check the result before using any
        // field.
        EXPECT_EQ(parse_SetNetworkProtocols(r.root, &q), -4);
        EXPECT_EQ(q.HTTPFlag, 1) << "what came before the unknown name stays";
        EXPECT_EQ(q.HTTPEnabled, 1);
        EXPECT_EQ(q.HTTPPort[1], 8080);
        EXPECT_EQ(q.HTTPPort[2], 0) << "the port loop stops at a port without text";
        // RTSP comes after FTP in the request, so its flag stays 0: parsing stops at the unknown
        // name and does not skip over it.
        EXPECT_EQ(q.RTSPFlag, 0);
    }
    {
        Req r("<SetDNS><SearchDomain/><DNSManual><Type>IPv4</Type><IPv4Address>1.1.1.1</IPv4Address></DNSManual>"
              "<DNSManual><IPv4Address>2.2.2.2</IPv4Address></DNSManual><DNSManual><IPv4Address>3.3.3.3</IPv4Address>"
              "</DNSManual></SetDNS>");
        SetDNS_REQ q{};
        EXPECT_EQ(parse_SetDNS(r.root, &q), 0);
        EXPECT_EQ(q.flags & 1, 1) << "a search domain without text still counts as present";
        // This entry has no Type element and its address is still taken.
        EXPECT_STREQ(q.DNSServer[1], "2.2.2.2");
    }
    {
        // The text "bad" sits behind the empty element, so a loop that merely skipped empty
        // elements would reach it and this case would tell the difference.
        Req r("<SetNetworkDefaultGateway><IPv4Address>1.2.3.4</IPv4Address><IPv4Address/>"
              "<IPv4Address>bad</IPv4Address></SetNetworkDefaultGateway>");
        SetNetworkDefaultGateway_REQ q{};
        EXPECT_EQ(parse_SetNetworkDefaultGateway(r.root, &q), 0) << "the loop stops at the empty one";
    }
}

TEST(OnvifParser, EncoderBlocksFollowTheEncoding)
{
    // The encoding says H264 while the only codec block is MPEG4. The block has to be ignored,
    // which is why GovLength stays 0 and not 9, while the parts common to both encodings are still
    // read.
    Req r("<SetVideoEncoderConfiguration><Configuration token=\"t\"><Encoding>H264</Encoding><MPEG4><GovLength>9"
          "</GovLength></MPEG4><SessionTimeout>PT2M</SessionTimeout><Multicast><Address><IPv4Address>239.1.1.1"
          "</IPv4Address></Address><Port>5000</Port><TTL>3</TTL><AutoStart>true</AutoStart></Multicast>"
          "</Configuration><ForcePersistence>true</ForcePersistence></SetVideoEncoderConfiguration>");
    SetVideoEncoderConfiguration_REQ q{};
    EXPECT_EQ(parse_SetVideoEncoderConfiguration(r.root, &q), 0);
    EXPECT_EQ(q.flags & 6, 0) << "neither codec part";
    EXPECT_EQ(q.Mpeg4GovLength, 0);
    EXPECT_EQ(q.SessionTimeout, 120);
    EXPECT_STREQ(q.Multicast.IPv4Address, "239.1.1.1");
    EXPECT_EQ(q.Multicast.AutoStart, 1);
    EXPECT_EQ(q.ForcePersistence, 1);
}

TEST(OnvifParser, ImagingPtzAndEventRequests)
{
    {
        Req r("<SetImagingSettings><VideoSourceToken>v</VideoSourceToken><ImagingSettings><Brightness>55.5</Brightness>"
              "<Contrast/><Exposure><Mode>MANUAL</Mode><Gain>3</Gain></Exposure><IrCutFilter>OFF</IrCutFilter>"
              "</ImagingSettings></SetImagingSettings>");
        // The request starts zeroed, so a value of 0 could mean either "sent as 0" or "not sent".
        // The flag words settle that, with the exposure fields in a word of their own.
        SetImagingSettings_REQ q{};
        EXPECT_EQ(parse_SetImagingSettings(r.root, &q), 0);
        EXPECT_FLOAT_EQ(q.ImagingSettings.Brightness, 55.5f);
        EXPECT_TRUE(q.SettingsFlags & IMG_F_BRIGHTNESS);
        EXPECT_FALSE(q.SettingsFlags & IMG_F_CONTRAST) << "an empty element sets nothing";
        EXPECT_TRUE(q.ExposureFlags & IMG_E_GAIN);
        // Modes are stored as numbers: MANUAL becomes 1 here, and OFF becomes 1 for the cut filter
        // below.
        EXPECT_EQ(q.ImagingSettings.ExposureMode, 1);
        EXPECT_EQ(q.ImagingSettings.IrCutFilter, 1);
        Req missing("<SetImagingSettings><VideoSourceToken>v</VideoSourceToken></SetImagingSettings>");
        SetImagingSettings_REQ m{};
        // A missing mandatory element gives -8. The same code comes back below for a Move without
        // Focus, a Subscribe without a consumer and a Renew whose time is empty.
        EXPECT_EQ(parse_SetImagingSettings(missing.root, &m), -8);
    }
    {
        Req r("<Move><VideoSourceToken>v</VideoSourceToken><Focus><Relative><Distance>0.5</Distance></Relative>"
              "</Focus></Move>");
        Move_REQ q{};
        EXPECT_EQ(parse_Move(r.root, &q), 0);
        // Equality, not a bit test, so it also proves that no bit is set for a kind of focus move
        // the request lacks.
        EXPECT_EQ(q.flags, 2);
        EXPECT_FLOAT_EQ(q.RelativeDistance, 0.5f);
        Req nofocus("<Move><VideoSourceToken>v</VideoSourceToken></Move>");
        Move_REQ n{};
        EXPECT_EQ(parse_Move(nofocus.root, &n), -8);
    }
    {
        Req r("<ContinuousMove><ProfileToken>p</ProfileToken><Velocity><PanTilt x=\"0.5\" y=\"-0.25\"/><Zoom x=\"1\"/>"
              "</Velocity><Timeout>PT5X</Timeout></ContinuousMove>");
        ContinuousMove_REQ q{};
        // PT5X is refused by parse_XSDDuration, yet the move itself is accepted. Code that uses
        // the timeout has to look at the bit in flags, since the result does not report the bad
        // text.
        EXPECT_EQ(parse_ContinuousMove(r.root, &q), 0);
        EXPECT_EQ(q.Velocity.flags, 3);
        EXPECT_FLOAT_EQ(q.Velocity.y, -0.25f);
        EXPECT_EQ(q.flags, 0) << "a malformed timeout clears its bit";
    }
    {
        Req r("<SetPreset><ProfileToken>p</ProfileToken><PresetName>home</PresetName><PresetToken/></SetPreset>");
        SetPreset_REQ q{};
        EXPECT_EQ(parse_SetPreset(r.root, &q), 0);
        // Only the name sets its bit; the empty PresetToken counts as not sent, so the request
        // reads as one without a token.
        EXPECT_EQ(q.flags, 2);
    }
    {
        Req r("<SetConfiguration><PTZConfiguration token=\"c\"><NodeToken>N</NodeToken><DefaultPTZTimeout>PT7S"
              "</DefaultPTZTimeout><PanTiltLimits><Range><XRange><Min>-0.5</Min><Max>0.5</Max></XRange></Range>"
              "</PanTiltLimits><Extension><PTControlDirection><EFlip><Mode>ON</Mode></EFlip></PTControlDirection>"
              "</Extension></PTZConfiguration></SetConfiguration>");
        SetConfiguration_REQ q{};
        EXPECT_EQ(parse_SetConfiguration(r.root, &q), 0);
        // The exact sum, 22, also shows that nothing is marked for the parts this request leaves
        // out.
        EXPECT_EQ(q.flags, 2 | 4 | 16);
        EXPECT_EQ(q.DefaultPTZTimeout, 7);
        EXPECT_FLOAT_EQ(q.PanTiltX.Min, -0.5f);
        // Just EFlip is given under the direction element, so a single bit is set in this separate
        // flag word.
        EXPECT_EQ(q.DirectionFlags, 1);
        EXPECT_EQ(q.EFlipMode, 1);
    }
    {
        // Twelve topics are sent and ten are kept. Unlike the scope and user lists, the excess is
        // dropped and the call still returns 0, so the last topic checked is number 9.
        std::string topics;
        for (int i = 0; i < 12; i++)
            topics += "<TopicExpression>tns1:T" + std::to_string(i) + "</TopicExpression>";
        Req r("<Subscribe><ConsumerReference><Address>http://127.0.0.1:9000/n</Address></ConsumerReference>"
              "<Filter>" + topics + "<MessageContent>boolean(x)</MessageContent></Filter>"
              "<InitialTerminationTime>PT1M</InitialTerminationTime></Subscribe>");
        Subscribe_REQ q{};
        EXPECT_EQ(parse_Subscribe(r.root, &q), 0);
        EXPECT_STREQ(q.ConsumerReference, "http://127.0.0.1:9000/n");
        EXPECT_EQ(q.flags, 3);
        EXPECT_EQ(q.InitialTerminationTime, 60);
        EXPECT_STREQ(q.Filter.TopicExpression[9], "tns1:T9") << "at most ten";
        EXPECT_STREQ(q.Filter.MessageContent[0], "boolean(x)");
        Req nocons("<Subscribe/>");
        Subscribe_REQ n{};
        EXPECT_EQ(parse_Subscribe(nocons.root, &n), -8);
        Req renew("<Renew><TerminationTime/></Renew>");
        Renew_REQ rn{};
        // The element is there but has no text, and that counts as missing.
        EXPECT_EQ(parse_Renew(renew.root, &rn), -8);
        Req pull("<PullMessages><Timeout>PT10S</Timeout><MessageLimit>2</MessageLimit></PullMessages>");
        PullMessages_REQ pm{};
        EXPECT_EQ(parse_PullMessages(pull.root, &pm), 0);
        EXPECT_EQ(pm.Timeout, 10);
        EXPECT_EQ(pm.MessageLimit, 2);
    }
    {
        Req r("<CreateOSD><OSD token=\"o\"><VideoSourceConfigurationToken>V</VideoSourceConfigurationToken>"
              "<Type>Text</Type><Position><Type>Custom</Type><Pos x=\"0.1\" y=\"0.2\"/></Position><TextString>"
              "<Type>DateAndTime</Type><FontColor Transparent=\"3\"><Color X=\"1\" Y=\"2\" Z=\"3\"/></FontColor>"
              "<PlainText>hi</PlainText></TextString></OSD></CreateOSD>");
        OSD_REQ q{};
        EXPECT_EQ(parse_CreateOSD(r.root, &q), 0);
        EXPECT_EQ(q.flags, 1);
        // The position and text types are stored as numbers too: Custom gives 4 and DateAndTime
        // gives 3. The plain text sent along with DateAndTime does not turn it into a plain text
        // OSD.
        EXPECT_EQ(q.OSD.PosType, 4);
        EXPECT_FLOAT_EQ(q.OSD.PosY, 0.2f);
        EXPECT_EQ(q.OSD.TextType, 3);
        EXPECT_EQ(q.OSD.FontColor.Transparent, 3);
        EXPECT_FLOAT_EQ(q.OSD.FontColor.Z, 3.0f);
    }
}

// A number past the int's range is refused with the request's fault, never cut to a bound.
TEST(OnvifParser, NumbersBeyondTheIntRangeAreRefused)
{
    // Rows two and three are one past each end of the int. 4294967296 is 2 to the 32nd, which
    // would pass as 0 if only the low 32 bits were kept, so it catches a check made after the
    // conversion.
    struct {
        std::string x, y;
        int result;
    } cases[] = {{"2147483647", "-2147483648", 0}, {"2147483648", "0", -25}, {"0", "-2147483649", -25},
                 {"99999999999", "0", -25},        {"4294967296", "0", -25}};
    for (const auto &c : cases) {
        Req r("<SetVideoSourceConfiguration><Configuration token=\"t\"><Bounds x=\"" + c.x + "\" y=\"" + c.y +
              "\"/></Configuration></SetVideoSourceConfiguration>");
        SetVideoSourceConfiguration_REQ q{};
        EXPECT_EQ(parse_SetVideoSourceConfiguration(r.root, &q), c.result) << c.x << " " << c.y;
        // The one accepted row holds exactly the two bounds, so they are written out here. Another
        // row with result 0 would need its expected numbers in the table.
        if (!c.result) {
            EXPECT_EQ(q.x, INT_MAX);
            EXPECT_EQ(q.y, INT_MIN);
        }
    }
    // The PTZ configuration's count too.
    Req ptz("<SetConfiguration><PTZConfiguration token=\"p\"><UseCount>4294967297</UseCount></PTZConfiguration>"
            "</SetConfiguration>");
    SetConfiguration_REQ pq{};
    // 4294967297 would wrap to 1, a believable count, so only a range check on the full number can
    // refuse it.
    EXPECT_EQ(parse_SetConfiguration(ptz.root, &pq), -25);
}

// Times past 2038 (a 32-bit target holds them only with a 64-bit time_t), each field at and past
// its bounds, and a time no calendar breaks down: that is a failure, never a garbage date.
TEST(OnvifTime, DatesPast2038AndBeyondTheCalendar)
{
    constexpr int64_t k2040 = 2214205200; // 2040-03-01T09:00:00Z
    constexpr int64_t kTop = 4102444799;  // 2099-12-31T23:59:59Z
    // The zone offset is subtracted to reach UTC: 13:59:59+14:00 on 1 January 2100 and
    // 09:59:59-14:00 on 31 December 2099 are both kTop. Fractions are dropped, not rounded, so
    // .999999 stays in the same second. The day is checked against the real month: 29 February
    // passes in 2096, a leap year, and fails in 2099. A month of 4294967297 would look like
    // January if it wrapped.
    struct Case {
        const char *text;
        int ok;
        int64_t seconds;
    } cases[] = {
        {"2040-03-01T09:00:00Z", 1, k2040},
        {"2040-03-01T11:00:00+02:00", 1, k2040},
        {"2106-02-07T06:28:16Z", 1, 4294967296LL}, // past the unsigned 32-bit seconds too
        {"2040-03-01T11:00:00.25+0200", 1, k2040},
        // The zone is whole or the time is refused.
        {"2040-03-01T09:00:00Zjunk", 0, 0},
        {"2040-03-01T09:00:00;reboot", 0, 0},
        {"2040-03-01T11:00:00+02:00x", 0, 0},
        {"2040-03-01T11:00:00+2", 0, 0},
        // Every field whole and within its range before anything is computed from it: at each
        // bound the time is read, one past it (or a number no int holds) is refused.
        {"2099-12-31T23:59:59Z", 1, kTop},
        {"20991231T235959Z", 1, kTop},
        {"2099-12-31T23:59:59.999999Z", 1, kTop},
        {"  2099-12-31T23:59:59Z\n", 1, kTop},
        {"2100-01-01T13:59:59+14:00", 1, kTop},
        {"2099-12-31T09:59:59-14:00", 1, kTop},
        {"2096-02-29T12:00:00Z", 1, 3981355200LL},
        {"9999-12-31T23:59:59Z", 1, 253402300799LL},
        {"10000-01-01T00:00:00Z", 0, 0},
        {"0-01-01T00:00:00Z", 0, 0},
        {"-2147483648-01-01T00:00:00Z", 0, 0},
        {"2147483647-01-01T00:00:00Z", 0, 0},
        {"99999999999-01-01T00:00:00Z", 0, 0},
        {"2099-00-01T00:00:00Z", 0, 0},
        {"2099-13-01T00:00:00Z", 0, 0},
        {"2099-4294967297-01T00:00:00Z", 0, 0},
        {"2099-01-00T00:00:00Z", 0, 0},
        {"2099-01-32T00:00:00Z", 0, 0},
        {"2099-02-29T00:00:00Z", 0, 0},
        {"2099-04-31T00:00:00Z", 0, 0},
        {"2099-01-01T24:00:00Z", 0, 0},
        {"2099-01-01T-1:00:00Z", 0, 0},
        {"2099-01-01T00:60:00Z", 0, 0},
        {"2099-01-01T00:00:60Z", 0, 0},
        {"2099-01-01T00:00:2147483648Z", 0, 0},
        {"2099-01-01T00:00:00+14:01", 0, 0},
        {"2099-01-01T00:00:00+15:00", 0, 0},
        {"2099-01-01T00:00:00+02:60", 0, 0},
        {"2099-01-01T00:00:00-2147483648", 0, 0},
        {"2099-01-01T00:00:00.Z", 0, 0},
        {"20991301T000000Z", 0, 0},
        {"2099-01-01", 0, 0},
    };
    for (const Case &c : cases) {
        // The seed matches no expected time, so a parser that reports success without writing a
        // result fails the check.
        time_t s = 12345;
        EXPECT_EQ(parse_XSDDatetime(c.text, &s), c.ok) << c.text;
        if (c.ok) {
            // Widened to 64 bits so that the comparison does not depend on how the target defines
            // time_t.
            EXPECT_EQ(static_cast<int64_t>(s), c.seconds) << c.text;
        }
    }

    time_t created = 0;
    // The creation time in a SOAP header goes through its own entry point, so the same date past
    // 2038 is tried there as well.
    ASSERT_TRUE(soap_parse_created("2040-03-01T09:00:00Z", &created));
    EXPECT_EQ(static_cast<int64_t>(created), k2040);

    char text[64];
    // The last argument is an offset in seconds added to the time: 09:00:00 plus 60 prints as
    // 09:01:00.
    onvif_format_time_str(text, sizeof(text), static_cast<time_t>(k2040), 60);
    EXPECT_STREQ(text, "2040-03-01T09:01:00Z");
    // A time gmtime cannot break down reads as the epoch, not as whatever the stack held.
    onvif_format_time_str(text, sizeof(text), static_cast<time_t>(INT64_MAX), 0);
    // The offset in this call is 0, so the largest 64-bit time is not pushed over its limit by the
    // addition; what is tested is the failed breakdown into a date.
    EXPECT_STREQ(text, "1970-01-01T00:00:00Z");
}
