// WS-Discovery: answers probes on the multicast group.
#include "onvif/onvif/onvif.h"

// Discovery comes with its own socket and thread; until then start and stop have nothing to do.
void onvif_probe_init() {}
void onvif_probe_deinit() {}
