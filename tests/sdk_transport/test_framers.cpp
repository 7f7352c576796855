// The register framers and the status poll, on the transport the program reaches.
#include <memory>
#include <numeric>

#include "sdk_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Values are one byte wide, so they wrap after 255 and the pattern repeats every 256 bytes:
// counting(300, 1) holds 1 at index 0 and again at index 256. Two pieces of a long transfer can
// therefore start alike, which is why the tests check piece start addresses as well as content.
std::vector<uint8_t> counting(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// (register, length) of every write, in order.
std::vector<std::pair<uint16_t, size_t>> write_shape()
{
    // Reads are skipped, so the result can be compared with a write pattern alone. Clear the
    // journal before the call under test, or earlier writes are counted too.
    std::vector<std::pair<uint16_t, size_t>> out;
    for (const auto &a : vdmodule_accesses())
        if (a.write)
            out.emplace_back(a.reg, a.bytes.size());
    return out;
}

} // namespace

// This test never asks GetParam which bus it runs on, so the same bytes are demanded of every bus
// the fixture is given. The same holds for the other tests here without a usb branch.
TEST_P(FramerTest, CommandWordGoesLowByteFirstAndParametersBigEndian)
{
    // Bytes 01 0B form the word 0x0B01, low byte first, while 00 00 01 02 form the argument 0x102,
    // high byte first. The last two bytes are left to the length, which stays zero without data.
    const uint8_t standard[8] = {0x01, 0x0B, 0x00, 0x00, 0x01, 0x02};
    ASSERT_EQ(standard_cmd_write(standard, 0, nullptr), 0);
    // Only the command word is preset; the call puts the parameters behind it. The 16 bytes then
    // leave as two writes of 8: word, 16-bit and first 32-bit parameter, then the second 32-bit
    // parameter and four zero bytes.
    uint8_t header[16] = {0x14, 0xC3};
    ASSERT_EQ(long_cmd_write(header, 0x0102, 0x00000102, 0x03040506, 0, nullptr), 0);
    EXPECT_EQ(sdk_bus_lines(),
              (Lines{"w 1d00 010b000001020000", "w 9d00 14c3010200000102", "w 1d08 0304050600000000"}));
    auto cmds = vdmodule_commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].word, 0x0B01);
    EXPECT_EQ(cmds[0].arg, 0x102u);
    EXPECT_EQ(cmds[1].word, 0xC314);
    EXPECT_EQ(cmds[1].p16, 0x102);
    EXPECT_EQ(cmds[1].p2, 0x03040506u);
}

// Data goes out in pieces of up to 256 bytes, each with its own header. Within a piece, blocks of
// 64 are sent while more than 64 bytes remain; a rest above 8 is then split so that its last 8
// travel alone. Every write but the last of a piece has 0x8000 set in its register. For 256 bytes
// that gives 64, 64, 64, 56 and 8, the last at 0x1d08 + 248 = 0x1e00.
TEST_P(FramerTest, StandardWriteSplitsIntoPiecesAndBlocks)
{
    struct Case {
        size_t length;
        std::vector<std::pair<uint16_t, size_t>> shape;
        // Start address expected in the header of each piece; 300 bytes need two, at s and s +
        // 256.
        std::vector<uint32_t> piece_starts;
    };
    const uint32_t s = 0x00012000;
    const Case cases[] = {
        {70, {{0x9d00, 8}, {0x9d08, 64}, {0x1d48, 6}}, {s}},
        {8, {{0x9d00, 8}, {0x1d08, 8}}, {s}},
        {9, {{0x9d00, 8}, {0x9d08, 1}, {0x1d09, 8}}, {s}},
        {300,
         {{0x9d00, 8}, {0x9d08, 64}, {0x9d48, 64}, {0x9d88, 64}, {0x9dc8, 56}, {0x1e00, 8},
          {0x9d00, 8}, {0x9d08, 36}, {0x1d2c, 8}},
         {s, s + 256}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        vdmodule_journal_clear();
        auto data = counting(c.length, 1);
        // Bytes 2 to 5 spell 0x00012000, the same value as s, so change both together. The length
        // bytes start at zero and are filled in by the call.
        uint8_t header[8] = {0x01, 0xC2, 0x00, 0x01, 0x20, 0x00};
        ASSERT_EQ(standard_cmd_write(header, static_cast<uint32_t>(c.length), data.data()), 0);
        EXPECT_EQ(write_shape(), c.shape);
        // The module saw each piece whole, with its start and length in the header.
        auto cmds = vdmodule_commands();
        ASSERT_EQ(cmds.size(), c.piece_starts.size());
        // Joining the pieces in order shows that no byte is lost, doubled or moved at a piece
        // border.
        std::vector<uint8_t> seen;
        for (size_t i = 0; i < cmds.size(); i++) {
            EXPECT_EQ(cmds[i].arg, c.piece_starts[i]);
            seen.insert(seen.end(), cmds[i].data.begin(), cmds[i].data.end());
        }
        EXPECT_EQ(seen, data);
        std::vector<uint8_t> flash;
        vdmodule_with([&](vdmodule_state &m) { flash.assign(m.flash.begin() + s, m.flash.begin() + s + c.length); });
        EXPECT_EQ(flash, data);
    }
}

// Reads use the same pieces of 256 but fetch each with a single bus read, not in blocks of 64. For
// 300 bytes the headers carry start 0x3000 with length 0x0100, then start 0x3100 with length
// 0x002c, which is 44.
TEST_P(FramerTest, StandardReadAdvancesTheStartPerPiece)
{
    auto stored = counting(300, 7);
    vdmodule_with([&](vdmodule_state &m) { std::copy(stored.begin(), stored.end(), m.flash.begin() + 0x3000); });
    std::vector<uint8_t> got(300);
    uint8_t header[8] = {0x01, 0x82, 0x00, 0x00, 0x30, 0x00};
    ASSERT_EQ(standard_cmd_read(header, 300, got.data()), 0);
    EXPECT_EQ(got, stored);
    EXPECT_EQ(sdk_bus_lines(),
              (Lines{"w 1d00 0182000030000100", "r 1d08 256", "w 1d00 018200003100002c", "r 1d08 44"}));
    // The caller's header is left as it was.
    EXPECT_EQ(sdk_hex(header, 8), "0182000030000000");
}

// The short header has four bytes: operation, length and a 16-bit address, high byte first. Data
// follows at 0x1d04. The length byte names the whole request, so both headers of the 100-byte read
// carry 0x64 while the reads take 63 and 37 bytes. A 6-byte write sends 2 bytes at 0x9d04 and the
// last 4 at 0x1d06.
TEST_P(FramerTest, ShortFramingOfExternalData)
{
    struct Case {
        const char *name;
        std::function<int()> call;
        Lines lines;
    };
    uint8_t got[100];
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"read one byte", [&] { return xdata_read(0x000C, 1, got); }, {"w 1d00 8001000c", "r 1d04 1"}},
        {"read in pieces of 63",
         [&] { return xdata_read(0x0100, 100, got); },
         {"w 1d00 80640100", "r 1d04 63", "w 1d00 80640100", "r 1d04 37"}},
        {"write up to 4 bytes", [&] { return xdata_write(0x0010, 2, six); }, {"w 1d00 81020010", "w 1d04 0102"}},
        // The last four bytes go to their own place behind the header, not over it.
        {"write more than 4 bytes",
         [&] { return xdata_write(0x0020, 6, six); },
         {"w 1d00 81060020", "w 9d04 0102", "w 1d06 03040506"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdmodule_journal_clear();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(sdk_bus_lines(), c.lines);
    }
    std::vector<uint8_t> xdata;
    vdmodule_with([&](vdmodule_state &m) { xdata.assign(m.xdata.begin() + 0x20, m.xdata.begin() + 0x26); });
    EXPECT_EQ(xdata, std::vector<uint8_t>(six, six + 6));
}

TEST_P(FramerTest, ShortWriteWithoutDataSendsAnEmptyDataWordAndNothingPastTheHeader)
{
    // Exactly four bytes on the heap: a read past them would be caught.
    auto header = std::make_unique<uint8_t[]>(4);
    const uint8_t bytes[4] = {0x81, 0x02, 0x00, 0x30};
    std::copy(bytes, bytes + 4, header.get());
    // A nonzero start value makes the write visible: the byte can only become 0 if the empty data
    // word really reached the module.
    vdmodule_with([](vdmodule_state &m) { m.xdata[0x30] = 0x55; });
    ASSERT_EQ(short_cmd_write(header.get(), 2, nullptr), 0);
    EXPECT_EQ(sdk_bus_lines(), (Lines{"w 1d00 8102003000000000"}));
    vdmodule_with([](vdmodule_state &m) { EXPECT_EQ(m.xdata[0x30], 0); });
}

// Each case breaks one condition and keeps the other arguments valid, so the code and message
// belong to that check. Sizes sit just past the limit, such as 249 for a long read and 256 where
// 255 is the most.
TEST_P(FramerTest, RefusalsTouchNoBus)
{
    struct Case {
        const char *name;
        std::function<int()> call;
        int code;
        const char *message;
    };
    uint8_t buf[300] = {};
    uint8_t header[16] = {0x11, 0x83};
    const Case cases[] = {
        {"long read over 248", [&] { return long_cmd_read(header, 0, 0, 0, 249, buf); }, -17,
         "data length out of the limitation"},
        {"long read without header", [&] { return long_cmd_read(nullptr, 0, 0, 0, 2, buf); }, -1, "parameter error"},
        {"long read without buffer", [&] { return long_cmd_read(header, 0, 0, 0, 2, nullptr); }, -1, "parameter error"},
        {"long write of 256", [&] { return long_cmd_write(header, 0, 0, 0, 256, buf); }, -1,
         "data length out of the limitation"},
        {"long write data without length", [&] { return long_cmd_write(header, 0, 0, 0, 0, buf); }, -1,
         "parameter error"},
        {"long write length without data", [&] { return long_cmd_write(header, 0, 0, 0, 4, nullptr); }, -1,
         "parameter error"},
        {"short read over 255", [&] { return short_cmd_read(header, 256, buf); }, -1, "parameter error"},
        {"short write over 255", [&] { return short_cmd_write(header, 256, buf); }, -1, "parameter error"},
        {"short read without header", [&] { return short_cmd_read(nullptr, 1, buf); }, -1, "parameter error"},
        {"external data above 0xFFFF", [&] { return xdata_read(0x10000, 1, buf); }, -1, "parameter error"},
        {"external data over 255 bytes", [&] { return xdata_write(0x0000, 256, buf); }, -1, "parameter error"},
        {"standard read without buffer", [&] { return standard_cmd_read(header, 4, nullptr); }, -1,
         "parameter error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdmodule_journal_clear();
        sdk_log_capture();
        EXPECT_EQ(c.call(), c.code);
        EXPECT_TRUE(vdmodule_accesses().empty());
        EXPECT_TRUE(sdk_log_has(c.message));
    }
}

// Bit 0x02 means still working, and only while it is set do the buses differ: with 0x06 USB stops
// at the first read and reports the status, whereas I2C uses up its polls. 0x04 alone counts as
// done on both.
TEST_P(FramerTest, StatusPoll)
{
    bool usb = GetParam() == SdkBus::usb;
    struct Case {
        const char *name;
        int busy;
        uint8_t status;
        vdmodule_silence silence;
        int code_i2c, code_usb;
        int polls_i2c, polls_usb; // status reads
        const char *message_i2c, *message_usb;
    };
    // Poll count 5 below.
    const Case cases[] = {
        {"done at once", 0, 0x00, vdmodule_silence::none, 0, 0, 1, 1, nullptr, nullptr},
        {"busy, then done", 3, 0x00, vdmodule_silence::none, 0, 0, 4, 4, nullptr, nullptr},
        {"still working", 0, 0x02, vdmodule_silence::none, -16, -16, 5, 5, "check done fail!", "check done fail!"},
        {"error bits", 0, 0x06, vdmodule_silence::none, -16, -16, 5, 1, "check done fail!", "vdcmd status error:6"},
        {"error bits without the working bit", 0, 0x04, vdmodule_silence::none, 0, 0, 1, 1, nullptr, nullptr},
        {"busy longer than the polls", 9, 0x00, vdmodule_silence::none, -16, -16, 5, 5, "check done fail!",
         "check done fail!"},
        {"status never answered", 0, 0x00, vdmodule_silence::status, -16, -16, 5, 5, "check done fail!",
         "check done fail!"},
    };
    // With five polls, 3 busy rounds end in success on the fourth read, while 9 outlast the limit
    // and give -16.
    vdcmd_poll_count_set(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All three settings are written for every case, so nothing carries over from the one
        // before.
        vdmodule_with([&](vdmodule_state &m) {
            m.busy_rounds = c.busy;
            m.final_status = c.status;
            m.silence = c.silence;
        });
        vdmodule_journal_clear();
        sdk_log_capture();
        EXPECT_EQ(cmd_0c0d_send(), usb ? c.code_usb : c.code_i2c);
        EXPECT_EQ(sdk_status_reads(), usb ? c.polls_usb : c.polls_i2c);
        const char *message = usb ? c.message_usb : c.message_i2c;
        // A null message means the log must stay empty, so success has to be silent.
        if (message)
            EXPECT_TRUE(sdk_log_has(message));
        else
            EXPECT_TRUE(sdk_log_lines().empty());
    }
}

TEST_P(FramerTest, TransportFailuresReturnTheirCodeWithoutRetry)
{
    bool usb = GetParam() == SdkBus::usb;
    vdmodule_with([](vdmodule_state &m) { m.silence = vdmodule_silence::all; });
    uint8_t out[4];
    // Plain I2C: the set and get register codes; over USB an incomplete control transfer.
    EXPECT_EQ(cmd_0c0d_send(), usb ? -15 : -24);
    EXPECT_TRUE(sdk_log_has("standard command write:send write cmd failed"));
    // The single recorded access shows that the failed write was neither repeated nor followed by
    // a status poll.
    EXPECT_EQ(vdmodule_accesses().size(), 1u);
    vdmodule_with([](vdmodule_state &m) { m.silence = vdmodule_silence::none; });
    vdmodule_journal_clear();
    vdmodule_with([](vdmodule_state &m) { m.silence = vdmodule_silence::all; });
    // A read fails with the same code as a write because its command header is written first, and
    // that write already goes unanswered.
    EXPECT_EQ(spi_read(0, 4, out), usb ? -15 : -24);
    EXPECT_TRUE(sdk_log_has("standard command read:send write cmd failed"));
    if (!usb) {
        EXPECT_TRUE(sdk_log_has("Unable to send data"));
        EXPECT_TRUE(sdk_log_has("set i2c register failed\n\n"));
    }
}

TEST_P(FramerTest, TransportLimits)
{
    bool usb = GetParam() == SdkBus::usb;
    // Both transports share one signature, so the cases below run unchanged on either. The target
    // differs: 0x78 for USB is 0x3C shifted left by one bit.
    auto read = usb ? i2c_usb_data_read : i2c_data_read;
    auto write = usb ? i2c_usb_data_write : i2c_data_write;
    uint16_t target = usb ? 0x78 : 0x3C;
    uint8_t buf[300] = {};
    struct Case {
        const char *name;
        std::function<int()> call;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"read of 257", [&] { return read(0x44, target, 0x1d08, 257, buf); }, -1,
         "usb in transfer length out of limitation:256"},
        {"read of 0", [&] { return read(0x44, target, 0x1d08, 0, buf); }, -1, "parameter error"},
        {"read without buffer", [&] { return read(0x44, target, 0x1d08, 4, nullptr); }, -1, "parameter error"},
        {"write of 65", [&] { return write(0x45, target, 0x9d08, 65, buf); }, -1, "parameter error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sdk_log_capture();
        EXPECT_EQ(c.call(), c.code);
        EXPECT_TRUE(sdk_log_has(c.message));
    }
    // The journal is not cleared inside the loop, so this one check covers all the refused calls.
    // It must come before the two calls below, which do reach the bus with the largest sizes
    // allowed, 256 for a read and 64 for a write.
    EXPECT_TRUE(vdmodule_accesses().empty());
    EXPECT_EQ(read(0x44, target, 0x1d08, 256, buf), 0);
    EXPECT_EQ(write(0x45, target, 0x9d08, 64, buf), 0);
}

TEST_P(FramerTest, UnknownTransportTypeKeepsTheSelection)
{
    vdcmd_transport before = vdcmd_transport_get();
    EXPECT_EQ(vdcmd_init(3), -14);
    vdcmd_transport after = vdcmd_transport_get();
    EXPECT_EQ(after.read, before.read);
    EXPECT_EQ(after.write, before.write);
    EXPECT_EQ(after.read_target, before.read_target);
    // A command still succeeds after the refused init, so the kept record is usable and not merely
    // equal.
    EXPECT_EQ(cmd_0c0d_send(), 0);
}

TEST_P(FramerTest, TransportRecordOfEachType)
{
    vdcmd_transport t = vdcmd_transport_get();
    if (GetParam() == SdkBus::usb) {
        EXPECT_EQ(t.read, i2c_usb_data_read);
        EXPECT_EQ(t.write, i2c_usb_data_write);
        EXPECT_EQ(t.read_target, 0x78);
        EXPECT_EQ(t.write_target, 0x78);
    } else {
        EXPECT_EQ(t.read, i2c_data_read);
        EXPECT_EQ(t.write, i2c_data_write);
        EXPECT_EQ(t.read_target, 0x3C);
        EXPECT_EQ(t.write_target, 0x3C);
    }
    // The request numbers are the same for both transports; only the functions and the targets
    // depend on the type.
    EXPECT_EQ(t.read_request, 0x44u);
    EXPECT_EQ(t.write_request, 0x45u);
}
