// The host's device root ($VR_ROOT) as the host layers see it.
#pragma once

#include <sys/types.h>

#include <string>

// The root directory, resolved once (realpath) and without a trailing slash; "" when $VR_ROOT
// is unset or does not name a writable directory other than "/".
const char *host_root();
// True when path, with every symbolic link resolved, lies inside the root. The path need not
// exist yet: its deepest existing ancestor is resolved and the rest appended.
bool host_root_contains(const std::string &path);
// Opens path (a host path inside the root) refusing to be led outside the root by a link or
// "..": openat2 with RESOLVE_BENEATH where the kernel has it, a resolved check otherwise.
// -1 with errno EXDEV when the target lies outside. Logs nothing (the log itself uses it).
int host_root_open(const std::string &path, int flags, mode_t mode);
