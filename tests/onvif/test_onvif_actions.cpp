// The device and media actions through the SOAP dispatch, in-process over a socket pair: each
// request with the reply body or fault it gets, Get after Set, the refusals of the operations,
// and every reply well-formed.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "onvif/OnvifModule.h"
#include "onvif/bm/http.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_devmgmt.h"
#include "onvif/onvif/onvif_media.h"
#include "onvif/onvif/soap.h"
#include "onvif_dispatch.h"
#include "support/test_root.h"

namespace {

const char *kFactory = R"(<config><server_ip>127.0.0.1</server_ip>
<user><username>fixeduser</username><password>pw</password></user>
<profile><video_source><width>1280</width><height>720</height></video_source>
<video_encoder><width>1024</width><height>768</height><quality>4</quality><session_timeout>60</session_timeout>
<framerate>25</framerate><encoding_interval>1</encoding_interval><bitrate_limit>2048</bitrate_limit>
<encoding>H264</encoding><h264><gov_length>25</gov_length><h264_profile>Main</h264_profile></h264></video_encoder>
<audio_source/><audio_encoder><bitrate>64</bitrate><sample_rate>8</sample_rate></audio_encoder></profile>
<profile><video_source><width>1280</width><height>720</height></video_source>
<video_encoder><width>1024</width><height>768</height><quality>4</quality><session_timeout>60</session_timeout>
<framerate>25</framerate><encoding_interval>1</encoding_interval><bitrate_limit>2048</bitrate_limit>
<encoding>H264</encoding><h264><gov_length>25</gov_length><h264_profile>Main</h264_profile></h264></video_encoder></profile>
<profile><video_encoder><width>320</width><height>240</height></video_encoder></profile>
<scope>onvif://www.onvif.org/name/fixed</scope></config>)";

using Reply = OnvifReply;

class OnvifActions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { onvif_test_suite_begin(kFactory); }
    static void TearDownTestSuite() { onvif_test_suite_end(); }
    void SetUp() override
    {
        onvif_set_rtsp_info(8554, "/stream/av1_0");
        onvif_init();
    }

    Reply call(const std::string &body_xml, const std::string &url = "/onvif/device_service HTTP/1.1",
               const std::string &header_xml = "")
    {
        return onvif_test_call(body_xml, url, header_xml);
    }
    static std::string element(const Reply &r) { return onvif_test_element(r); }
    static std::string fault(const Reply &r) { return onvif_test_fault(r); }
};

struct ActionCase {
    const char *request;
    const char *expect; // a text the reply's response element holds, or the innermost fault subcode
};

} // namespace

TEST_F(OnvifActions, FixedAndModelReplies)
{
    const ActionCase cases[] = {
        {"<SystemReboot/>", "<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>"},
        {"<SetSystemFactoryDefault><FactoryDefault>Hard</FactoryDefault></SetSystemFactoryDefault>",
         "<tds:SetSystemFactoryDefaultResponse />"},
        {"<GetSystemLog><LogType>aCCess</LogType></GetSystemLog>", "<tt:String>Test Access Log</tt:String>"},
        {"<GetSystemLog/>", "<tt:String>Test System Log</tt:String>"},
        {"<GetScopes/>", "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>onvif://www.onvif.org/name/fixed"},
        {"<GetDiscoveryMode/>", "<tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>"},
        {"<GetNetworkProtocols/>",
         "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>8088</tt:Port>"
         "</tds:NetworkProtocols><tds:NetworkProtocols><tt:Name>HTTPS</tt:Name><tt:Enabled>false</tt:Enabled>"
         "<tt:Port>443</tt:Port></tds:NetworkProtocols>"},
        {"<GetDNS/>", "<tt:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.168.31.1</tt:IPv4Address></tt:DNSManual>"},
        {"<GetNTP/>", "<tt:NTPManual><tt:Type>DNS</tt:Type><tt:DNSname>pool.ntp.org</tt:DNSname></tt:NTPManual>"},
        {"<GetAudioSources/>", "<trt:AudioSources token=\"AudioSourceToken\"><tt:Channels>2</tt:Channels></trt:AudioSources>"},
        {"<GetVideoSources/>",
         "<trt:VideoSources token=\"VideoSourceToken\"><tt:Framerate>25.0</tt:Framerate><tt:Resolution><tt:Width>1280"},
        {"<GetVideoSources/>", "<tt:Window bottom=\"1.0\" top=\"0.0\" right=\"1.0\" left=\"0.0\"></tt:Window>"},
        {"<GetProfile><ProfileToken>profile_000</ProfileToken></GetProfile>",
         "<trt:GetProfileResponse><trt:Profile fixed=\"true\" token=\"PROFILE_000\"><tt:Name>PROFILE_000</tt:Name>"},
        {"<GetProfile/>", "ter:MissingAttr"},
        {"<GetProfile><ProfileToken>nope</ProfileToken></GetProfile>", "ter:NoProfile"},
        {"<GetSnapshotUri/>", "ter:ActionNotSupported"},
        {"<GetCompatibleVideoEncoderConfigurations/>", "ter:MissingAttr"},
        {"<GetCompatibleVideoEncoderConfigurations><ProfileToken>x</ProfileToken></GetCompatibleVideoEncoderConfigurations>",
         "ter:NoProfile"},
        {"<GetVideoEncoderConfiguration><ConfigurationToken>A_ENC_000</ConfigurationToken></GetVideoEncoderConfiguration>",
         "ter:NoConfig"},
        {"<GetVideoEncoderConfiguration><ConfigurationToken>v_enc_000</ConfigurationToken></GetVideoEncoderConfiguration>",
         "<tt:UseCount>2</tt:UseCount><tt:Encoding>H264</tt:Encoding>"},
        {"<GetVideoEncoderConfiguration><ConfigurationToken>V_ENC_000</ConfigurationToken></GetVideoEncoderConfiguration>",
         "<tt:H264><tt:GovLength>25</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"},
        {"<GetVideoEncoderConfiguration><ConfigurationToken>V_ENC_001</ConfigurationToken></GetVideoEncoderConfiguration>",
         "<tt:Encoding>JPEG</tt:Encoding><tt:Resolution><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution>"
         "<tt:Quality>0</tt:Quality><tt:RateControl>"},
        {"<GetStreamUri><ProfileToken>PROFILE_002</ProfileToken></GetStreamUri>", "<tt:Uri></tt:Uri>"},
        {"<GetStreamUri><ProfileToken>PROFILE_001</ProfileToken></GetStreamUri>",
         "<tt:Uri>rtsp://127.0.0.1:8554/stream/av1_1</tt:Uri>"},
        {"<GetStreamUri><StreamSetup><Stream>RTP_Unicast</Stream></StreamSetup><ProfileToken>PROFILE_000</ProfileToken>"
         "</GetStreamUri>",
         "ter:InvalidStreamSetup"},
        {"<GetSnapshotUri><ProfileToken>PROFILE_001</ProfileToken></GetSnapshotUri>",
         "<tt:Uri>http://127.0.0.1:8081/snapshot/PROFILE_001</tt:Uri>"},
        {"<GetVideoSourceConfigurationOptions/>",
         "<tt:BoundsRange><tt:XRange><tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:XRange><tt:YRange><tt:Min>0</tt:Min>"
         "<tt:Max>100</tt:Max></tt:YRange><tt:WidthRange><tt:Min>320</tt:Min><tt:Max>1280</tt:Max></tt:WidthRange>"},
        {"<GetVideoSourceConfigurationOptions><ProfileToken>PROFILE_002</ProfileToken></GetVideoSourceConfigurationOptions>",
         "<tt:VideoSourceTokensAvailable>VideoSourceToken</tt:VideoSourceTokensAvailable>"},
        {"<GetVideoSourceConfigurationOptions><ConfigurationToken>x</ConfigurationToken></GetVideoSourceConfigurationOptions>",
         "ter:NoConfig"},
        {"<GetVideoEncoderConfigurationOptions/>",
         "<tt:H264ProfilesSupported>Baseline</tt:H264ProfilesSupported><tt:H264ProfilesSupported>Main"
         "</tt:H264ProfilesSupported><tt:H264ProfilesSupported>High</tt:H264ProfilesSupported></tt:H264>"},
        {"<GetVideoEncoderConfigurationOptions/>", "<tt:Mpeg4ProfilesSupported>SP</tt:Mpeg4ProfilesSupported></tt:MPEG4>"},
        {"<GetAudioEncoderConfigurationOptions/>",
         "<tt:Options><tt:Encoding>AAC</tt:Encoding><tt:BitrateList><tt:Items>64</tt:Items><tt:Items>80</tt:Items>"
         "<tt:Items>128</tt:Items></tt:BitrateList><tt:SampleRateList><tt:Items>8</tt:Items><tt:Items>12</tt:Items>"
         "<tt:Items>25</tt:Items><tt:Items>32</tt:Items><tt:Items>48</tt:Items></tt:SampleRateList></tt:Options>"},
        {"<GetAudioSourceConfigurationOptions/>", "<tt:InputTokensAvailable>AudioSourceToken</tt:InputTokensAvailable>"},
        {"<GetServices><IncludeCapability>TRUE</IncludeCapability></GetServices>",
         "<tds:Capabilities><tds:Capabilities><tds:Network IPFilter=\"false\""},
        {"<GetCapabilities><Category>Analytics</Category></GetCapabilities>",
         "<tds:GetCapabilitiesResponse><tds:Capabilities></tds:Capabilities></tds:GetCapabilitiesResponse>"},
        {"<GetCapabilities><Category>Bogus</Category></GetCapabilities>", "ter:NoSuchService"},
        {"<UpgradeFirmwareNow/>", "ter:ActionNotSupported"},
    };
    for (const ActionCase &c : cases) {
        Reply r = call(c.request);
        std::string e = element(r);
        if (std::string(c.expect).rfind("ter:", 0) == 0) {
            EXPECT_EQ(r.status, 400) << c.request;
            EXPECT_EQ(fault(r), c.expect) << c.request << "\n" << e;
        } else {
            EXPECT_EQ(r.status, 200) << c.request << "\n" << e;
            EXPECT_NE(e.find(c.expect), std::string::npos) << c.request << "\n" << e;
        }
    }
}

TEST_F(OnvifActions, GetAfterSet)
{
    struct Step {
        const char *set;
        const char *get;
        const char *expect;
    } steps[] = {
        {"<SetSystemDateAndTime><DateTimeType>Manual</DateTimeType><DaylightSavings>true</DaylightSavings>"
         "<TimeZone><TZ>CST-8</TZ></TimeZone><UTCDateTime><Time><Hour>23</Hour><Minute>59</Minute><Second>61</Second>"
         "</Time><Date><Year>2030</Year><Month>12</Month><Day>31</Day></Date></UTCDateTime></SetSystemDateAndTime>",
         "<GetSystemDateAndTime/>",
         "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>true</tt:DaylightSavings><tt:TimeZone><tt:TZ>"
         "CST-8</tt:TZ></tt:TimeZone>"},
        {"<SetHostname><Name>sight-01.local</Name></SetHostname>", "<GetHostname/>",
         "<tt:FromDHCP>false</tt:FromDHCP><tt:Name>sight-01.local</tt:Name>"},
        {"<SetHostnameFromDHCP><FromDHCP>true</FromDHCP></SetHostnameFromDHCP>", "<GetHostname/>",
         "<tt:FromDHCP>true</tt:FromDHCP><tt:Name>sight-01.local</tt:Name>"},
        {"<SetDNS><FromDHCP>false</FromDHCP><SearchDomain>a.example</SearchDomain><SearchDomain></SearchDomain>"
         "<DNSManual><Type>IPv6</Type><IPv6Address>::1</IPv6Address></DNSManual>"
         "<DNSManual><Type>IPv4</Type><IPv4Address>10.0.0.53</IPv4Address></DNSManual></SetDNS>",
         "<GetDNS/>",
         "<tt:FromDHCP>false</tt:FromDHCP><tt:SearchDomain>a.example</tt:SearchDomain><tt:DNSManual><tt:Type>IPv4"
         "</tt:Type><tt:IPv4Address>10.0.0.53</tt:IPv4Address></tt:DNSManual></tds:DNSInformation>"},
        {"<SetNTP><FromDHCP>false</FromDHCP><NTPManual><Type>IPv4</Type><IPv4Address>10.0.0.1</IPv4Address></NTPManual>"
         "<NTPManual><Type>DNS</Type><DNSname>time.example</DNSname></NTPManual></SetNTP>",
         "<GetNTP/>",
         "<tt:NTPManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>10.0.0.1</tt:IPv4Address></tt:NTPManual><tt:NTPManual>"
         "<tt:Type>DNS</tt:Type><tt:DNSname>time.example</tt:DNSname></tt:NTPManual>"},
        {"<SetNetworkProtocols><NetworkProtocols><Name>RTSP</Name><Enabled>true</Enabled><Port>8554</Port><Port>554</Port>"
         "</NetworkProtocols><NetworkProtocols><Name>https</Name><Enabled>false</Enabled></NetworkProtocols>"
         "</SetNetworkProtocols>",
         "<GetNetworkProtocols/>",
         "<tt:Name>HTTPS</tt:Name><tt:Enabled>false</tt:Enabled></tds:NetworkProtocols><tds:NetworkProtocols>"
         "<tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>8554</tt:Port><tt:Port>554</tt:Port>"},
        {"<SetNetworkDefaultGateway><IPv4Address>10.1.1.1</IPv4Address><IPv4Address>10.1.1.2</IPv4Address>"
         "</SetNetworkDefaultGateway>",
         "<GetNetworkDefaultGateway/>",
         "<tds:NetworkGateway><tt:IPv4Address>10.1.1.1</tt:IPv4Address><tt:IPv4Address>10.1.1.2</tt:IPv4Address>"},
        {"<SetDiscoveryMode><DiscoveryMode>NonDiscoverable</DiscoveryMode></SetDiscoveryMode>", "<GetDiscoveryMode/>",
         "<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"},
        {"<AddScopes><ScopeItem>onvif://a</ScopeItem><ScopeItem/><ScopeItem>onvif://b</ScopeItem></AddScopes>",
         "<GetScopes/>",
         "<tt:ScopeDef>Configurable</tt:ScopeDef><tt:ScopeItem>onvif://a</tt:ScopeItem></tds:Scopes><tds:Scopes>"
         "<tt:ScopeDef>Configurable</tt:ScopeDef><tt:ScopeItem>onvif://b</tt:ScopeItem>"},
        {"<SetScopes><Scopes>onvif://c</Scopes></SetScopes>", "<GetScopes/>",
         "<tt:ScopeItem>onvif://www.onvif.org/name/fixed</tt:ScopeItem></tds:Scopes><tds:Scopes><tt:ScopeDef>"
         "Configurable</tt:ScopeDef><tt:ScopeItem>onvif://c</tt:ScopeItem></tds:Scopes></tds:GetScopesResponse>"},
        {"<SetVideoSourceConfiguration><Configuration token=\"V_SRC_000\"><Name>wide</Name>"
         "<SourceToken>VideoSourceToken</SourceToken><Bounds x=\"10\" y=\"20\" width=\"640\" height=\"480\"/>"
         "</Configuration><ForcePersistence>true</ForcePersistence></SetVideoSourceConfiguration>",
         "<GetVideoSourceConfiguration><ConfigurationToken>V_SRC_000</ConfigurationToken></GetVideoSourceConfiguration>",
         "<tt:Name>wide</tt:Name><tt:UseCount>2</tt:UseCount><tt:SourceToken>VideoSourceToken</tt:SourceToken>"
         "<tt:Bounds height=\"480\" width=\"640\" y=\"20\" x=\"10\" />"},
        {"<SetVideoEncoderConfiguration><Configuration token=\"V_ENC_001\"><Encoding>MPEG4</Encoding><Resolution>"
         "<Width>1920</Width><Height>1280</Height></Resolution><Quality>70</Quality><MPEG4><GovLength>30</GovLength>"
         "<Mpeg4Profile>ASP</Mpeg4Profile></MPEG4><SessionTimeout>PT1M</SessionTimeout></Configuration>"
         "</SetVideoEncoderConfiguration>",
         "<GetVideoEncoderConfigurations/>",
         "<tt:Encoding>MPEG4</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1280</tt:Height>"
         "</tt:Resolution><tt:Quality>70</tt:Quality>"},
        {"<SetAudioEncoderConfiguration><Configuration token=\"A_ENC_000\"><Encoding>G726</Encoding><Bitrate>80"
         "</Bitrate><SampleRate>48</SampleRate><SessionTimeout>PT30S</SessionTimeout></Configuration>"
         "</SetAudioEncoderConfiguration>",
         "<GetAudioEncoderConfiguration><ConfigurationToken>a_enc_000</ConfigurationToken></GetAudioEncoderConfiguration>",
         "<tt:Encoding>G726</tt:Encoding><tt:Bitrate>80</tt:Bitrate><tt:SampleRate>48</tt:SampleRate>"},
        {"<SetAudioSourceConfiguration><Configuration token=\"A_SRC_000\"><Name>mic</Name>"
         "<SourceToken>AudioSourceToken</SourceToken></Configuration></SetAudioSourceConfiguration>",
         "<GetAudioSourceConfigurations/>", "<tt:Name>mic</tt:Name><tt:UseCount>1</tt:UseCount>"},
        {"<SetNetworkInterfaces><InterfaceToken>none</InterfaceToken></SetNetworkInterfaces>", "<GetNetworkInterfaces/>",
         "<tds:GetNetworkInterfacesResponse>"},
    };
    for (const Step &s : steps) {
        Reply set = call(s.set);
        if (std::string(s.set).find("<InterfaceToken>none") != std::string::npos) {
            EXPECT_EQ(fault(set), "ter:InvalidNetworkInterface");
        } else {
            EXPECT_EQ(set.status, 200) << s.set << "\n" << element(set);
        }
        Reply get = call(s.get);
        EXPECT_NE(element(get).find(s.expect), std::string::npos) << s.set << "\n" << element(get);
    }
    // The clock shown stays the system's, whatever was set.
    Reply t = call("<GetSystemDateAndTime/>");
    EXPECT_EQ(element(t).find("<tt:Year>2030</tt:Year>"), std::string::npos);
}

// A manual date and time: every field at each end of its range is taken and one beyond either
// end refused, field by field, the others held at distinct values inside theirs; so is the last
// day of every month of a leap and a common year. The year itself is not bounded.
TEST_F(OnvifActions, ManualDateAndTimeTakesEveryFieldAtItsBoundsAndRefusesOneBeyond)
{
    struct Field {
        const char *group, *name;
        int lo, hi;
    };
    const Field fields[] = {{"Time", "Hour", 0, 23},   {"Time", "Minute", 0, 59}, {"Time", "Second", 0, 61},
                            {"Date", "Year", 0, 0},   {"Date", "Month", 1, 12},  {"Date", "Day", 1, 31}};
    const int usual[] = {13, 47, 29, 2031, 7, 18};
    auto request = [&](const int (&v)[6]) {
        std::string time, date;
        for (size_t i = 0; i < std::size(fields); i++) {
            std::string e = std::string("<") + fields[i].name + ">" + std::to_string(v[i]) + "</" + fields[i].name + ">";
            (std::string(fields[i].group) == "Time" ? time : date) += e;
        }
        return "<SetSystemDateAndTime><DateTimeType>Manual</DateTimeType><DaylightSavings>false</DaylightSavings>"
               "<UTCDateTime><Time>" + time + "</Time><Date>" + date + "</Date></UTCDateTime></SetSystemDateAndTime>";
    };
    struct Row {
        std::string what;
        int v[6];
        bool taken;
    };
    std::vector<Row> rows;
    auto row = [&](const std::string &what, size_t field, int value, bool taken) {
        Row r{what, {}, taken};
        std::copy(std::begin(usual), std::end(usual), r.v);
        r.v[field] = value;
        rows.push_back(r);
    };
    for (size_t f = 0; f < std::size(fields); f++) {
        const std::string name = fields[f].name;
        if (name == "Year") {
            for (int year : {0, 1970, 2037, 2038, 9999})
                row("year " + std::to_string(year), f, year, true);
            continue;
        }
        row(name + " at its lowest", f, fields[f].lo, true);
        row(name + " at its highest", f, fields[f].hi, true);
        row(name + " one below", f, fields[f].lo - 1, false);
        row(name + " one above", f, fields[f].hi + 1, false);
    }
    const int last_day[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int year : {2023, 2024})
        for (int month = 1; month <= 12; month++) {
            const int day = last_day[month - 1] + (month == 2 && year == 2024 ? 1 : 0);
            Row r{std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day), {}, true};
            std::copy(std::begin(usual), std::end(usual), r.v);
            r.v[3] = year;
            r.v[4] = month;
            r.v[5] = day;
            rows.push_back(r);
        }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Reply reply = call(request(r.v));
        if (r.taken) {
            EXPECT_EQ(reply.status, 200) << element(reply);
            EXPECT_NE(element(reply).find("SetSystemDateAndTimeResponse"), std::string::npos) << element(reply);
        } else {
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(fault(reply), "ter:InvalidDateTime");
        }
    }
}

TEST_F(OnvifActions, RefusalsOfTheOperations)
{
    const ActionCase cases[] = {
        {"<SetSystemDateAndTime><DateTimeType>Manual</DateTimeType><UTCDateTime><Time><Hour>1</Hour><Minute>1</Minute>"
         "<Second>1</Second></Time><Date><Year>2020</Year><Month>13</Month><Day>1</Day></Date></UTCDateTime>"
         "</SetSystemDateAndTime>",
         "ter:InvalidDateTime"},
        {"<SetSystemDateAndTime><DateTimeType>Manual</DateTimeType><UTCDateTime><Time><Hour>1</Hour></Time>"
         "</UTCDateTime></SetSystemDateAndTime>",
         "ter:MissingAttr"},
        {"<SetSystemDateAndTime><DateTimeType>NTP</DateTimeType><TimeZone><TZ>PST</TZ></TimeZone></SetSystemDateAndTime>",
         "ter:InvalidTimeZone"},
        {"<SetHostname><Name>bad_name</Name></SetHostname>", "ter:InvalidHostname"},
        {"<SetHostname/>", "ter:InvalidHostname"},
        {"<SetHostnameFromDHCP/>", "ter:ActionNotSupported"},
        {"<SetDNS><DNSManual><Type>IPv4</Type><IPv4Address>1.2.3</IPv4Address></DNSManual></SetDNS>",
         "ter:InvalidIPv4Address"},
        {"<SetNTP><NTPManual><Type>IPv4</Type><IPv4Address>999.1.1.1</IPv4Address></NTPManual></SetNTP>",
         "ter:InvalidIPv4Address"},
        {"<SetNetworkProtocols><NetworkProtocols><Name>FTP</Name></NetworkProtocols></SetNetworkProtocols>",
         "ter:ServiceNotSupported"},
        {"<SetNetworkDefaultGateway><IPv4Address>1.1.1.256</IPv4Address></SetNetworkDefaultGateway>",
         "ter:InvalidIPv4Address"},
        {"<SetNetworkInterfaces/>", "ter:MissingAttr"},
        {"<SetScopes><Scopes>onvif://www.onvif.org/name/fixed</Scopes></SetScopes>", "ter:ScopeOverwrite"},
        {"<RemoveScopes><ScopeItem>onvif://unknown</ScopeItem></RemoveScopes>", "ter:NoScope"},
        {"<RemoveScopes><ScopeItem>onvif://www.onvif.org/name/fixed</ScopeItem><ScopeItem>onvif://unknown</ScopeItem>"
         "</RemoveScopes>",
         "ter:FixedScope"},
        {"<CreateProfile/>", "ter:MissingAttr"},
        {"<CreateProfile><Name>x</Name><Token>PROFILE_000</Token></CreateProfile>", "ter:ProfileExists"},
        {"<DeleteProfile><ProfileToken>PROFILE_000</ProfileToken></DeleteProfile>", "ter:DeletionOfFixedProfile"},
        {"<DeleteProfile><ProfileToken>nope</ProfileToken></DeleteProfile>", "ter:NoProfile"},
        {"<DeleteProfile/>", "ter:MissingAttr"},
        {"<RemoveVideoEncoderConfiguration><ProfileToken>PROFILE_000</ProfileToken></RemoveVideoEncoderConfiguration>",
         "ter:DeletionOfFixedProfile"},
        {"<AddVideoEncoderConfiguration><ProfileToken>PROFILE_000</ProfileToken></AddVideoEncoderConfiguration>",
         "ter:MissingAttr"},
        {"<AddVideoEncoderConfiguration><ProfileToken>PROFILE_000</ProfileToken><ConfigurationToken>V_SRC_000"
         "</ConfigurationToken></AddVideoEncoderConfiguration>",
         "ter:NoConfig"},
        {"<SetVideoSourceConfiguration><Configuration token=\"V_SRC_000\"><SourceToken>VideoSourceToken</SourceToken>"
         "<Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"720\"/></Configuration></SetVideoSourceConfiguration>",
         "ter:ConfigModify"},
        {"<SetVideoSourceConfiguration><Configuration token=\"V_SRC_000\"><SourceToken>other</SourceToken>"
         "</Configuration></SetVideoSourceConfiguration>",
         "ter:NoConfig"},
        {"<SetVideoSourceConfiguration><Configuration/></SetVideoSourceConfiguration>", "ter:MissingAttr"},
        {"<SetVideoEncoderConfiguration><Configuration token=\"V_ENC_000\"><Encoding>H264</Encoding><Resolution>"
         "<Width>1920</Width><Height>1080</Height></Resolution><Quality>5</Quality><H264><GovLength>25</GovLength></H264>"
         "</Configuration></SetVideoEncoderConfiguration>",
         "ter:ConfigModify"},
        {"<SetVideoEncoderConfiguration><Configuration token=\"V_ENC_000\"><Encoding>H264</Encoding><Resolution>"
         "<Width>1280</Width><Height>720</Height></Resolution><Quality>101</Quality></Configuration>"
         "</SetVideoEncoderConfiguration>",
         "ter:ConfigModify"},
        {"<SetAudioEncoderConfiguration><Configuration token=\"A_ENC_000\"><SampleRate>16</SampleRate></Configuration>"
         "</SetAudioEncoderConfiguration>",
         "ter:ConfigModify"},
        {"<SetAudioSourceConfiguration><Configuration token=\"nope\"><SourceToken>AudioSourceToken</SourceToken>"
         "</Configuration></SetAudioSourceConfiguration>",
         "ter:NoConfig"},
    };
    for (const ActionCase &c : cases) {
        Reply r = call(c.request);
        EXPECT_EQ(r.status, 400) << c.request;
        EXPECT_EQ(fault(r), c.expect) << c.request << "\n" << element(r);
    }
    EXPECT_STREQ(g_onvif_cfg.scopes[0].scope, "onvif://www.onvif.org/name/fixed") << "refusals change nothing";
}

TEST_F(OnvifActions, ProfilesCreatedLinkedAndDeleted)
{
    Reply r = call("<CreateProfile><Name>mine</Name></CreateProfile>");
    ASSERT_EQ(r.status, 200) << element(r);
    EXPECT_NE(element(r).find("<trt:CreateProfileResponse><trt:Profile fixed=\"false\" token=\"PROFILE_003\">"
                              "<tt:Name>mine</tt:Name></trt:Profile></trt:CreateProfileResponse>"),
              std::string::npos)
        << element(r);
    EXPECT_STREQ(onvif_find_profile("PROFILE_003")->stream_uri, "rtsp://127.0.0.1:8554/stream/av1_0")
        << "a created profile streams what the first one does";
    const std::string add = "<AddVideoEncoderConfiguration><ProfileToken>PROFILE_003</ProfileToken>"
                            "<ConfigurationToken>V_ENC_000</ConfigurationToken></AddVideoEncoderConfiguration>";
    EXPECT_EQ(call(add).status, 200);
    EXPECT_EQ(call(add).status, 200);
    EXPECT_EQ(onvif_find_video_encoder_cfg("V_ENC_000")->UseCount, 3) << "adding it again changes nothing";
    EXPECT_EQ(call("<RemovePTZConfiguration><ProfileToken>PROFILE_000</ProfileToken></RemovePTZConfiguration>").status,
              200) << "a fixed profile may drop its PTZ configuration";
    EXPECT_EQ(fault(call("<RemovePTZConfiguration><ProfileToken>nope</ProfileToken></RemovePTZConfiguration>")),
              "ter:NoProfile");
    EXPECT_EQ(fault(call("<RemovePTZConfiguration/>")), "ter:MissingAttr");
    EXPECT_EQ(call("<DeleteProfile><ProfileToken>profile_003</ProfileToken></DeleteProfile>").status, 200);
    EXPECT_EQ(onvif_find_video_encoder_cfg("V_ENC_000")->UseCount, 2);

    // Profiles up to the maximum the capabilities announce, fixed ones counted; then Max Profiles.
    int made = 0;
    for (int i = 0; i < 20; i++) {
        Reply c = call("<CreateProfile><Name>p" + std::to_string(i) + "</Name></CreateProfile>");
        if (c.status != 200) {
            EXPECT_EQ(fault(c), "ter:MaxNVTProfiles");
            break;
        }
        made++;
    }
    EXPECT_EQ(made, 7) << "three fixed profiles and seven made reach ten";
}

TEST_F(OnvifActions, FirstCreatedProfileGetsTheDefaultAddress)
{
    test_write_file(test_root() + "/oem/config.xml", "<c><server_ip>127.0.0.1</server_ip></c>");
    onvif_init();
    test_write_file(test_root() + "/oem/config.xml", kFactory);
    Reply p = call("<GetProfiles/>");
    EXPECT_NE(element(p).find("<trt:GetProfilesResponse></trt:GetProfilesResponse>"), std::string::npos);
    ASSERT_EQ(call("<CreateProfile><Name>only</Name></CreateProfile>").status, 200);
    Reply s = call("<GetStreamUri><ProfileToken>PROFILE_000</ProfileToken></GetStreamUri>");
    EXPECT_NE(element(s).find("<tt:Uri>rtsp://127.0.0.1:8554/stream/av1_0</tt:Uri>"), std::string::npos)
        << element(s);
}

TEST_F(OnvifActions, CapabilitiesByCategoryAndService)
{
    struct {
        const char *category;
        const char *first; // the first fragment's start, or "" for none
    } cats[] = {{"All", "<tt:Device><tt:XAddr>http://127.0.0.1:8081/device_service</tt:XAddr>"},
                {"Device", "<tt:Device>"},
                {"Events", "<tt:Events><tt:XAddr>http://127.0.0.1:8081/event_service</tt:XAddr>"},
                {"Imaging", "<tt:Imaging><tt:XAddr>http://127.0.0.1:8081/image_service</tt:XAddr></tt:Imaging>"},
                {"media", "<tt:Media><tt:XAddr>http://127.0.0.1:8081/media_service</tt:XAddr>"},
                {"PTZ", "<tt:PTZ><tt:XAddr>http://127.0.0.1:8081/ptz_service</tt:XAddr></tt:PTZ>"},
                {"Analytics", "</tds:Capabilities>"}};
    for (auto &c : cats) {
        Reply r = call(std::string("<GetCapabilities><Category>") + c.category + "</Category></GetCapabilities>");
        EXPECT_EQ(r.status, 200) << c.category;
        size_t start = element(r).find("<tds:Capabilities>");
        EXPECT_EQ(element(r).find(c.first), start + 18) << c.category << "\n" << element(r);
    }
    Reply all = call("<GetCapabilities/>");
    std::string e = element(all);
    size_t d = e.find("<tt:Device>"), ev = e.find("<tt:Events>"), im = e.find("<tt:Imaging>"), me = e.find("<tt:Media>"),
           pt = e.find("<tt:PTZ>"), ex = e.find("<tt:Extension></tt:Extension></tds:Capabilities>");
    EXPECT_TRUE(d < ev && ev < im && im < me && me < pt && pt < ex && ex != std::string::npos) << e;

    // A service switched off in the model is not offered.
    g_onvif_cfg.PTZCapabilities.support = 0;
    EXPECT_EQ(fault(call("<GetCapabilities><Category>PTZ</Category></GetCapabilities>")), "ter:NoSuchService");
    EXPECT_EQ(call("<GetCapabilities><Category>Device</Category></GetCapabilities>").status, 200);
    Reply s = call("<GetServices><IncludeCapability>false</IncludeCapability></GetServices>");
    EXPECT_EQ(element(s).find("ver20/ptz/wsdl"), std::string::npos);
    EXPECT_EQ(element(s).find("<tds:Capabilities>"), std::string::npos);
    g_onvif_cfg.PTZCapabilities.support = 1;
    Reply s5 = call("<GetServices/>");
    size_t n = 0;
    for (size_t p = element(s5).find("<tds:Version><tt:Major>2</tt:Major><tt:Minor>42</tt:Minor></tds:Version>");
         p != std::string::npos; p = element(s5).find("<tds:Version>", p + 1))
        n++;
    EXPECT_EQ(n, 5u);

    struct {
        const char *url;
        const char *element;
        bool header;
    } routes[] = {{"/onvif/media_service HTTP/1.1", "<trt:GetServiceCapabilitiesResponse><trt:Capabilities SnapshotUri=\"true\"", false},
                  {"/device_service HTTP/1.1", "<tds:GetServiceCapabilitiesResponse><tds:Capabilities>", false},
                  {"/image_service HTTP/1.1", "<timg:GetServiceCapabilitiesResponse><timg:Capabilities", false},
                  {"/ptz_service/event HTTP/1.1", "<tptz:GetServiceCapabilitiesResponse>", false},
                  {"/event_service HTTP/1.1", "<tev:GetServiceCapabilitiesResponse><tev:Capabilities", true},
                  {"/other HTTP/1.1", "<tds:GetServiceCapabilitiesResponse>", false}};
    for (auto &rt : routes) {
        Reply r = call("<GetServiceCapabilities/>", rt.url);
        EXPECT_EQ(element(r).rfind(rt.element, 0), 0u) << rt.url << "\n" << element(r);
        EXPECT_EQ(r.body.find("<SOAP-ENV:Header><wsa:Action>http://www.onvif.org/ver10/events/wsdl/EventPortType/"
                              "GetServiceCapabilitiesResponse</wsa:Action></SOAP-ENV:Header>") != std::string::npos,
                  rt.header)
            << rt.url;
    }
}

TEST_F(OnvifActions, UsersOsdsMetadataAndMulticastAsOperations)
{
    onvif_user users[10] = {};
    snprintf(users[0].Username, 64, "abc");
    EXPECT_EQ(onvif_CreateUsers(users, 10), -43);
    snprintf(users[0].Username, 64, "abcd");
    EXPECT_EQ(onvif_CreateUsers(users, 10), 0);
    EXPECT_EQ(onvif_CreateUsers(users, 10), -37);
    onvif_user del[10] = {};
    snprintf(del[0].Username, 64, "fixeduser");
    EXPECT_EQ(onvif_DeleteUsers(del, 10), -45);
    EXPECT_EQ(onvif_SetUser(del, 10), -45);
    snprintf(del[0].Username, 64, "nobody");
    EXPECT_EQ(onvif_DeleteUsers(del, 10), -44);
    int created = 1; // abcd
    for (int i = 0; i < 10; i++) {
        onvif_user one[1] = {};
        snprintf(one[0].Username, 64, "user%d", i);
        int r = onvif_CreateUsers(one, 1);
        if (r) {
            EXPECT_EQ(r, -41);
            break;
        }
        created++;
    }
    EXPECT_EQ(created + 1, MAX_USERS) << "the file's user and the created ones fill the table";
    snprintf(del[0].Username, 64, "abcd");
    EXPECT_EQ(onvif_DeleteUsers(del, 10), 0);
    EXPECT_EQ(onvif_get_user_password("abcd"), nullptr);

    OSD_REQ osd{};
    int made = 0;
    for (int i = 0; i < 8; i++) {
        OSD_REQ o{};
        int r = onvif_CreateOSD(&o);
        if (r) {
            EXPECT_EQ(r, -46);
            break;
        }
        EXPECT_EQ(std::string(o.OSD.token), "OSD_00" + std::to_string(i)) << "the token is written back";
        made++;
    }
    EXPECT_EQ(made, 5);
    snprintf(osd.OSD.token, 100, "OSD_001");
    osd.OSD.FontSize = 32;
    EXPECT_EQ(onvif_SetOSD(&osd), 0);
    EXPECT_EQ(onvif_find_osd("OSD_001")->cfg.FontSize, 32);
    EXPECT_EQ(onvif_DeleteOSD("OSD_001"), 0);
    EXPECT_EQ(onvif_DeleteOSD("OSD_001"), -15);
    snprintf(osd.OSD.token, 100, "none");
    EXPECT_EQ(onvif_SetOSD(&osd), -15);

    SetMetadataConfiguration_REQ meta{};
    snprintf(meta.token, 100, "MetadataToken");
    EXPECT_EQ(onvif_SetMetadataConfiguration(&meta), -25) << "a session timeout of 0";
    meta.SessionTimeout = 30;
    meta.flags = 1;
    meta.Analytics = 1;
    EXPECT_EQ(onvif_SetMetadataConfiguration(&meta), 0);
    EXPECT_EQ(onvif_find_metadata_cfg("MetadataToken")->Analytics, 1);
    snprintf(meta.token, 100, "metadatatoken");
    EXPECT_EQ(onvif_SetMetadataConfiguration(&meta), -15) << "metadata tokens compare exactly";
    AddConfiguration_REQ add{};
    snprintf(add.ProfileToken, 100, "PROFILE_000");
    snprintf(add.ConfigurationToken, 100, "MetadataToken");
    EXPECT_EQ(onvif_AddMetadataConfiguration(&add), 0);
    EXPECT_EQ(onvif_RemoveMetadataConfiguration("PROFILE_000"), 0) << "fixed profiles may drop metadata";
    EXPECT_EQ(onvif_RemovePTZConfiguration("PROFILE_000"), 0);
    EXPECT_EQ(onvif_StartMulticastStreaming("PROFILE_001"), 0);
    EXPECT_EQ(onvif_find_profile("PROFILE_001")->multicasting, 1);
    EXPECT_EQ(onvif_StopMulticastStreaming("PROFILE_001"), 0);
    EXPECT_EQ(onvif_StartMulticastStreaming("nope"), -13);
}

TEST_F(OnvifActions, SetScopesRefusedForRoomChangesNothing)
{
    onvif_scope add[MAX_SCOPE_NUMS] = {};
    for (int i = 0; i < 50; i++)
        snprintf(add[i].scope, 128, "onvif://old/%d", i);
    ASSERT_EQ(onvif_AddScopes(add, MAX_SCOPE_NUMS), 0);
    // Fill every remaining slot with fixed scopes, leaving room for fewer than the new list.
    int fixed_added = 0;
    for (onvif_scope &s : g_onvif_cfg.scopes) {
        if (!s.scope[0] && fixed_added < 40) {
            snprintf(s.scope, 128, "onvif://fixed/%d", fixed_added++);
            s.fixed = 1;
        }
    }
    onvif_scope list[MAX_SCOPE_NUMS] = {};
    for (int i = 0; i < 70; i++)
        snprintf(list[i].scope, 128, "onvif://new/%d", i);
    EXPECT_EQ(onvif_SetScopes(list, MAX_SCOPE_NUMS), -28);
    int old_left = 0;
    for (const onvif_scope &s : g_onvif_cfg.scopes)
        if (strncmp(s.scope, "onvif://old/", 12) == 0)
            old_left++;
    EXPECT_EQ(old_left, 50);
}

TEST_F(OnvifActions, AReplyTooBigForItsBufferIsTheDefaultFaultNeverACutDocument)
{
    for (int i = 0; i < MAX_SCOPE_NUMS; i++) {
        snprintf(g_onvif_cfg.scopes[i].scope, sizeof(g_onvif_cfg.scopes[i].scope), "onvif://%03d/%s", i,
                 std::string(110, 's').c_str());
        g_onvif_cfg.scopes[i].fixed = 0;
    }
    Reply r = call("<GetScopes/>");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(fault(r), "ter:ActionNotSupported");
    EXPECT_EQ(r.body.find("<tds:GetScopesResponse>"), std::string::npos);
}
