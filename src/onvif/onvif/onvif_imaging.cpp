// Imaging operations: one refused item refuses the whole request and nothing is stored.
#include "onvif/onvif/onvif_imaging.h"

#include <math.h>
#include <string.h>

bool onvif_in_range(float v, float min, float max)
{
    // A NaN passes every comparison below as false: refuse it first.
    if (!isfinite(v))
        return false;
    return !(v - min < -0.01f) && !(v - max > 0.01f);
}

// Works in two passes over the request: a table of checks that only reads, then the copying into
// g_onvif_cfg. Returns -33 for an unknown video source, -35 for a value out of range and 0 once
// everything is stored. A new ranged setting needs an entry in the table as well as a copy below.
int onvif_SetImagingSettings(SetImagingSettings_REQ *req)
{
    if (!onvif_find_video_source(req->VideoSourceToken))
        return -33;
    const onvif_ImagingOptions &o = g_onvif_cfg.ImagingOptions;
    const onvif_ImagingSettings &r = req->ImagingSettings;
    // One row per ranged value. present repeats the flag conditions that guard the copy further
    // down, so a value the client did not send is not judged. The white balance ranges are called
    // YrGain and YbGain in the options but bound CrGain and CbGain of the request.
    struct check {
        bool present;
        float value;
        onvif_float_range range;
    } checks[] = {
        {(req->SettingsFlags & IMG_F_BACKLIGHT) && req->BacklightLevelFlag, r.BacklightCompensationLevel,
         o.BacklightCompensationLevel},
        {(req->SettingsFlags & IMG_F_BRIGHTNESS) != 0, r.Brightness, o.Brightness},
        {(req->SettingsFlags & IMG_F_SATURATION) != 0, r.ColorSaturation, o.ColorSaturation},
        {(req->SettingsFlags & IMG_F_CONTRAST) != 0, r.Contrast, o.Contrast},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_MINEXP), r.MinExposureTime,
         o.MinExposureTime},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_MAXEXP), r.MaxExposureTime,
         o.MaxExposureTime},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_MINGAIN), r.MinGain, o.MinGain},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_MAXGAIN), r.MaxGain, o.MaxGain},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_MINIRIS), r.MinIris, o.MinIris},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_MAXIRIS), r.MaxIris, o.MaxIris},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_EXPTIME), r.ExposureTime, o.ExposureTime},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_GAIN), r.Gain, o.Gain},
        {(req->SettingsFlags & IMG_F_EXPOSURE) && (req->ExposureFlags & IMG_E_IRIS), r.Iris, o.Iris},
        {(req->SettingsFlags & IMG_F_SHARPNESS) != 0, r.Sharpness, o.Sharpness},
        {(req->SettingsFlags & IMG_F_WDR) && req->WdrLevelFlag, r.WideDynamicLevel, o.WideDynamicRangeLevel},
        {(req->SettingsFlags & IMG_F_WB) && (req->WbFlags & 1), r.CrGain, o.YrGain},
        {(req->SettingsFlags & IMG_F_WB) && (req->WbFlags & 2), r.CbGain, o.YbGain},
    };
    // This loop must finish before the first write to the model: a return from the middle of the
    // copying would leave half a request stored.
    for (const check &c : checks)
        if (c.present && !onvif_in_range(c.value, c.range.Min, c.range.Max))
            return -35;

    onvif_ImagingSettings &s = g_onvif_cfg.ImagingSettings;
    // The group flag alone stores the mode; the level has a flag of its own, and without it the
    // previous level stays.
    if (req->SettingsFlags & IMG_F_BACKLIGHT) {
        s.BacklightCompensationMode = r.BacklightCompensationMode;
        if (req->BacklightLevelFlag)
            s.BacklightCompensationLevel = r.BacklightCompensationLevel;
    }
    if (req->SettingsFlags & IMG_F_BRIGHTNESS)
        s.Brightness = r.Brightness;
    if (req->SettingsFlags & IMG_F_SATURATION)
        s.ColorSaturation = r.ColorSaturation;
    if (req->SettingsFlags & IMG_F_CONTRAST)
        s.Contrast = r.Contrast;
    if (req->SettingsFlags & IMG_F_EXPOSURE) {
        s.ExposureMode = r.ExposureMode;
        // Pairs each exposure flag with its target in the model and its value in the request. A
        // row must name the same field on both sides, as nothing else ties them together.
        struct item {
            uint32_t bit;
            float *dst;
            float src;
        } items[] = {{IMG_E_MINEXP, &s.MinExposureTime, r.MinExposureTime}, {IMG_E_MAXEXP, &s.MaxExposureTime, r.MaxExposureTime},
                     {IMG_E_MINGAIN, &s.MinGain, r.MinGain},                {IMG_E_MAXGAIN, &s.MaxGain, r.MaxGain},
                     {IMG_E_MINIRIS, &s.MinIris, r.MinIris},                {IMG_E_MAXIRIS, &s.MaxIris, r.MaxIris},
                     {IMG_E_EXPTIME, &s.ExposureTime, r.ExposureTime},      {IMG_E_GAIN, &s.Gain, r.Gain},
                     {IMG_E_IRIS, &s.Iris, r.Iris}};
        // Priority is copied on its own because the table only holds float targets.
        if (req->ExposureFlags & IMG_E_PRIORITY)
            s.ExposurePriority = r.ExposurePriority;
        // With only IMG_E_GAIN and IMG_E_IRIS set, Gain and Iris are overwritten and the other
        // seven values keep what they had.
        for (const item &i : items)
            if (req->ExposureFlags & i.bit)
                *i.dst = i.src;
    }
    // FocusFlags is a bit set: 5 (1 + 4) stores DefaultSpeed and FarLimit and leaves NearLimit
    // alone.
    if (req->SettingsFlags & IMG_F_FOCUS) {
        s.AutoFocusMode = r.AutoFocusMode;
        if (req->FocusFlags & 1)
            s.DefaultSpeed = r.DefaultSpeed;
        if (req->FocusFlags & 2)
            s.NearLimit = r.NearLimit;
        if (req->FocusFlags & 4)
            s.FarLimit = r.FarLimit;
    }
    if (req->SettingsFlags & IMG_F_IRCUT)
        s.IrCutFilter = r.IrCutFilter;
    if (req->SettingsFlags & IMG_F_SHARPNESS)
        s.Sharpness = r.Sharpness;
    if (req->SettingsFlags & IMG_F_WDR) {
        s.WideDynamicMode = r.WideDynamicMode;
        if (req->WdrLevelFlag)
            s.WideDynamicLevel = r.WideDynamicLevel;
    }
    // Bits 1 and 2 of WbFlags mean the same here as in the table of checks; change both places
    // together, or a gain could be stored unchecked.
    if (req->SettingsFlags & IMG_F_WB) {
        s.WhiteBalanceMode = r.WhiteBalanceMode;
        if (req->WbFlags & 1)
            s.CrGain = r.CrGain;
        if (req->WbFlags & 2)
            s.CbGain = r.CbGain;
    }
    return 0;
}

// Never returns 0: a known source is answered with -36 and an unknown one with -33, so the caller
// can tell a refused move from a wrong token.
int onvif_Move(const char *video_source_token)
{
    return onvif_find_video_source(video_source_token) ? -36 : -33;
}

// src is only tested for null and not read further. Returns -1 when either pointer is null, and
// then *status is left untouched.
int onvif_get_focus_status(onvif_video_source *src, onvif_FocusStatus *status)
{
    if (!src || !status)
        return -1;
    *status = onvif_FocusStatus{};
    // Bit 0 marks the status as present; bit 1 stays clear after the reset above, so the empty
    // error text does not count as an error.
    status->flags = 1;
    return 0;
}
