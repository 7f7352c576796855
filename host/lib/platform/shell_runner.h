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

// A test's stand-in for the tools of one kind of command, in its own process: with a hook set,
// every command line (recorded first) is handed to it before the rules and the file commands;
// a hook that returns true has answered it (its wait status in *status), else the command goes
// on as without a hook. nullptr removes it.
using host_shell_hook = bool (*)(const char *command, int *status, std::string *output);
void host_shell_set_hook(host_shell_hook hook);
