// Device and network operations: they change only the model, never the device.
#include "onvif/onvif/onvif_devmgmt.h"

#include "onvif/onvif/onvif.h"

// The upload hooks accept every image and write nothing to the device.
int onvif_FirmwareUpgradeCheck(const char *, int) { return 1; }
int onvif_FirmwareUpgrade(const char *, int) { return 1; }
int onvif_FirmwareUpgradePost(int value) { return value; }
