// Media replies: profiles and the configurations they link, sources with their imaging
// settings, the option sets and the stream and snapshot addresses.
#include <stdio.h>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap_parser.h"

namespace {

// Any non-zero value counts as true, so an int flag holding 1 or 2 gives the same text. The words
// are the lower-case ones an XML boolean takes.
const char *tf(int v) { return v ? "true" : "false"; }

// Common start of the PTZ space URIs. It ends in a slash, so the suffixes in the format strings
// begin without one: with PanTiltSpaces/PositionGenericSpace appended, the URI ends in
// tptz/PanTiltSpaces/PositionGenericSpace.
constexpr const char *kSpace = "http://www.onvif.org/ver10/tptz/";

// Shared by the video encoder, audio encoder and metadata bodies, so a change here alters all
// three. The address type is fixed to IPv4, which means the record's address field has to hold an
// IPv4 address.
void build_Multicast_xml(onvif_writer &w, const onvif_multicast_cfg &m)
{
    w.put("<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>%s</tt:IPv4Address></tt:Address>"
          "<tt:Port>%d</tt:Port><tt:TTL>%d</tt:TTL><tt:AutoStart>%s</tt:AutoStart></tt:Multicast>",
          m.IPv4Address, m.Port, m.TTL, tf(m.AutoStart));
}

// Writes only the children of the configuration element. The caller opens and closes the element
// and puts the token on it, because the same body goes under different names:
// VideoSourceConfiguration in a profile, Configurations in a list, Configuration in a single
// reply. The other body builders keep to the same split.
void build_VideoSourceConfiguration_xml(onvif_writer &w, const onvif_video_source_cfg *c)
{
    // The Bounds attributes run height, width, y, x, and the arguments must follow that order. All
    // four are plain ints, so a swapped pair would still compile and send a wrong rectangle.
    w.put("<tt:Name>%s</tt:Name><tt:UseCount>%d</tt:UseCount><tt:SourceToken>%s</tt:SourceToken>"
          "<tt:Bounds height=\"%d\" width=\"%d\" y=\"%d\" x=\"%d\" />",
          c->Name, c->UseCount, c->SourceToken, c->height, c->width, c->y, c->x);
}

void build_AudioSourceConfiguration_xml(onvif_writer &w, const onvif_audio_source_cfg *c)
{
    w.put("<tt:Name>%s</tt:Name><tt:UseCount>%d</tt:UseCount><tt:SourceToken>%s</tt:SourceToken>", c->Name,
          c->UseCount, c->SourceToken);
}

// The order of the steps is the order the ONVIF schema gives the children: the common fields, rate
// control, the codec block, multicast, then the session timeout. Strict clients validate that
// sequence, so a new element has to go in at its schema position and not simply at the end.
void build_VideoEncoderConfiguration_xml(onvif_writer &w, const onvif_video_encoder_cfg *c)
{
    w.put("<tt:Name>%s</tt:Name><tt:UseCount>%d</tt:UseCount><tt:Encoding>%s</tt:Encoding><tt:Resolution>"
          "<tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution><tt:Quality>%d</tt:Quality>",
          c->Name, c->UseCount, onvif_VideoEncodingToString(c->Encoding), c->Width, c->Height, c->Quality);
    // Rate control is optional in the schema. When the flag is clear, the whole block is left out,
    // so that unset limits are not reported as real ones.
    if (c->flags & VENC_F_RATE)
        w.put("<tt:RateControl><tt:FrameRateLimit>%d</tt:FrameRateLimit><tt:EncodingInterval>%d</tt:EncodingInterval>"
              "<tt:BitrateLimit>%d</tt:BitrateLimit></tt:RateControl>",
              c->FrameRateLimit, c->EncodingInterval, c->BitrateLimit);
    // At most one codec block is written, picked by Encoding and not by which fields are filled. A
    // record set to H264 reports H264GovLength even if Mpeg4GovLength still holds a value; an
    // encoding that is neither of the two, such as JPEG, gets no block.
    if (c->Encoding == VideoEncoding_H264)
        w.put("<tt:H264><tt:GovLength>%d</tt:GovLength><tt:H264Profile>%s</tt:H264Profile></tt:H264>",
              c->H264GovLength, onvif_H264ProfileToString(c->H264Profile));
    else if (c->Encoding == VideoEncoding_MPEG4)
        w.put("<tt:MPEG4><tt:GovLength>%d</tt:GovLength><tt:Mpeg4Profile>%s</tt:Mpeg4Profile></tt:MPEG4>",
              c->Mpeg4GovLength, onvif_Mpeg4ProfileToString(c->Mpeg4Profile));
    build_Multicast_xml(w, c->Multicast);
    // The timeout is an XML duration counted in whole seconds: a SessionTimeout of 60 goes out as
    // PT60S, and 90 as PT90S, with no conversion to minutes.
    w.put("<tt:SessionTimeout>PT%dS</tt:SessionTimeout>", c->SessionTimeout);
}

void build_AudioEncoderConfiguration_xml(onvif_writer &w, const onvif_audio_encoder_cfg *c)
{
    w.put("<tt:Name>%s</tt:Name><tt:UseCount>%d</tt:UseCount><tt:Encoding>%s</tt:Encoding><tt:Bitrate>%d</tt:Bitrate>"
          "<tt:SampleRate>%d</tt:SampleRate>",
          c->Name, c->UseCount, onvif_AudioEncodingToString(c->Encoding), c->Bitrate, c->SampleRate);
    build_Multicast_xml(w, c->Multicast);
    w.put("<tt:SessionTimeout>PT%dS</tt:SessionTimeout>", c->SessionTimeout);
}

// Writes the configurations a profile links to, for both the single-profile replies and the full
// list. A null pointer means that kind is not linked and its element is left out: a profile with
// only a video source and a video encoder yields two elements. The order of the blocks is the
// schema's order within a Profile and should be kept.
void build_Profile_xml(onvif_writer &w, const onvif_profile *p)
{
    if (p->v_src_cfg) {
        w.put("<tt:VideoSourceConfiguration token=\"%s\">", p->v_src_cfg->token);
        build_VideoSourceConfiguration_xml(w, p->v_src_cfg);
        w.text("</tt:VideoSourceConfiguration>");
    }
    if (p->a_src_cfg) {
        w.put("<tt:AudioSourceConfiguration token=\"%s\">", p->a_src_cfg->token);
        build_AudioSourceConfiguration_xml(w, p->a_src_cfg);
        w.text("</tt:AudioSourceConfiguration>");
    }
    if (p->v_enc_cfg) {
        w.put("<tt:VideoEncoderConfiguration token=\"%s\">", p->v_enc_cfg->token);
        build_VideoEncoderConfiguration_xml(w, p->v_enc_cfg);
        w.text("</tt:VideoEncoderConfiguration>");
    }
    if (p->a_enc_cfg) {
        w.put("<tt:AudioEncoderConfiguration token=\"%s\">", p->a_enc_cfg->token);
        build_AudioEncoderConfiguration_xml(w, p->a_enc_cfg);
        w.text("</tt:AudioEncoderConfiguration>");
    }
    // The PTZ and metadata bodies are defined further down with external linkage, outside the
    // unnamed namespace, so this call depends on their declarations in the included headers.
    if (p->ptz_cfg) {
        w.put("<tt:PTZConfiguration token=\"%s\">", p->ptz_cfg->token);
        build_PTZConfiguration_xml(w, p->ptz_cfg);
        w.text("</tt:PTZConfiguration>");
    }
    if (p->metadata_cfg) {
        w.put("<tt:MetadataConfiguration token=\"%s\">", p->metadata_cfg->token);
        build_MetadataConfiguration_xml(w, p->metadata_cfg);
        w.text("</tt:MetadataConfiguration>");
    }
}

// Common path of GetProfile and CreateProfile, which differ only in the response element and in
// the code returned for an unknown token. That code is the caller's choice, passed as missing.
int one_profile(char *p_buf, int mlen, const char *token, const char *element, int missing)
{
    // The lookup comes before the writer is set up, so an unknown token returns its error code
    // with no reply begun. The other builders that take a token keep the same order.
    const onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return missing;
    // Every reply follows this sequence: head(), the response element, tail(), finish(). The
    // single put() calls are not checked; the result of finish() is the reply's length, or
    // negative on failure, so it has to be what the builder returns.
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<%s><trt:Profile fixed=\"%s\" token=\"%s\"><tt:Name>%s</tt:Name>", element, tf(p->fixed), p->token, p->name);
    build_Profile_xml(w, p);
    w.put("</trt:Profile></%s>", element);
    w.tail();
    return w.finish();
}

// The configuration lists: every record of one kind, in list order.
template <typename T>
int cfg_list(char *p_buf, int mlen, const char *element, T *head, void (*body)(onvif_writer &, const T *))
{
    // T is deduced from both head and body, so the list and the body builder must be of the same
    // record type; pairing the audio list with the video builder does not compile. An empty list
    // is no error: the response element is written with nothing inside.
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<%s>", element);
    for (const T *c = head; c; c = c->next) {
        w.put("<trt:Configurations token=\"%s\">", c->token);
        body(w, c);
        w.text("</trt:Configurations>");
    }
    w.put("</%s>", element);
    w.tail();
    return w.finish();
}

// The profile token only decides between an error and a reply. Once the profile is known to exist,
// the full list of that kind is sent, without narrowing it to the profile's current links.
template <typename T>
int cfg_compatible(char *p_buf, int mlen, const void *argv, const char *element, T *head,
                   void (*body)(onvif_writer &, const T *))
{
    // -13 is the code used throughout for a profile that does not exist; -15 is its counterpart
    // for a configuration. The two must stay distinct, since the return value is all the caller
    // has to tell the cases apart.
    if (!onvif_find_profile((const char *)argv))
        return -13;
    return cfg_list(p_buf, mlen, element, head, body);
}

// The finder and the body builder are both tied to T, so a call cannot look up one kind of record
// and print it as another. The argument is used directly as the token string, not as a request
// struct.
template <typename T>
int cfg_one(char *p_buf, int mlen, const void *argv, const char *element, T *(*find)(const char *),
            void (*body)(onvif_writer &, const T *))
{
    const T *c = find((const char *)argv);
    if (!c)
        return -15;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<%s><trt:Configuration token=\"%s\">", element, c->token);
    body(w, c);
    w.put("</trt:Configuration></%s>", element);
    w.tail();
    return w.finish();
}

// The name is used twice, for the opening and the closing tag, so it must be a bare element name
// without the tt prefix. With XRange, 0 and 1920 it writes a tt:XRange holding Min 0 and Max 1920.
void range(onvif_writer &w, const char *name, int min, int max)
{
    w.put("<tt:%s><tt:Min>%d</tt:Min><tt:Max>%d</tt:Max></tt:%s>", name, min, max, name);
}

// Goes through every slot instead of stopping at the first empty one, so a table with gaps still
// lists all its entries. A slot counts as empty when either side is zero: 1920 by 0 is skipped.
void resolutions(onvif_writer &w, const onvif_resolution *res)
{
    for (int i = 0; i < MAX_RES_NUMS; i++)
        if (res[i].w && res[i].h)
            w.put("<tt:ResolutionsAvailable><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:ResolutionsAvailable>",
                  res[i].w, res[i].h);
}

// The token checks of the option replies: -13 or -15 for a named item that does not exist.
template <typename T>
int check_option_tokens(const GetConfigurationOptions_REQ *req, T *(*find)(const char *), T *onvif_profile::*member,
                        const T **chosen)
{
    *chosen = nullptr;
    // With no request there is nothing to check, and chosen stays null, which callers read as "no
    // particular configuration".
    if (!req)
        return 0;
    // Bit 1 marks a profile token as present and bit 2 a configuration token. An element that was
    // sent but is empty is treated as if it were absent, so it does not lead to an error.
    if ((req->flags & 1) && req->ProfileToken[0]) {
        const onvif_profile *p = onvif_find_profile(req->ProfileToken);
        if (!p)
            return -13;
        *chosen = p->*member;
    }
    // This check comes second on purpose of precedence: when both tokens are given and valid, the
    // named configuration replaces the one linked by the profile. Both are still checked, so a
    // good configuration token does not excuse an unknown profile, which has already returned -13.
    if ((req->flags & 2) && req->ConfigurationToken[0]) {
        const T *c = find(req->ConfigurationToken);
        if (!c)
            return -15;
        *chosen = c;
    }
    // Success does not promise a configuration: chosen is still null when no token was given, or
    // when the profile exists but links none of this kind. Callers must test it before use.
    return 0;
}

} // namespace

void build_PTZConfiguration_xml(onvif_writer &w, const onvif_ptz_cfg *c)
{
    w.put("<tt:Name>%s</tt:Name><tt:UseCount>%d</tt:UseCount><tt:NodeToken>%s</tt:NodeToken>", c->Name, c->UseCount,
          c->NodeToken);
    // PantTilt in the first element is the ONVIF schema's own spelling; correcting it would give
    // clients an element they do not know. The format has six URI slots, and each needs its own
    // kSpace argument.
    w.put("<tt:DefaultAbsolutePantTiltPositionSpace>%sPanTiltSpaces/PositionGenericSpace"
          "</tt:DefaultAbsolutePantTiltPositionSpace>"
          "<tt:DefaultAbsoluteZoomPositionSpace>%sZoomSpaces/PositionGenericSpace</tt:DefaultAbsoluteZoomPositionSpace>"
          "<tt:DefaultRelativePanTiltTranslationSpace>%sPanTiltSpaces/TranslationGenericSpace"
          "</tt:DefaultRelativePanTiltTranslationSpace>"
          "<tt:DefaultRelativeZoomTranslationSpace>%sZoomSpaces/TranslationGenericSpace"
          "</tt:DefaultRelativeZoomTranslationSpace>"
          "<tt:DefaultContinuousPanTiltVelocitySpace>%sPanTiltSpaces/VelocityGenericSpace"
          "</tt:DefaultContinuousPanTiltVelocitySpace>"
          "<tt:DefaultContinuousZoomVelocitySpace>%sZoomSpaces/VelocityGenericSpace"
          "</tt:DefaultContinuousZoomVelocitySpace>",
          kSpace, kSpace, kSpace, kSpace, kSpace, kSpace);
    // The outer flag decides whether the speed element exists at all, and the two inner flags
    // which axes it holds. The inner flags have no effect here unless the outer test passes.
    if (c->flags & PTZCFG_F_SPEED) {
        w.text("<tt:DefaultPTZSpeed>");
        // The casts give the format the double it needs whatever type the field has. One decimal
        // is kept, so a speed of 0.26 is sent as 0.3.
        if (c->flags & PTZCFG_F_SPEED_PT)
            w.put("<tt:PanTilt x=\"%0.1f\" y=\"%0.1f\" space=\"%sPanTiltSpaces/GenericSpeedSpace\" />",
                  (double)c->PanSpeed, (double)c->TiltSpeed, kSpace);
        if (c->flags & PTZCFG_F_SPEED_Z)
            w.put("<tt:Zoom x=\"%0.1f\" space=\"%sZoomSpaces/ZoomGenericSpeedSpace\" />", (double)c->ZoomSpeed, kSpace);
        w.text("</tt:DefaultPTZSpeed>");
    }
    if (c->flags & PTZCFG_F_TIMEOUT)
        w.put("<tt:DefaultPTZTimeout>PT%dS</tt:DefaultPTZTimeout>", c->DefaultTimeout);
    if (c->flags & PTZCFG_F_PTLIMITS)
        w.put("<tt:PanTiltLimits><tt:Range><tt:URI>%sPanTiltSpaces/PositionGenericSpace</tt:URI>"
              "<tt:XRange><tt:Min>%0.1f</tt:Min><tt:Max>%0.1f</tt:Max></tt:XRange>"
              "<tt:YRange><tt:Min>%0.1f</tt:Min><tt:Max>%0.1f</tt:Max></tt:YRange></tt:Range></tt:PanTiltLimits>",
              kSpace, (double)c->PanMin, (double)c->PanMax, (double)c->TiltMin, (double)c->TiltMax);
    if (c->flags & PTZCFG_F_ZLIMITS)
        w.put("<tt:ZoomLimits><tt:Range><tt:URI>%sZoomSpaces/PositionGenericSpace</tt:URI>"
              "<tt:XRange><tt:Min>%0.1f</tt:Min><tt:Max>%0.1f</tt:Max></tt:XRange></tt:Range></tt:ZoomLimits>",
              kSpace, (double)c->ZoomMin, (double)c->ZoomMax);
    if (c->flags & PTZCFG_F_DIRECTION) {
        w.text("<tt:Extension>");
        // The PTControlDirection wrapper is written only when at least one of its two children
        // follows, and each child then has its own flag test.
        if (c->flags & (PTZCFG_F_EFLIP | PTZCFG_F_REVERSE)) {
            w.text("<tt:PTControlDirection>");
            if (c->flags & PTZCFG_F_EFLIP)
                w.put("<tt:EFlip><tt:Mode>%s</tt:Mode></tt:EFlip>", onvif_EFlipModeToString(c->EFlipMode));
            if (c->flags & PTZCFG_F_REVERSE)
                w.put("<tt:Reverse><tt:Mode>%s</tt:Mode></tt:Reverse>", onvif_ReverseModeToString(c->ReverseMode));
            w.text("</tt:PTControlDirection>");
        }
        w.text("</tt:Extension>");
    }
}

void build_MetadataConfiguration_xml(onvif_writer &w, const onvif_metadata_cfg *c)
{
    w.put("<tt:Name>%s</tt:Name><tt:UseCount>%d</tt:UseCount>", c->Name, c->UseCount);
    if (c->flags & META_F_PTZSTATUS)
        w.put("<tt:PTZStatus><tt:Status>%s</tt:Status><tt:Position>%s</tt:Position></tt:PTZStatus>", tf(c->PTZStatus),
              tf(c->PTZPosition));
    if (c->flags & META_F_ANALYTICS)
        w.put("<tt:Analytics>%s</tt:Analytics>", tf(c->Analytics));
    build_Multicast_xml(w, c->Multicast);
    w.put("<tt:SessionTimeout>PT%dS</tt:SessionTimeout>", c->SessionTimeout);
}

// Writes the children of an Imaging element that the caller has opened. The settings are one
// global record, not one per source, and each group appears only when its flag is set, so a client
// can tell an unsupported setting from one whose value is zero.
void build_ImagingSettings_xml(onvif_writer &w)
{
    const onvif_ImagingSettings &s = g_onvif_cfg.ImagingSettings;
    if (s.BacklightCompensationFlag)
        w.put("<tt:BacklightCompensation><tt:Mode>%s</tt:Mode><tt:Level>%0.1f</tt:Level></tt:BacklightCompensation>",
              onvif_BacklightCompensationModeToString(s.BacklightCompensationMode),
              (double)s.BacklightCompensationLevel);
    if (s.BrightnessFlag)
        w.put("<tt:Brightness>%0.1f</tt:Brightness>", (double)s.Brightness);
    if (s.ColorSaturationFlag)
        w.put("<tt:ColorSaturation>%0.1f</tt:ColorSaturation>", (double)s.ColorSaturation);
    if (s.ContrastFlag)
        w.put("<tt:Contrast>%0.1f</tt:Contrast>", (double)s.Contrast);
    // The flag covers the whole exposure group: mode, window, limits and current values are sent
    // together or not at all. The element is opened in the first put() and closed in the last, so
    // nothing may return in between.
    if (s.ExposureFlag) {
        w.put("<tt:Exposure><tt:Mode>%s</tt:Mode><tt:Priority>%s</tt:Priority>",
              onvif_ExposureModeToString(s.ExposureMode), onvif_ExposurePriorityToString(s.ExposurePriority));
        w.put("<tt:Window bottom=\"%0.1f\" top=\"%0.1f\" right=\"%0.1f\" left=\"%0.1f\"></tt:Window>",
              (double)s.WindowBottom, (double)s.WindowTop, (double)s.WindowRight, (double)s.WindowLeft);
        w.put("<tt:MinExposureTime>%0.1f</tt:MinExposureTime><tt:MaxExposureTime>%0.1f</tt:MaxExposureTime>"
              "<tt:MinGain>%0.1f</tt:MinGain><tt:MaxGain>%0.1f</tt:MaxGain><tt:MinIris>%0.1f</tt:MinIris>"
              "<tt:MaxIris>%0.1f</tt:MaxIris><tt:ExposureTime>%0.1f</tt:ExposureTime><tt:Gain>%0.1f</tt:Gain>"
              "<tt:Iris>%0.1f</tt:Iris></tt:Exposure>",
              (double)s.MinExposureTime, (double)s.MaxExposureTime, (double)s.MinGain, (double)s.MaxGain,
              (double)s.MinIris, (double)s.MaxIris, (double)s.ExposureTime, (double)s.Gain, (double)s.Iris);
    }
    if (s.FocusFlag)
        w.put("<tt:Focus><tt:AutoFocusMode>%s</tt:AutoFocusMode><tt:DefaultSpeed>%0.1f</tt:DefaultSpeed>"
              "<tt:NearLimit>%0.1f</tt:NearLimit><tt:FarLimit>%0.1f</tt:FarLimit></tt:Focus>",
              onvif_AutoFocusModeToString(s.AutoFocusMode), (double)s.DefaultSpeed, (double)s.NearLimit,
              (double)s.FarLimit);
    if (s.IrCutFilterFlag)
        w.put("<tt:IrCutFilter>%s</tt:IrCutFilter>", onvif_IrCutFilterModeToString(s.IrCutFilter));
    if (s.SharpnessFlag)
        w.put("<tt:Sharpness>%0.1f</tt:Sharpness>", (double)s.Sharpness);
    if (s.WideDynamicRangeFlag)
        w.put("<tt:WideDynamicRange><tt:Mode>%s</tt:Mode><tt:Level>%0.1f</tt:Level></tt:WideDynamicRange>",
              onvif_WideDynamicModeToString(s.WideDynamicMode), (double)s.WideDynamicLevel);
    if (s.WhiteBalanceFlag)
        w.put("<tt:WhiteBalance><tt:Mode>%s</tt:Mode><tt:CrGain>%0.1f</tt:CrGain><tt:CbGain>%0.1f</tt:CbGain>"
              "</tt:WhiteBalance>",
              onvif_WhiteBalanceModeToString(s.WhiteBalanceMode), (double)s.CrGain, (double)s.CbGain);
}

// Repeats the profile element of one_profile under the plural name the list reply needs. With no
// profiles it still returns a well-formed, empty response and not an error.
int build_GetProfiles_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetProfilesResponse>");
    for (const onvif_profile *p = g_onvif_cfg.profiles; p; p = p->next) {
        w.put("<trt:Profiles fixed=\"%s\" token=\"%s\"><tt:Name>%s</tt:Name>", tf(p->fixed), p->token, p->name);
        build_Profile_xml(w, p);
        w.text("</trt:Profiles>");
    }
    w.text("</trt:GetProfilesResponse>");
    w.tail();
    return w.finish();
}

int build_GetProfile_rly_xml(char *p_buf, int mlen, const void *argv)
{
    return one_profile(p_buf, mlen, (const char *)argv, "trt:GetProfileResponse", -13);
}

// The reply is built from the stored profile, looked up again by token, so the new profile has to
// be in the list before this is called; otherwise the result is -1.
int build_CreateProfile_rly_xml(char *p_buf, int mlen, const void *argv)
{
    return one_profile(p_buf, mlen, (const char *)argv, "trt:CreateProfileResponse", -1);
}

// The list replies ignore their request argument and only pair a global list with its body
// builder.
int build_GetVideoSourceConfigurations_rly_xml(char *b, int n, const void *)
{
    return cfg_list(b, n, "trt:GetVideoSourceConfigurationsResponse", g_onvif_cfg.v_src_cfg,
                    build_VideoSourceConfiguration_xml);
}
int build_GetAudioSourceConfigurations_rly_xml(char *b, int n, const void *)
{
    return cfg_list(b, n, "trt:GetAudioSourceConfigurationsResponse", g_onvif_cfg.a_src_cfg,
                    build_AudioSourceConfiguration_xml);
}
int build_GetVideoEncoderConfigurations_rly_xml(char *b, int n, const void *)
{
    return cfg_list(b, n, "trt:GetVideoEncoderConfigurationsResponse", g_onvif_cfg.v_enc_cfg,
                    build_VideoEncoderConfiguration_xml);
}
int build_GetAudioEncoderConfigurations_rly_xml(char *b, int n, const void *)
{
    return cfg_list(b, n, "trt:GetAudioEncoderConfigurationsResponse", g_onvif_cfg.a_enc_cfg,
                    build_AudioEncoderConfiguration_xml);
}
// Here the argument is the profile token itself; an unknown one gives -13.
int build_GetCompatibleVideoSourceConfigurations_rly_xml(char *b, int n, const void *a)
{
    return cfg_compatible(b, n, a, "trt:GetCompatibleVideoSourceConfigurationsResponse", g_onvif_cfg.v_src_cfg,
                          build_VideoSourceConfiguration_xml);
}
int build_GetCompatibleAudioSourceConfigurations_rly_xml(char *b, int n, const void *a)
{
    return cfg_compatible(b, n, a, "trt:GetCompatibleAudioSourceConfigurationsResponse", g_onvif_cfg.a_src_cfg,
                          build_AudioSourceConfiguration_xml);
}
int build_GetCompatibleVideoEncoderConfigurations_rly_xml(char *b, int n, const void *a)
{
    return cfg_compatible(b, n, a, "trt:GetCompatibleVideoEncoderConfigurationsResponse", g_onvif_cfg.v_enc_cfg,
                          build_VideoEncoderConfiguration_xml);
}
int build_GetCompatibleAudioEncoderConfigurations_rly_xml(char *b, int n, const void *a)
{
    return cfg_compatible(b, n, a, "trt:GetCompatibleAudioEncoderConfigurationsResponse", g_onvif_cfg.a_enc_cfg,
                          build_AudioEncoderConfiguration_xml);
}
// Here the argument is the configuration token; one that finds no record gives -15.
int build_GetVideoSourceConfiguration_rly_xml(char *b, int n, const void *a)
{
    return cfg_one(b, n, a, "trt:GetVideoSourceConfigurationResponse", onvif_find_video_source_cfg,
                   build_VideoSourceConfiguration_xml);
}
int build_GetAudioSourceConfiguration_rly_xml(char *b, int n, const void *a)
{
    return cfg_one(b, n, a, "trt:GetAudioSourceConfigurationResponse", onvif_find_audio_source_cfg,
                   build_AudioSourceConfiguration_xml);
}
int build_GetVideoEncoderConfiguration_rly_xml(char *b, int n, const void *a)
{
    return cfg_one(b, n, a, "trt:GetVideoEncoderConfigurationResponse", onvif_find_video_encoder_cfg,
                   build_VideoEncoderConfiguration_xml);
}
int build_GetAudioEncoderConfiguration_rly_xml(char *b, int n, const void *a)
{
    return cfg_one(b, n, a, "trt:GetAudioEncoderConfigurationResponse", onvif_find_audio_encoder_cfg,
                   build_AudioEncoderConfiguration_xml);
}

int build_GetVideoSources_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetVideoSourcesResponse>");
    for (const onvif_video_source *v = g_onvif_cfg.v_src; v; v = v->next) {
        w.put("<trt:VideoSources token=\"%s\"><tt:Framerate>%0.1f</tt:Framerate><tt:Resolution><tt:Width>%d</tt:Width>"
              "<tt:Height>%d</tt:Height></tt:Resolution><tt:Imaging>",
              v->token, (double)v->Framerate, v->Width, v->Height);
        // Since the imaging record is global, each source in the reply carries the same settings;
        // only the token, frame rate and size differ.
        build_ImagingSettings_xml(w);
        w.text("</tt:Imaging></trt:VideoSources>");
    }
    w.text("</trt:GetVideoSourcesResponse>");
    w.tail();
    return w.finish();
}

int build_GetAudioSources_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetAudioSourcesResponse>");
    for (const onvif_audio_source *a = g_onvif_cfg.a_src; a; a = a->next)
        w.put("<trt:AudioSources token=\"%s\"><tt:Channels>%d</tt:Channels></trt:AudioSources>", a->token, a->Channels);
    w.text("</trt:GetAudioSourcesResponse>");
    w.tail();
    return w.finish();
}

int build_GetVideoSourceConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_video_source_cfg *chosen;
    int r = check_option_tokens((const GetConfigurationOptions_REQ *)argv, onvif_find_video_source_cfg,
                                &onvif_profile::v_src_cfg, &chosen);
    // Tokens are checked before any output, and the -13 or -15 is passed on unchanged.
    if (r)
        return r;
    const onvif_VideoSourceConfigurationOptions &o = g_onvif_cfg.VideoSourceConfigurationOptions;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetVideoSourceConfigurationOptionsResponse><trt:Options><tt:BoundsRange>");
    range(w, "XRange", o.XRange.Min, o.XRange.Max);
    range(w, "YRange", o.YRange.Min, o.YRange.Max);
    range(w, "WidthRange", o.WidthRange.Min, o.WidthRange.Max);
    range(w, "HeightRange", o.HeightRange.Min, o.HeightRange.Max);
    w.text("</tt:BoundsRange>");
    // A chosen configuration narrows the answer to the one source it uses. Without one, all
    // sources are offered: with three in the list, three elements are written.
    if (chosen)
        w.put("<tt:VideoSourceTokensAvailable>%s</tt:VideoSourceTokensAvailable>", chosen->SourceToken);
    else
        for (const onvif_video_source *v = g_onvif_cfg.v_src; v; v = v->next)
            w.put("<tt:VideoSourceTokensAvailable>%s</tt:VideoSourceTokensAvailable>", v->token);
    w.text("</trt:Options></trt:GetVideoSourceConfigurationOptionsResponse>");
    w.tail();
    return w.finish();
}

int build_GetAudioSourceConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_audio_source_cfg *chosen;
    int r = check_option_tokens((const GetConfigurationOptions_REQ *)argv, onvif_find_audio_source_cfg,
                                &onvif_profile::a_src_cfg, &chosen);
    if (r)
        return r;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetAudioSourceConfigurationOptionsResponse><trt:Options>");
    // Same rule as for video sources: the chosen configuration's own input, or else every audio
    // source in the list.
    if (chosen)
        w.put("<tt:InputTokensAvailable>%s</tt:InputTokensAvailable>", chosen->SourceToken);
    else
        for (const onvif_audio_source *a = g_onvif_cfg.a_src; a; a = a->next)
            w.put("<tt:InputTokensAvailable>%s</tt:InputTokensAvailable>", a->token);
    w.text("</trt:Options></trt:GetAudioSourceConfigurationOptionsResponse>");
    w.tail();
    return w.finish();
}

int build_GetVideoEncoderConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_video_encoder_cfg *chosen;
    int r = check_option_tokens((const GetConfigurationOptions_REQ *)argv, onvif_find_video_encoder_cfg,
                                &onvif_profile::v_enc_cfg, &chosen);
    if (r)
        return r;
    // The options come from one global set, so the tokens decide only between an error and the
    // reply, not which ranges are sent.
    const onvif_VideoEncoderOptions &o = g_onvif_cfg.VideoEncoderConfigurationOptions;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>");
    range(w, "QualityRange", o.QualityRange.Min, o.QualityRange.Max);
    // Each codec block depends on its own flag, and the blocks stand in schema order: JPEG, MPEG4,
    // H264. JPEG has no GovLengthRange, as it has no groups of pictures.
    if (o.JPEGFlag) {
        w.text("<tt:JPEG>");
        resolutions(w, o.JPEGRes);
        range(w, "FrameRateRange", o.JPEGFrameRate.Min, o.JPEGFrameRate.Max);
        range(w, "EncodingIntervalRange", o.JPEGEncInterval.Min, o.JPEGEncInterval.Max);
        w.text("</tt:JPEG>");
    }
    if (o.MPEG4Flag) {
        w.text("<tt:MPEG4>");
        resolutions(w, o.MPEG4Res);
        range(w, "GovLengthRange", o.MPEG4GovLength.Min, o.MPEG4GovLength.Max);
        range(w, "FrameRateRange", o.MPEG4FrameRate.Min, o.MPEG4FrameRate.Max);
        range(w, "EncodingIntervalRange", o.MPEG4EncInterval.Min, o.MPEG4EncInterval.Max);
        if (o.Mpeg4SP)
            w.text("<tt:Mpeg4ProfilesSupported>SP</tt:Mpeg4ProfilesSupported>");
        if (o.Mpeg4ASP)
            w.text("<tt:Mpeg4ProfilesSupported>ASP</tt:Mpeg4ProfilesSupported>");
        w.text("</tt:MPEG4>");
    }
    if (o.H264Flag) {
        w.text("<tt:H264>");
        resolutions(w, o.H264Res);
        range(w, "GovLengthRange", o.H264GovLength.Min, o.H264GovLength.Max);
        range(w, "FrameRateRange", o.H264FrameRate.Min, o.H264FrameRate.Max);
        range(w, "EncodingIntervalRange", o.H264EncInterval.Min, o.H264EncInterval.Max);
        // Pairs each support flag with its ONVIF profile name; the table order is the output
        // order. With Baseline and High set, two elements are written, Baseline first.
        const struct {
            int on;
            const char *name;
        } profiles[] = {{o.H264Baseline, "Baseline"}, {o.H264Main, "Main"}, {o.H264Extended, "Extended"},
                        {o.H264High, "High"}};
        for (const auto &p : profiles)
            if (p.on)
                w.put("<tt:H264ProfilesSupported>%s</tt:H264ProfilesSupported>", p.name);
        w.text("</tt:H264>");
    }
    w.text("</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>");
    w.tail();
    return w.finish();
}

int build_GetAudioEncoderConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_audio_encoder_cfg *chosen;
    int r = check_option_tokens((const GetConfigurationOptions_REQ *)argv, onvif_find_audio_encoder_cfg,
                                &onvif_profile::a_enc_cfg, &chosen);
    if (r)
        return r;
    const onvif_AudioEncoderOptions &o = g_onvif_cfg.AudioEncoderConfigurationOptions;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>");
    // The stored count is capped at three, and the two inner counts at eight, so a larger count
    // cannot carry the index past those limits: a count of 5 reads entries 0 to 2.
    for (int i = 0; i < o.count && i < 3; i++) {
        const onvif_AudioEncoderOption &e = o.opt[i];
        w.put("<tt:Options><tt:Encoding>%s</tt:Encoding><tt:BitrateList>", onvif_AudioEncodingToString(e.Encoding));
        // Entries of zero or below are skipped but still use up a place: with a count of 3 and the
        // values 64, 0, 128, two items are written.
        for (int b = 0; b < e.BitrateCount && b < 8; b++)
            if (e.BitrateList[b] > 0)
                w.put("<tt:Items>%d</tt:Items>", e.BitrateList[b]);
        w.text("</tt:BitrateList><tt:SampleRateList>");
        for (int s = 0; s < e.SampleRateCount && s < 8; s++)
            if (e.SampleRateList[s] > 0)
                w.put("<tt:Items>%d</tt:Items>", e.SampleRateList[s]);
        w.text("</tt:SampleRateList></tt:Options>");
    }
    w.text("</trt:Options></trt:GetAudioEncoderConfigurationOptionsResponse>");
    w.tail();
    return w.finish();
}

// Unlike the snapshot request, this one arrives as a struct holding the profile token. A null
// request and an unknown token both end in -13.
int build_GetStreamUri_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const GetStreamUri_REQ *req = (const GetStreamUri_REQ *)argv;
    const onvif_profile *p = req ? onvif_find_profile(req->ProfileToken) : nullptr;
    if (!p)
        return -13;
    printf("rtspuri : %s\n", p->stream_uri);
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    // The address is sent as stored in the profile. The two false values tell the client that it
    // may go on using the address after a connection or a reboot.
    w.put("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri><tt:InvalidAfterConnect>false"
          "</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout>"
          "</trt:MediaUri></trt:GetStreamUriResponse>",
          p->stream_uri);
    w.tail();
    return w.finish();
}

int build_GetSnapshotUri_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_profile *p = onvif_find_profile((const char *)argv);
    if (!p)
        return -13;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    // The address is put together for each request from the current local IP and port, so a
    // changed address shows in the next reply. The last path part is the profile token, already
    // known to exist from the lookup above.
    w.put("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>http://%s:%d/snapshot/%s</tt:Uri>"
          "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
          "<tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetSnapshotUriResponse>",
          g_onvif_runtime.local_ip, g_onvif_runtime.local_port, (const char *)argv);
    w.tail();
    return w.finish();
}
