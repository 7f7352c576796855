// Packetisers, SDP, Base64, URL / Transport / clock parsing, the session list and the AVI source.
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

#include "rtsp/rtsp_list.h"
#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_rtp.h"
#include "rtsp/rtsp_sdp.h"
#include "rtsp/rtsp_serv.h"
#include "rtsp_test_util.h"
#include "support/test_temp.h"

namespace {
std::vector<std::string> sunk;
void sink(const uint8_t *p, int len) { sunk.emplace_back(reinterpret_cast<const char *>(p), len); }

struct sink_session {
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    rtsp_callbacks cb{};
    sink_session()
    {
        rtsp_log_set_quiet(1);
        cb.packet_sink = sink;
        s->cb = &cb;
        rtp_header_init(s->track[0].rtp_hdr, RTSP_CODEC_H264);
        rtp_header_init(s->track[1].rtp_hdr, RTSP_CODEC_PCMA);
        sunk.clear();
    }
    ~sink_session() { rtsp_closeRtspSession(s); }
};

// A session whose interleaved output goes into one end of a socket pair.
struct tcp_session {
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    int peer = -1;
    tcp_session()
    {
        rtsp_log_set_quiet(1);
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        s->in_fd = s->out_fd = sv[0];
        peer = sv[1];
        for (int t = 0; t < 2; t++) {
            s->track[t].transport.lower_transport = RTSP_LT_TCP;
            s->track[t].transport.interleaved[0] = 2 * t;
        }
        rtp_header_init(s->track[0].rtp_hdr, RTSP_CODEC_H264);
        rtp_header_init(s->track[1].rtp_hdr, RTSP_CODEC_PCMA);
    }
    ~tcp_session()
    {
        rtsp_closeRtspSession(s);
        close(peer);
    }
};

std::string nal(uint8_t header, size_t n)
{
    std::string s(n, '\0');
    s[0] = static_cast<char>(header);
    for (size_t i = 1; i < n; i++)
        s[i] = static_cast<char>(1 + i % 251); // no start-code look-alikes
    return s;
}

const std::string sc4("\0\0\0\1", 4);
const std::string sc3("\0\0\1", 3);

unsigned seq_of(const std::string &p) { return (static_cast<uint8_t>(p[2]) << 8) | static_cast<uint8_t>(p[3]); }
uint32_t ts_of(const std::string &p)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(p[4])) << 24) | (static_cast<uint8_t>(p[5]) << 16) |
           (static_cast<uint8_t>(p[6]) << 8) | static_cast<uint8_t>(p[7]);
}
bool marker(const std::string &p) { return static_cast<uint8_t>(p[1]) & 0x80; }

// A small baseline JPEG (4:2:0, quality 90) of a pattern; empty when the coder fails.
std::string small_jpeg(int w, int h)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<uint8_t>(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char *jpg = nullptr;
    unsigned long jpg_len = 0;
    std::string out;
    if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpg, &jpg_len, TJSAMP_420, 90, 0) == 0)
        out.assign(reinterpret_cast<char *>(jpg), jpg_len);
    tjFree(jpg);
    tjDestroy(tj);
    return out;
}

// Rebuilds the NAL units of one access unit from its packets (RFC 6184 single and FU-A).
std::vector<std::string> depacketise(const std::vector<std::string> &pkts)
{
    std::vector<std::string> out;
    for (const auto &p : pkts) {
        uint8_t t = p[12] & 0x1F;
        if (t != 28) {
            out.push_back(p.substr(12));
            continue;
        }
        uint8_t fh = p[13];
        if (fh & 0x80)
            out.push_back(std::string(1, static_cast<char>((p[12] & 0xE0) | (fh & 0x1F))));
        out.back() += p.substr(14);
    }
    return out;
}
} // namespace

TEST(RtspRtp, H264AccessUnitsFollowRfc6184)
{
    struct row {
        const char *name;
        std::vector<std::string> nals;
        std::string sep;
        size_t packets;
    };
    const row rows[] = {
        {"one NAL of 1460 bytes", {nal(0x65, 1460)}, sc4, 1},
        {"one NAL of 1461 bytes", {nal(0x65, 1461)}, sc4, 2},
        {"SPS, PPS and a large IDR", {nal(0x67, 10), nal(0x68, 4), nal(0x65, 3000)}, sc4, 2 + 3},
        {"three-byte start codes", {nal(0x41, 100), nal(0x01, 2917)}, sc3, 1 + 2},
    };
    for (const auto &r : rows) {
        sink_session ss;
        std::string au;
        for (const auto &n : r.nals)
            au += r.sep + n;
        au += std::string(2, '\0'); // trailing zero bytes belong to no NAL unit
        ASSERT_EQ(nal_send(ss.s, reinterpret_cast<const uint8_t *>(au.data()), static_cast<int>(au.size()), 1), 0);
        ASSERT_EQ(sunk.size(), r.packets) << r.name;
        for (size_t i = 0; i < sunk.size(); i++) {
            EXPECT_LE(sunk[i].size(), 12u + 1460u) << r.name;
            EXPECT_EQ(static_cast<uint8_t>(sunk[i][1]) & 0x7F, 96) << r.name;
            EXPECT_EQ(marker(sunk[i]), i + 1 == sunk.size()) << r.name << " packet " << i;
            EXPECT_EQ(ts_of(sunk[i]), ts_of(sunk[0])) << r.name;
            if (i) {
                EXPECT_EQ(seq_of(sunk[i]), (seq_of(sunk[i - 1]) + 1) & 0xFFFF) << r.name;
            }
        }
        EXPECT_EQ(depacketise(sunk), r.nals) << r.name;
    }
}

TEST(RtspRtp, FuAHeadersCarryNriAndType)
{
    sink_session ss;
    std::string au = sc4 + nal(0x65, 3000);
    ASSERT_EQ(nal_send(ss.s, reinterpret_cast<const uint8_t *>(au.data()), static_cast<int>(au.size()), 1), 0);
    ASSERT_EQ(sunk.size(), 3u);
    const uint8_t want_fh[] = {0x85, 0x05, 0x45};
    const size_t want_len[] = {12 + 2 + 1458, 12 + 2 + 1458, 12 + 2 + 83};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(static_cast<uint8_t>(sunk[i][12]), 0x7C); // NRI 3 of the IDR, type 28
        EXPECT_EQ(static_cast<uint8_t>(sunk[i][13]), want_fh[i]);
        EXPECT_EQ(sunk[i].size(), want_len[i]);
    }
}

TEST(RtspRtp, SequenceRunsOnAcrossFrames)
{
    sink_session ss;
    std::string au = sc4 + nal(0x41, 2000);
    for (int i = 0; i < 3; i++)
        nal_send(ss.s, reinterpret_cast<const uint8_t *>(au.data()), static_cast<int>(au.size()), 1);
    ASSERT_EQ(sunk.size(), 6u);
    for (size_t i = 1; i < sunk.size(); i++)
        EXPECT_EQ(seq_of(sunk[i]), (seq_of(sunk[i - 1]) + 1) & 0xFFFF);
}

TEST(RtspRtp, G711Packets)
{
    sink_session ss;
    std::vector<uint8_t> big(1461), frame(160, 0x55);
    EXPECT_EQ(rtp_send_g711(ss.s, big.data(), 1461, 1), -1);
    EXPECT_TRUE(sunk.empty());
    ASSERT_EQ(rtp_send_g711(ss.s, frame.data(), 160, 1), 0);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].size(), 172u);
    EXPECT_EQ(static_cast<uint8_t>(sunk[0][1]), 0x80 | 8);
}

TEST(RtspRtp, InterleavedFramingOverTcp)
{
    tcp_session ts;
    std::string au = sc4 + nal(0x65, 2000);
    ASSERT_EQ(nal_send(ts.s, reinterpret_cast<const uint8_t *>(au.data()), static_cast<int>(au.size()), 0), 0);
    auto pkts = read_interleaved(ts.peer, 0, 30000, 2);
    ASSERT_EQ(pkts.size(), 2u);
    EXPECT_EQ(depacketise(pkts), std::vector<std::string>{nal(0x65, 2000)});
}

TEST(RtspRtp, JpegFollowsRfc2435)
{
    const int w = 64, h = 48;
    std::string picture = small_jpeg(w, h);
    ASSERT_FALSE(picture.empty());
    const uint8_t *jpg = reinterpret_cast<const uint8_t *>(picture.data());
    size_t jpg_len = picture.size();
    // The scan data: what follows the SOS segment, up to EOI.
    size_t sos = 2;
    while (!(jpg[sos] == 0xFF && jpg[sos + 1] == 0xDA))
        sos += 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
    size_t scan_at = sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
    std::string scan(picture, scan_at, jpg_len - scan_at - 2);

    tcp_session ts;
    rtp_header_init(ts.s->track[0].rtp_hdr, RTSP_CODEC_JPEG);
    ASSERT_EQ(send_stream_mjpeg(ts.s, jpg, static_cast<int>(jpg_len)), 0);
    auto pkts = read_interleaved(ts.peer, 0, 500, 50);
    ASSERT_GE(pkts.size(), 2u); // the picture does not fit one packet
    std::string payload;
    for (size_t i = 0; i < pkts.size(); i++) {
        const std::string &p = pkts[i];
        EXPECT_EQ(static_cast<uint8_t>(p[1]), (i + 1 == pkts.size() ? 0x80 : 0) | 26);
        const uint8_t *jh = reinterpret_cast<const uint8_t *>(p.data()) + 12;
        EXPECT_EQ((jh[1] << 16) | (jh[2] << 8) | jh[3], static_cast<int>(payload.size())); // fragment offset
        EXPECT_EQ(jh[4], 1);   // 4:2:0
        EXPECT_EQ(jh[5], 255); // tables in band
        EXPECT_EQ(jh[6], w / 8);
        EXPECT_EQ(jh[7], h / 8);
        size_t at = 12 + 8;
        if (i == 0) {
            EXPECT_EQ((jh[10] << 8) | jh[11], 128);
            at += 4 + 128;
        }
        payload += p.substr(at);
    }
    EXPECT_TRUE(payload == scan) << payload.size() << " bytes against " << scan.size();
}

// Every packet of a track carries the sequence number after the one before it, whatever it
// holds (single NAL units, FU-A fragments, JPEG fragments, G.711 frames), from frame to frame
// and through the wrap after 65535.
TEST(RtspRtp, SequenceRisesByOneForEveryPacketType)
{
    std::string au_small = sc4 + nal(0x41, 300);
    std::string au_large = sc4 + nal(0x67, 10) + sc4 + nal(0x65, 3000);
    std::string picture = small_jpeg(64, 48);
    ASSERT_FALSE(picture.empty());
    std::vector<uint8_t> audio(160, 0xD5);
    auto bytes_of = [](const std::string &b) { return reinterpret_cast<const uint8_t *>(b.data()); };
    auto size_of = [](const std::string &b) { return static_cast<int>(b.size()); };

    struct row {
        const char *name;
        int codec;
        int track;
        bool over_tcp; // the JPEG packets go out on the transport only
        std::function<int(rtsp_session *, int frame)> send;
    };
    const row rows[] = {
        {"H.264, one packet a frame", RTSP_CODEC_H264, 0, false,
         [&](rtsp_session *s, int) { return nal_send(s, bytes_of(au_small), size_of(au_small), 1); }},
        {"H.264, single and fragmented", RTSP_CODEC_H264, 0, false,
         [&](rtsp_session *s, int f) {
             const std::string &au = f % 2 ? au_small : au_large;
             return nal_send(s, bytes_of(au), size_of(au), 1);
         }},
        {"JPEG", RTSP_CODEC_JPEG, 0, true,
         [&](rtsp_session *s, int) { return send_stream_mjpeg(s, bytes_of(picture), size_of(picture)); }},
        {"G.711", RTSP_CODEC_PCMA, 1, false,
         [&](rtsp_session *s, int) { return rtp_send_g711(s, audio.data(), static_cast<int>(audio.size()), 1); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        sink_session ss;
        tcp_session ts;
        rtsp_session *s = r.over_tcp ? ts.s : ss.s;
        uint8_t *tmpl = s->track[r.track].rtp_hdr;
        rtp_header_init(tmpl, r.codec);
        tmpl[2] = 0xFF; // three packets before the wrap
        tmpl[3] = 0xFD;
        const int frames = 4;
        for (int f = 0; f < frames; f++)
            ASSERT_EQ(r.send(s, f), 0) << "frame " << f;
        // Over the transport the packets may still be on their way on a busy machine: the read
        // waits (generously) for one a frame at least, then takes what follows them.
        std::vector<std::string> pkts = sunk;
        if (r.over_tcp) {
            pkts = read_interleaved(ts.peer, 2 * r.track, 30000, frames);
            for (auto &p : read_interleaved(ts.peer, 2 * r.track, 300))
                pkts.push_back(std::move(p));
        }
        ASSERT_GE(pkts.size(), static_cast<size_t>(frames));
        EXPECT_EQ(seq_of(pkts[0]), 0xFFFDu);
        for (size_t i = 1; i < pkts.size(); i++)
            EXPECT_EQ(seq_of(pkts[i]), (seq_of(pkts[i - 1]) + 1) & 0xFFFF) << "packet " << i << " of " << pkts.size();
    }
}

TEST(RtspSdp, AudioDescriptionAndBounds)
{
    rtsp_log_set_quiet(1);
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    rtsp_callbacks cb{};
    cb.describe = [](media_desc *d, int, int, int) {
        d[0] = {1, RTSP_CODEC_PCMA, 8000, 0};
        return 1;
    };
    s->cb = &cb;
    char buf[1024];
    ASSERT_GT(make_sdp_description(s, buf, sizeof(buf)), 0);
    std::string sdp = buf;
    EXPECT_NE(sdp.find("m=audio 0 RTP/AVP 8\r\na=rtpmap:8 pcma/8000/1\r\na=fmtp:8 packetization-mode=1\r\n"
                       "a=control:track1\r\na=range:npt=0-\r\n"),
              std::string::npos);
    char small[60];
    EXPECT_EQ(make_sdp_description(s, small, sizeof(small)), -1); // the text does not fit
    cb.describe = [](media_desc *, int, int, int) { return 0; };
    EXPECT_EQ(make_sdp_description(s, buf, sizeof(buf)), -1);
    rtsp_closeRtspSession(s);
}

// A media side that knows its stream's parameter sets and rate has them announced: profile,
// level and sets from its sequence parameter set, its own rate (none when it states none); one
// that gives none has the fixed pair and 30.
TEST(RtspSdp, VideoDescriptionTellsTheStreamsOwnSetsAndRate)
{
    rtsp_log_set_quiet(1);
    const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x20, 0xAC, 0xB4, 0x02, 0x00, 0x30, 0xD0, 0x80};
    const std::vector<uint8_t> pps = {0x68, 0xEE, 0x06, 0xF2, 0xC0};
    const std::string own = "profile-level-id=640020;sprop-parameter-sets=Z2QAIKy0AgAw0IA=,aO4G8sA=\r\n";
    const std::string fixed = "profile-level-id=4DC028;sprop-parameter-sets=Z03AKI2NQDwBEvLCAAADAAIAAAMAeR4RCNQ=,aM48gA==\r\n";
    struct row {
        const char *name;
        size_t sps_len, pps_len;
        double rate;
        std::string rate_line; // empty: none
        std::string fmtp_tail;
    };
    const row rows[] = {
        {"the stream's sets at 50", sps.size(), pps.size(), 50, "a=framerate:50\r\n", own},
        {"at 29.97", sps.size(), pps.size(), 29.97, "a=framerate:29.97\r\n", own},
        {"a stream that states no rate", sps.size(), pps.size(), 0, "", own},
        {"no sets", 0, 0, 0, "a=framerate:30\r\n", fixed},
        {"a set too short to hold the profile", 3, pps.size(), 50, "a=framerate:30\r\n", fixed},
    };
    static media_desc given;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        given = media_desc{0, RTSP_CODEC_H264, 90000, 0, static_cast<int>(r.sps_len), static_cast<int>(r.pps_len), {}, {}, r.rate};
        memcpy(given.sps, sps.data(), r.sps_len);
        memcpy(given.pps, pps.data(), r.pps_len);
        rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
        rtsp_callbacks cb{};
        cb.describe = [](media_desc *d, int, int, int) {
            d[0] = given;
            return 1;
        };
        s->cb = &cb;
        char buf[1024];
        ASSERT_GT(make_sdp_description(s, buf, sizeof(buf)), 0);
        std::string sdp = buf;
        EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000\r\n" + r.rate_line + "a=control:track0\r\n"
                           "a=fmtp:96 packetization-mode=1;" + r.fmtp_tail),
                  std::string::npos)
            << sdp;
        rtsp_closeRtspSession(s);
    }
}

TEST(RtspSdp, Base64)
{
    rtsp_log_set_quiet(1);
    const uint8_t in[] = {'h', 'e', 'l', 'l', 'o'};
    char out[16];
    EXPECT_STREQ(av_base64_encode(out, sizeof(out), in, 5), "aGVsbG8=");
    char tight[8];
    EXPECT_EQ(av_base64_encode(tight, sizeof(tight), in, 5), nullptr); // 8 characters and a NUL
    uint8_t dec[16];
    EXPECT_EQ(av_base64_decode(dec, "aGVsbG8=", sizeof(dec)), 5);
    EXPECT_EQ(memcmp(dec, in, 5), 0);
    EXPECT_EQ(av_base64_decode(dec, "aGV*", sizeof(dec)), -1);
}

namespace {
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value, at each of the three places a byte can take in a Base64 quad.
std::string every_byte_thrice()
{
    std::string all;
    for (int shift = 0; shift < 3; shift++)
        for (int v = 0; v < 256; v++)
            all += static_cast<char>((v + shift * 85) & 0xff);
    return all;
}

// True when the text holds every character of the Base64 alphabet.
bool covers_alphabet(const std::string &text)
{
    for (char c : kAlphabet)
        if (text.find(c) == std::string::npos)
            return false;
    return true;
}
} // namespace

// Every byte value, encoded and decoded back, at every length remainder; every character
// outside the alphabet refused.
TEST(RtspSdp, Base64EveryByteAndEveryCharacter)
{
    const std::string all = every_byte_thrice();
    for (size_t len : {all.size(), all.size() - 1, all.size() - 2}) {
        SCOPED_TRACE(len);
        std::vector<char> text(4 * (len + 2) / 3 + 1);
        ASSERT_NE(av_base64_encode(text.data(), static_cast<int>(text.size()), reinterpret_cast<const uint8_t *>(all.data()),
                                   static_cast<int>(len)),
                  nullptr);
        EXPECT_EQ(text.data(), b64(all.substr(0, len)));
        ASSERT_TRUE(covers_alphabet(text.data()));
        std::vector<uint8_t> back(len + 8);
        ASSERT_EQ(av_base64_decode(back.data(), text.data(), static_cast<int>(back.size())), static_cast<int>(len));
        EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<long>(len)), all.substr(0, len));
    }
    for (int c = 1; c < 256; c++) {
        if (kAlphabet.find(static_cast<char>(c)) != std::string::npos || c == '=')
            continue;
        const char text[] = {'Q', 'U', static_cast<char>(c), 'J', 0};
        uint8_t out[8];
        EXPECT_EQ(av_base64_decode(out, text, sizeof(out)), -1) << c;
    }
}

namespace {
// What the connection's reader makes of bytes that arrive on it; "" when it gives no message.
std::string read_through_reader(const std::string &bytes)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return "";
    std::string got;
    if (send(sv[0], bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        auto rx = std::make_unique<rtsp_reader>();
        std::vector<char> buf(4096);
        int n = rtsp_read_message(rx.get(), sv[1], buf.data(), static_cast<int>(buf.size()));
        if (n > 0)
            got.assign(buf.data(), static_cast<size_t>(n));
    }
    close(sv[0]);
    close(sv[1]);
    return got;
}
} // namespace

// A tunnel's Base64 text carrying a request whose body holds every byte value: the reader
// hands out the very request, whichever characters of the alphabet its text holds.
TEST(RtspTunnel, ReaderDecodesEveryByteOfTheAlphabet)
{
    rtsp_log_set_quiet(1);
    const std::string body = every_byte_thrice();
    const std::string req = request("SET_PARAMETER", 554, "/stream/av1_0", 7,
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
    const std::string text = b64(req);
    ASSERT_TRUE(covers_alphabet(text));
    EXPECT_EQ(read_through_reader(text), req);
    // Cut into lines as some clients send it: the line ends are no part of the text.
    std::string lines;
    for (size_t i = 0; i < text.size(); i += 76)
        lines += text.substr(i, 76) + "\r\n";
    EXPECT_EQ(read_through_reader(lines), req);

    // Any other character breaks the text: the connection gets no message from it.
    const std::string head = b64(request("OPTIONS", 554, "/stream/av1_0", 8));
    for (int c = 1; c < 256; c++) {
        if (kAlphabet.find(static_cast<char>(c)) != std::string::npos || strchr("=\r\n \t", c))
            continue;
        std::string broken = head;
        broken[20] = static_cast<char>(c);
        EXPECT_EQ(read_through_reader(broken), "") << "character " << c;
    }
}

TEST(RtspRequest, UrlParse)
{
    struct row {
        const char *url;
        const char *scheme, *host, *port, *path, *query, *user, *pass;
    };
    const row rows[] = {
        {"rtsp://127.0.0.1:8554/stream/av1_0", "rtsp", "127.0.0.1", "8554", "/stream/av1_0", nullptr, nullptr, nullptr},
        {"RTSP://u:p@cam/x?a=1#f", "rtsp", "cam", nullptr, "/x", "a=1", "u", "p"},
        {"rtsp://[::1]:554/s", "rtsp", "[::1]", "554", "/s", nullptr, nullptr, nullptr},
        {"rtsp://host", "rtsp", "host", nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    auto eq = [](const char *a, const char *b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); };
    for (const auto &r : rows) {
        UrlData *u = UrlParse(r.url);
        ASSERT_NE(u, nullptr) << r.url;
        EXPECT_TRUE(eq(u->scheme, r.scheme) && eq(u->host, r.host) && eq(u->port, r.port) && eq(u->path, r.path) &&
                    eq(u->query, r.query) && eq(u->username, r.user) && eq(u->password, r.pass))
            << r.url;
        url_free(u);
    }
    for (const char *bad : {"*", "rtsp:/x", "rt sp://h/", "rtsp:///path"})
        EXPECT_EQ(UrlParse(bad), nullptr) << bad;
}

TEST(RtspRequest, TransportParse)
{
    struct row {
        const char *text;
        int lower, protocol, a, b;
        bool interleaved;
    };
    const row rows[] = {
        {" RTP/AVP;unicast;client_port=5000-5001", RTSP_LT_UDP, RTSP_PROTO_RTP, 5000, 5001, false},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", RTSP_LT_TCP, RTSP_PROTO_RTP, 0, 1, true},
        {"RTP/AVP;multicast;port=7000", RTSP_LT_UDP_MCAST, RTSP_PROTO_RTP, 7000, 7000, false},
        {"RTP/AVP/UDP;unicast;client_port=6000-6001,RTP/AVP/TCP;interleaved=2-3", RTSP_LT_UDP, RTSP_PROTO_RTP, 6000,
         6001, false},
        {"x-real-rdt/tcp;interleaved=4", RTSP_LT_TCP, RTSP_PROTO_RDT, 4, 4, true},
    };
    for (const auto &r : rows) {
        rtsp_transport t{};
        rtsp_parse_transport(&t, r.text);
        EXPECT_EQ(t.lower_transport, r.lower) << r.text;
        EXPECT_EQ(t.protocol, r.protocol) << r.text;
        const int *pair = r.interleaved ? t.interleaved : (t.client_port[0] ? t.client_port : t.port);
        EXPECT_EQ(pair[0], r.a) << r.text;
        EXPECT_EQ(pair[1], r.b) << r.text;
    }
}

// The transport's numbers each whole and within their field: a port 16-bit, a channel and the time
// to live 8-bit, the shared-memory size an int; anything else fails the whole transport.
TEST(RtspRequest, TransportNumbersAreWholeWithinTheirFields)
{
    struct row {
        const char *text;
        int result;
    };
    const row rows[] = {
        {"RTP/AVP;multicast;ttl=0", 0},
        {"RTP/AVP;multicast;ttl=255", 0},
        {"RTP/AVP;multicast;ttl=256", -1},
        {"RTP/AVP;multicast;ttl=-1", -1},
        {"RTP/AVP;multicast;ttl=16junk", -1},
        {"RTP/AVP;multicast;ttl=", -1},
        {"RTP/AVP;unicast;client_port=0-65535", 0},
        {"RTP/AVP;unicast;client_port=65535-65536", -1},
        {"RTP/AVP;unicast;client_port=5000-", -1},
        {"RTP/AVP;unicast;client_port=-5000", -1},
        {"RTP/AVP;unicast;port=99999999999", -1},
        {"RTP/AVP;unicast;server_port=70000", -1},
        {"RTP/AVP/TCP;interleaved=255", 0},
        {"RTP/AVP/TCP;interleaved=2-256", -1},
        {"RTP/AVP/SHMEM;shm_name=v;shm_size=2147483647", 0},
        {"RTP/AVP/SHMEM;shm_name=v;shm_size=2147483648", -1},
        {"RTP/AVP/SHMEM;shm_name=v;shm_size=4096 ", 0},
        {"RTP/AVP/SHMEM;shm_size=4k", -1},
        // Only the first transport of the list is read: a bad number in a later one does not count.
        {"RTP/AVP;unicast;client_port=6000-6001,RTP/AVP;ttl=999", 0},
    };
    for (const auto &r : rows) {
        rtsp_transport t{};
        EXPECT_EQ(rtsp_parse_transport(&t, r.text), r.result) << r.text;
    }
    rtsp_transport t{};
    ASSERT_EQ(rtsp_parse_transport(&t, "RTP/AVP;multicast;ttl=255;client_port=65534-65535"), 0);
    EXPECT_EQ(t.ttl, 255);
    EXPECT_EQ(t.client_port[0], 65534);
    EXPECT_EQ(t.client_port[1], 65535);
    ASSERT_EQ(rtsp_parse_transport(&t, "RTP/AVP/SHMEM;shm_name=v;shm_size=2147483647"), 0);
    EXPECT_EQ(t.shm_size, 2147483647);
}

// The track number read whole: one no int holds is no track 0 or 1, however it would wrap.
TEST(RtspRequest, TrackNumbersAreReadWhole)
{
    const struct {
        const char *text;
        int track;
    } rows[] = {
        {"SETUP rtsp://h/s/track0 RTSP/1.0", 0},           {"SETUP rtsp://h/s/track1 RTSP/1.0", 1},
        {"SETUP rtsp://h/s/track2 RTSP/1.0", -3},          {"SETUP rtsp://h/s/track4294967296 RTSP/1.0", -3},
        {"SETUP rtsp://h/s/track4294967297 RTSP/1.0", -3}, {"SETUP rtsp://h/s/track99999999999 RTSP/1.0", -3},
        {"SETUP rtsp://h/s/track-1 RTSP/1.0", -3},         {"SETUP rtsp://h/s/track RTSP/1.0", -2},
        {"SETUP rtsp://h/s/ RTSP/1.0", -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(rtsp_get_media_type(r.text), r.track) << r.text;
}

TEST(RtspRequest, RangeClockAndFramesHeaders)
{
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    EXPECT_EQ(rtsp_parse_line("Range: clock=2020-01-01T12:00:00.5Z-", s), 0);
    EXPECT_EQ(s->replay.range_start, 1577880000500LL);
    EXPECT_EQ(s->replay.range_end, 0);
    EXPECT_EQ(rtsp_parse_line("Range: clock=20200101T120000Z-20200101T120001Z", s), 0);
    EXPECT_EQ(s->replay.range_end - s->replay.range_start, 1000);
    EXPECT_EQ(rtsp_parse_clock("2020-01-01T25:00:00Z"), INT64_MIN);
    EXPECT_EQ(rtsp_parse_clock("2020-01-01T12:00:00Zx"), INT64_MIN);
    EXPECT_EQ(rtsp_parse_line("Frames: intra/4", s), 0);
    EXPECT_EQ(s->replay.frames, 1);
    EXPECT_EQ(s->replay.frames_interval, 4);
    EXPECT_EQ(rtsp_parse_line("Frames: most", s), -3);
    EXPECT_EQ(rtsp_parse_line("X-Anything: 1", s), 0);
    rtsp_closeRtspSession(s);
}

TEST(RtspList, PoolBackedList)
{
    rtsp_list *l = rtsp_list_create();
    int v[100];
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(rtsp_list_append(l, &v[i]), 0); // beyond the 64 pooled nodes
    rtsp_list_insert_head(l, &v[50]);
    EXPECT_EQ(rtsp_list_count(l), 101);
    EXPECT_EQ(rtsp_list_first(l)->data, &v[50]);
    EXPECT_EQ(rtsp_list_last(l)->data, &v[99]);
    EXPECT_EQ(rtsp_list_unlink(l, &v[50]), 0);
    EXPECT_EQ(rtsp_list_find(l, &v[50])->data, &v[50]); // the second one
    int walked = 0;
    rtsp_list_walk(l, [](void *, void *arg) { ++*static_cast<int *>(arg); }, &walked);
    EXPECT_EQ(walked, 100);
    rtsp_list_free(l);
}

TEST(RtspRing, FrameRingDropsTheOldest)
{
    rtsp_log_set_quiet(1);
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    for (int i = 0; i < 25; i++) {
        char f[8] = {0, 0, 0, 1, static_cast<char>(i == 24 ? 0x67 : 0x41), static_cast<char>(i)};
        frame_list_write(&s->frameHead, f, sizeof(f), 0);
    }
    char out[16];
    int type = -1, key = -1, n = 0, first = -1;
    while (frame_list_read(&s->frameHead, out, sizeof(out), &type, &key) > 0) {
        if (first < 0)
            first = out[5];
        n++;
    }
    EXPECT_EQ(n, 19); // 20 slots, one kept free
    EXPECT_EQ(first, 6);
    EXPECT_EQ(key, 1);
    rtsp_closeRtspSession(s);
}

TEST(RtspAvi, SendersFollowTheIndexWithMoviRelativeOffsets)
{
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    std::string dir = test_temp_dir("vr_rtsp_avi");
    std::string avi = dir + "/clip.avi";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=8000 "
                      "-t 1 -c:v libx264 -bf 0 -g 25 -c:a pcm_alaw -ac 1 '" + avi + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    auto open_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    auto fds_before = open_fds();
    {
        tcp_session ts;
        ts.s->main_chn = 2;
        ASSERT_EQ(rtsp_avi_start(ts.s, avi.c_str()), 0);
        EXPECT_EQ(ts.s->avi_us_per_frame, 40000u);
        auto video = read_interleaved(ts.peer, 0, 30000, 10);
        ASSERT_GE(video.size(), 4u);
        auto nals = depacketise(video);
        EXPECT_EQ(nals[0][0] & 0x1F, 7); // the first frame opens with its SPS
        EXPECT_EQ(ts.s->avi_offset_base, 1);
        // Started again, as a PLAY after PAUSE does: the file of the first start is let go.
        rtsp_join_stream_threads(ts.s);
        ASSERT_EQ(rtsp_avi_start(ts.s, avi.c_str()), 0);
        EXPECT_FALSE(read_interleaved(ts.peer, 0, 30000, 2).empty());
    }
    EXPECT_EQ(open_fds(), fds_before);
    {
        tcp_session ts; // audio on its own connection: channel 2, payload type 8
        ASSERT_EQ(rtsp_avi_start(ts.s, avi.c_str()), 0);
        auto audio = read_interleaved(ts.peer, 2, 30000, 2);
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(static_cast<uint8_t>(audio[0][1]), 0x80 | 8);
    }
    std::filesystem::remove_all(dir);
    rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
    EXPECT_EQ(rtsp_avi_start(s, "/nonexistent/x.avi"), -1);
    rtsp_closeRtspSession(s);
}

// A recording past 2 GiB: its chunks lie beyond what a 32-bit long reaches. The gap is a JUNK
// chunk left as a hole in the file, so the test writes a few bytes only.
TEST(RtspAvi, ChunksBeyondTwoGibibytesAreFoundAndRead)
{
    auto le32 = [](std::string &out, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out += static_cast<char>(v >> (8 * i));
    };
    const off_t junk = off_t{1} << 31;
    const off_t movi = 88 + 8 + junk;  // the "LIST" of the frames
    const off_t index = movi + 8 + 20; // "idx1"
    const off_t end = index + 8 + 16;
    std::string head = "RIFF";
    le32(head, static_cast<uint32_t>(end - 8));
    head += "AVI LIST";
    le32(head, 4 + 8 + 56);
    head += "hdrlavih";
    le32(head, 56);
    std::string avih;
    le32(avih, 40000);
    avih.resize(56, '\0');
    head += avih + "JUNK";
    le32(head, static_cast<uint32_t>(junk));
    ASSERT_EQ(head.size(), 96u);
    const std::string frame("\0\0\0\1\x67\x42\x00\x1f", 8);
    std::string tail = "LIST";
    le32(tail, 4 + 8 + 8);
    tail += "movi00dc";
    le32(tail, 8);
    tail += frame + "idx100dc";
    le32(tail, 16);
    le32(tail, 0x10);
    le32(tail, 4); // from the "movi" word
    le32(tail, 8);
    ASSERT_EQ(static_cast<off_t>(tail.size()), end - movi);

    std::string dir = test_temp_dir("vr_rtsp_avi_large");
    std::string avi = dir + "/large.avi";
    FILE *f = fopen(avi.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite(head.data(), 1, head.size(), f), head.size());
    EXPECT_EQ(fseeko(f, movi, SEEK_SET), 0);
    EXPECT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
    ASSERT_EQ(fclose(f), 0);
    {
        tcp_session ts;
        ASSERT_EQ(rtsp_avi_start(ts.s, avi.c_str()), 0);
        EXPECT_EQ(ts.s->avi_us_per_frame, 40000u);
        EXPECT_EQ(ts.s->avi_movi_off, movi + 8);
        EXPECT_EQ(ts.s->avi_idx_off, index + 8);
    }
    f = fopen(avi.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(AVI_ReadFrame(f, movi + 12, 8, buf, sizeof(buf)), 8);
    EXPECT_EQ(std::string(buf, 8), frame);
    fclose(f);
    std::filesystem::remove_all(dir);
}

namespace {
// A frame source that hands out a fixed run of frames: its number, and whether it is a key
// frame. The payload names the frame so the receiver can tell which ones came.
struct scripted_frame {
    int no;
    bool key;
};
const std::vector<scripted_frame> *script = nullptr;
size_t script_pos = 0;
rtsp_session *script_session = nullptr;

std::string scripted_au(const scripted_frame &f)
{
    std::string body = nal(f.key ? 0x65 : 0x41, 3000); // fragmented: a lost part would show
    body[1] = static_cast<char>(f.no);
    return (f.key ? sc4 + nal(0x67, 8) + sc4 + nal(0x68, 4) : std::string()) + sc4 + body;
}

int scripted_read(stream_frame_req *req)
{
    if (script_pos >= script->size()) {
        script_session->stream_stop = 1;
        req->len = 0;
        return 0;
    }
    const scripted_frame &f = (*script)[script_pos++];
    std::string au = scripted_au(f);
    memcpy(req->buf, au.data(), au.size());
    req->len = static_cast<int>(au.size());
    req->last_no = f.no;
    return 0;
}
} // namespace

// The stream loop sends whole pictures a client can decode: it starts at a key frame, and when
// it missed frames of the source (it was late) it waits for the next key frame. A source that
// counts from 1 again because another client started is no loss.
TEST(RtspRtp, StreamLoopSendsWholePicturesFromKeyFrames)
{
    struct row {
        const char *name;
        std::vector<scripted_frame> frames;
        std::vector<int> sent;
    };
    const row rows[] = {
        {"starts at a key frame", {{1, false}, {2, false}, {3, true}, {4, false}, {5, false}}, {3, 4, 5}},
        {"late loop waits for the next key frame",
         {{1, true}, {2, false}, {5, false}, {6, false}, {7, true}, {8, false}},
         {1, 2, 7, 8}},
        {"missed key frame", {{1, true}, {2, false}, {4, false}, {5, false}, {6, false}}, {1, 2}},
        {"source restarted its count", {{1, true}, {2, false}, {3, false}, {1, false}, {2, false}}, {1, 2, 3, 1, 2}},
        {"source restarted and frames were missed",
         {{1, true}, {2, false}, {3, false}, {2, false}, {3, false}, {4, true}},
         {1, 2, 3, 4}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tcp_session ts;
        rtsp_callbacks cb{};
        cb.read_frame = scripted_read;
        ts.s->cb = &cb;
        ts.s->stream_started = true; // not counted against the server's streaming slots
        script = &r.frames;
        script_pos = 0;
        script_session = ts.s;
        std::thread loop([&] { rtsp_send_stream(ts.s); });
        loop.join();
        shutdown(ts.s->out_fd, SHUT_WR); // all is written: the reader stops at the end
        auto pkts = read_interleaved(ts.peer, 0, 20000);
        std::vector<int> got;
        std::vector<std::string> au;
        for (const auto &p : pkts) {
            au.push_back(p);
            if (!marker(p))
                continue;
            auto nals = depacketise(au);
            au.clear();
            ASSERT_FALSE(nals.empty());
            const std::string &slice = nals.back();
            int no = static_cast<uint8_t>(slice[1]);
            bool key = (slice[0] & 0x1F) == 5;
            scripted_frame f{no, key};
            std::string want = scripted_au(f);
            std::string whole;
            for (const auto &n : nals)
                whole += sc4 + n;
            EXPECT_EQ(whole, want) << "frame " << no << " arrived in part";
            got.push_back(no);
        }
        EXPECT_TRUE(au.empty()) << "a picture without its last packet";
        EXPECT_EQ(got, r.sent);
    }
}
