// The maker's configuration file "/oem/config.xml", read once at every start.
#pragma once

void onvif_load_cfg();
