/*
 * Puts a peer behind $VR_ROOT/dev/ttyS1 for the link tests: a thread answering on a
 * pseudo-terminal, or the ircore_sim child process. Either one registers note_send as the uart's
 * send observer, so that what the program has written can be compared with what the peer has read
 * before a test looks at the results. The send counters, the observer and the device link are
 * shared by the whole process. Each fixture resets the counters when it is built and drops the
 * observer when it goes, so two fixtures must not be alive at once.
 */
#include "ircore_fixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/test_process.h"
#include "support/test_temp.h"
#include "tool/m_thread.h"

namespace {

std::string make_root()
{
    // An empty name would turn root + "/dev" into the machine's own /dev, so the process stops
    // instead.
    std::string root = test_temp_dir("ircore_test");
    if (root.empty())
        abort();
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(root + "/sim");
    std::filesystem::create_directories(root + "/var/log");
    setenv("VR_ROOT", root.c_str(), 1);
    return root;
}

// The link is made under a second name and renamed into place, so whoever opens ttyS1 finds the
// old link or the new one and never a gap. symlink refuses a name that exists, hence the unlink
// before it.
void link_device(const std::string &slave)
{
    std::string link = test_root() + "/dev/ttyS1";
    std::string tmp = link + ".tmp";
    unlink(tmp.c_str());
    if (symlink(slave.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0)
        abort();
}

// Splits received bytes into frames: a 0x68 frame ends where its count or its sum says;
// anything else (gk, bp) is taken as it came.
size_t split_one(const bytes &b, bool stale)
{
    // Returns how many bytes to take, or 0 to wait for more. b must not be empty.
    if (b[0] == 0x68) {
        if (b.size() < 8)
            return stale ? b.size() : 0;
        // A count byte of 2 asks for 10 bytes. Only those are summed, so a second frame from the
        // same read stays behind for the next call.
        size_t want = 8 + b[2];
        if (b.size() >= want && test_sum16(bytes(b.begin(), b.begin() + want)) == (b[6] | b[7] << 8))
            return want;
        // A frame whose count byte disagrees with its payload is still recognised when the sum
        // over everything received fits.
        if (test_sum16(b) == (b[6] | b[7] << 8))
            return b.size();
        if (b.size() < want && !stale)
            return 0;
    }
    return b.size();
}

} // namespace

const std::string &test_root()
{
    static const std::string root = make_root();
    return root;
}

uint16_t test_sum16(const bytes &f)
{
    uint32_t s = 0;
    for (size_t i = 0; i < f.size(); i++)
        if (i != 6 && i != 7)
            s += f[i];
    return static_cast<uint16_t>(s);
}

bytes test_frame(uint8_t cls, uint8_t count, uint8_t flag, const bytes &payload)
{
    // Sized once and filled: growing it by insert makes GCC's -O2 bounds check on 32-bit ARM
    // see a copy past the eight head bytes that cannot happen.
    bytes f(8 + payload.size(), 0);
    f[0] = 0x68;
    f[1] = cls;
    f[2] = count;
    f[3] = flag;
    std::copy(payload.begin(), payload.end(), f.begin() + 8);
    // The payload 09 76 with class 1, count 2 and flag 1 sums to 0x00EB, stored low byte first as
    // EB 00.
    uint16_t s = test_sum16(f);
    f[6] = static_cast<uint8_t>(s);
    f[7] = static_cast<uint8_t>(s >> 8);
    return f;
}

bytes test_frame(uint8_t cls, uint8_t flag, const bytes &payload)
{
    return test_frame(cls, static_cast<uint8_t>(payload.size()), flag, payload);
}

std::string to_hex(const bytes &b)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(t, sizeof(t), i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

pty_pair::pty_pair()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        abort();
    char name[128];
    if (ptsname_r(master, name, sizeof(name)) != 0)
        abort();
    slave_name = name;
}

pty_pair::~pty_pair()
{
    if (master >= 0)
        close(master);
}

namespace {

// What the program wrote to the port: the moment of each frame and the bytes in all. A busy
// machine may let the peer read them late; counts wait until it has read them all.
std::mutex sent_lock;
std::vector<std::chrono::steady_clock::time_point> sent_at;
size_t sent_bytes = 0;

void note_send(int, const void *, int len)
{
    // Taken before the lock, so waiting for it does not shift the recorded moment.
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(sent_lock);
    sent_at.push_back(now);
    sent_bytes += static_cast<size_t>(len);
}

void clear_sends()
{
    std::lock_guard<std::mutex> g(sent_lock);
    sent_at.clear();
    sent_bytes = 0;
}

size_t frames_sent()
{
    std::lock_guard<std::mutex> g(sent_lock);
    return sent_at.size();
}

size_t bytes_sent()
{
    std::lock_guard<std::mutex> g(sent_lock);
    return sent_bytes;
}

constexpr auto kPeerCatchUp = std::chrono::seconds(30);

} // namespace

scripted_core::scripted_core() : answer_(defaults), start_(std::chrono::steady_clock::now())
{
    clear_sends();
    uart_set_send_observer(note_send);
    // A raw slave from the start, so nothing is echoed or translated before the link opens it.
    int s = open(pty_.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) {
        termios t;
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        close(s);
    }
    link_device(pty_.slave_name);
    // Started last, because run() uses the other members and the pseudo-terminal at once.
    thread_ = std::thread([this] { run(); });
}

scripted_core::~scripted_core()
{
    uart_set_send_observer(nullptr);
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    // run() sees stop_ after its current round, with poll waiting at most 10 ms. The join must
    // finish before the members go, since the thread still uses the master descriptor and the
    // lock.
    thread_.join();
    unlink((test_root() + "/dev/ttyS1").c_str());
}

void scripted_core::set_answer(answer_fn fn)
{
    std::lock_guard<std::mutex> g(lock_);
    answer_ = std::move(fn);
}

void scripted_core::settle()
{
    auto end = std::chrono::steady_clock::now() + kPeerCatchUp;
    std::unique_lock<std::mutex> g(lock_);
    // consumed_ counts bytes cut into requests, not merely read. note_send does not signal cv_, so
    // the wait runs in 5 ms slices. bytes_sent() takes sent_lock while lock_ is held; clear()
    // keeps the same order, and reversing it anywhere could deadlock.
    while (consumed_ < bytes_sent() && std::chrono::steady_clock::now() < end)
        cv_.wait_for(g, std::chrono::milliseconds(5));
}

std::vector<bytes> scripted_core::requests()
{
    settle();
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<double> scripted_core::times()
{
    std::lock_guard<std::mutex> g(sent_lock);
    std::vector<double> out;
    for (auto t : sent_at)
        out.push_back(std::chrono::duration<double, std::milli>(t - start_).count());
    return out;
}

bytes scripted_core::raw()
{
    settle();
    std::lock_guard<std::mutex> g(lock_);
    return raw_;
}

void scripted_core::clear()
{
    std::lock_guard<std::mutex> g(lock_);
    requests_.clear();
    raw_.clear();
    // Both totals go back to zero together because settle() compares them. Call this when nothing
    // is on its way: bytes sent before it but cut into a request afterwards would count on one
    // side only.
    consumed_ = 0;
    clear_sends();
}

bool scripted_core::wait_requests(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

std::vector<bytes> scripted_core::defaults(const bytes &req)
{
    if (req.size() < 8 || req[0] != 0x68)
        return {};
    bytes payload(req.begin() + 8, req.end());
    if (req[1] == 0x01)
        return {test_frame(0x01, 0x01, {0x09, 0x76})};
    // Values go low byte first: 80 02 is 0x0280, 640, and 00 02 is 0x0200, 512. Other payloads of
    // this class are echoed.
    if (req[1] == 0x20 && payload == bytes{0x01, 0x01})
        return {test_frame(0x20, 0x01, {0x80, 0x02, 0x00, 0x02})};
    return {test_frame(req[1], 0x01, payload)};
}

void scripted_core::run()
{
    bytes pending;
    auto last_rx = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_)
                return;
        }
        pollfd p{pty_.master, POLLIN, 0};
        // The short time-out lets the loop notice stop_ and judge stale even when no bytes arrive.
        int r = poll(&p, 1, 10);
        if (r > 0 && (p.revents & POLLIN)) {
            uint8_t buf[4096];
            ssize_t n = read(pty_.master, buf, sizeof(buf));
            if (n > 0) {
                pending.insert(pending.end(), buf, buf + n);
                std::lock_guard<std::mutex> g(lock_);
                raw_.insert(raw_.end(), buf, buf + n);
                last_rx = std::chrono::steady_clock::now();
            }
        }
        // After 30 ms of silence an incomplete frame is taken as it stands, so cut-off requests
        // are recorded too.
        bool stale = std::chrono::steady_clock::now() - last_rx > std::chrono::milliseconds(30);
        while (!pending.empty()) {
            size_t used = split_one(pending, stale);
            if (!used)
                break;
            bytes req(pending.begin(), pending.begin() + static_cast<long>(used));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
            answer_fn fn;
            {
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(req);
                consumed_ += req.size();
                // The function is copied under the lock and called without it, so an answer may
                // itself call set_answer().
                fn = answer_;
            }
            // Waiters wake before the answer is written, so wait_requests() returning does not
            // mean the reply is out.
            cv_.notify_all();
            for (const bytes &out : fn ? fn(req) : std::vector<bytes>{}) {
                size_t off = 0;
                while (off < out.size()) {
                    ssize_t w = write(pty_.master, out.data() + off, out.size() - off);
                    if (w > 0)
                        off += static_cast<size_t>(w);
                    else if (errno != EINTR && errno != EAGAIN)
                        break;
                }
            }
        }
    }
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const bytes &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

sim_process::sim_process(const std::vector<std::string> &args)
{
    clear_sends();
    uart_set_send_observer(note_send);
    std::string link = test_root() + "/dev/ttyS1";
    // The new link is the sign that the simulator is up, so an old one would pass as ready at
    // once. The old frame log goes too, to match the cleared send counters.
    unlink(link.c_str());
    unlink((test_root() + "/sim/ircore_frames.log").c_str());
    std::string prog = test_bin("ircore_sim");
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<std::string> all = {prog};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO);
        execv(prog.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    for (int i = 0; i < 6000 && pid_ > 0; i++) { // up to a minute on a busy machine
        struct stat sb;
        if (lstat(link.c_str(), &sb) == 0) {
            ready_ = true;
            break;
        }
        int status;
        // A child that ended early is reaped here, and pid_ is set to -1 so the destructor does
        // not signal it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        usleep(10000);
    }
}

sim_process::~sim_process()
{
    uart_set_send_observer(nullptr);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
}

std::vector<std::string> sim_process::frame_lines() const
{
    auto end = std::chrono::steady_clock::now() + kPeerCatchUp;
    for (;;) {
        std::vector<std::string> lines;
        std::istringstream in(read_file(test_root() + "/sim/ircore_frames.log"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        // Relies on the simulator logging one line per frame sent. After 30 s the lines found so
        // far are returned.
        if (lines.size() >= frames_sent() || std::chrono::steady_clock::now() >= end)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string sim_process::state_file() const
{
    return read_file(test_root() + "/sim/ircore.state");
}
