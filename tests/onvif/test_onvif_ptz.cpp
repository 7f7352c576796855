// PTZ, imaging, users, OSDs, metadata and the rest of the actions through the dispatch,
// in-process: the range rule, presets, routing by address, refusals that change nothing, and a
// sweep over every action name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "onvif/OnvifModule.h"
#include "onvif/bm/digest.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_imaging.h"
#include "onvif/onvif/onvif_ptz.h"
#include "onvif/onvif/soap_handlers.h"
#include "onvif_dispatch.h"
#include "support/test_root.h"

namespace {

// The value need_auth=0 lets the tests call actions without credentials, and the user test
// switches the requirement on for itself. The user listed here is the one DeleteUsers must refuse
// as fixed, and server_ip comes back in the upload address that StartFirmwareUpgrade returns, so a
// change to this text means a change to those expectations.
const char *kConfig = R"(<config><server_ip>127.0.0.1</server_ip><need_auth>0</need_auth>
<user><username>fixeduser</username><password>pw</password></user>
<profile><video_source><width>1280</width><height>720</height></video_source></profile></config>)";

// These are request-line tails, handed to onvif_test_call as the address of the request. GetStatus
// and Stop exist for both PTZ and imaging, and the address decides which of the two answers.
const std::string PTZ = "/onvif/ptz_service HTTP/1.1";
const std::string IMG = "/onvif/image_service HTTP/1.1";

// The configuration is loaded once for the suite, while onvif_init runs before each test. Tests
// write straight into g_onvif_cfg: one deletes the PTZ nodes and another overwrites the imaging
// ranges. Later tests read those same fields and dereference ptz_node, so they depend on
// onvif_init putting the state back.
class OnvifPtz : public ::testing::Test {
protected:
    static void SetUpTestSuite() { onvif_test_suite_begin(kConfig); }
    static void TearDownTestSuite() { onvif_test_suite_end(); }
    void SetUp() override { onvif_init(); }
};

// Builds the body of a move request. The pt argument is raw attribute text such as x and y
// together, while zoom is just the x value. An empty argument leaves its element out, so one axis
// can be tested alone: kind ContinuousMove, vector Velocity, empty pt and zoom -1 give a Velocity
// holding nothing but a Zoom with x of -1.
std::string move(const char *kind, const char *vector, const std::string &pt, const std::string &zoom)
{
    std::string v = "<tptz:" + std::string(vector) + ">";
    if (!pt.empty())
        v += "<tt:PanTilt " + pt + "/>";
    if (!zoom.empty())
        v += "<tt:Zoom x=\"" + zoom + "\"/>";
    v += "</tptz:" + std::string(vector) + ">";
    return "<tptz:" + std::string(kind) + "><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken>" + v + "</tptz:" +
           std::string(kind) + ">";
}

} // namespace

// With bounds -1 and 1 the check allows a little slack: 1.005 and -1.009 pass, while 1.02 and
// -1.011 do not, so at the lower end the slack ends between 0.009 and 0.011. NAN has its own row
// because each ordered comparison with it is false, and a check written as "below min or above
// max" would let it through.
TEST(OnvifRange, ToleranceAndValuesThatAreNotNumbers)
{
    struct {
        float v;
        bool in;
    } cases[] = {{1.005f, true}, {1.02f, false}, {-1.009f, true}, {-1.011f, false}, {0.0f, true},
                 {NAN, false},   {INFINITY, false}, {-INFINITY, false}};
    for (auto &c : cases)
        EXPECT_EQ(onvif_in_range(c.v, -1, 1), c.in) << c.v;
}

TEST_F(OnvifPtz, MovesCheckEachSpaceOfTheirKind)
{
    // The bounds depend on the kind of move, not just on the axis. A zoom of -0.5 is refused as an
    // absolute position but taken as a relative translation, and -1 is taken as a zoom velocity.
    // The same slack applies at the edge, so an absolute zoom of 1.009 passes while a translation
    // of -1.011 fails.
    struct {
        const char *kind, *vector;
        std::string pt, zoom;
        int status;
    } cases[] = {
        {"ContinuousMove", "Velocity", "x=\"1.005\" y=\"0\"", "", 200},
        {"ContinuousMove", "Velocity", "x=\"1.02\" y=\"0\"", "", 400},
        {"ContinuousMove", "Velocity", "x=\"0\" y=\"-1.02\"", "", 400},
        {"ContinuousMove", "Velocity", "", "-1", 200},
        {"ContinuousMove", "Velocity", "x=\"nan\" y=\"0\"", "", 400},
        {"ContinuousMove", "Velocity", "", "inf", 400},
        {"AbsoluteMove", "Position", "", "-0.5", 400},
        {"AbsoluteMove", "Position", "x=\"-1\" y=\"1\"", "1", 200},
        {"AbsoluteMove", "Position", "", "1.009", 200},
        {"RelativeMove", "Translation", "", "-0.5", 200},
        {"RelativeMove", "Translation", "x=\"-1.5\" y=\"0\"", "", 400},
        {"RelativeMove", "Translation", "", "-1.011", 400},
    };
    for (auto &c : cases) {
        OnvifReply r = onvif_test_call(move(c.kind, c.vector, c.pt, c.zoom), PTZ);
        EXPECT_EQ(r.status, c.status) << c.kind << " " << c.pt << " " << c.zoom << onvif_test_element(r);
        // Values out of range and values that are no finite number must end in the same fault, so
        // the nan and inf rows need no expectation of their own.
        if (c.status == 400) {
            EXPECT_EQ(onvif_test_fault(r), "ter:InvalidPosition");
        }
    }
    // The request carries no Position, so the fault has to come from looking up the profile token.
    OnvifReply unknown = onvif_test_call(
        "<tptz:AbsoluteMove><tptz:ProfileToken>nope</tptz:ProfileToken></tptz:AbsoluteMove>", PTZ);
    EXPECT_EQ(onvif_test_fault(unknown), "ter:NoProfile");
    // Empties the node list from the head. The next pointer is read before the delete, because
    // afterwards the node's memory is gone, and the head moves on at each step so that g_onvif_cfg
    // does not keep a pointer to a freed node. The loop leaves the head null.
    while (g_onvif_cfg.ptz_node) {
        onvif_ptz_node *n = g_onvif_cfg.ptz_node->next;
        delete g_onvif_cfg.ptz_node;
        g_onvif_cfg.ptz_node = n;
    }
    // A zoom velocity of 0 is within range and the profile exists, so what this refusal shows is
    // the effect of the missing PTZ nodes.
    EXPECT_EQ(onvif_test_fault(onvif_test_call(move("ContinuousMove", "Velocity", "", "0"), PTZ)), "ter:NoPTZProfile");
}

TEST_F(OnvifPtz, PresetsNamesTokensSlotsAndLimits)
{
    // Wraps the given elements in a SetPreset for the one configured profile. An empty string
    // sends neither name nor token, which leaves both to the server.
    auto set = [](const std::string &inner) {
        return onvif_test_call("<tptz:SetPreset><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken>" + inner +
                                   "</tptz:SetPreset>",
                               PTZ);
    };
    OnvifReply first = set("");
    EXPECT_NE(onvif_test_element(first).find("<tptz:PresetToken>PRESET_1</tptz:PresetToken>"), std::string::npos);
    // One counter supplies both texts, the name first and the token second. The first preset is
    // therefore named PRESET_0 but answers to the token PRESET_1.
    EXPECT_STREQ(onvif_find_preset("PROFILE_000", "PRESET_1")->Name, "PRESET_0") << "name and token from the counter";
    EXPECT_EQ(set("<tptz:PresetName>door</tptz:PresetName>").status, 200);
    // Naming an existing token renames that preset and adds none, so two presets are stored after
    // this call, not three. The count further down relies on that.
    EXPECT_EQ(set("<tptz:PresetName>gate</tptz:PresetName><tptz:PresetToken>PRESET_1</tptz:PresetToken>").status, 200);
    EXPECT_STREQ(onvif_find_preset("PROFILE_000", "PRESET_1")->Name, "gate") << "a given token is updated";
    // An unknown token is an error and does not create a preset under that token.
    EXPECT_EQ(onvif_test_fault(set("<tptz:PresetToken>NOPE</tptz:PresetToken>")), "ter:NoToken");

    const std::string rm = "<tptz:RemovePreset><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken>"
                           "<tptz:PresetToken>PRESET_1</tptz:PresetToken></tptz:RemovePreset>";
    EXPECT_EQ(onvif_test_call(rm, PTZ).status, 200);
    // The same request sent twice shows that the first one really removed the preset: the second
    // finds no such token.
    EXPECT_EQ(onvif_test_fault(onvif_test_call(rm, PTZ)), "ter:NoToken");
    // The freed first slot is taken again: the list is in slot order, not creation order.
    EXPECT_EQ(set("<tptz:PresetName>later</tptz:PresetName>").status, 200);
    std::string list = onvif_test_element(onvif_test_call(
        "<tptz:GetPresets><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken></tptz:GetPresets>", PTZ));
    // The preset named later was created after door but took the slot freed by PRESET_1, which
    // lies before it, so it has to be listed first.
    EXPECT_LT(list.find("<tt:Name>later</tt:Name>"), list.find("<tt:Name>door</tt:Name>")) << list;
    // No SetPreset in this test gives a position, and the list shows zero for pan, tilt and zoom,
    // each written with one decimal.
    EXPECT_NE(list.find("<tt:PTZPosition><tt:PanTilt x=\"0.0\" y=\"0.0\" /><tt:Zoom x=\"0.0\" /></tt:PTZPosition>"),
              std::string::npos);

    // Starts at 2 because door and later are stored at this point: the very first preset was
    // removed, and gate was a rename of it. With 98 more successes the total reaches 100.
    int made = 2;
    // The bound of 200 is there to end the loop if no limit is enforced. In that case made would
    // reach 202 and the check below would fail, where an open loop would hang.
    for (int i = 0; i < 200; i++) {
        OnvifReply r = set("");
        if (r.status != 200) {
            EXPECT_EQ(onvif_test_fault(r), "ter:TooManyPresets");
            break;
        }
        made++;
    }
    EXPECT_EQ(made, 100) << "the 101st preset is refused";
    // The preset table is full here, so this also shows that an unknown token is reported as such
    // and not matched to some stored preset.
    const std::string go = "<tptz:GotoPreset><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken>"
                           "<tptz:PresetToken>x</tptz:PresetToken></tptz:GotoPreset>";
    EXPECT_EQ(onvif_test_fault(onvif_test_call(go, PTZ)), "ter:NoToken");
    EXPECT_EQ(onvif_test_call("<tptz:GotoHomePosition><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken>"
                              "</tptz:GotoHomePosition>",
                              PTZ)
                  .status,
              200);
    EXPECT_EQ(onvif_test_call("<tptz:SetHomePosition><tptz:ProfileToken>PROFILE_000</tptz:ProfileToken>"
                              "</tptz:SetHomePosition>",
                              PTZ)
                  .status,
              200);
    // Sets the flag directly in the node. The request that follows is the one that succeeded just
    // above, so the changed answer comes from this flag alone.
    g_onvif_cfg.ptz_node->FixedHomePosition = 1;
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<tptz:SetHomePosition><tptz:ProfileToken>PROFILE_000"
                                               "</tptz:ProfileToken></tptz:SetHomePosition>",
                                               PTZ)),
              "ter:CannotOverwriteHome");
}

TEST_F(OnvifPtz, StatusAndStopGoByAddress)
{
    // Both the address and the token element have to fit. GetStatus with a profile token works at
    // the PTZ address but not at the device address, and without a token it fails even at the PTZ
    // address. Imaging Stop checks the source first: an unknown one gives NoSource, and the known
    // one gives NoImagingForSource. The action names carry no prefix here, unlike in the other
    // tests, and are still found.
    struct {
        const char *body;
        std::string url;
        const char *expect;
    } cases[] = {
        {"<GetStatus><ProfileToken>PROFILE_000</ProfileToken></GetStatus>", PTZ, "<tptz:GetStatusResponse>"},
        {"<GetStatus><VideoSourceToken>VideoSourceToken</VideoSourceToken></GetStatus>", IMG,
         "<timg:GetStatusResponse><timg:Status><tt:FocusStatus20><tt:Position>0.0</tt:Position><tt:MoveStatus>IDLE"},
        {"<GetStatus><ProfileToken>PROFILE_000</ProfileToken></GetStatus>", "/onvif/device_service HTTP/1.1",
         "ter:ActionNotSupported"},
        {"<GetStatus/>", PTZ, "ter:ActionNotSupported"},
        {"<Stop><ProfileToken>PROFILE_000</ProfileToken><PanTilt>true</PanTilt></Stop>", PTZ,
         "<tptz:StopResponse />"},
        {"<Stop><ProfileToken>nope</ProfileToken></Stop>", PTZ, "ter:NoProfile"},
        {"<Stop><VideoSourceToken>VideoSourceToken</VideoSourceToken></Stop>", IMG, "ter:NoImagingForSource"},
        {"<Stop><VideoSourceToken>other</VideoSourceToken></Stop>", IMG, "ter:NoSource"},
        {"<Stop><ProfileToken>PROFILE_000</ProfileToken></Stop>", "/device_service HTTP/1.1", "ter:ActionNotSupported"},
    };
    for (auto &c : cases) {
        OnvifReply r = onvif_test_call(c.body, c.url);
        // Searching backwards from position 0 can match at the very start and nowhere else, which
        // makes this a "starts with" test. Rows that start with ter: are compared with the fault
        // code, and the others are looked for inside the reply.
        if (std::string(c.expect).rfind("ter:", 0) == 0)
            EXPECT_EQ(onvif_test_fault(r), c.expect) << c.body << " " << c.url;
        else
            EXPECT_NE(onvif_test_element(r).find(c.expect), std::string::npos) << c.body << onvif_test_element(r);
    }
}

TEST_F(OnvifPtz, ImagingSettingsAllOrNothing)
{
    auto set = [](const std::string &settings) {
        return onvif_test_call("<timg:SetImagingSettings><timg:VideoSourceToken>VideoSourceToken</timg:VideoSourceToken>"
                               "<timg:ImagingSettings>" +
                                   settings + "</timg:ImagingSettings></timg:SetImagingSettings>",
                               IMG);
    };
    // The value is above 100 but within the slack of the range rule. It is stored as sent and not
    // pulled back to 100, which makes it a recognisable mark for the refusals that follow.
    EXPECT_EQ(set("<tt:Brightness>100.005</tt:Brightness>").status, 200);
    EXPECT_FLOAT_EQ(g_onvif_cfg.ImagingSettings.Brightness, 100.005f);
    // Two of the rows put a valid Brightness of 20 ahead of the bad value. A handler that stored
    // each setting as it read it would leave 20 behind, so the check of the whole request has to
    // come before the first write.
    struct {
        const char *settings;
    } refused[] = {{"<tt:Brightness>20</tt:Brightness><tt:Contrast>101</tt:Contrast>"},
                   {"<tt:Sharpness>nan</tt:Sharpness>"},
                   {"<tt:Brightness>20</tt:Brightness><tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:MinExposureTime>11"
                    "</tt:MinExposureTime></tt:Exposure>"},
                   {"<tt:WhiteBalance><tt:CrGain>inf</tt:CrGain></tt:WhiteBalance>"}};
    for (auto &c : refused) {
        OnvifReply r = set(c.settings);
        EXPECT_EQ(onvif_test_fault(r), "ter:SettingsInvalid") << c.settings;
        EXPECT_FLOAT_EQ(g_onvif_cfg.ImagingSettings.Brightness, 100.005f) << "nothing stored";
        // One of the refused rows asks for MANUAL exposure along with an exposure time that is out
        // of range. The mode has to stay at 0, or half of that request would have been applied.
        EXPECT_EQ(g_onvif_cfg.ImagingSettings.ExposureMode, 0);
    }
    EXPECT_EQ(set("<tt:Focus><tt:NearLimit>99999</tt:NearLimit></tt:Focus>").status, 200) << "focus is not tested";
    std::string got = onvif_test_element(onvif_test_call(
        "<timg:GetImagingSettings><timg:VideoSourceToken>VideoSourceToken</timg:VideoSourceToken></timg:GetImagingSettings>",
        IMG));
    // Replies give one decimal, so the stored 100.005 reads as 100.0. It also shows that the Focus
    // request before it, which carried no Brightness, left the stored value alone.
    EXPECT_NE(got.find("<tt:Brightness>100.0</tt:Brightness>"), std::string::npos);
    EXPECT_NE(got.find("<tt:NearLimit>99999.0</tt:NearLimit>"), std::string::npos);
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<timg:SetImagingSettings><timg:VideoSourceToken>x</timg:VideoSourceToken>"
                                               "<timg:ImagingSettings/></timg:SetImagingSettings>",
                                               IMG)),
              "ter:NoSource");
    // Move behaves like Stop at this address: a source that exists has no focus to drive and gives
    // NoImagingForSource, while the unknown source in the next request gives NoSource.
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<timg:Move><timg:VideoSourceToken>VideoSourceToken</timg:VideoSourceToken>"
                                               "<timg:Focus><tt:Continuous><tt:Speed>1</tt:Speed></tt:Continuous>"
                                               "</timg:Focus></timg:Move>",
                                               IMG)),
              "ter:NoImagingForSource");
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<timg:Move><timg:VideoSourceToken>zz</timg:VideoSourceToken>"
                                               "<timg:Focus/></timg:Move>",
                                               IMG)),
              "ter:NoSource");
    // The options for moving come back as an empty element and not as a fault, which agrees with
    // Move being refused for this same source.
    EXPECT_NE(onvif_test_element(onvif_test_call("<timg:GetMoveOptions><timg:VideoSourceToken>VideoSourceToken"
                                                 "</timg:VideoSourceToken></timg:GetMoveOptions>",
                                                 IMG))
                  .find("<timg:MoveOptions></timg:MoveOptions>"),
              std::string::npos);
}

// Every imaging value the options bound, each given a range of its own: both bounds are taken,
// one step below the minimum and one above the maximum are refused.
TEST_F(OnvifPtz, EveryImagingValueAtAndBeyondTheBoundsOfItsOption)
{
    // A reference to the live options, not a copy, because the handler has to see the ranges
    // written below.
    onvif_ImagingOptions &o = g_onvif_cfg.ImagingOptions;
    // Ties each request element to the range that must bound it. An empty xml marks a value that
    // sits inside Exposure, and its template is filled in below from the name. Two names differ
    // between the request and the options: CrGain is bounded by YrGain and CbGain by YbGain.
    struct Item {
        const char *name;
        onvif_float_range *range;
        std::string xml; // "%" stands for the value
    } items[] = {
        {"BacklightCompensation", &o.BacklightCompensationLevel,
         "<tt:BacklightCompensation><tt:Mode>ON</tt:Mode><tt:Level>%</tt:Level></tt:BacklightCompensation>"},
        {"Brightness", &o.Brightness, "<tt:Brightness>%</tt:Brightness>"},
        {"ColorSaturation", &o.ColorSaturation, "<tt:ColorSaturation>%</tt:ColorSaturation>"},
        {"Contrast", &o.Contrast, "<tt:Contrast>%</tt:Contrast>"},
        {"MinExposureTime", &o.MinExposureTime, ""},
        {"MaxExposureTime", &o.MaxExposureTime, ""},
        {"MinGain", &o.MinGain, ""},
        {"MaxGain", &o.MaxGain, ""},
        {"MinIris", &o.MinIris, ""},
        {"MaxIris", &o.MaxIris, ""},
        {"ExposureTime", &o.ExposureTime, ""},
        {"Gain", &o.Gain, ""},
        {"Iris", &o.Iris, ""},
        {"Sharpness", &o.Sharpness, "<tt:Sharpness>%</tt:Sharpness>"},
        {"WideDynamicRange", &o.WideDynamicRangeLevel,
         "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>%</tt:Level></tt:WideDynamicRange>"},
        {"CrGain", &o.YrGain, "<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>%</tt:CrGain></tt:WhiteBalance>"},
        {"CbGain", &o.YbGain, "<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CbGain>%</tt:CbGain></tt:WhiteBalance>"},
    };
    // Each item gets a range that overlaps no other: BacklightCompensation 10 to 15, Brightness 20
    // to 25, Contrast 40 to 45 and so on. If a handler tested Brightness against the range of
    // Contrast, the valid value 20 would be refused and the mix-up would show.
    float lo = 10;
    for (Item &i : items) {
        *i.range = {lo, lo + 5};
        // Ranges are 5 wide but 10 apart, so one step outside a range lands in a gap. The value 16
        // is above the first range and 19 is below the second, and neither could be accepted
        // through a neighbour's range.
        lo += 10;
        if (i.xml.empty())
            i.xml = "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:" + std::string(i.name) + ">%</tt:" + i.name +
                    "></tt:Exposure>";
    }
    // Runs as a second pass so that all the ranges are in place before the first request is sent.
    for (const Item &i : items) {
        // The %g format writes these whole numbers without decimals, so 10 becomes "10" and the
        // cases with added text start from a plain number.
        auto text = [](float v) {
            char t[32];
            snprintf(t, sizeof(t), "%g", v);
            return std::string(t);
        };
        // A number is the whole text: one with anything after it is no number, and refused.
        const struct {
            // The step of 1 is far more than the slack of the range rule, so 9 and 16 are clearly
            // outside a range of 10 to 15. Apart from the bounds, the trials show what counts as a
            // number: a trailing space is accepted, but other text before or after the digits is
            // not.
            std::string value;
            bool taken;
        } trials[] = {{text(i.range->Min), true},          {text(i.range->Max), true},
                      {text(i.range->Min - 1), false},     {text(i.range->Max + 1), false},
                      {text(i.range->Min) + " ", true},    {text(i.range->Min) + ";reboot", false},
                      {text(i.range->Min) + "abc", false}, {"&amp;", false},
                      {"x" + text(i.range->Min), false}};
        for (const auto &t : trials) {
            // Works on a copy because the replacement uses up the percent sign, and the template
            // is needed again for the next trial.
            std::string xml = i.xml;
            const std::string &value = t.value;
            // Each template holds exactly one percent sign. A template without one would make find
            // return npos, and replace would then throw out_of_range.
            xml.replace(xml.find('%'), 1, value);
            OnvifReply r = onvif_test_call("<timg:SetImagingSettings><timg:VideoSourceToken>VideoSourceToken"
                                           "</timg:VideoSourceToken><timg:ImagingSettings>" + xml +
                                               "</timg:ImagingSettings></timg:SetImagingSettings>",
                                           IMG);
            if (t.taken)
                EXPECT_EQ(r.status, 200) << i.name << " " << value << onvif_test_element(r);
            else
                EXPECT_EQ(onvif_test_fault(r), "ter:SettingsInvalid") << i.name << " " << value;
        }
    }
}

TEST_F(OnvifPtz, ImagingOptionsByTheirBits)
{
    const std::string req =
        "<timg:GetOptions><timg:VideoSourceToken>VideoSourceToken</timg:VideoSourceToken></timg:GetOptions>";
    // Uses the options as onvif_init left them. The order of the modes is part of the expectation:
    // backlight lists OFF before ON, while the infrared filter lists ON before OFF.
    std::string all = onvif_test_element(onvif_test_call(req, IMG));
    EXPECT_NE(all.find("<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode><tt:Level><tt:Min>0.0"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("<tt:IrCutFilterModes>ON</tt:IrCutFilterModes><tt:IrCutFilterModes>OFF</tt:IrCutFilterModes>"),
              std::string::npos);
    // Clears all the bits and ranges at once. Options that are not supported are left out of the
    // reply, so what remains is an ImagingOptions element with nothing in it.
    g_onvif_cfg.ImagingOptions = {};
    EXPECT_NE(onvif_test_element(onvif_test_call(req, IMG))
                  .find("<timg:GetOptionsResponse><timg:ImagingOptions></timg:ImagingOptions></timg:GetOptionsResponse>"),
              std::string::npos);
}

TEST_F(OnvifPtz, UsersOverSoapAndAuthenticationWithThem)
{
    const std::string create = "<tds:CreateUsers><tds:User><tt:Username>operator1</tt:Username><tt:Password>s3cret"
                               "</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:CreateUsers>";
    EXPECT_EQ(onvif_test_call(create).status, 200);
    // The same request sent again is refused because the name is taken now. It does not overwrite
    // the user.
    EXPECT_EQ(onvif_test_fault(onvif_test_call(create)), "ter:UsernameClash");
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<tds:CreateUsers><tds:User><tt:Username>abc</tt:Username></tds:User>"
                                               "</tds:CreateUsers>")),
              "ter:UsernameTooShort");
    std::string users = onvif_test_element(onvif_test_call("<tds:GetUsers/>"));
    EXPECT_NE(users.find("<tds:User><tt:Username>operator1</tt:Username><tt:UserLevel>Operator</tt:UserLevel></tds:User>"),
              std::string::npos);
    EXPECT_EQ(users.find("s3cret"), std::string::npos) << "no password in any reply";
    // Looks for the configured user's password followed by an opening bracket, as it would appear
    // at the end of an element's text.
    EXPECT_EQ(users.find("pw<"), std::string::npos);
    // This user came from the configuration and not from CreateUsers, and that is what makes it
    // fixed. The user created above can be deleted, as the last line of this test shows.
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<tds:DeleteUsers><tds:Username>fixeduser</tds:Username></tds:DeleteUsers>")),
              "ter:FixedUser");
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<tds:SetUser><tds:User><tt:Username>ghost</tt:Username></tds:User>"
                                               "</tds:SetUser>")),
              "ter:UsernameMissing");
    // Changes the password and lowers the level from Operator to User. The rest of the test builds
    // on both: the digests are computed with the new password, and the refusal of GetUsers depends
    // on the new level.
    EXPECT_EQ(onvif_test_call("<tds:SetUser><tds:User><tt:Username>operator1</tt:Username><tt:Password>n3w</tt:Password>"
                              "<tt:UserLevel>User</tt:UserLevel></tds:User></tds:SetUser>")
                  .status,
              200);

    // With authentication required the created user gets in by UsernameToken and by Digest, to
    // what its level (User) allows.
    g_onvif_cfg.flags |= ONVIF_FLAG_NEED_AUTH;
    char created[32];
    time_t now = time(nullptr);
    struct tm tm_now;
    // The time has to be UTC because the text ends in Z. This one string goes both into the hash
    // and into the Created element, and the two must be identical for the server to arrive at the
    // same digest.
    strftime(created, sizeof(created), "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &tm_now));
    // Builds a UsernameToken header with a password digest for the nonce given. The nonce is a
    // parameter because a token is accepted once, so each request that should get in needs a new
    // one.
    auto token_of = [&](const char *nonce) {
        unsigned char hash[20];
        // The digest covers the nonce in its raw form, while the header carries it in base64.
        // Hashing the encoded text would give a digest the server cannot reproduce.
        soap_calc_digest(created, (const unsigned char *)nonce, (int)strlen(nonce), "n3w", hash);
        char digest[64], nonce64[64];
        // The 20 bytes of the hash become 28 characters in base64, and a nonce of 10 characters
        // becomes 16, so both fit their buffers of 64 with the terminator.
        base64_encode(hash, 20, digest, sizeof(digest));
        base64_encode((const unsigned char *)nonce, (uint32_t)strlen(nonce), nonce64, sizeof(nonce64));
        return std::string("<Security><UsernameToken><Username>operator1</Username><Password Type=\"x\">") + digest +
               "</Password><Nonce>" + nonce64 + "</Nonce><Created>" + created + "</Created></UsernameToken></Security>";
    };
    std::string token = token_of("0123456789");
    EXPECT_EQ(onvif_test_call("<tds:GetScopes/>", "/onvif/device_service HTTP/1.1", token).status, 200);
    // A token that is refused gives 400, whereas a request with no credentials at all gives 401
    // below. Clients can tell from this whether they are being asked to start a Digest exchange.
    EXPECT_EQ(onvif_test_call("<tds:GetScopes/>", "/onvif/device_service HTTP/1.1", token).status, 400)
        << "a token is taken once";
    // This unauthenticated call has to come before the Digest part, because the realm and nonce
    // used there are read from the challenge state after it.
    OnvifReply challenge = onvif_test_call("<tds:GetScopes/>");
    EXPECT_EQ(challenge.status, 401);
    const soap_auth_challenge *ch = soap_auth_state();
    HASHHEX ha1, resp;
    digest_calc_ha1("md5", "operator1", ch->realm, "n3w", ch->nonce, "c0ffee", ha1);
    // The response hashes the nonce, the count, the client nonce, the qop, the method and the
    // address. The header below has to repeat the same values, since the server computes its own
    // hash from what it is sent.
    digest_calc_response_hex(ha1, ch->nonce, "00000001", "c0ffee", "auth", "POST", "/onvif/device_service", "", resp);
    std::string auth = std::string("Authorization: Digest username=\"operator1\", realm=\"") + ch->realm +
                       "\", nonce=\"" + ch->nonce + "\", uri=\"/onvif/device_service\", response=\"" + resp +
                       "\", qop=auth, cnonce=\"c0ffee\", nc=00000001\r\n";
    EXPECT_EQ(onvif_test_call("<tds:GetScopes/>", "/onvif/device_service HTTP/1.1", "", auth).status, 200);
    // Repeats the header unchanged, so both nonce and count are the ones already used. A client
    // that wants to keep the nonce has to raise the count and compute a new response.
    EXPECT_EQ(onvif_test_call("<tds:GetScopes/>", "/onvif/device_service HTTP/1.1", "", auth).status, 401)
        << "a nonce count is taken once";
    // Uses a new nonce, because the earlier token is spent and would be refused for that reason.
    // These credentials are valid, so the refusal is about the user's level, and it arrives as a
    // fault with status 400 and not as a new challenge.
    OnvifReply secret = onvif_test_call("<tds:GetUsers/>", "/onvif/device_service HTTP/1.1", token_of("abcdefghij"));
    EXPECT_EQ(secret.status, 400) << "the user list is for Administrators";
    EXPECT_EQ(onvif_test_fault(secret), "ter:NotAuthorized");
    // The flag has to be cleared before DeleteUsers, which is sent without credentials and would
    // otherwise be answered with 401. The cast is there because ~ promotes the flag to int.
    g_onvif_cfg.flags &= (uint8_t)~ONVIF_FLAG_NEED_AUTH;
    EXPECT_EQ(onvif_test_call("<tds:DeleteUsers><tds:Username>operator1</tds:Username></tds:DeleteUsers>").status, 200);
}

TEST_F(OnvifPtz, OsdBodiesOptionsAndLimit)
{
    // The expectations show how the server rewrites what it was sent. Positions get two decimals,
    // so 0.5 becomes 0.50, colours get one, and PlainText moves ahead of FontSize. Parts that were
    // not sent, such as Transparent or a whole FontColor, are not invented. For type Extended the
    // text is dropped and the OSD ends right after its position, which is zero when none was
    // given.
    struct {
        const char *osd;
        const char *expect;
    } cases[] = {
        {"<tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"0.25\" y=\"0.5\"/></tt:Position>"
         "<tt:TextString><tt:Type>Plain</tt:Type><tt:FontSize>32</tt:FontSize><tt:FontColor Transparent=\"1\">"
         "<tt:Color X=\"1\" Y=\"2\" Z=\"3\"/></tt:FontColor><tt:PlainText>hello</tt:PlainText></tt:TextString>",
         "<tt:Pos x=\"0.25\" y=\"0.50\"></tt:Pos></tt:Position><tt:TextString><tt:Type>Plain</tt:Type>"
         "<tt:PlainText>hello</tt:PlainText><tt:FontSize>32</tt:FontSize><tt:FontColor Transparent=\"1\"><tt:Color "
         "X=\"1.0\" Y=\"2.0\" Z=\"3.0\"></tt:Color></tt:FontColor></tt:TextString>"},
        {"<tt:Type>Text</tt:Type><tt:TextString><tt:Type>DateAndTime</tt:Type><tt:DateFormat>yyyy-MM-dd</tt:DateFormat>"
         "<tt:TimeFormat>HH:mm:ss</tt:TimeFormat><tt:FontColor><tt:Color X=\"0\" Y=\"0\" Z=\"0\"/></tt:FontColor>"
         "</tt:TextString>",
         "<tt:DateFormat>yyyy-MM-dd</tt:DateFormat><tt:TimeFormat>HH:mm:ss</tt:TimeFormat><tt:FontColor><tt:Color"},
        {"<tt:Type>Text</tt:Type><tt:TextString><tt:Type>Date</tt:Type><tt:DateFormat>MM/dd/yyyy</tt:DateFormat>"
         "</tt:TextString>",
         "<tt:TextString><tt:Type>Date</tt:Type><tt:DateFormat>MM/dd/yyyy</tt:DateFormat></tt:TextString>"},
        {"<tt:Type>Image</tt:Type><tt:Image><tt:ImgPath>/logo.bmp</tt:ImgPath></tt:Image>",
         "<tt:Image><tt:ImgPath>/logo.bmp</tt:ImgPath></tt:Image>"},
        {"<tt:Type>Extended</tt:Type><tt:TextString><tt:PlainText>ignored</tt:PlainText></tt:TextString>",
         "<tt:Pos x=\"0.00\" y=\"0.00\"></tt:Pos></tt:Position></trt:OSD>"},
    };
    for (auto &c : cases) {
        OnvifReply made = onvif_test_call(
            std::string("<trt:CreateOSD><trt:OSD><tt:VideoSourceConfigurationToken>V_SRC_000"
                        "</tt:VideoSourceConfigurationToken>") + c.osd + "</trt:OSD></trt:CreateOSD>");
        // Stops the test here on failure, because the lines below cut the token out of this reply
        // and would work on nonsense without it.
        ASSERT_EQ(made.status, 200) << onvif_test_element(made);
        std::string e = onvif_test_element(made);
        // The opening OSDToken tag is 14 characters long, so a is where the token begins. The
        // second argument of substr is a length, which is why a is subtracted from the position of
        // the closing tag.
        size_t a = e.find("<trt:OSDToken>") + 14;
        std::string token = e.substr(a, e.find("</trt:OSDToken>") - a);
        std::string got = onvif_test_element(onvif_test_call("<trt:GetOSD><trt:OSDToken>" + token + "</trt:OSDToken></trt:GetOSD>"));
        EXPECT_NE(got.find(c.expect), std::string::npos) << c.osd << "\n" << got;
        // Each OSD is deleted before the next is made, so that none of them counts towards the
        // limit tested below.
        EXPECT_EQ(onvif_test_call("<trt:DeleteOSD><trt:OSDToken>" + token + "</trt:OSDToken></trt:DeleteOSD>").status, 200);
    }
    // Exactly five fit, which agrees with the Total of 5 reported by GetOSDOptions further down.
    // ASSERT is used because the refusal of the sixth means nothing unless all five exist.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(onvif_test_call("<trt:CreateOSD><trt:OSD><tt:Type>Text</tt:Type></trt:OSD></trt:CreateOSD>").status, 200);
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<trt:CreateOSD><trt:OSD><tt:Type>Text</tt:Type></trt:OSD></trt:CreateOSD>")),
              "ter:MaxOSDs");
    EXPECT_EQ(onvif_test_fault(onvif_test_call("<trt:SetOSD><trt:OSD token=\"none\"/></trt:SetOSD>")), "ter:NoConfig");
    std::string opts = onvif_test_element(onvif_test_call("<trt:GetOSDOptions/>"));
    EXPECT_NE(opts.find("<tt:MaximumNumberOfOSDs Total=\"5\" PlainText=\"4\" Date=\"1\" Time=\"1\" DateAndTime=\"1\">"
                        "</tt:MaximumNumberOfOSDs>"),
              std::string::npos)
        << opts;
    EXPECT_NE(opts.find("<tt:PositionOption>LowerLeft</tt:PositionOption><tt:PositionOption>LowerRight"),
              std::string::npos);
    // A count above what the list holds writes only the list.
    g_onvif_cfg.OSDConfigurationOptions.DateFormatCount = 1000;
    std::string capped = onvif_test_element(onvif_test_call("<trt:GetOSDOptions/>"));
    size_t n = 0;
    // Counts the opening tags. Resuming at p + 1 steps past the match just found, or the search
    // would return the same position for good.
    for (size_t p = capped.find("<tt:DateFormat>"); p != std::string::npos; p = capped.find("<tt:DateFormat>", p + 1))
        n++;
    // The count was set to 1000 but the list has room for 8. The loop that writes the reply must
    // stop at the smaller of the two, or it would read beyond the end of the array.
    EXPECT_EQ(n, 8u);
}

TEST_F(OnvifPtz, MetadataMulticastFirmwareAndFixedNumbers)
{
    // The rows run in order and build on each other, so they cannot be shuffled.
    // SetMetadataConfiguration stores the name m, AddMetadataConfiguration attaches it to the
    // profile, and GetProfile then shows that name with a use count of 1. In the same way the last
    // row reads back the name p stored by the row before it.
    struct {
        const char *request;
        // Either a fault code starting with ter: or a piece of the successful reply. In both
        // SetConfiguration and SetMetadataConfiguration a timeout of PT0S is refused with
        // ConfigModify, while PT9S and PT30S are taken.
        const char *expect;
    } cases[] = {
        {"<trt:GetMetadataConfigurations/>", "<trt:Configurations token=\"MetadataToken\"><tt:Name>MetadataConfiguration"},
        {"<trt:GetMetadataConfiguration><trt:ConfigurationToken>MetadataToken</trt:ConfigurationToken>"
         "</trt:GetMetadataConfiguration>",
         "<tt:PTZStatus><tt:Status>true</tt:Status><tt:Position>false</tt:Position></tt:PTZStatus>"},
        {"<trt:GetMetadataConfiguration/>", "ter:MissingAttr"},
        {"<trt:GetCompatibleMetadataConfigurations><trt:ProfileToken>x</trt:ProfileToken>"
         "</trt:GetCompatibleMetadataConfigurations>",
         "ter:NoProfile"},
        {"<trt:GetMetadataConfigurationOptions/>",
         "<tt:PTZStatusFilterOptions><tt:PanTiltStatusSupported>true</tt:PanTiltStatusSupported><tt:ZoomStatusSupported>"
         "true</tt:ZoomStatusSupported></tt:PTZStatusFilterOptions>"},
        {"<trt:SetMetadataConfiguration><trt:Configuration token=\"MetadataToken\"><tt:SessionTimeout>PT0S"
         "</tt:SessionTimeout></trt:Configuration></trt:SetMetadataConfiguration>",
         "ter:ConfigModify"},
        {"<trt:SetMetadataConfiguration><trt:Configuration token=\"MetadataToken\"><tt:Name>m</tt:Name>"
         "<tt:SessionTimeout>PT30S</tt:SessionTimeout></trt:Configuration></trt:SetMetadataConfiguration>",
         "<trt:SetMetadataConfigurationResponse />"},
        {"<trt:AddMetadataConfiguration><trt:ProfileToken>PROFILE_000</trt:ProfileToken><trt:ConfigurationToken>"
         "MetadataToken</trt:ConfigurationToken></trt:AddMetadataConfiguration>",
         "<trt:AddMetadataConfigurationResponse />"},
        {"<trt:GetProfile><trt:ProfileToken>PROFILE_000</trt:ProfileToken></trt:GetProfile>",
         "<tt:MetadataConfiguration token=\"MetadataToken\"><tt:Name>m</tt:Name><tt:UseCount>1</tt:UseCount>"},
        {"<trt:RemoveMetadataConfiguration><trt:ProfileToken>PROFILE_000</trt:ProfileToken>"
         "</trt:RemoveMetadataConfiguration>",
         "<trt:RemoveMetadataConfigurationResponse />"},
        {"<trt:StartMulticastStreaming><trt:ProfileToken>PROFILE_000</trt:ProfileToken></trt:StartMulticastStreaming>",
         "<trt:StartMulticastStreamingResponse />"},
        {"<trt:StopMulticastStreaming><trt:ProfileToken>x</trt:ProfileToken></trt:StopMulticastStreaming>",
         "ter:NoProfile"},
        {"<tds:StartFirmwareUpgrade/>",
         "<tds:UploadUri>http://127.0.0.1:8081/FirmwareUpgrade</tds:UploadUri><tds:UploadDelay>PT5S</tds:UploadDelay>"
         "<tds:ExpectedDownTime>PT300S</tds:ExpectedDownTime>"},
        {"<tds:GetWsdlUrl/>", "<tds:WsdlUrl>http://www.onvif.org/</tds:WsdlUrl>"},
        {"<tptz:GetGuaranteedNumberOfVideoEncoderInstances><tptz:ConfigurationToken>any</tptz:ConfigurationToken>"
         "</tptz:GetGuaranteedNumberOfVideoEncoderInstances>",
         "<trt:TotalNumber>6</trt:TotalNumber><trt:JPEG>1</trt:JPEG><trt:H264>5</trt:H264><trt:MPEG4>2</trt:MPEG4>"},
        {"<tptz:SetConfiguration><tptz:PTZConfiguration token=\"PTZConfigurationToken\"><tt:NodeToken>NODE_000"
         "</tt:NodeToken><tt:DefaultPTZTimeout>PT0S</tt:DefaultPTZTimeout></tptz:PTZConfiguration></tptz:SetConfiguration>",
         "ter:ConfigModify"},
        {"<tptz:SetConfiguration><tptz:PTZConfiguration token=\"PTZConfigurationToken\"><tt:Name>p</tt:Name>"
         "<tt:NodeToken>NODE_000</tt:NodeToken><tt:DefaultPTZTimeout>PT9S</tt:DefaultPTZTimeout>"
         "</tptz:PTZConfiguration></tptz:SetConfiguration>",
         "<tptz:SetConfigurationResponse />"},
        {"<tptz:GetConfiguration><tptz:PTZConfigurationToken>PTZConfigurationToken</tptz:PTZConfigurationToken>"
         "</tptz:GetConfiguration>",
         "<tt:Name>p</tt:Name><tt:UseCount>1</tt:UseCount>"},
    };
    for (auto &c : cases) {
        // All rows go to the PTZ address, including those for media and device actions. Unlike
        // GetStatus and Stop, these actions are served without regard to the address.
        OnvifReply r = onvif_test_call(c.request, PTZ);
        if (std::string(c.expect).rfind("ter:", 0) == 0)
            EXPECT_EQ(onvif_test_fault(r), c.expect) << c.request;
        else
            EXPECT_NE(onvif_test_element(r).find(c.expect), std::string::npos) << c.request << "\n"
                                                                              << onvif_test_element(r);
    }
    // Still 1 from StartMulticastStreaming, because the Stop row names an unknown profile and a
    // refused request must not touch this one.
    EXPECT_EQ(onvif_find_profile("PROFILE_000")->multicasting, 1);
    // The duration text PT9S ends up as a plain number of seconds.
    EXPECT_EQ(onvif_find_ptz_cfg("PTZConfigurationToken")->DefaultTimeout, 9);
}

TEST_F(OnvifPtz, EveryActionNameIsServed)
{
    const char *names[] = {
        "GetDeviceInformation", "GetCapabilities", "GetProfiles", "GetProfile", "CreateProfile", "DeleteProfile",
        "AddVideoSourceConfiguration", "RemoveVideoSourceConfiguration", "AddAudioSourceConfiguration",
        "RemoveAudioSourceConfiguration", "AddVideoEncoderConfiguration", "RemoveVideoEncoderConfiguration",
        "AddAudioEncoderConfiguration", "RemoveAudioEncoderConfiguration", "GetSystemDateAndTime",
        "SetSystemDateAndTime", "GetStreamUri", "GetNetworkInterfaces", "SetNetworkInterfaces", "GetVideoSources",
        "GetAudioSources", "GetVideoEncoderConfigurations", "GetCompatibleVideoEncoderConfigurations",
        "GetAudioEncoderConfigurations", "GetCompatibleAudioEncoderConfigurations", "GetVideoSourceConfigurations",
        "GetVideoSourceConfiguration", "GetVideoSourceConfigurationOptions", "SetVideoSourceConfiguration",
        "GetAudioSourceConfigurations", "GetCompatibleAudioSourceConfigurations", "GetAudioSourceConfigurationOptions",
        "GetAudioSourceConfiguration", "SetAudioSourceConfiguration", "GetVideoEncoderConfiguration",
        "SetVideoEncoderConfiguration", "GetAudioEncoderConfiguration", "SetAudioEncoderConfiguration",
        "GetVideoEncoderConfigurationOptions", "GetAudioEncoderConfigurationOptions",
        "GetCompatibleVideoSourceConfigurations", "SystemReboot", "SetSystemFactoryDefault", "GetSystemLog",
        "GetServices", "GetSnapshotUri", "GetScopes", "AddScopes", "SetScopes", "RemoveScopes", "GetHostname",
        "SetHostname", "SetHostnameFromDHCP", "GetNetworkProtocols", "SetNetworkProtocols", "GetNetworkDefaultGateway",
        "SetNetworkDefaultGateway", "GetDiscoveryMode", "SetDiscoveryMode", "GetDNS", "SetDNS", "GetNTP", "SetNTP",
        "GetServiceCapabilities", "GetEventProperties", "Subscribe", "Unsubscribe", "Renew",
        "CreatePullPointSubscription", "PullMessages", "SetSynchronizationPoint", "GetWsdlUrl", "GetNodes", "GetNode",
        "GetConfigurations", "GetConfiguration", "AddPTZConfiguration", "RemovePTZConfiguration",
        "GetConfigurationOptions", "GetStatus", "ContinuousMove", "Stop", "AbsoluteMove", "RelativeMove", "SetPreset",
        "GetPresets", "RemovePreset", "GotoPreset", "GotoHomePosition", "SetHomePosition",
        "GetGuaranteedNumberOfVideoEncoderInstances", "GetImagingSettings", "SetImagingSettings", "GetOptions",
        "GetMoveOptions", "Move", "GetUsers", "CreateUsers", "DeleteUsers", "SetUser", "UpgradeSystemFirmware",
        "StartFirmwareUpgrade", "GetOSDs", "GetOSD", "SetOSD", "GetOSDOptions", "CreateOSD", "DeleteOSD",
        "SetConfiguration", "StartMulticastStreaming", "StopMulticastStreaming", "GetMetadataConfigurations",
        "GetMetadataConfiguration", "GetCompatibleMetadataConfigurations", "GetMetadataConfigurationOptions",
        "SetMetadataConfiguration", "AddMetadataConfiguration", "RemoveMetadataConfiguration"};
    // Pins the size of the list, so adding or dropping a name fails here until the number is
    // changed as well.
    ASSERT_EQ(sizeof(names) / sizeof(names[0]), 118u);
    // Bare requests without their elements: the rows whose missing token means the default fault.
    const std::vector<std::string> default_fault = {"GetSnapshotUri", "GetNode", "GetConfiguration",
                                                    "GetConfigurationOptions", "GetStatus", "Stop",
                                                    "SetHostnameFromDHCP"};
    // Each name is sent as an empty element to the event address. For GetStatus and Stop neither
    // the address nor a token fits there, which is why both are in the list of names allowed to
    // reach the default fault.
    for (const char *n : names) {
        // A name the lookup does not know ends the whole test at once, so a failure here also
        // means that the names after it were not tried.
        ASSERT_NE(soap_find_action(n), nullptr) << n;
        OnvifReply r = onvif_test_call(std::string("<") + n + "/>", "/onvif/event_service HTTP/1.1");
        // This action answers with nothing at all, seen here as status 0, so there is no body to
        // examine and the checks below are skipped.
        if (std::string(n) == "UpgradeSystemFirmware") {
            EXPECT_EQ(r.status, 0) << "silence";
            continue;
        }
        // A request without its elements may be refused, but it must still get a proper answer.
        // Authentication is off here, so 401 would be wrong too.
        EXPECT_TRUE(r.status == 200 || r.status == 400) << n;
        // Both the code and the reason text have to match before a reply counts as the default
        // fault. The code alone would not tell it from a handler that refuses with the same code.
        bool is_default = onvif_test_fault(r) == "ter:ActionNotSupported" &&
                          r.body.find("Action Not Implemented") != std::string::npos;
        bool allowed = std::find(default_fault.begin(), default_fault.end(), n) != default_fault.end();
        // The check goes one way. A name outside the list fails if it reaches the default fault,
        // but a listed name may also answer in some other way without failing.
        EXPECT_TRUE(!is_default || allowed) << n << " fell to the default fault";
    }
}
