// The host's stand-in for the shell: every command line is recorded in $VR_ROOT/sim/shell.log;
// file commands whose paths lie inside the root are carried out there, everything else is only
// recorded. $VR_ROOT/sim/shell.rules can answer a command instead:
//   <fnmatch pattern> TAB <exit status> [TAB <output, with \n and \t escapes>]
// The first matching rule wins; '#' starts a comment line.
#pragma once

#include <string>

// Returns the wait status the device's shell would give (exit status << 8).
int host_shell_run(const char *command, std::string *output);

// fn runs after each "poweroff" that succeeded: on the device nothing runs after it.
void host_shell_on_poweroff(void (*fn)());
