// Host back end of the shell commands: the command runner, never a real shell.
#include "tool/m_system.h"

#include <cstring>
#include <string>

#include "platform/shell_runner.h"

int run_shell_cmd(const char *command)
{
    return host_shell_run(command, nullptr);
}

int run_shell_cmd_output(const char *command, char *out, size_t out_size)
{
    std::string text;
    int status = host_shell_run(command, &text);
    if (out && out_size) {
        // One byte is kept for the terminator: with out_size 4 and the text "hello", out holds
        // "hel".
        size_t n = std::min(text.size(), out_size - 1);
        memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return status;
}

// The runner takes one command line, so the words are joined by spaces: {"rm", "-f", "/a"} becomes
// "rm -f /a", and a null argv an empty line.
int run_program_wait(const char *const argv[])
{
    std::string line;
    for (int i = 0; argv && argv[i]; i++) {
        if (i)
            line += ' ';
        line += argv[i];
    }
    return host_shell_run(line.c_str(), nullptr);
}
