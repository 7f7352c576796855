// The host's device root ($VR_ROOT) as the host layers see it.
#pragma once

// The root directory without a trailing slash ("" when unset).
const char *host_root();
// True when root names an existing directory other than "/".
bool host_root_usable(const char *root);
