// Device and network operations on the model.
#pragma once

int onvif_FirmwareUpgradeCheck(const char *data, int len);
int onvif_FirmwareUpgrade(const char *data, int len);
int onvif_FirmwareUpgradePost(int value);
