// Device and network operations on the model. 0 on success, a negative internal code on refusal.
#pragma once

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap_parser.h"

// Declares the operations that carry a parsed request into the model, and the reply that tells a
// client where to upload firmware and how long to wait. Callers pass requests from soap_parser.h,
// or arrays of scopes and users with their capacity as count.
struct onvif_UpgradeRly {
    char UploadUri[256];
    int UploadDelay;
    int ExpectedDownTime;
};

int onvif_SetSystemDateAndTime(SetSystemDateAndTime_REQ *req);
int onvif_SetHostname(const char *name, int from_dhcp);
int onvif_SetDNS(SetDNS_REQ *req);
int onvif_SetNTP(SetNTP_REQ *req);
int onvif_SetNetworkProtocols(SetNetworkProtocols_REQ *req);
int onvif_SetNetworkDefaultGateway(SetNetworkDefaultGateway_REQ *req);
int onvif_SetNetworkInterfaces(SetNetworkInterfaces_REQ *req);
int onvif_SetDiscoveryMode(int mode);
// Adds to the stored scopes, whereas onvif_SetScopes replaces those not marked fixed.
int onvif_AddScopes(onvif_scope *scopes, int count);
int onvif_SetScopes(onvif_scope *scopes, int count);
int onvif_RemoveScopes(onvif_scope *scopes, int count);
int onvif_CreateUsers(onvif_user *users, int count);
int onvif_DeleteUsers(onvif_user *users, int count);
int onvif_SetUser(onvif_user *users, int count);
int onvif_SystemReboot();
int onvif_SetSystemFactoryDefault(int hard);
int onvif_StartFirmwareUpgrade(onvif_UpgradeRly *rly);
// The check and the upgrade return 1 to accept, and the post step returns its argument unchanged.
int onvif_FirmwareUpgradeCheck(const char *data, int len);
int onvif_FirmwareUpgrade(const char *data, int len);
int onvif_FirmwareUpgradePost(int value);
int onvif_is_hostname(const char *name);
int onvif_has_digit(const char *text);
