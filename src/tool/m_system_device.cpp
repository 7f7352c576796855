/*
 * Starts child processes and hands back the raw wait status, so callers compare it with 0 or
 * decode it with the wait macros. Command lines go through the shell; run_program_wait passes its
 * arguments straight to exec.
 */
#include "tool/m_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

int run_shell_cmd(const char *command)
{
    return system(command);
}

int run_shell_cmd_output(const char *command, char *out, size_t out_size)
{
    if (out && out_size)
        out[0] = '\0';
    FILE *fp = popen(command, "r");
    if (!fp)
        return -1;
    size_t used = 0;
    if (out && out_size > 1) {
        size_t n;
        while (used < out_size - 1 && (n = fread(out + used, 1, out_size - 1 - used, fp)) > 0)
            used += n;
        out[used] = '\0';
    }
    // What does not fit is read and dropped: closing the pipe early could kill the command with
    // SIGPIPE and falsify its status.
    char sink[256];
    while (fread(sink, 1, sizeof(sink), fp) > 0) {
    }
    return pclose(fp);
}

int run_program_wait(const char *const argv[])
{
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "fork failed: %s\n", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        execvp(argv[0], const_cast<char *const *>(argv));
        fprintf(stderr, "execlp failed: %s\n", strerror(errno));
        // exit would flush stdio buffers copied from the parent by fork, printing their text
        // twice.
        _exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1; // the child's status is lost: a zero here would read as success
    }
    return status;
}
