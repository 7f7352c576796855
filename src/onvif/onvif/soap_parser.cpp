// Request parsers. Elements match by name ignoring prefix and case; an element without text
// counts as absent; optional elements never fail.
#include "onvif/onvif/soap_parser.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_enum.h"
#include "tool/m_log.h"
#include "tool/m_clock.h"
#include "tool/m_number.h"

namespace {

xml_node *child(xml_node *p, const char *name) { return xml_node_soap_get(p, name); }

const char *text_of(xml_node *n) { return n && n->data && n->data[0] ? n->data : nullptr; }

const char *child_text(xml_node *p, const char *name) { return text_of(child(p, name)); }

void copy(char *dst, size_t cap, const char *src)
{
    if (src)
        utf8_copy(dst, cap, src);
}

// Set by to_int when a text is not a whole number in the int's range ("5;reboot", "&amp;",
// "99999999999"); the parsers of the operations that store numbers clear it first and refuse the
// request when it is set after.
thread_local bool t_not_whole = false;

// A number of the request: the whole text, within the int's range; anything else reads 0 and
// marks t_not_whole.
int to_int(const char *t)
{
    if (!t)
        return 0;
    int v = 0;
    if (!m_whole_in(t, INT_MIN, INT_MAX, &v))
        t_not_whole = true;
    return v;
}

// A number is the whole text (blanks around it aside): "5;reboot" or "&amp;" is no number and
// reads NaN, which every range check refuses.
float to_float(const char *t)
{
    if (!t)
        return 0.0f;
    char *end = nullptr;
    double v = strtod(t, &end);
    if (end == t)
        return NAN;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        end++;
    return *end ? NAN : (float)v;
}

int child_int(xml_node *p, const char *name) { return to_int(child_text(p, name)); }

// A termination time as WS-BaseNotification takes it: a duration from now, or a date and time,
// into seconds from now; false for any other text and for a time that is not in the future.
bool termination_in(const char *t, int *seconds)
{
    if (!t)
        return false;
    if (parse_XSDDuration(t, seconds))
        return *seconds > 0;
    time_t at = 0;
    if (!parse_XSDDatetime(t, &at))
        return false;
    int64_t now = 0;
    if (!m_clock_wall_sec(&now))
        return false;
    long long left = (long long)at - (long long)now;
    if (left <= 0)
        return false;
    *seconds = left > INT_MAX ? INT_MAX : (int)left;
    return true;
}
float child_float(xml_node *p, const char *name) { return to_float(child_text(p, name)); }
int child_bool(xml_node *p, const char *name) { return parse_Bool(child_text(p, name)); }

// The run of siblings from the first match while their names still match.
template <typename F> void each_named(xml_node *parent, const char *name, F f)
{
    for (xml_node *n = child(parent, name); n && n->name && soap_strcmp(n->name, name) == 0; n = n->next)
        f(n);
}

// Every sibling from the first match on, whatever its name (the list parsers).
template <typename F> int each_following(xml_node *parent, const char *name, F f)
{
    for (xml_node *n = child(parent, name); n; n = n->next) {
        int r = f(n);
        if (r)
            return r;
    }
    return 0;
}

void parse_Vector2D(xml_node *n, float *x, float *y)
{
    *x = to_float(xml_attr_get(n, "x"));
    *y = to_float(xml_attr_get(n, "y"));
}

void parse_Vector1D(xml_node *n, float *x)
{
    *x = to_float(xml_attr_get(n, "x"));
    M_LOGD("x : %f", (double)*x);
}

int parse_PTZVector(xml_node *n, PTZ_VECTOR *v)
{
    if (xml_node *pt = child(n, "PanTilt")) {
        v->flags |= 1;
        parse_Vector2D(pt, &v->x, &v->y);
    }
    if (xml_node *z = child(n, "Zoom")) {
        v->flags |= 2;
        parse_Vector1D(z, &v->z);
    }
    return 0;
}

int parse_PTZSpeed(xml_node *n, PTZ_VECTOR *v) { return parse_PTZVector(n, v); }

int parse_MulticastConfiguration(xml_node *p, onvif_multicast_cfg *m)
{
    xml_node *mc = child(p, "Multicast");
    if (!mc)
        return -8;
    if (xml_node *a = child(mc, "Address"))
        copy(m->IPv4Address, sizeof(m->IPv4Address), child_text(a, "IPv4Address"));
    m->Port = child_int(mc, "Port");
    m->TTL = child_int(mc, "TTL");
    m->AutoStart = child_bool(mc, "AutoStart");
    return 0;
}

int parse_StreamSetup(xml_node *n, GetStreamUri_REQ *req)
{
    if (const char *s = child_text(n, "Stream")) {
        req->Stream = onvif_StringToStreamType(s);
        if (req->Stream == -1)
            return -47;
    }
    xml_node *t = child(n, "Transport");
    if (const char *p = t ? child_text(t, "Protocol") : nullptr) {
        req->Protocol = onvif_StringToTransportProtocol(p);
        if (req->Protocol == -1)
            return -47;
    }
    return 0;
}

int parse_EventFilter(xml_node *n, EVENT_FILTER *f)
{
    int i = 0;
    each_named(n, "TopicExpression", [&](xml_node *e) {
        if (text_of(e) && i < MAX_EVENT_EXPR)
            copy(f->TopicExpression[i++], sizeof(f->TopicExpression[0]), e->data);
    });
    i = 0;
    each_named(n, "MessageContent", [&](xml_node *e) {
        if (text_of(e) && i < MAX_EVENT_EXPR)
            copy(f->MessageContent[i++], sizeof(f->MessageContent[0]), e->data);
    });
    return 0;
}

void parse_OSDColor(xml_node *n, onvif_osd_color *c)
{
    c->present = 1;
    if (const char *t = xml_attr_get(n, "Transparent")) {
        c->TransparentFlag = 1;
        c->Transparent = to_int(t);
    }
    if (xml_node *col = child(n, "Color")) {
        if (const char *x = xml_attr_get(col, "X"))
            c->X = to_float(x);
        if (const char *y = xml_attr_get(col, "Y"))
            c->Y = to_float(y);
        if (const char *z = xml_attr_get(col, "Z"))
            c->Z = to_float(z);
        copy(c->Colorspace, sizeof(c->Colorspace), xml_attr_get(col, "Colorspace"));
    }
}

void parse_FloatRange(xml_node *n, FLOAT_RANGE *r)
{
    r->Min = child_float(n, "Min");
    r->Max = child_float(n, "Max");
}

int parse_PTZConfiguration(xml_node *n, SetConfiguration_REQ *req)
{
    t_not_whole = false;
    copy(req->Name, sizeof(req->Name), child_text(n, "Name"));
    req->UseCount = child_int(n, "UseCount");
    copy(req->NodeToken, sizeof(req->NodeToken), child_text(n, "NodeToken"));
    if (xml_node *s = child(n, "DefaultPTZSpeed")) {
        req->flags |= 1;
        parse_PTZSpeed(s, &req->DefaultPTZSpeed);
    }
    if (xml_node *t = child(n, "DefaultPTZTimeout")) {
        if (parse_XSDDuration(text_of(t), &req->DefaultPTZTimeout))
            req->flags |= 2;
    }
    if (xml_node *l = child(n, "PanTiltLimits")) {
        req->flags |= 4;
        xml_node *r = child(l, "Range");
        if (xml_node *x = child(r, "XRange"))
            parse_FloatRange(x, &req->PanTiltX);
        if (xml_node *y = child(r, "YRange"))
            parse_FloatRange(y, &req->PanTiltY);
    }
    if (xml_node *l = child(n, "ZoomLimits")) {
        req->flags |= 8;
        if (xml_node *x = child(child(l, "Range"), "XRange"))
            parse_FloatRange(x, &req->ZoomX);
    }
    if (xml_node *e = child(n, "Extension")) {
        req->flags |= 16;
        if (xml_node *d = child(e, "PTControlDirection")) {
            req->PTControlDirectionFlag = 1;
            if (xml_node *f = child(d, "EFlip")) {
                req->DirectionFlags |= 1;
                req->EFlipMode = onvif_StringToEFlipMode(child_text(f, "Mode"));
            }
            if (xml_node *r = child(d, "Reverse")) {
                req->DirectionFlags |= 2;
                req->ReverseMode = onvif_StringToReverseMode(child_text(r, "Mode"));
            }
        }
    }
    // Limits that are no numbers would be stored as they read: refused instead.
    for (const FLOAT_RANGE *r : {&req->PanTiltX, &req->PanTiltY, &req->ZoomX})
        if (!isfinite(r->Min) || !isfinite(r->Max))
            return -25;
    if (t_not_whole)
        return -25;
    return 0;
}

// The element the Set... parsers take, and the ForcePersistence sibling after it.
int force_persistence(xml_node *p_node) { return child_bool(p_node, "ForcePersistence"); }

} // namespace

int parse_Bool(const char *text) { return text && strcasecmp(text, "true") == 0; }

int parse_XSDDuration(const char *text, int *seconds)
{
    *seconds = 0;
    if (!text)
        return 1;
    const char *p = text;
    int sign = 1;
    if (*p == '-') {
        sign = -1;
        p++;
    }
    if (*p != 'P')
        return 0;
    p++;
    long long total = 0;
    bool time_part = false;
    int parts = 0, time_parts = 0;
    while (*p) {
        if (*p == 'T') {
            if (time_part)
                return 0;
            time_part = true;
            p++;
            continue;
        }
        parts++;
        time_parts += time_part;
        // Each number whole and within an int; the sum of at most six of them, each times at most
        // a year's seconds, stays far inside a long long.
        size_t len = strspn(p, "0123456789");
        int v = 0;
        if (!m_digits_in(std::string_view(p, len), 0, INT_MAX, &v))
            return 0;
        p += len;
        char unit = *p;
        if (unit == '.' && time_part) {
            // The fraction does not count, but it must be digits and the seconds' "S" end it all.
            p++;
            if (*p < '0' || *p > '9')
                return 0;
            while (*p >= '0' && *p <= '9')
                p++;
            if (p[0] != 'S' || p[1])
                return 0;
            total += v;
            break;
        }
        struct unit_row {
            bool time;
            char letter;
            long long seconds;
        };
        static constexpr unit_row units[] = {{false, 'Y', 31104000LL}, {false, 'M', 2592000LL}, {false, 'D', 86400LL},
                                             {true, 'H', 3600LL},      {true, 'M', 60LL},        {true, 'S', 1LL}};
        const unit_row *u = nullptr;
        for (const unit_row &row : units)
            if (row.time == time_part && row.letter == unit)
                u = &row;
        if (!u)
            return 0;
        total += v * u->seconds;
        p++;
    }
    // "P" and "PT" alone, or a "T" with no hours, minutes or seconds after it, are no duration;
    // one longer than an int's seconds does not fit and is refused, never cut to fit.
    if (!parts || (time_part && !time_parts) || total > INT_MAX)
        return 0;
    *seconds = static_cast<int>(sign * total);
    return 1;
}

namespace {

int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

int parse_XSDDatetime(const char *text, time_t *seconds)
{
    *seconds = 0;
    if (!text)
        return 1;
    // Blanks around the text aside, all of it is read: each field whole and within its range
    // before anything is computed from it, so no field can wrap the arithmetic below.
    const char *p = text + strspn(text, " \t\r\n");
    std::string_view whole(p);
    while (!whole.empty() && strchr(" \t\r\n", whole.back()))
        whole.remove_suffix(1);
    std::string own(whole);
    p = own.c_str();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // "YYYY-MM-DD" (the fields of any length), or "YYYYMMDD".
    bool extended = p[strspn(p, "0123456789")] == '-';
    if (extended) {
        if (!m_digits_at(p, 0, 1, 9999, &year) || *p++ != '-' || !m_digits_at(p, 0, 1, 12, &month) || *p++ != '-' ||
            !m_digits_at(p, 0, 1, 31, &day))
            return 0;
    } else if (!m_digits_at(p, 4, 1, 9999, &year) || !m_digits_at(p, 2, 1, 12, &month) ||
               !m_digits_at(p, 2, 1, 31, &day)) {
        return 0;
    }
    if (*p++ != 'T')
        return 0;
    // "hh:mm:ss" (the fields of any length), or "hhmmss".
    if (p[strspn(p, "0123456789")] == ':') {
        if (!m_digits_at(p, 0, 0, 23, &hour) || *p++ != ':' || !m_digits_at(p, 0, 0, 59, &minute) || *p++ != ':' ||
            !m_digits_at(p, 0, 0, 59, &second))
            return 0;
    } else if (!m_digits_at(p, 2, 0, 23, &hour) || !m_digits_at(p, 2, 0, 59, &minute) ||
               !m_digits_at(p, 2, 0, 59, &second)) {
        return 0;
    }
    if (year == 1)
        year = 1970;
    if (day > days_in_month(year, month))
        return 0;
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9')
            return 0;
        p += strspn(p, "0123456789");
    }
    struct tm t = m_clock_tm(year, month, day, hour, minute, second);
    // What follows the time is a zone, whole: none (local time), "Z", or an offset "+hh:mm" or
    // "+hhmm" of at most 14 hours.
    bool local = !*p;
    if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int zh = 0, zm = 0;
        if (!m_digits_at(p, 2, 0, 14, &zh))
            return 0;
        if (*p == ':')
            p++;
        if (!m_digits_at(p, 2, 0, 59, &zm) || (zh == 14 && zm != 0))
            return 0;
        t.tm_hour -= sign * zh;
        t.tm_min -= sign * zm;
    } else if (*p == 'Z') {
        p++;
    }
    if (*p)
        return 0;
    if (local)
        t.tm_isdst = -1;
    int64_t sec;
    if (!m_clock_seconds(&t, local, &sec))
        return 0;
    *seconds = (time_t)sec;
    return 1;
}

int parse_ContinuousMove(xml_node *p_node, ContinuousMove_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    if (xml_node *v = child(p_node, "Velocity"))
        parse_PTZSpeed(v, &req->Velocity);
    if (xml_node *t = child(p_node, "Timeout"))
        req->flags = parse_XSDDuration(text_of(t), &req->Timeout) ? 1 : 0;
    return 0;
}

int parse_PTZ_Stop(xml_node *p_node, PTZ_Stop_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    if (const char *t = child_text(p_node, "PanTilt")) {
        req->flags |= 1;
        req->PanTilt = parse_Bool(t);
    }
    if (const char *t = child_text(p_node, "Zoom")) {
        req->flags |= 2;
        req->Zoom = parse_Bool(t);
    }
    return 0;
}

int parse_AbsoluteMove(xml_node *p_node, AbsoluteMove_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    if (xml_node *p = child(p_node, "Position"))
        parse_PTZVector(p, &req->Position);
    if (xml_node *s = child(p_node, "Speed")) {
        req->flags |= 1;
        parse_PTZSpeed(s, &req->Speed);
    }
    return 0;
}

int parse_RelativeMove(xml_node *p_node, RelativeMove_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    if (xml_node *p = child(p_node, "Translation"))
        parse_PTZVector(p, &req->Translation);
    if (xml_node *s = child(p_node, "Speed")) {
        req->flags |= 1;
        parse_PTZSpeed(s, &req->Speed);
    }
    return 0;
}

int parse_SetPreset(xml_node *p_node, SetPreset_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    if (const char *n = child_text(p_node, "PresetName")) {
        req->flags |= 2;
        copy(req->PresetName, sizeof(req->PresetName), n);
    }
    if (const char *t = child_text(p_node, "PresetToken")) {
        req->flags |= 1;
        copy(req->PresetToken, sizeof(req->PresetToken), t);
    }
    return 0;
}

int parse_RemovePreset(xml_node *p_node, RemovePreset_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    copy(req->PresetToken, sizeof(req->PresetToken), child_text(p_node, "PresetToken"));
    return 0;
}

int parse_GotoPreset(xml_node *p_node, GotoPreset_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    copy(req->PresetToken, sizeof(req->PresetToken), child_text(p_node, "PresetToken"));
    if (xml_node *s = child(p_node, "Speed")) {
        req->flags |= 1;
        parse_PTZSpeed(s, &req->Speed);
    }
    return 0;
}

int parse_GotoHomePosition(xml_node *p_node, GotoHomePosition_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    if (xml_node *s = child(p_node, "Speed")) {
        req->flags |= 1;
        parse_PTZSpeed(s, &req->Speed);
    }
    return 0;
}

int parse_AddConfiguration(xml_node *p_node, AddConfiguration_REQ *req)
{
    const char *p = child_text(p_node, "ProfileToken");
    if (!p)
        return -8;
    copy(req->ProfileToken, sizeof(req->ProfileToken), p);
    const char *c = child_text(p_node, "ConfigurationToken");
    if (!c)
        return -8;
    copy(req->ConfigurationToken, sizeof(req->ConfigurationToken), c);
    return 0;
}

int parse_AddVideoSourceConfiguration(xml_node *n, AddConfiguration_REQ *r) { return parse_AddConfiguration(n, r); }
int parse_AddVideoEncoderConfiguration(xml_node *n, AddConfiguration_REQ *r) { return parse_AddConfiguration(n, r); }
int parse_AddAudioSourceConfiguration(xml_node *n, AddConfiguration_REQ *r) { return parse_AddConfiguration(n, r); }
int parse_AddAudioEncoderConfiguration(xml_node *n, AddConfiguration_REQ *r) { return parse_AddConfiguration(n, r); }
int parse_AddPTZConfiguration(xml_node *n, AddConfiguration_REQ *r) { return parse_AddConfiguration(n, r); }

int parse_AddMetadataConfiguration(xml_node *p_node, AddConfiguration_REQ *req)
{
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    copy(req->ConfigurationToken, sizeof(req->ConfigurationToken), child_text(p_node, "ConfigurationToken"));
    return 0;
}

int parse_CreateProfile(xml_node *p_node, CreateProfile_REQ *req)
{
    const char *name = child_text(p_node, "Name");
    if (!name)
        return -8;
    copy(req->Name, sizeof(req->Name), name);
    if (const char *t = child_text(p_node, "Token")) {
        req->flags |= 1;
        copy(req->Token, sizeof(req->Token), t);
    }
    return 0;
}

int parse_GetStreamUri(xml_node *p_node, GetStreamUri_REQ *req)
{
    int r = 0;
    if (xml_node *s = child(p_node, "StreamSetup"))
        r = parse_StreamSetup(s, req);
    copy(req->ProfileToken, sizeof(req->ProfileToken), child_text(p_node, "ProfileToken"));
    return r;
}

int parse_GetConfigurationOptions(xml_node *p_node, GetConfigurationOptions_REQ *req)
{
    if (const char *c = child_text(p_node, "ConfigurationToken")) {
        req->flags |= 2;
        copy(req->ConfigurationToken, sizeof(req->ConfigurationToken), c);
    }
    if (const char *p = child_text(p_node, "ProfileToken")) {
        req->flags |= 1;
        copy(req->ProfileToken, sizeof(req->ProfileToken), p);
    }
    return 0;
}

int parse_GetVideoSourceConfigurationOptions(xml_node *n, GetConfigurationOptions_REQ *r)
{
    return parse_GetConfigurationOptions(n, r);
}
int parse_GetVideoEncoderConfigurationOptions(xml_node *n, GetConfigurationOptions_REQ *r)
{
    return parse_GetConfigurationOptions(n, r);
}
int parse_GetAudioSourceConfigurationOptions(xml_node *n, GetConfigurationOptions_REQ *r)
{
    return parse_GetConfigurationOptions(n, r);
}
int parse_GetAudioEncoderConfigurationOptions(xml_node *n, GetConfigurationOptions_REQ *r)
{
    return parse_GetConfigurationOptions(n, r);
}

int parse_GetMetadataConfigurationOptions(xml_node *p_node, GetMetadataConfigurationOptions_REQ *req)
{
    if (const char *c = child_text(p_node, "ConfigurationToken")) {
        req->flags |= 1;
        copy(req->ConfigurationToken, sizeof(req->ConfigurationToken), c);
    }
    if (const char *p = child_text(p_node, "ProfileToken")) {
        req->flags |= 2;
        copy(req->ProfileToken, sizeof(req->ProfileToken), p);
    }
    return 0;
}

int parse_SetVideoSourceConfiguration(xml_node *p_node, SetVideoSourceConfiguration_REQ *req)
{
    t_not_whole = false;
    xml_node *c = child(p_node, "Configuration");
    if (!c)
        return -8;
    const char *token = xml_attr_get(c, "token");
    if (!token)
        return -8;
    copy(req->token, sizeof(req->token), token);
    copy(req->Name, sizeof(req->Name), child_text(c, "Name"));
    req->UseCount = child_int(c, "UseCount");
    copy(req->SourceToken, sizeof(req->SourceToken), child_text(c, "SourceToken"));
    if (xml_node *b = child(c, "Bounds")) {
        req->x = to_int(xml_attr_get(b, "x"));
        req->y = to_int(xml_attr_get(b, "y"));
        req->width = to_int(xml_attr_get(b, "width"));
        req->height = to_int(xml_attr_get(b, "height"));
    }
    req->ForcePersistence = force_persistence(p_node);
    if (t_not_whole)
        return -25;
    return 0;
}

int parse_SetAudioSourceConfiguration(xml_node *p_node, SetAudioSourceConfiguration_REQ *req)
{
    t_not_whole = false;
    xml_node *c = child(p_node, "Configuration");
    if (!c)
        return -8;
    const char *token = xml_attr_get(c, "token");
    if (!token)
        return -8;
    copy(req->token, sizeof(req->token), token);
    copy(req->Name, sizeof(req->Name), child_text(c, "Name"));
    req->UseCount = child_int(c, "UseCount");
    copy(req->SourceToken, sizeof(req->SourceToken), child_text(c, "SourceToken"));
    req->ForcePersistence = force_persistence(p_node);
    if (t_not_whole)
        return -25;
    return 0;
}

int parse_SetVideoEncoderConfiguration(xml_node *p_node, SetVideoEncoderConfiguration_REQ *req)
{
    t_not_whole = false;
    xml_node *c = child(p_node, "Configuration");
    if (!c)
        return -8;
    copy(req->token, sizeof(req->token), xml_attr_get(c, "token"));
    copy(req->Name, sizeof(req->Name), child_text(c, "Name"));
    req->UseCount = child_int(c, "UseCount");
    if (const char *e = child_text(c, "Encoding"))
        req->Encoding = onvif_StringToVideoEncoding(e);
    if (xml_node *r = child(c, "Resolution")) {
        req->Width = child_int(r, "Width");
        req->Height = child_int(r, "Height");
    }
    req->Quality = child_int(c, "Quality");
    if (xml_node *rc = child(c, "RateControl")) {
        req->flags |= 1;
        req->FrameRateLimit = child_int(rc, "FrameRateLimit");
        req->EncodingInterval = child_int(rc, "EncodingInterval");
        req->BitrateLimit = child_int(rc, "BitrateLimit");
    }
    if (req->Encoding == VideoEncoding_H264) {
        if (xml_node *h = child(c, "H264")) {
            req->flags |= 4;
            req->H264GovLength = child_int(h, "GovLength");
            req->H264Profile = onvif_StringToH264Profile(child_text(h, "H264Profile"));
        }
    } else if (req->Encoding == VideoEncoding_MPEG4) {
        if (xml_node *m = child(c, "MPEG4")) {
            req->flags |= 2;
            req->Mpeg4GovLength = child_int(m, "GovLength");
            req->Mpeg4Profile = onvif_StringToMpeg4Profile(child_text(m, "Mpeg4Profile"));
        }
    }
    parse_MulticastConfiguration(c, &req->Multicast);
    parse_XSDDuration(child_text(c, "SessionTimeout"), &req->SessionTimeout);
    req->ForcePersistence = force_persistence(p_node);
    if (t_not_whole)
        return -25;
    return 0;
}

int parse_SetAudioEncoderConfiguration(xml_node *p_node, SetAudioEncoderConfiguration_REQ *req)
{
    t_not_whole = false;
    xml_node *c = child(p_node, "Configuration");
    if (!c)
        return -8;
    copy(req->token, sizeof(req->token), xml_attr_get(c, "token"));
    copy(req->Name, sizeof(req->Name), child_text(c, "Name"));
    req->UseCount = child_int(c, "UseCount");
    if (const char *e = child_text(c, "Encoding"))
        req->Encoding = onvif_StringToAudioEncoding(e);
    req->Bitrate = child_int(c, "Bitrate");
    req->SampleRate = child_int(c, "SampleRate");
    parse_MulticastConfiguration(c, &req->Multicast);
    parse_XSDDuration(child_text(c, "SessionTimeout"), &req->SessionTimeout);
    req->ForcePersistence = force_persistence(p_node);
    if (t_not_whole)
        return -25;
    return 0;
}

int parse_SetMetadataConfiguration(xml_node *p_node, SetMetadataConfiguration_REQ *req)
{
    t_not_whole = false;
    xml_node *c = child(p_node, "Configuration");
    if (!c)
        return -8;
    copy(req->token, sizeof(req->token), xml_attr_get(c, "token"));
    copy(req->Name, sizeof(req->Name), child_text(c, "Name"));
    if (xml_node *s = child(c, "PTZStatus")) {
        req->flags |= 2;
        req->PTZStatus = child_bool(s, "Status");
        req->PTZPosition = child_bool(s, "Position");
    }
    if (const char *a = child_text(c, "Analytics")) {
        req->flags |= 1;
        req->Analytics = parse_Bool(a);
    }
    parse_MulticastConfiguration(c, &req->Multicast);
    parse_XSDDuration(child_text(c, "SessionTimeout"), &req->SessionTimeout);
    req->ForcePersistence = force_persistence(p_node);
    if (t_not_whole)
        return -25;
    return 0;
}

int parse_SetConfiguration(xml_node *p_node, SetConfiguration_REQ *req)
{
    xml_node *c = child(p_node, "PTZConfiguration");
    if (!c)
        return -8;
    copy(req->token, sizeof(req->token), xml_attr_get(c, "token"));
    int r = parse_PTZConfiguration(c, req);
    if (r)
        return r;
    req->ForcePersistence = force_persistence(p_node);
    return 0;
}

int parse_SetSystemDateAndTime(xml_node *p_node, SetSystemDateAndTime_REQ *req)
{
    if (const char *t = child_text(p_node, "DateTimeType"))
        req->DateTimeType = onvif_StringToSetDateTimeType(t);
    req->DaylightSavings = child_bool(p_node, "DaylightSavings");
    if (xml_node *tz = child(p_node, "TimeZone")) {
        req->TimeZoneFlag = 1;
        copy(req->TZ, sizeof(req->TZ), child_text(tz, "TZ"));
    }
    xml_node *u = child(p_node, "UTCDateTime");
    if (!u)
        return 0;
    req->UTCDateTimeFlag = 1;
    struct field {
        const char *group, *name;
        int *out;
    } fields[] = {{"Time", "Hour", &req->Hour},   {"Time", "Minute", &req->Minute}, {"Time", "Second", &req->Second},
                  {"Date", "Year", &req->Year},   {"Date", "Month", &req->Month},   {"Date", "Day", &req->Day}};
    for (const field &f : fields) {
        xml_node *g = child(u, f.group);
        if (!g)
            return -8;
        const char *t = child_text(g, f.name);
        if (!t)
            return -8;
        t_not_whole = false;
        *f.out = to_int(t);
        if (t_not_whole)
            return -9;
    }
    return 0;
}

namespace {

int scope_list(xml_node *p_node, const char *name, onvif_scope *scopes, int max)
{
    int n = 0;
    return each_following(p_node, name, [&](xml_node *e) {
        // An element without text names no scope: skipped.
        if (!text_of(e))
            return 0;
        if (n >= max)
            return -28;
        copy(scopes[n].scope, sizeof(scopes[n].scope), e->data);
        scopes[n].fixed = 0;
        n++;
        return 0;
    });
}

} // namespace

int parse_ScopeItems(xml_node *p_node, onvif_scope *scopes, int max) { return scope_list(p_node, "ScopeItem", scopes, max); }
int parse_SetScopes(xml_node *p_node, onvif_scope *scopes, int max) { return scope_list(p_node, "Scopes", scopes, max); }

int parse_SetDiscoveryMode(xml_node *p_node, int *mode)
{
    *mode = onvif_StringToDiscoveryMode(child_text(p_node, "DiscoveryMode"));
    return 0;
}

int parse_SetDNS(xml_node *p_node, SetDNS_REQ *req)
{
    req->FromDHCP = child_bool(p_node, "FromDHCP");
    int nd = 0;
    each_named(p_node, "SearchDomain", [&](xml_node *e) {
        req->flags |= 1;
        if (text_of(e) && nd < MAX_DNS_SEARCHDOMAIN)
            copy(req->SearchDomain[nd++], sizeof(req->SearchDomain[0]), e->data);
    });
    int ns = 0, ret = 0;
    each_named(p_node, "DNSManual", [&](xml_node *e) {
        if (ret)
            return;
        const char *type = child_text(e, "Type");
        if (type && strcasecmp(type, "IPv4") != 0)
            return;
        const char *ip = child_text(e, "IPv4Address");
        if (!is_ip_address(ip)) {
            ret = -1;
            return;
        }
        if (ns < MAX_DNS_SERVER)
            copy(req->DNSServer[ns++], sizeof(req->DNSServer[0]), ip);
    });
    return ret;
}

int parse_SetNTP(xml_node *p_node, SetNTP_REQ *req)
{
    req->FromDHCP = child_bool(p_node, "FromDHCP");
    int n = 0, ret = 0;
    each_named(p_node, "NTPManual", [&](xml_node *e) {
        if (ret)
            return;
        const char *type = child_text(e, "Type");
        if (type && strcasecmp(type, "IPv4") != 0 && strcasecmp(type, "DNS") != 0)
            return;
        if (const char *ip = child_text(e, "IPv4Address")) {
            if (!is_ip_address(ip)) {
                ret = -1;
                return;
            }
            if (n < MAX_NTP_SERVER)
                copy(req->NTPServer[n++], sizeof(req->NTPServer[0]), ip);
        }
        if (const char *dns = child_text(e, "DNSname")) {
            if (n < MAX_NTP_SERVER)
                copy(req->NTPServer[n++], sizeof(req->NTPServer[0]), dns);
        }
    });
    return ret;
}

int parse_SetNetworkProtocols(xml_node *p_node, SetNetworkProtocols_REQ *req)
{
    int ret = 0;
    each_named(p_node, "NetworkProtocols", [&](xml_node *e) {
        if (ret)
            return;
        char name[32] = "";
        copy(name, sizeof(name), child_text(e, "Name"));
        int enabled = child_bool(e, "Enabled");
        int ports[MAX_SERVER_PORT] = {0, 0, 0, 0};
        int np = 0;
        for (xml_node *p = child(e, "Port"); p && p->name && soap_strcmp(p->name, "Port") == 0; p = p->next) {
            if (!text_of(p))
                break;
            int port = 0;
            if (!m_whole_in(p->data, 1, 65535, &port)) {
                ret = -35;
                return;
            }
            if (np < MAX_SERVER_PORT)
                ports[np++] = port;
        }
        int *flag, *en, *dst;
        if (strcasecmp(name, "HTTP") == 0) {
            flag = &req->HTTPFlag, en = &req->HTTPEnabled, dst = req->HTTPPort;
        } else if (strcasecmp(name, "HTTPS") == 0) {
            flag = &req->HTTPSFlag, en = &req->HTTPSEnabled, dst = req->HTTPSPort;
        } else if (strcasecmp(name, "RTSP") == 0) {
            flag = &req->RTSPFlag, en = &req->RTSPEnabled, dst = req->RTSPPort;
        } else {
            ret = -4;
            return;
        }
        *flag = 1;
        *en = enabled;
        memcpy(dst, ports, sizeof(ports));
    });
    return ret;
}

int parse_SetNetworkDefaultGateway(xml_node *p_node, SetNetworkDefaultGateway_REQ *req)
{
    int n = 0;
    for (xml_node *e = child(p_node, "IPv4Address"); e && e->name && soap_strcmp(e->name, "IPv4Address") == 0;
         e = e->next) {
        if (!text_of(e))
            break;
        if (!is_ip_address(e->data))
            return -1;
        if (n < MAX_GATEWAY)
            copy(req->IPv4Address[n++], sizeof(req->IPv4Address[0]), e->data);
    }
    return 0;
}

int parse_SetNetworkInterfaces(xml_node *p_node, SetNetworkInterfaces_REQ *req)
{
    t_not_whole = false;
    const char *token = child_text(p_node, "InterfaceToken");
    if (!token)
        return -8;
    copy(req->InterfaceToken, sizeof(req->InterfaceToken), token);
    xml_node *ni = child(p_node, "NetworkInterface");
    if (!ni)
        return 0;
    onvif_net_interface &nif = req->NetworkInterface;
    nif.enabled = 1;
    if (const char *e = child_text(ni, "Enabled"))
        nif.enabled = parse_Bool(e);
    if (const char *m = child_text(ni, "MTU")) {
        req->flags |= 1;
        nif.flags |= NETIF_F_MTU;
        nif.MTU = to_int(m);
    }
    if (xml_node *v4 = child(ni, "IPv4")) {
        req->flags |= 2;
        nif.IPv4Enabled = child_bool(v4, "Enabled");
        nif.DHCP = child_bool(v4, "DHCP");
        if (!nif.DHCP) {
            if (xml_node *man = child(v4, "Manual")) {
                copy(nif.IPv4Address, sizeof(nif.IPv4Address), child_text(man, "Address"));
                nif.PrefixLength = child_int(man, "PrefixLength");
            }
        }
    }
    if (t_not_whole)
        return -24;
    return 0;
}

int parse_SetImagingSettings(xml_node *p_node, SetImagingSettings_REQ *req)
{
    const char *token = child_text(p_node, "VideoSourceToken");
    if (!token)
        return -8;
    copy(req->VideoSourceToken, sizeof(req->VideoSourceToken), token);
    xml_node *is = child(p_node, "ImagingSettings");
    if (!is)
        return -8;
    onvif_ImagingSettings &s = req->ImagingSettings;
    if (xml_node *b = child(is, "BacklightCompensation")) {
        req->SettingsFlags |= IMG_F_BACKLIGHT;
        s.BacklightCompensationMode = onvif_StringToBacklightCompensationMode(child_text(b, "Mode"));
        if (const char *l = child_text(b, "Level")) {
            req->BacklightLevelFlag = 1;
            s.BacklightCompensationLevel = to_float(l);
        }
    }
    struct value_item {
        const char *name;
        uint32_t bit;
        float *out;
    } values[] = {{"Brightness", IMG_F_BRIGHTNESS, &s.Brightness},
                  {"ColorSaturation", IMG_F_SATURATION, &s.ColorSaturation},
                  {"Contrast", IMG_F_CONTRAST, &s.Contrast}};
    for (const value_item &v : values) {
        if (const char *t = child_text(is, v.name)) {
            req->SettingsFlags |= v.bit;
            *v.out = to_float(t);
        }
    }
    if (xml_node *e = child(is, "Exposure")) {
        req->SettingsFlags |= IMG_F_EXPOSURE;
        s.ExposureMode = onvif_StringToExposureMode(child_text(e, "Mode"));
        if (const char *p = child_text(e, "Priority")) {
            req->ExposureFlags |= IMG_E_PRIORITY;
            s.ExposurePriority = onvif_StringToExposurePriority(p);
        }
        value_item ev[] = {{"MinExposureTime", IMG_E_MINEXP, &s.MinExposureTime},
                           {"MaxExposureTime", IMG_E_MAXEXP, &s.MaxExposureTime},
                           {"MinGain", IMG_E_MINGAIN, &s.MinGain},
                           {"MaxGain", IMG_E_MAXGAIN, &s.MaxGain},
                           {"MinIris", IMG_E_MINIRIS, &s.MinIris},
                           {"MaxIris", IMG_E_MAXIRIS, &s.MaxIris},
                           {"ExposureTime", IMG_E_EXPTIME, &s.ExposureTime},
                           {"Gain", IMG_E_GAIN, &s.Gain},
                           {"Iris", IMG_E_IRIS, &s.Iris}};
        for (const value_item &v : ev) {
            if (const char *t = child_text(e, v.name)) {
                req->ExposureFlags |= v.bit;
                *v.out = to_float(t);
            }
        }
    }
    if (xml_node *f = child(is, "Focus")) {
        req->SettingsFlags |= IMG_F_FOCUS;
        s.AutoFocusMode = onvif_StringToAutoFocusMode(child_text(f, "AutoFocusMode"));
        value_item fv[] = {{"DefaultSpeed", 1, &s.DefaultSpeed}, {"NearLimit", 2, &s.NearLimit},
                           {"FarLimit", 4, &s.FarLimit}};
        for (const value_item &v : fv) {
            if (const char *t = child_text(f, v.name)) {
                req->FocusFlags |= (uint8_t)v.bit;
                *v.out = to_float(t);
            }
        }
    }
    if (const char *t = child_text(is, "IrCutFilter")) {
        req->SettingsFlags |= IMG_F_IRCUT;
        s.IrCutFilter = onvif_StringToIrCutFilterMode(t);
    }
    if (const char *t = child_text(is, "Sharpness")) {
        req->SettingsFlags |= IMG_F_SHARPNESS;
        s.Sharpness = to_float(t);
    }
    if (xml_node *w = child(is, "WideDynamicRange")) {
        req->SettingsFlags |= IMG_F_WDR;
        s.WideDynamicMode = onvif_StringToWideDynamicMode(child_text(w, "Mode"));
        if (const char *l = child_text(w, "Level")) {
            req->WdrLevelFlag = 1;
            s.WideDynamicLevel = to_float(l);
        }
    }
    if (xml_node *w = child(is, "WhiteBalance")) {
        req->SettingsFlags |= IMG_F_WB;
        s.WhiteBalanceMode = onvif_StringToWhiteBalanceMode(child_text(w, "Mode"));
        if (const char *t = child_text(w, "CrGain")) {
            req->WbFlags |= 1;
            s.CrGain = to_float(t);
        }
        if (const char *t = child_text(w, "CbGain")) {
            req->WbFlags |= 2;
            s.CbGain = to_float(t);
        }
    }
    if (const char *fp = child_text(p_node, "ForcePersistence")) {
        req->flags |= 1;
        req->ForcePersistence = parse_Bool(fp);
    }
    return 0;
}

int parse_Move(xml_node *p_node, Move_REQ *req)
{
    const char *token = child_text(p_node, "VideoSourceToken");
    if (!token)
        return -8;
    copy(req->VideoSourceToken, sizeof(req->VideoSourceToken), token);
    xml_node *f = child(p_node, "Focus");
    if (!f)
        return -8;
    if (xml_node *a = child(f, "Absolute")) {
        req->flags |= 1;
        req->AbsolutePosition = child_float(a, "Position");
        if (const char *s = child_text(a, "Speed")) {
            req->AbsoluteFlags |= 1;
            req->AbsoluteSpeed = to_float(s);
        }
    }
    if (xml_node *r = child(f, "Relative")) {
        req->flags |= 2;
        req->RelativeDistance = child_float(r, "Distance");
        if (const char *s = child_text(r, "Speed")) {
            req->RelativeFlags |= 1;
            req->RelativeSpeed = to_float(s);
        }
    }
    if (xml_node *c = child(f, "Continuous")) {
        req->flags |= 4;
        req->ContinuousSpeed = child_float(c, "Speed");
    }
    return 0;
}

int parse_Users(xml_node *p_node, onvif_user *users, int max)
{
    int n = 0;
    return each_following(p_node, "User", [&](xml_node *u) {
        const char *name = child_text(u, "Username");
        // A user element without a name names nobody: skipped.
        if (!name)
            return 0;
        if (n >= max)
            return -41;
        const char *pw = child_text(u, "Password");
        if (pw && strlen(pw) >= sizeof(users[n].Password))
            return -38;
        copy(users[n].Username, sizeof(users[n].Username), name);
        copy(users[n].Password, sizeof(users[n].Password), pw);
        users[n].UserLevel = onvif_StringToUserLevel(child_text(u, "UserLevel"));
        n++;
        return 0;
    });
}

int parse_DeleteUsers(xml_node *p_node, onvif_user *users, int max)
{
    int n = 0;
    each_following(p_node, "Username", [&](xml_node *e) {
        if (text_of(e) && n < max) {
            copy(users[n].Username, sizeof(users[n].Username), e->data);
            n++;
        }
        return 0;
    });
    return 0;
}

int parse_GetOSDs(xml_node *p_node, GetOSDs_REQ *req)
{
    if (const char *c = child_text(p_node, "ConfigurationToken")) {
        req->flags |= 1;
        copy(req->ConfigurationToken, sizeof(req->ConfigurationToken), c);
    }
    return 0;
}

int parse_GetOSD(xml_node *p_node, char *token, int size)
{
    copy(token, (size_t)size, child_text(p_node, "OSDToken"));
    return 0;
}

int parse_DeleteOSD(xml_node *p_node, char *token, int size) { return parse_GetOSD(p_node, token, size); }

int parse_OSD(xml_node *p_node, OSD_REQ *req)
{
    t_not_whole = false;
    xml_node *o = child(p_node, "OSD");
    if (!o)
        return -8;
    onvif_OSDConfiguration &c = req->OSD;
    copy(c.token, sizeof(c.token), xml_attr_get(o, "token"));
    copy(c.VideoSourceConfigurationToken, sizeof(c.VideoSourceConfigurationToken),
         child_text(o, "VideoSourceConfigurationToken"));
    c.Type = onvif_StringToOSDType(child_text(o, "Type"));
    if (xml_node *p = child(o, "Position")) {
        c.PosType = onvif_StringToOSDPosType(child_text(p, "Type"));
        if (xml_node *pos = child(p, "Pos")) {
            c.PosFlag = 1;
            parse_Vector2D(pos, &c.PosX, &c.PosY);
        }
    }
    if (xml_node *t = child(o, "TextString")) {
        req->flags |= 1;
        c.TextFlag = 1;
        c.TextType = onvif_StringToOSDTextType(child_text(t, "Type"));
        copy(c.DateFormat, sizeof(c.DateFormat), child_text(t, "DateFormat"));
        copy(c.TimeFormat, sizeof(c.TimeFormat), child_text(t, "TimeFormat"));
        if (const char *fs = child_text(t, "FontSize")) {
            c.FontSizeFlag = 1;
            c.FontSize = to_int(fs);
        }
        if (xml_node *fc = child(t, "FontColor"))
            parse_OSDColor(fc, &c.FontColor);
        if (xml_node *bc = child(t, "BackgroundColor"))
            parse_OSDColor(bc, &c.BackgroundColor);
        copy(c.PlainText, sizeof(c.PlainText), child_text(t, "PlainText"));
    }
    if (xml_node *img = child(o, "Image")) {
        req->flags |= 2;
        c.ImageFlag = 1;
        copy(c.ImgPath, sizeof(c.ImgPath), child_text(img, "ImgPath"));
    }
    // Colour components that are no numbers would be stored as they read: refused instead.
    for (const onvif_osd_color *col : {&c.FontColor, &c.BackgroundColor})
        if (!isfinite(col->X) || !isfinite(col->Y) || !isfinite(col->Z))
            return -25;
    if (t_not_whole)
        return -25;
    return 0;
}

int parse_CreateOSD(xml_node *p_node, OSD_REQ *req) { return parse_OSD(p_node, req); }
int parse_SetOSD(xml_node *p_node, OSD_REQ *req) { return parse_OSD(p_node, req); }

int parse_Subscribe(xml_node *p_node, Subscribe_REQ *req)
{
    xml_node *c = child(p_node, "ConsumerReference");
    if (!c)
        return -8;
    // The address becomes the request line and Host header of every Notify: only a plain http
    // address is taken, never one that could carry a line of the caller's.
    const char *addr = child_text(c, "Address");
    if (addr && !is_http_url(addr))
        return -35;
    copy(req->ConsumerReference, sizeof(req->ConsumerReference), addr);
    if (xml_node *t = child(p_node, "InitialTerminationTime")) {
        req->flags |= 2;
        const char *text = text_of(t);
        if (text && !termination_in(text, &req->InitialTerminationTime))
            return SOAP_BAD_TERMINATION_TIME;
    }
    if (xml_node *f = child(p_node, "Filter")) {
        req->flags |= 1;
        parse_EventFilter(f, &req->Filter);
    }
    return 0;
}

int parse_Renew(xml_node *p_node, Renew_REQ *req)
{
    const char *t = child_text(p_node, "TerminationTime");
    if (!t)
        return -8;
    return termination_in(t, &req->TerminationTime) ? 0 : SOAP_BAD_TERMINATION_TIME;
}

int parse_CreatePullPointSubscription(xml_node *p_node, CreatePullPointSubscription_REQ *req)
{
    if (xml_node *t = child(p_node, "InitialTerminationTime")) {
        req->flags |= 2;
        const char *text = text_of(t);
        if (text && !termination_in(text, &req->InitialTerminationTime))
            return SOAP_BAD_TERMINATION_TIME;
    }
    if (xml_node *f = child(p_node, "Filter")) {
        req->flags |= 1;
        parse_EventFilter(f, &req->Filter);
    }
    return 0;
}

int parse_PullMessages(xml_node *p_node, PullMessages_REQ *req)
{
    // Each whole or absent: a negative wait, or a limit below one message, is no request either.
    xml_node *timeout = child(p_node, "Timeout");
    xml_node *limit = child(p_node, "MessageLimit");
    if (timeout && !(parse_XSDDuration(text_of(timeout), &req->Timeout) && text_of(timeout) && req->Timeout >= 0))
        return SOAP_BAD_PULL_LIMITS;
    if (limit && !m_whole_in(text_of(limit), 1, INT_MAX, &req->MessageLimit))
        return SOAP_BAD_PULL_LIMITS;
    return 0;
}
