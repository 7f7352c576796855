// Serial port and TCP socket operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "ircore_fixture.h"
#include "tool/m_log.h"
#include "tool/m_system.h"
#include "tool/m_thread.h"

namespace {

// Drives the uart_ functions over a pseudo-terminal and the socket helpers over loopback TCP,
// comparing their results with what the system itself reports through stty, tcgetattr, getsockopt
// and /proc/self/fd. In the serial tests the code under test opens pty.slave_name while the test
// plays the far end through pty.master. They share a wait divisor that the fixture sets before a
// test and restores after it. The socket tests need no fixture and walk the usual order of create,
// bind, listen, connect, accept and close.
int open_fd_count()
{
    // The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
    // between two calls means something.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

std::string stty_of(const std::string &dev)
{
    // With stderr joined in, a complaint from stty shows up in the failure message of the test.
    std::string cmd = "stty -a -F " + dev + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof(buf), p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_root();
        // Waits are divided by this number: the 3 s wait of mode 0 becomes 30 ms.
        uart_set_wait_divisor(100);
    }
    // The divisor outlives the test that set it, so later tests would inherit the shortened waits
    // without this.
    void TearDown() override { uart_set_wait_divisor(1); }
};

TEST_F(SerialTest, InitLeavesPortRawAt115200_8N1)
{
    pty_pair pty;
    int fd = uart_Init(pty.slave_name.c_str(), 115200, 0, 8, 1, 'N');
    ASSERT_GE(fd, 0);
    std::string s = stty_of(pty.slave_name);
    // stty puts a minus before a flag that is off, so the leading space in " clocal" keeps
    // "-clocal" from matching. The trailing space in "-echo " does the same against "-echoe" and
    // "-echok".
    for (const char *want : {"speed 115200 baud", " cs8", "-parenb", "-cstopb", "-crtscts", " clocal", " cread",
                             "-icanon", "-echo ", "-isig", "-opost", "-icrnl", "-ixon", "-istrip", "-inpck",
                             "min = 1", "time = 1"})
        EXPECT_NE(s.find(want), std::string::npos) << want << " missing in:\n" << s;
    uart_Close(fd);
}

// The data probes separate terminal features: 0x0D and 0x0A line-end translation, 0x11 and 0x13
// software flow control, 0x03 the interrupt key, 0x7F erase. A port left in cooked mode would
// change, swallow or hold back some of them.
TEST_F(SerialTest, BytesFromThePeerAreReadBackUntouched)
{
    pty_pair pty;
    int fd = uart_Init(pty.slave_name.c_str(), 115200, 0, 8, 1, 'N');
    ASSERT_GE(fd, 0);
    // Bytes a cooked terminal would translate or act on.
    const unsigned char data[] = {0x68, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x00, 0xFF};
    ASSERT_EQ(write(pty.master, data, sizeof(data)), static_cast<ssize_t>(sizeof(data)));
    unsigned char buf[64] = {};
    int got = 0;
    // One call may return only part of the nine bytes, so the pieces are gathered. A timeout
    // returns -1 and ends the test at the assertion instead of looping on.
    while (got < static_cast<int>(sizeof(data))) {
        int n = uart_Recv(fd, buf + got, sizeof(buf) - got, 0);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(0, memcmp(buf, data, sizeof(data)));

    // And the other way: nothing added on output.
    EXPECT_EQ(uart_Send(fd, data, sizeof(data)), static_cast<int>(sizeof(data)));
    unsigned char back[64] = {};
    // The terminal layer hands the bytes over in its own time.
    ssize_t have = 0;
    // At most 6000 polls of 10 ms, about a minute in all; the loop ends as soon as nine bytes are
    // in.
    for (int i = 0; i < 6000 && have < static_cast<ssize_t>(sizeof(data)); i++) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            ssize_t n = read(pty.master, back + have, sizeof(back) - have);
            if (n > 0)
                have += n;
        }
    }
    EXPECT_EQ(have, static_cast<ssize_t>(sizeof(data)));
    // With output translation on, the 0x0A would arrive as 0x0D 0x0A and shift the bytes after it,
    // which this comparison catches.
    EXPECT_EQ(0, memcmp(back, data, sizeof(data)));
    uart_Close(fd);
}

TEST_F(SerialTest, SilentPortTimesOutAfterTheModesWait)
{
    pty_pair pty;
    int fd = uart_Init(pty.slave_name.c_str(), 115200, 0, 8, 1, 'N');
    ASSERT_GE(fd, 0);
    struct row { int mode; double wait_ms; };
    // Real waits 3 s, 70 s, 360 s, scaled down by 10 here; unknown modes wait as mode 0. The
    // upper bound stays below the next mode's wait with seconds to spare for a loaded machine.
    uart_set_wait_divisor(10);
    // Mode 0 must take 270 to 6200 ms, which ends below the 7000 ms of mode 1. Mode 1 must take
    // 6300 to 33000 ms, below the 36000 ms that 360 s scales to.
    for (row r : {row{0, 300}, row{1, 7000}, row{7, 300}}) {
        unsigned char buf[8];
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(uart_Recv(fd, buf, sizeof(buf), r.mode), -1) << "mode " << r.mode;
        double took = ms_since(t0);
        EXPECT_GE(took, r.wait_ms * 0.9) << "mode " << r.mode;
        EXPECT_LT(took, r.wait_ms * 4 + 5000) << "mode " << r.mode;
    }
    uart_Close(fd);
}

TEST_F(SerialTest, SetAcceptsTheDocumentedSettingsAndRefusesTheRest)
{
    pty_pair pty;
    int fd = uart_Open(pty.slave_name.c_str());
    ASSERT_GE(fd, 0);
    // cset and cclear are the c_cflag bits that must be on and off afterwards, iset the c_iflag
    // bits that must be on. Rows with result -1 leave them at 0, as they are not looked at.
    struct row { int speed, flow, bits, stop, parity, result; tcflag_t cset, cclear, iset; };
    const row rows[] = {
        {115200, 0, 8, 1, 'N', 0, 0, PARENB | CSTOPB | CRTSCTS, 0},
        {9600, 0, 7, 1, 'E', 0, PARENB, PARODD | CSTOPB, 0},
        {9600, 0, 8, 2, 'o', 0, PARENB | PARODD | CSTOPB, 0, 0},
        {2400, 1, 6, 1, 'N', 0, CRTSCTS, PARENB, 0},
        {4800, 2, 5, 1, 'S', 0, 0, PARENB | CSTOPB | CRTSCTS, IXON | IXOFF},
        {1500000, 0, 8, 1, 'N', 0, 0, 0, 0},
        {115200, 0, 9, 1, 'N', -1, 0, 0, 0},
        {115200, 0, 8, 3, 'N', -1, 0, 0, 0},
        {115200, 0, 8, 1, 'X', -1, 0, 0, 0},
        {12345, 0, 8, 1, 'N', -1, 0, 0, 0},
        {0, 0, 8, 1, 'N', -1, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.speed << " " << r.flow << " " << r.bits << char(r.parity) << r.stop);
        // The rows share one descriptor, so their order matters: the 4800 row must also clear the
        // CRTSCTS that the 2400 row before it turned on.
        ASSERT_EQ(uart_Set(fd, r.speed, r.flow, r.bits, r.stop, r.parity), r.result);
        if (r.result != 0)
            continue;
        termios t;
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        // A pseudo-terminal keeps 8 bits without parity whatever is asked; the rest it keeps.
        const tcflag_t pty_forced = CSIZE | PARENB;
        // For the 8o2 row this leaves PARODD and CSTOPB to compare, since PARENB is masked out on
        // both sides.
        EXPECT_EQ(t.c_cflag & (r.cset & ~pty_forced), r.cset & ~pty_forced);
        EXPECT_EQ(t.c_cflag & (r.cclear & ~pty_forced), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & r.iset, r.iset);
        EXPECT_EQ(t.c_iflag & INPCK, 0u) << "input parity checking stays off";
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(cfgetispeed(&t), cfgetospeed(&t));
    }
    uart_Close(fd);
}

TEST_F(SerialTest, FailedSetUpClosesTheDescriptor)
{
    std::string plain = test_root() + "/not_a_tty";
    write_file(plain, {1, 2, 3});
    // The log keeps its file open from its first line on (the set-up logs at debug level).
    M_LOGD("descriptors counted from here");
    // Taken after the log line above, or the log's own descriptor would look like a leak.
    int before = open_fd_count();
    EXPECT_EQ(uart_Init(plain.c_str(), 115200, 0, 8, 1, 'N'), -1);
    pty_pair pty;
    int after_pty = open_fd_count();
    // The port can be opened but 12345 is no accepted speed, so the failure comes from the
    // settings and the open descriptor has to be given back.
    EXPECT_EQ(uart_Init(pty.slave_name.c_str(), 12345, 0, 8, 1, 'N'), -1);
    EXPECT_EQ(open_fd_count(), after_pty);
    EXPECT_EQ(after_pty, before + 1); // only the pty's own master
    EXPECT_EQ(uart_Init((test_root() + "/missing").c_str(), 115200, 0, 8, 1, 'N'), -1);
}

TEST_F(SerialTest, SendOnABrokenPortFails)
{
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(uart_Send(-1, data, sizeof(data)), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    // Writing to the read end fails with EBADF. A write end without a reader would raise SIGPIPE
    // and could end the test program.
    EXPECT_EQ(uart_Send(fds[0], data, sizeof(data)), -1); // read end: write refused
    close(fds[0]);
}

TEST(SocketTest, ServerAndClientMeetOnLoopback)
{
    int srv = createSocket();
    ASSERT_GT(srv, 0);
    int on = 0;
    socklen_t len = sizeof(on);
    ASSERT_EQ(getsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
    EXPECT_NE(on, 0);
    ASSERT_EQ(getsockopt(srv, SOL_SOCKET, SO_REUSEPORT, &on, &len), 0);
    EXPECT_NE(on, 0);
    // Port 0 lets the system pick a free port, which getsockname reads back below; a fixed number
    // could clash with another program.
    ASSERT_EQ(bindSocket(srv, 0), 0);
    ASSERT_EQ(setListen(srv), 0);
    sockaddr_in addr{};
    // len is both input and output, and the getsockopt calls left it at the size of an int.
    len = sizeof(addr);
    ASSERT_EQ(getsockname(srv, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    int port = ntohs(addr.sin_port);

    int cli = createSocket();
    ASSERT_GT(cli, 0);
    // This works before acceptConn in a single thread because the kernel completes the handshake
    // for a listening socket and queues the connection.
    ASSERT_EQ(connectToHost(cli, "127.0.0.1", port), 0);
    sockaddr_in peer{};
    int conn = acceptConn(srv, reinterpret_cast<sockaddr *>(&peer));
    ASSERT_GT(conn, 0);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(write(cli, "ok", 2), 2);
    char buf[4] = {};
    EXPECT_EQ(read(conn, buf, sizeof(buf)), 2);

    int cli2 = createSocket();
    ASSERT_EQ(connectToHost(cli2, "127.0.0.1", port), 0);
    // The peer address is optional: a null pointer still yields a connection.
    int conn2 = acceptConn(srv, nullptr);
    EXPECT_GT(conn2, 0);

    for (int fd : {conn, conn2, cli, cli2, srv})
        EXPECT_EQ(closeSocket(fd), 0);
}

TEST(SocketTest, BadInputIsRefused)
{
    // 0 and -1 count as "no socket" and closing them succeeds, whereas closing a real descriptor
    // twice fails below.
    EXPECT_EQ(closeSocket(0), 0);
    EXPECT_EQ(closeSocket(-1), 0);
    int fd = createSocket();
    ASSERT_GT(fd, 0);
    EXPECT_EQ(connectToHost(fd, "not.an.ip", 80), -1);
    EXPECT_EQ(connectToHost(fd, nullptr, 80), -1);
    EXPECT_EQ(acceptConn(fd, nullptr), -1); // not listening
    EXPECT_EQ(closeSocket(fd), 0);
    EXPECT_EQ(closeSocket(fd), -1); // already closed
}

} // namespace
