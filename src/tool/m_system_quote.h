// Values handed to the shell inside a command line: each reaches the command as one argument,
// whatever it holds. Control characters have no place in a name or pass phrase: refused.
#pragma once

#include <cstddef>

// Letters, digits, '_', '-' and '.' only, and not empty: the shell reads such a word as it is.
bool shell_value_plain(const char *value);
// The text to put between double quotes, '"', '$', '`' and '\' escaped, into out (size bytes,
// NUL-terminated); its length, or -1 for control characters or when it does not fit.
int shell_dquote_body(const char *value, char *out, size_t size);
// One shell word into out: a plain value as it is, anything else in single quotes; its length,
// or -1 for control characters or when it does not fit.
int shell_word(const char *value, char *out, size_t size);
