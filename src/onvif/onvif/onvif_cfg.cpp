// Reads "/oem/config.xml" into the model: identity, port, users, scopes, profiles and the event
// simulation. Names match exactly; every element is optional; the file is never written.
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_cfg.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "onvif/bm/hxml.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "tool/m_log.h"
#include "tool/m_number.h"
#include "tool/m_path.h"

namespace {

// Looks at direct children only and returns the first match. A null parent gives null, so lookups
// can be chained without a test at each level.
xml_node *child(xml_node *parent, const char *name)
{
    if (!parent)
        return nullptr;
    for (xml_node *c = parent->f_child; c; c = c->next)
        if (c->name && strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// Null covers both a missing element and one without text; callers that must tell these apart use
// child.
const char *text(xml_node *parent, const char *name)
{
    xml_node *n = child(parent, name);
    return n && n->data ? n->data : nullptr;
}

// Decimal, as the file writes it, whole and within an int; any other text reads 0.
int number(xml_node *parent, const char *name)
{
    // As 0 also stands for missing or unreadable text, callers that want to keep a default test
    // child first.
    int v = 0;
    return m_whole_in(text(parent, name), INT_MIN, INT_MAX, &v) ? v : 0;
}

void copy_text(char *dst, size_t cap, const char *src) { utf8_copy(dst, cap, src); }

// The run of consecutive siblings named like the first child of that name.
template <typename F> void each_run(xml_node *root, const char *name, F f)
{
    // The run ends at the first sibling with another name: in user, user, scope, user the last one
    // is not visited. n->next is read after f returns, so f must not free or unlink its node.
    for (xml_node *n = child(root, name); n && n->name && strcmp(n->name, name) == 0; n = n->next)
        f(n);
}

void load_information(xml_node *info)
{
    onvif_DeviceInformation &d = g_onvif_cfg.DeviceInformation;
    copy_text(d.Manufacturer, sizeof(d.Manufacturer), text(info, "Manufacturer"));
    copy_text(d.Model, sizeof(d.Model), text(info, "Model"));
    copy_text(d.FirmwareVersion, sizeof(d.FirmwareVersion), text(info, "FirmwareVersion"));
    copy_text(d.SerialNumber, sizeof(d.SerialNumber), text(info, "SerialNumber"));
    copy_text(d.HardwareId, sizeof(d.HardwareId), text(info, "HardwareId"));
}

// The first entry of a name wins: a later one is ignored, even if its password or level differs.
void load_user(xml_node *u)
{
    const char *name = text(u, "username");
    if (!name)
        return;
    onvif_user *slot = nullptr;
    for (onvif_user &x : g_onvif_cfg.users) {
        // Compares 63 bytes, the most a slot can store. A plain name of 70 letters is kept as its
        // first 63, and a repeat of it still matches.
        if (x.Username[0] && strncmp(x.Username, name, sizeof(x.Username) - 1) == 0)
            return;
        // Remembers the first free slot but goes on, because the same name may sit in a later one.
        if (!slot && !x.Username[0])
            slot = &x;
    }
    // With all ten slots taken, the user is dropped without a message.
    if (!slot)
        return;
    slot->fixed = 1;
    copy_text(slot->Username, sizeof(slot->Username), name);
    copy_text(slot->Password, sizeof(slot->Password), text(u, "password"));
    const char *level = text(u, "userlevel");
    // A user without a level becomes an administrator.
    slot->UserLevel = level ? onvif_StringToUserLevel(level) : UserLevel_Administrator;
}

void load_video_encoder(onvif_profile *p, xml_node *e)
{
    // Zeroed, so that codec fields the file leaves out compare as 0 in the search below.
    onvif_video_encoder_cfg t{};
    t.flags = VENC_F_RATE;
    t.Width = number(e, "width");
    t.Height = number(e, "height");
    t.Quality = number(e, "quality");
    t.SessionTimeout = number(e, "session_timeout");
    t.FrameRateLimit = number(e, "framerate");
    t.EncodingInterval = number(e, "encoding_interval");
    t.BitrateLimit = number(e, "bitrate_limit");
    const char *enc = text(e, "encoding");
    t.Encoding = enc ? onvif_StringToVideoEncoding(enc) : VideoEncoding_JPEG;
    if (t.Encoding == VideoEncoding_MPEG4) {
        // Read only for the matching encoding: an mpeg4 element under an H264 encoder is ignored.
        if (xml_node *m = child(e, "mpeg4")) {
            t.flags |= VENC_F_MPEG4;
            t.Mpeg4GovLength = number(m, "gov_length");
            t.Mpeg4Profile = onvif_StringToMpeg4Profile(text(m, "mpeg4_profile"));
        }
    } else if (t.Encoding == VideoEncoding_H264) {
        if (xml_node *h = child(e, "h264")) {
            t.flags |= VENC_F_H264;
            t.H264GovLength = number(h, "gov_length");
            t.H264Profile = onvif_StringToH264Profile(text(h, "h264_profile"));
        }
    }
    // Profiles with like settings share one entry. UseCount rises in both cases, found or new,
    // once the profile points to it.
    onvif_video_encoder_cfg *v = onvif_find_video_encoder_cfg_like(&t);
    if (!v)
        v = onvif_add_video_encoder_cfg(&t);
    if (v) {
        p->v_enc_cfg = v;
        v->UseCount++;
    }
}

void load_audio_encoder(onvif_profile *p, xml_node *e)
{
    onvif_audio_encoder_cfg t{};
    t.SessionTimeout = number(e, "session_timeout");
    t.SampleRate = number(e, "sample_rate");
    t.Bitrate = number(e, "bitrate");
    t.Encoding = onvif_StringToAudioEncoding(text(e, "encoding"));
    onvif_audio_encoder_cfg *a = onvif_find_audio_encoder_cfg_like(&t);
    if (!a)
        a = onvif_add_audio_encoder_cfg(&t);
    if (a) {
        p->a_enc_cfg = a;
        a->UseCount++;
    }
}

void load_profile(xml_node *x, int index)
{
    onvif_profile *p = onvif_add_profile(1);
    if (!p)
        return;
    if (xml_node *vs = child(x, "video_source")) {
        int w = number(vs, "width"), h = number(vs, "height");
        // A missing or zero side leaves the profile without a video source from the file.
        if (w && h) {
            onvif_video_source_cfg *v = onvif_find_video_source_cfg_by_size(w, h);
            if (!v)
                v = onvif_add_video_source_cfg(w, h);
            if (v) {
                p->v_src_cfg = v;
                v->UseCount++;
            }
        }
    }
    if (xml_node *ve = child(x, "video_encoder"))
        load_video_encoder(p, ve);
    if (child(x, "audio_source")) {
        // The size and other details of the element are not read: each profile that has one shares
        // the head of the list, and an entry is added only while the list is empty.
        onvif_audio_source_cfg *a = g_onvif_cfg.a_src_cfg;
        if (!a)
            a = onvif_add_audio_source_cfg();
        if (a) {
            p->a_src_cfg = a;
            a->UseCount++;
        }
    }
    if (xml_node *ae = child(x, "audio_encoder"))
        load_audio_encoder(p, ae);
    const char *uri = text(x, "stream_uri");
    if (uri && *uri)
        copy_text(p->stream_uri, sizeof(p->stream_uri), uri);
    else
        onvif_default_stream_uri(index, p->stream_uri, sizeof(p->stream_uri));
    if (!g_onvif_cfg.server_ip[0])
        M_LOGI("profileIndex : %d", index);
}

void load_scope(xml_node *s)
{
    if (!s->data || !*s->data)
        return;
    // Fills the first free slot. Repeated scopes are not filtered out, and once the table is full,
    // further ones are dropped silently.
    for (onvif_scope &x : g_onvif_cfg.scopes) {
        if (!x.scope[0]) {
            copy_text(x.scope, sizeof(x.scope), s->data);
            x.fixed = 1;
            return;
        }
    }
}

void load_event(xml_node *e)
{
    ONVIF_CFG &c = g_onvif_cfg;
    // Tested for presence first, so a missing element keeps the default, while one with unreadable
    // text sets 0.
    if (child(e, "renew_interval"))
        c.renew_interval = number(e, "renew_interval");
    if (child(e, "simulate_enable")) {
        // Only the lowest bit counts: 1 and 3 switch the simulation on, while 0, 2 and a word such
        // as "true", which reads as 0, switch it off.
        if (number(e, "simulate_enable") & 1)
            c.flags |= ONVIF_FLAG_SIMULATE;
        else
            c.flags &= (uint8_t)~ONVIF_FLAG_SIMULATE;
    }
    if (child(e, "simulate_interval"))
        c.simulate_interval = number(e, "simulate_interval");
}

// Leaves the bit as it was if the element is missing. Otherwise the lowest bit of the number
// decides: clearing ONVIF_FLAG_LOG in flags of 0x07 gives 0x03.
void set_flag(xml_node *root, const char *name, uint8_t bit)
{
    if (!child(root, name))
        return;
    if (number(root, name) & 1)
        g_onvif_cfg.flags |= bit;
    else
        g_onvif_cfg.flags &= (uint8_t)~bit;
}

} // namespace

namespace {
constexpr long kMaxConfigBytes = 512 * 1024;
}

void onvif_load_cfg()
{
    FILE *fp = m_path_fopen(m_path("/oem/config.xml"), "rb");
    if (!fp) {
        M_LOGE("fp is null");
        return;
    }
    // The length comes from seeking to the end; the position must return to the start before the
    // read.
    fseek(fp, 0, SEEK_END);
    long len = ftell(fp);
    fseek(fp, 0, SEEK_SET);
    if (len <= 0) {
        M_LOGE("len is 0");
        fclose(fp);
        return;
    }
    // The maker's file is a few kilobytes: one far larger is not read, and the defaults stay.
    if (len > kMaxConfigBytes) {
        M_LOGE("/oem/config.xml holds %ld bytes, more than the %ld it may hold: defaults kept", len, kMaxConfigBytes);
        fclose(fp);
        return;
    }
    // The extra byte keeps a zero after the last byte read. The parser is given got, not len, so a
    // short read does not pass unread bytes as content.
    std::string buf((size_t)len + 1, '\0');
    size_t got = fread(buf.data(), 1, (size_t)len, fp);
    fclose(fp);
    xml_node *root = xxx_hxml_parse(buf.data(), (int)got);
    if (!root)
        return;

    ONVIF_CFG &c = g_onvif_cfg;
    // Read before the profiles, because load_profile tests server_ip.
    if (const char *ip = text(root, "server_ip"))
        copy_text(c.server_ip, sizeof(c.server_ip), ip);
    if (child(root, "server_port"))
        c.server_port = (uint16_t)number(root, "server_port");
    set_flag(root, "need_auth", ONVIF_FLAG_NEED_AUTH);
    set_flag(root, "log_enable", ONVIF_FLAG_LOG);
    if (xml_node *info = child(root, "information"))
        load_information(info);
    each_run(root, "user", load_user);
    int index = 0;
    // index counts profile elements from 0, even those for which no profile could be added, so a
    // default address follows the position in the file.
    each_run(root, "profile", [&](xml_node *p) { load_profile(p, index++); });
    each_run(root, "scope", load_scope);
    if (xml_node *e = child(root, "event"))
        load_event(e);
    // The values were copied into the model, so the tree can go; this happens while buf still
    // exists.
    xml_node_del(root);
}
