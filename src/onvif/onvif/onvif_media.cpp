// Media operations: profiles, their links to configurations, the configurations themselves,
// OSDs and the snapshot picture. Only the model changes.
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_media.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "onvif/bm/sys_inc.h"
#include "tool/m_path.h"

#include "onvif/onvif/onvif_enum.h"

namespace {

int g_osd_idx; // token counter of created OSDs; lives with the program

// cap is the whole size of dst, so callers pass sizeof of the destination array, not its length
// less one.
void copy(char *dst, size_t cap, const char *src) { utf8_copy(dst, cap, src); }

// Gives back one use of cfg and accepts null, so callers need not test for an empty slot. The
// count stops at zero, the configuration itself is not freed, and the caller's pointer still has
// to be cleared or replaced.
template <typename T> void release(T *cfg)
{
    if (cfg && cfg->UseCount > 0)
        cfg->UseCount--;
}

// Links cfg into slot, moving the use counts; nothing changes when it is linked already.
template <typename T> void relink(T *&slot, T *cfg)
{
    // Linking the same configuration again must not count as a second use.
    if (slot == cfg)
        return;
    // Moving a slot from a configuration used twice to an unused one leaves both with a count of
    // 1. cfg must not be null here, as it is dereferenced next; add_cfg makes sure of that.
    release(slot);
    cfg->UseCount++;
    slot = cfg;
}

// Shared body of the six Add operations: find looks up the configuration and member says which
// link of the profile receives it. Both depend on T, so a lookup paired with the wrong link does
// not compile. Returns -13 for an unknown profile and -15 for an unknown configuration. A fixed
// profile is not refused here.
template <typename T> int add_cfg(AddConfiguration_REQ *req, T *(*find)(const char *), T *onvif_profile::*member)
{
    onvif_profile *p = onvif_find_profile(req->ProfileToken);
    if (!p)
        return -13;
    T *cfg = find(req->ConfigurationToken);
    if (!cfg)
        return -15;
    relink(p->*member, cfg);
    return 0;
}

// Shared body of the Remove operations. With fixed_guard set, a fixed profile answers -14 and
// keeps its link. Removing from an empty slot succeeds, since release accepts null. The
// configuration stays in the model with one use less.
template <typename T> int remove_cfg(const char *token, T *onvif_profile::*member, bool fixed_guard)
{
    onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return -13;
    if (fixed_guard && p->fixed)
        return -14;
    release(p->*member);
    p->*member = nullptr;
    return 0;
}

// Walks the list on each call, so there is no stored total that creating and deleting would have
// to keep in step.
int profile_count()
{
    int n = 0;
    for (onvif_profile *p = g_onvif_cfg.profiles; p; p = p->next)
        n++;
    return n;
}

int osd_count()
{
    int n = 0;
    for (onvif_osd *o = g_onvif_cfg.osds; o; o = o->next)
        n++;
    return n;
}

// Both ends belong to the range, and unlike the imaging check there is no tolerance.
bool in_range(int v, const onvif_int_range &r) { return v >= r.Min && v <= r.Max; }

// A row with a zero width or height is an unused slot. It is skipped rather than ending the
// search, and it cannot match, so a request for 0 by 0 is refused even when the table has empty
// rows.
bool resolution_offered(const onvif_resolution *res, int w, int h)
{
    for (int i = 0; i < MAX_RES_NUMS; i++)
        if (res[i].w && res[i].h && res[i].w == w && res[i].h == h)
            return true;
    return false;
}

} // namespace

int onvif_CreateProfile(CreateProfile_REQ *req)
{
    // A token counts as requested only when bit 0 is set and the text is not empty. One already in
    // use is refused with -11 before anything is allocated.
    if ((req->flags & 1) && req->Token[0] && onvif_find_profile(req->Token))
        return -11;
    // Network requests alone must not grow the list without bound: fixed profiles count too.
    if (profile_count() >= g_onvif_cfg.MediaCapabilities.MaximumNumberOfProfiles)
        return -12;
    // Taken before the new profile is added: null then means the list was empty, and the stream
    // address below cannot be copied from the new profile itself.
    onvif_profile *first = g_onvif_cfg.profiles;
    onvif_profile *p = onvif_add_profile(0);
    if (!p)
        return -12;
    copy(p->name, sizeof(p->name), req->Name);
    // A requested token replaces the one the new profile came with. Otherwise that token is copied
    // back into the request, which is how the caller learns it.
    if ((req->flags & 1) && req->Token[0])
        copy(p->token, sizeof(p->token), req->Token);
    else
        copy(req->Token, sizeof(req->Token), p->token);
    // The new profile takes over the stream address of the profile that headed the list; the
    // default address is built only when there was none.
    if (first)
        copy(p->stream_uri, sizeof(p->stream_uri), first->stream_uri);
    else
        onvif_default_stream_uri(0, p->stream_uri, sizeof(p->stream_uri));
    return 0;
}

// Returns -13 for an unknown token and -14 for a fixed profile, which can't be deleted.
int onvif_DeleteProfile(const char *token)
{
    onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return -13;
    if (p->fixed)
        return -14;
    // All six links are given back before the profile goes, as it alone knows which configurations
    // it was counted in. A new kind of link needs a line here too.
    release(p->v_src_cfg);
    release(p->v_enc_cfg);
    release(p->a_src_cfg);
    release(p->a_enc_cfg);
    release(p->ptz_cfg);
    release(p->metadata_cfg);
    // pp points at the link that leads to p, either the list head or the next field of the profile
    // before it, so the first entry needs no special case. For A, B, C with B deleted, pp ends at
    // A's next, which then receives C. Unlinking comes before the delete so that the list does not
    // hold a freed profile.
    onvif_profile **pp = &g_onvif_cfg.profiles;
    while (*pp && *pp != p)
        pp = &(*pp)->next;
    if (*pp)
        *pp = p->next;
    delete p;
    return 0;
}

// This and the five functions after it differ only in the lookup and the link they hand to
// add_cfg.
int onvif_AddVideoSourceConfiguration(AddConfiguration_REQ *req)
{
    return add_cfg(req, onvif_find_video_source_cfg, &onvif_profile::v_src_cfg);
}
int onvif_AddVideoEncoderConfiguration(AddConfiguration_REQ *req)
{
    return add_cfg(req, onvif_find_video_encoder_cfg, &onvif_profile::v_enc_cfg);
}
int onvif_AddAudioSourceConfiguration(AddConfiguration_REQ *req)
{
    return add_cfg(req, onvif_find_audio_source_cfg, &onvif_profile::a_src_cfg);
}
int onvif_AddAudioEncoderConfiguration(AddConfiguration_REQ *req)
{
    return add_cfg(req, onvif_find_audio_encoder_cfg, &onvif_profile::a_enc_cfg);
}
int onvif_AddPTZConfiguration(AddConfiguration_REQ *req)
{
    return add_cfg(req, onvif_find_ptz_cfg, &onvif_profile::ptz_cfg);
}
int onvif_AddMetadataConfiguration(AddConfiguration_REQ *req)
{
    return add_cfg(req, onvif_find_metadata_cfg, &onvif_profile::metadata_cfg);
}

// The video and audio links are guarded: on a fixed profile they can be replaced through the Add
// operations but not emptied.
int onvif_RemoveVideoSourceConfiguration(const char *t) { return remove_cfg(t, &onvif_profile::v_src_cfg, true); }
int onvif_RemoveVideoEncoderConfiguration(const char *t) { return remove_cfg(t, &onvif_profile::v_enc_cfg, true); }
int onvif_RemoveAudioSourceConfiguration(const char *t) { return remove_cfg(t, &onvif_profile::a_src_cfg, true); }
int onvif_RemoveAudioEncoderConfiguration(const char *t) { return remove_cfg(t, &onvif_profile::a_enc_cfg, true); }
// The PTZ and metadata links pass false, so they can be removed from a fixed profile as well.
int onvif_RemovePTZConfiguration(const char *t) { return remove_cfg(t, &onvif_profile::ptz_cfg, false); }
int onvif_RemoveMetadataConfiguration(const char *t) { return remove_cfg(t, &onvif_profile::metadata_cfg, false); }

int onvif_SetVideoSourceConfiguration(SetVideoSourceConfiguration_REQ *req)
{
    onvif_video_source_cfg *c = onvif_find_video_source_cfg(req->token);
    if (!c || !onvif_find_video_source(req->SourceToken))
        return -15;
    const onvif_VideoSourceConfigurationOptions &o = g_onvif_cfg.VideoSourceConfigurationOptions;
    // All four values are checked before the first is stored, so a refusal with -25 leaves the old
    // rectangle whole.
    if (!in_range(req->x, o.XRange) || !in_range(req->y, o.YRange) || !in_range(req->width, o.WidthRange) ||
        !in_range(req->height, o.HeightRange))
        return -25;
    c->x = req->x;
    c->y = req->y;
    c->width = req->width;
    c->height = req->height;
    copy(c->Name, sizeof(c->Name), req->Name);
    return 0;
}

// Checks quality, the GOV length of the chosen encoding and the resolution first, and stores only
// when all of them pass.
int onvif_SetVideoEncoderConfiguration(SetVideoEncoderConfiguration_REQ *req)
{
    onvif_video_encoder_cfg *c = onvif_find_video_encoder_cfg(req->token);
    if (!c)
        return -15;
    const onvif_VideoEncoderOptions &o = g_onvif_cfg.VideoEncoderConfigurationOptions;
    if (!in_range(req->Quality, o.QualityRange))
        return -25;
    // The JPEG table is the starting choice and stays in force for every encoding other than MPEG4
    // and H264; those two switch to their own table after their GOV length has passed.
    const onvif_resolution *res = o.JPEGRes;
    if (req->Encoding == VideoEncoding_MPEG4) {
        if (!in_range(req->Mpeg4GovLength, o.MPEG4GovLength))
            return -25;
        res = o.MPEG4Res;
    } else if (req->Encoding == VideoEncoding_H264) {
        if (!in_range(req->H264GovLength, o.H264GovLength))
            return -25;
        res = o.H264Res;
    }
    if (!resolution_offered(res, req->Width, req->Height))
        return -25;
    c->Width = req->Width;
    c->Height = req->Height;
    c->Quality = req->Quality;
    c->SessionTimeout = req->SessionTimeout;
    c->Encoding = req->Encoding;
    // Only the fields of the chosen encoding are written. Switching from H264 to MPEG4 keeps the
    // H264 GOV length and profile in the model.
    if (req->Encoding == VideoEncoding_MPEG4) {
        c->Mpeg4GovLength = req->Mpeg4GovLength;
        c->Mpeg4Profile = req->Mpeg4Profile;
    } else if (req->Encoding == VideoEncoding_H264) {
        c->H264GovLength = req->H264GovLength;
        c->H264Profile = req->H264Profile;
    }
    // Without bit 0 the stored limits stay as they were. VENC_F_RATE is only added here, so a
    // later request without limits does not clear it.
    if (req->flags & 1) {
        c->flags |= VENC_F_RATE;
        c->FrameRateLimit = req->FrameRateLimit;
        c->EncodingInterval = req->EncodingInterval;
        c->BitrateLimit = req->BitrateLimit;
    }
    c->Multicast = req->Multicast;
    return 0;
}

int onvif_SetAudioSourceConfiguration(SetAudioSourceConfiguration_REQ *req)
{
    onvif_audio_source_cfg *c = onvif_find_audio_source_cfg(req->token);
    if (!c || !onvif_find_audio_source(req->SourceToken))
        return -15;
    copy(c->Name, sizeof(c->Name), req->Name);
    return 0;
}

int onvif_SetAudioEncoderConfiguration(SetAudioEncoderConfiguration_REQ *req)
{
    onvif_audio_encoder_cfg *c = onvif_find_audio_encoder_cfg(req->token);
    if (!c)
        return -15;
    // Only these exact rates pass, not the values between them: 32 is accepted, 16 gets -25.
    constexpr int kRates[] = {8, 12, 25, 32, 48};
    bool ok = false;
    for (int r : kRates)
        ok = ok || req->SampleRate == r;
    if (!ok)
        return -25;
    c->SessionTimeout = req->SessionTimeout;
    c->Bitrate = req->Bitrate;
    c->SampleRate = req->SampleRate;
    c->Encoding = req->Encoding;
    c->Multicast = req->Multicast;
    return 0;
}

int onvif_SetMetadataConfiguration(SetMetadataConfiguration_REQ *req)
{
    onvif_metadata_cfg *c = onvif_find_metadata_cfg(req->token);
    if (!c)
        return -15;
    // Zero and negative timeouts are refused before the name or any other field changes.
    if (req->SessionTimeout <= 0)
        return -25;
    copy(c->Name, sizeof(c->Name), req->Name);
    c->SessionTimeout = req->SessionTimeout;
    c->Multicast = req->Multicast;
    // Each optional group has its own request bit and its own flag in the model. A group that is
    // not sent keeps its values and its flag, so flags are only added here.
    if (req->flags & 1) {
        c->flags |= META_F_ANALYTICS;
        c->Analytics = req->Analytics;
    }
    if (req->flags & 2) {
        c->flags |= META_F_PTZSTATUS;
        c->PTZStatus = req->PTZStatus;
        c->PTZPosition = req->PTZPosition;
    }
    return 0;
}

namespace {

// Shared by start and stop. Only the mark in the profile changes, so repeating either call has no
// further effect.
int set_multicast(const char *token, int on)
{
    onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return -13;
    p->multicasting = on;
    return 0;
}

} // namespace

int onvif_StartMulticastStreaming(const char *token) { return set_multicast(token, 1); }
int onvif_StopMulticastStreaming(const char *token) { return set_multicast(token, 0); }

int onvif_CreateOSD(OSD_REQ *req)
{
    // Network requests alone must not grow the list without bound.
    if (osd_count() >= g_onvif_cfg.OSDConfigurationOptions.MaximumNumberOfOSDs)
        return -46;
    // The nothrow form gives null instead of an exception, and running out of memory gets the same
    // -46 as a full list.
    onvif_osd *o = new (std::nothrow) onvif_osd{};
    if (!o)
        return -46;
    o->cfg = req->OSD;
    // The number is not padded: index 0 gives OSD_000 and index 12 gives OSD_0012. The index rises
    // only when a token is made here. The token is copied back into the request so that the caller
    // can report it.
    if (!o->cfg.token[0]) {
        snprintf(o->cfg.token, sizeof(o->cfg.token), "OSD_00%d", g_osd_idx++);
        copy(req->OSD.token, sizeof(req->OSD.token), o->cfg.token);
    }
    // Appends at the end, so the list keeps the order of creation. The walks stop at a null next,
    // which the new entry must therefore have.
    onvif_osd **pp = &g_onvif_cfg.osds;
    while (*pp)
        pp = &(*pp)->next;
    *pp = o;
    return 0;
}

int onvif_SetOSD(OSD_REQ *req)
{
    onvif_osd *o = onvif_find_osd(req->OSD.token);
    if (!o)
        return -15;
    // The whole configuration is replaced, not merged: a field the client left out takes whatever
    // the request structure holds for it.
    o->cfg = req->OSD;
    return 0;
}

int onvif_DeleteOSD(const char *token)
{
    onvif_osd *o = onvif_find_osd(token);
    if (!o)
        return -15;
    // Same unlinking through the address of the link as in onvif_DeleteProfile: first out of the
    // list, then freed.
    onvif_osd **pp = &g_onvif_cfg.osds;
    while (*pp && *pp != o)
        pp = &(*pp)->next;
    if (*pp)
        *pp = o->next;
    delete o;
    return 0;
}

// *len is the capacity of buf on entry and the size of the picture on success; on failure it is
// not changed.
int onvif_GetSnapshot(char *buf, int *len, const char *token)
{
    printf("onvif_GetSnapshot\r\n");
    onvif_profile *p = onvif_find_profile(token);
    if (!p || !p->v_src_cfg)
        return -13;
    // The picture is a file of the working directory (the top of the device root).
    FILE *fp = m_path_fopen(sys_os_work_file("snapshot.jpg"), "rb");
    if (!fp)
        return -4;
    // Failure is the preset result, so each step below only has to fall through to the single
    // fclose.
    int ret = -4;
    if (fseek(fp, 0, SEEK_END) == 0) {
        // ftell gives -1 when it fails, so size > 0 refuses that as well as an empty file. The
        // second fseek goes back to the start, as measuring left the position at the end.
        long size = ftell(fp);
        if (size > 0 && size <= *len && fseek(fp, 0, SEEK_SET) == 0) {
            // A short read would send a partly filled buffer: it fails instead.
            if (fread(buf, 1, (size_t)size, fp) == (size_t)size) {
                *len = (int)size;
                ret = 0;
            }
        }
    }
    fclose(fp);
    return ret;
}
