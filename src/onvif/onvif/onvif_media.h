// Media operations on the model. 0 on success, a negative internal code on refusal.
#pragma once

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap_parser.h"

int onvif_CreateProfile(CreateProfile_REQ *req);
int onvif_DeleteProfile(const char *token);
int onvif_AddVideoSourceConfiguration(AddConfiguration_REQ *req);
int onvif_AddVideoEncoderConfiguration(AddConfiguration_REQ *req);
int onvif_AddAudioSourceConfiguration(AddConfiguration_REQ *req);
int onvif_AddAudioEncoderConfiguration(AddConfiguration_REQ *req);
int onvif_AddPTZConfiguration(AddConfiguration_REQ *req);
int onvif_AddMetadataConfiguration(AddConfiguration_REQ *req);
int onvif_RemoveVideoSourceConfiguration(const char *token);
int onvif_RemoveVideoEncoderConfiguration(const char *token);
int onvif_RemoveAudioSourceConfiguration(const char *token);
int onvif_RemoveAudioEncoderConfiguration(const char *token);
int onvif_RemovePTZConfiguration(const char *token);
int onvif_RemoveMetadataConfiguration(const char *token);
int onvif_SetVideoSourceConfiguration(SetVideoSourceConfiguration_REQ *req);
int onvif_SetVideoEncoderConfiguration(SetVideoEncoderConfiguration_REQ *req);
int onvif_SetAudioSourceConfiguration(SetAudioSourceConfiguration_REQ *req);
int onvif_SetAudioEncoderConfiguration(SetAudioEncoderConfiguration_REQ *req);
int onvif_SetMetadataConfiguration(SetMetadataConfiguration_REQ *req);
int onvif_StartMulticastStreaming(const char *token);
int onvif_StopMulticastStreaming(const char *token);
int onvif_CreateOSD(OSD_REQ *req);
int onvif_SetOSD(OSD_REQ *req);
int onvif_DeleteOSD(const char *token);
// The picture behind the snapshot address; 0, -13 (no such profile or no video source
// configuration) or -4 (no picture, or one larger than *len).
int onvif_GetSnapshot(char *buf, int *len, const char *token);
