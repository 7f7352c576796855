// PTZ operations: the model records positions and presets; nothing moves on the device.
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_ptz.h"

#include <stdio.h>
#include <string.h>

#include "onvif/onvif/onvif_imaging.h"

// Fills the status wholly from defaults, fixed flags and the current time: the profile is tested
// for null but never read, so the answer is the same for every profile.
int onvif_get_ptz_status(onvif_profile *profile, onvif_PTZStatus *status)
{
    if (!profile || !status)
        return -1;
    *status = onvif_PTZStatus{};
    // The flags go in after the reset above, which would otherwise wipe them.
    status->flags = PTZ_STATUS_POSITION | PTZ_STATUS_MOVE;
    status->position_flags = 3;
    status->move_flags = 3;
    onvif_get_time_str(status->utc_time, sizeof(status->utc_time), 0);
    return 0;
}

namespace {

int g_preset_idx; // token counter of presets; lives with the program

// The profile and the first node every PTZ operation needs; 0, -13 or -16.
int profile_and_node(const char *token, onvif_profile **p)
{
    *p = onvif_find_profile(token);
    if (!*p)
        return -13;
    if (!g_onvif_cfg.ptz_node)
        return -16;
    return 0;
}

// Bit 1 of the flags covers x and y together, bit 2 covers z. A part whose bit is clear is not
// checked, so a vector with flags 0 passes, and one with flags 2 is judged by z alone.
int check_vector(const PTZ_VECTOR &v, const onvif_float_range &x, const onvif_float_range &y,
                 const onvif_float_range &z)
{
    if ((v.flags & 1) && (!onvif_in_range(v.x, x.Min, x.Max) || !onvif_in_range(v.y, y.Min, y.Max)))
        return -27;
    if ((v.flags & 2) && !onvif_in_range(v.z, z.Min, z.Max))
        return -27;
    return 0;
}

} // namespace

// The three moves differ only in the node ranges they check against: velocity, absolute or
// relative. A vector that passes yields 0 and is stored nowhere.
int onvif_ContinuousMove(ContinuousMove_REQ *req)
{
    onvif_profile *p;
    int r = profile_and_node(req->ProfileToken, &p);
    if (r)
        return r;
    const onvif_ptz_node *n = g_onvif_cfg.ptz_node;
    return check_vector(req->Velocity, n->ConPanX, n->ConPanY, n->ConZoom);
}

int onvif_AbsoluteMove(AbsoluteMove_REQ *req)
{
    onvif_profile *p;
    int r = profile_and_node(req->ProfileToken, &p);
    if (r)
        return r;
    const onvif_ptz_node *n = g_onvif_cfg.ptz_node;
    return check_vector(req->Position, n->AbsPanX, n->AbsPanY, n->AbsZoom);
}

int onvif_RelativeMove(RelativeMove_REQ *req)
{
    onvif_profile *p;
    int r = profile_and_node(req->ProfileToken, &p);
    if (r)
        return r;
    const onvif_ptz_node *n = g_onvif_cfg.ptz_node;
    return check_vector(req->Translation, n->RelPanX, n->RelPanY, n->RelZoom);
}

int onvif_Stop(PTZ_Stop_REQ *req)
{
    onvif_profile *p;
    return profile_and_node(req->ProfileToken, &p);
}

int onvif_GotoHomePosition(GotoHomePosition_REQ *req)
{
    onvif_profile *p;
    return profile_and_node(req->ProfileToken, &p);
}

int onvif_SetHomePosition(const char *profile_token)
{
    onvif_profile *p;
    int r = profile_and_node(profile_token, &p);
    if (r)
        return r;
    const onvif_ptz_node *n = g_onvif_cfg.ptz_node;
    // Refused only when the node both carries the flag and has it set; otherwise the call succeeds
    // without storing a position.
    if (n->FixedHomePositionFlag && n->FixedHomePosition)
        return -34;
    return 0;
}

// The request is also output: a generated name or token is written back into it for the caller to
// read.
int onvif_SetPreset(SetPreset_REQ *req)
{
    onvif_profile *p;
    int r = profile_and_node(req->ProfileToken, &p);
    if (r)
        return r;
    // An empty token counts as not given, so it leads to a free slot instead of a lookup.
    bool token_given = (req->flags & 1) && req->PresetToken[0];
    onvif_ptz_preset *slot = token_given ? onvif_find_preset(req->ProfileToken, req->PresetToken)
                                         : onvif_free_preset(req->ProfileToken);
    // The same null means an unknown token (-18) or no free slot left (-20), depending on which
    // search ran.
    if (!slot)
        return token_given ? -18 : -20;
    if ((req->flags & 2) && req->PresetName[0])
        utf8_copy(slot->Name, sizeof(slot->Name), req->PresetName);
    else {
        snprintf(slot->Name, sizeof(slot->Name), "PRESET_%d", g_preset_idx++);
        snprintf(req->PresetName, sizeof(req->PresetName), "%s", slot->Name);
    }
    if (token_given)
        snprintf(slot->token, sizeof(slot->token), "%s", req->PresetToken);
    else {
        // Names and tokens draw on one counter: with it at 0, a request with neither gets the name
        // PRESET_0 and the token PRESET_1, and the next such request PRESET_2 and PRESET_3.
        snprintf(slot->token, sizeof(slot->token), "PRESET_%d", g_preset_idx++);
        snprintf(req->PresetToken, sizeof(req->PresetToken), "%s", slot->token);
    }
    slot->used = 1;
    slot->PanTiltFlag = slot->ZoomFlag = 1;
    slot->pan = slot->tilt = slot->zoom = 0;
    return 0;
}

int onvif_RemovePreset(RemovePreset_REQ *req)
{
    onvif_profile *p;
    int r = profile_and_node(req->ProfileToken, &p);
    if (r)
        return r;
    onvif_ptz_preset *slot = onvif_find_preset(req->ProfileToken, req->PresetToken);
    if (!slot || !slot->used)
        return -18;
    *slot = onvif_ptz_preset{};
    return 0;
}

int onvif_GotoPreset(GotoPreset_REQ *req)
{
    onvif_profile *p;
    int r = profile_and_node(req->ProfileToken, &p);
    if (r)
        return r;
    onvif_ptz_preset *slot = onvif_find_preset(req->ProfileToken, req->PresetToken);
    return slot && slot->used ? 0 : -18;
}

// All checks come before the first write, so a refused request leaves the configuration as it was.
// The node token is only checked, not stored.
int onvif_SetConfiguration(SetConfiguration_REQ *req)
{
    onvif_ptz_cfg *c = onvif_find_ptz_cfg(req->token);
    if (!c)
        return -15;
    if (!onvif_find_ptz_node(req->NodeToken))
        return -25;
    const onvif_int_range &t = g_onvif_cfg.PTZConfigurationOptions.PTZTimeout;
    // Both limits are themselves allowed, and the timeout is judged only if its bit is set.
    if ((req->flags & 2) && (req->DefaultPTZTimeout < t.Min || req->DefaultPTZTimeout > t.Max))
        return -25;
    utf8_copy(c->Name, sizeof(c->Name), req->Name);
    // From here each bit guards its own group, and groups not flagged keep their old values: flags
    // 6 (2 + 4) changes the timeout and the pan and tilt limits but leaves speeds and zoom limits
    // alone.
    if (req->flags & 1) {
        if (req->DefaultPTZSpeed.flags & 1) {
            c->PanSpeed = req->DefaultPTZSpeed.x;
            c->TiltSpeed = req->DefaultPTZSpeed.y;
        }
        if (req->DefaultPTZSpeed.flags & 2)
            c->ZoomSpeed = req->DefaultPTZSpeed.z;
    }
    if (req->flags & 2)
        c->DefaultTimeout = req->DefaultPTZTimeout;
    if (req->flags & 4) {
        c->PanMin = req->PanTiltX.Min;
        c->PanMax = req->PanTiltX.Max;
        c->TiltMin = req->PanTiltY.Min;
        c->TiltMax = req->PanTiltY.Max;
    }
    if (req->flags & 8) {
        c->ZoomMin = req->ZoomX.Min;
        c->ZoomMax = req->ZoomX.Max;
    }
    // Three levels must agree before a mode changes: bit 16, the direction flag, and the mode's
    // own bit in DirectionFlags.
    if ((req->flags & 16) && req->PTControlDirectionFlag) {
        if (req->DirectionFlags & 1)
            c->EFlipMode = req->EFlipMode;
        if (req->DirectionFlags & 2)
            c->ReverseMode = req->ReverseMode;
    }
    return 0;
}
