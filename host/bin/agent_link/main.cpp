// agent_link: runs the agent client (connected to $VR_ROOT/tmp/vr_agent) and/or the shared-memory
// server as vr_app would, and sends the stop message on SIGINT.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "socket/client.h"
#include "tool/m_path.h"

namespace {

volatile sig_atomic_t quit = 0;

void on_signal(int)
{
    quit = 1;
}

void usage(FILE *out)
{
    fprintf(out,
            "usage: agent_link [--client] [--shm]\n"
            "Runs the local agent links of vr_app under $VR_ROOT.\n"
            "\n"
            "  --client   connect to the agent on $VR_ROOT/tmp/vr_agent (announced with type 179,\n"
            "             121 after a reconnect) and hand its messages to the stream setters\n"
            "  --shm      serve the shared-memory mailbox (key 1234)\n"
            "  --help     this text\n"
            "\n"
            "SIGINT sends the stop message (type 131) on the agent connection and ends the program.\n");
}

agent_client client = {0, rec_server_msg_CallBack};

} // namespace

int main(int argc, char **argv)
{
    bool run_client = false, run_shm = false;
    static const option opts[] = {
        {"client", no_argument, nullptr, 'c'}, {"shm", no_argument, nullptr, 's'}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        switch (c) {
        case 'c': run_client = true; break;
        case 's': run_shm = true; break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (optind != argc || (!run_client && !run_shm)) {
        usage(stderr);
        return 2;
    }
    m_path_check_root("agent_link");
    setvbuf(stdout, nullptr, _IOLBF, 0);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Blocked until sigsuspend, so a signal between the test and the wait is not lost; the
    // threads started below inherit the mask and leave the signals to this one.
    sigset_t block, waiting;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &waiting);

    if (run_shm)
        agent_shm_server_start();
    // The client retries its connection until the agent listens; the signal is waited for here.
    if (run_client)
        std::thread([] { agent_client_start(&client); }).detach();
    while (!quit)
        sigsuspend(&waiting);
    if (run_client)
        agent_client_stop_default();
    printf("agent_link: stopped\n");
    return 0;
}
