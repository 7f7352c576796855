// Shell commands: every change to the operating system goes through here.
#pragma once

#include <cstddef>

// Runs one command line through the shell; returns the raw wait status, -1 when no shell starts.
int run_shell_cmd(const char *command);

// Same, collecting what the command prints (at most out_size - 1 bytes, NUL-terminated).
int run_shell_cmd_output(const char *command, char *out, size_t out_size);

// Runs a program with its arguments (argv[0] searched on PATH, argv ends with nullptr) and
// waits for it; returns the raw wait status, or -1 when no child process could be created or
// its status could not be collected.
int run_program_wait(const char *const argv[]);

// TCP sockets (IPv4). Messages go to standard output/error.
struct sockaddr;
int createSocket();
int bindSocket(int fd, int port);
int setListen(int fd);
// peer (16 bytes) may be null.
int acceptConn(int fd, struct sockaddr *peer);
int connectToHost(int fd, const char *ip, int port);
int closeSocket(int fd);
// A socket descriptor that is not 0 (0 reads as "no socket" to closeSocket and the senders):
// fd itself, or for 0 a duplicate above it with 0 closed; -1 when no duplicate can be made.
int socket_fd_off_zero(int fd);
