// Firmware, palette and OP uploads, and the G and O table downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include "ircore_link_fixture.h"

namespace {

// The core's side of an upload: silence after a start frame, each chunk acknowledged,
// the firmware end frame answered with the given status at byte 9.
scripted_core::answer_fn upload_peer(int end_status, std::function<void()> on_start = nullptr)
{
    // Both values are captured by copy because the answer function runs long after upload_peer has
    // returned.
    return [end_status, on_start](const bytes &req) -> std::vector<bytes> {
        if (req[1] == 0x20)
            return scripted_core::defaults(req);
        // A start frame is known by its shape alone: eight header bytes and 12 data bytes. A data
        // chunk of 12 bytes looks the same and would get no acknowledgement, so test files must
        // not leave 12 bytes over after their full chunks, as 140 would.
        if (req.size() == 20 && req[2] == 0x0C) {
            if (on_start)
                on_start();
            // No reply is what the link expects here; the callback has already run, so a test can
            // change things between the start frame and the first chunk.
            return {};
        }
        // The end frame carries four data bytes, the total. A last firmware chunk of four bytes
        // would be mistaken for it, so lengths such as 132 do not work with this peer.
        if (req[1] == 0x09 && req[2] == 0x04 && req.size() == 12) {
            // A negative status stands for a core that never answers the end frame.
            if (end_status < 0)
                return {};
            return {test_frame(0x09, 0x01, {0x04, static_cast<uint8_t>(end_status)})};
        }
        return {test_frame(req[1], 0x01, {0x00})};
    };
}

// Low byte first, whatever the byte order of the machine: 256 gives 00 01 00 00.
bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class TransferTest : public LinkTest {
protected:
    std::string file(const char *name, const bytes &data)
    {
        std::string path = test_root() + "/" + name;
        write_file(path, data);
        return path;
    }
};

TEST_F(TransferTest, FirmwareOf256BytesIsTwoAcknowledgedChunksAndATotal)
{
    std::string path = file("fw.bin", bytes(256, 0xFF));
    core->set_answer(upload_peer(0));
    EXPECT_EQ(jl_firmware_update(path.c_str()), 0);
    auto req = core->requests();
    auto t = core->times();
    ASSERT_EQ(req.size(), 4u);
    // The file size sits in the middle of the 12 data bytes, as 00 01 00 00 for 256.
    EXPECT_EQ(to_hex(req[0]), to_hex(test_frame(0x09, 0x0C, 0x01, cat({{0x04, 0, 0, 0}, le32(256), {0xD2, 0xC0, 0, 0}}))));
    for (int i = 1; i <= 2; i++) {
        EXPECT_EQ(req[i], test_frame(0x09, 0x80, 0x01, bytes(128, 0xFF))) << "chunk " << i;
        // The header bytes 68 + 09 + 80 + 01 give 0xF2 and 128 x 0xFF gives 0x7F80, so the sum is
        // 0x8072, stored low byte first.
        EXPECT_EQ(req[i][6], 0x72);
        EXPECT_EQ(req[i][7], 0x80);
    }
    // Each chunk sum 0x8072 counts as -32654: the total is 0xFFFF00E4.
    EXPECT_EQ(to_hex(req[3]), to_hex(test_frame(0x09, 0x04, 0x01, {0xE4, 0x00, 0xFF, 0xFF})));
    EXPECT_GE(t[1] - t[0], 180) << "the core gets time after the start frame";
}

TEST_F(TransferTest, FirmwareEndStatusDecides)
{
    // The row without a reply runs into the full wait three times, so the waits are cut down.
    uart_set_wait_divisor(100);
    std::string path = file("fw.bin", bytes(256, 0xFF));
    // A normal run is one start frame, two chunks and one end frame, 4 in all. Without a reply the
    // end frame goes out three times, which makes 6.
    struct row { int status; int result; size_t frames; };
    // -1: no reply to the end frame, which is then tried three times.
    for (row r : {row{0, 0, 4}, row{1, -1, 4}, row{9, -1, 4}, row{-1, -1, 6}}) {
        // Drops the frames of the row before, or the counts would add up.
        core->clear();
        core->set_answer(upload_peer(r.status));
        EXPECT_EQ(jl_firmware_update(path.c_str()), r.result) << "status " << r.status;
        EXPECT_EQ(core->requests().size(), r.frames) << "status " << r.status;
    }
}

TEST_F(TransferTest, FirmwareOf133BytesEndsWithAFiveByteChunk)
{
    bytes data(133);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    std::string path = file("fw133.bin", data);
    core->set_answer(upload_peer(0));
    EXPECT_EQ(jl_firmware_update(path.c_str()), 0);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 4u);
    bytes start = req[0];
    // The checksum bytes are blanked so that the literal below can show the plain layout; 85 in it
    // is the length, 133.
    start[6] = start[7] = 0;
    EXPECT_EQ(to_hex(start), "68 09 0C 01 00 00 00 00 04 00 00 00 85 00 00 00 D2 C0 00 00");
    EXPECT_EQ(req[1], test_frame(0x09, 0x80, 0x01, bytes(data.begin(), data.begin() + 128)));
    EXPECT_EQ(req[2], test_frame(0x09, 0x05, 0x01, bytes(data.begin() + 128, data.end())));
    // Each 16-bit sum is widened with its sign and the results are added modulo 2^32. Here both
    // are below 0x8000: 0x20B2 + 0x0301 = 0x23B3. The 256-byte test covers sums that count as
    // negative.
    uint32_t total = static_cast<uint32_t>(static_cast<int16_t>(test_sum16(req[1]))) +
                     static_cast<uint32_t>(static_cast<int16_t>(test_sum16(req[2])));
    EXPECT_EQ(req[3], test_frame(0x09, 0x04, 0x01, le32(total)));
}

TEST_F(TransferTest, UnacknowledgedChunkStopsTheUpload)
{
    uart_set_wait_divisor(100);
    std::string path = file("fw.bin", bytes(300, 0x11));
    // Silence after the start frame is normal and does not stop the upload; the missing reply to
    // the first chunk does, after one repeat.
    core->set_answer([](const bytes &req) -> std::vector<bytes> { return {}; });
    EXPECT_EQ(jl_firmware_update(path.c_str()), -1);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 3u) << "start frame, then the first chunk twice";
    EXPECT_EQ(req[1], req[2]);
}

TEST_F(TransferTest, FilesThatCannotBeReadSendNothingMore)
{
    EXPECT_EQ(jl_firmware_update((test_root() + "/missing.bin").c_str()), -1);
    EXPECT_EQ(jl_pallet_update((test_root() + "/missing.bin").c_str()), -1);
    // The OP upload tells its failures apart: -3 for a file it cannot read, -4 for a size that
    // does not fit the sensor.
    EXPECT_EQ(jl_OP_update((test_root() + "/missing.bin").c_str()), -3);
    EXPECT_TRUE(core->requests().empty());

    // The file vanishes between the size and the data pass.
    std::string path = file("fw.bin", bytes(256, 0xFF));
    // The callback deletes the file once the core sees the start frame. The link pauses after that
    // frame, so the deletion takes effect before the data is read.
    core->set_answer(upload_peer(0, [path] { unlink(path.c_str()); }));
    EXPECT_EQ(jl_firmware_update(path.c_str()), -1);
    EXPECT_EQ(core->requests().size(), 1u) << "only the start frame";

    core->clear();
    std::string pal = file("pal.bin", bytes(64, 0x22));
    core->set_answer(upload_peer(0, [pal] { unlink(pal.c_str()); }));
    EXPECT_EQ(jl_pallet_update(pal.c_str()), -1);
    EXPECT_EQ(core->requests().size(), 1u);
}

// An empty file, or one past the bound (the link would take hours over it), is refused before
// its start frame: nothing reaches the core.
TEST_F(TransferTest, FilesEmptyOrPastTheirBoundSendNothing)
{
    // This peer would accept an upload, so a refusal can only come from the link's own check.
    core->set_answer(upload_peer(0));
    const struct {
        const char *what;
        int (*send)(const char *);
        long size;
    } rows[] = {
        {"empty firmware", jl_firmware_update, 0},
        {"firmware one byte past its bound", jl_firmware_update, JL_FIRMWARE_MAX_BYTES + 1},
        {"empty palette", jl_pallet_update, 0},
        {"palette one byte past its bound", jl_pallet_update, JL_PALETTE_MAX_BYTES + 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = file("big.bin", {});
        // Grows the empty file to the wanted length without writing data, so even the largest row
        // is quick to make.
        ASSERT_EQ(truncate(path.c_str(), r.size), 0);
        EXPECT_EQ(r.send(path.c_str()), -1);
        EXPECT_TRUE(core->requests().empty());
    }
}

TEST_F(TransferTest, PaletteHasNoEndFrame)
{
    bytes data(200);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(255 - i);
    std::string path = file("pal.bin", data);
    core->set_answer(upload_peer(0));
    EXPECT_EQ(jl_pallet_update(path.c_str()), 0);
    auto req = core->requests();
    // 200 bytes are one chunk of 128 and one of 72. Together with the start frame that makes
    // three, and no total follows.
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[0], test_frame(0x06, 0x0C, 0x01, cat({{0x02, 0x02, 0x05, 0x00}, le32(200), {0, 0, 0, 0}})));
    EXPECT_EQ(req[1], test_frame(0x06, 0x80, 0x01, bytes(data.begin(), data.begin() + 128)));
    EXPECT_EQ(req[2], test_frame(0x06, 72, 0x01, bytes(data.begin() + 128, data.end())));
}

// A core with a small sensor, so whole tables fit in a test.
scripted_core::answer_fn small_sensor(uint16_t w, uint16_t h, scripted_core::answer_fn rest)
{
    return [w, h, rest](const bytes &req) -> std::vector<bytes> {
        // Only the size query is answered here, with width and height low byte first, so 640
        // becomes 80 02. Other requests, including others of class 0x20, go to rest.
        if (req[1] == 0x20 && req.size() == 10 && req[9] == 0x01)
            return {test_frame(0x20, 0x01, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                             static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)})};
        return rest(req);
    };
}

// The table holds two bytes per pixel, so a 16 x 8 sensor needs exactly 256. One byte more gives
// -4 after the size query, before any upload frame.
TEST_F(TransferTest, OpTableMustMatchTheSensor)
{
    core->set_answer(small_sensor(16, 8, upload_peer(0)));
    std::string wrong = file("op_wrong.bin", bytes(16 * 8 * 2 + 1, 0x33));
    EXPECT_EQ(jl_OP_update(wrong.c_str()), -4);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 1u) << "only the size query";
    EXPECT_EQ(req[0][1], 0x20);

    core->clear();
    std::string right = file("op.bin", bytes(16 * 8 * 2, 0x33));
    EXPECT_EQ(jl_OP_update(right.c_str()), 0);
    req = core->requests();
    // The size query, the start frame and two chunks; like the palette, this upload sends no
    // total.
    ASSERT_EQ(req.size(), 4u);
    // The third argument of test_frame is 0x00 here, as in the table downloads, where the firmware
    // and palette uploads use 0x01.
    EXPECT_EQ(req[1], test_frame(0x06, 0x0C, 0x00, cat({{0x02, 0x00, 0x32, 0x00}, le32(256), {0, 0, 0, 0}})));
    EXPECT_EQ(req[2], test_frame(0x06, 0x80, 0x00, bytes(128, 0x33)));
    EXPECT_EQ(req[3], test_frame(0x06, 0x80, 0x00, bytes(128, 0x33)));
}

// The table as the core sends it, followed by bytes that are not part of it.
bytes table_on_line(uint8_t cls, uint32_t n)
{
    bytes line;
    // Each round adds one frame of up to 128 data bytes behind an eight-byte header, so n = 256
    // gives 2 x 136 = 272 bytes on the line.
    for (uint32_t off = 0; off < n; off += 128) {
        uint32_t len = std::min<uint32_t>(128, n - off);
        bytes data(len);
        for (uint32_t i = 0; i < len; i++)
            data[i] = static_cast<uint8_t>(off + i);
        bytes f = test_frame(cls, static_cast<uint8_t>(len), 0x00, data);
        line.insert(line.end(), f.begin(), f.end());
    }
    return line;
}

TEST_F(TransferTest, TableDownloadsStopAtTheExpectedCount)
{
    // n counts the table's data bytes; expected is the file size, which includes the frame
    // headers.
    struct row { const char *name; std::function<int(const char *)> call; bytes request; uint32_t n; size_t expected; };
    const row rows[] = {
        // G: n = (16 x 8 + 512) x 2 = 1280 bytes, ten full frames.
        {"G", get_G_data, test_frame(0x06, 0x0C, 0x00, cat({{0x01, 0x00, 0x09, 0x00}, le32(1280), {0, 0, 0, 0}})), 1280, 1360},
        // O: n = 16 x 8 x 2 = 256; the width is not 640, so t = 1.
        {"O", get_O_data, test_frame(0x08, 0x08, 0x00, {0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), 256, 272},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        core->clear();
        bytes line = table_on_line(r.request[1], r.n);
        // Checks the helper itself first, so that a mistake in it is not blamed on the download.
        ASSERT_EQ(line.size(), r.expected);
        bytes sent = line;
        sent.insert(sent.end(), 50, 0xAB); // what follows the table
        // Copies: the scripted core's thread may still answer with this script while the next
        // row's bytes are being made.
        core->set_answer(small_sensor(16, 8, [sent, request = r.request](const bytes &req) -> std::vector<bytes> {
            // The whole request must match. Any other gets silence, so a wrong one makes the
            // download fail instead of passing by luck.
            if (req == request)
                return {sent};
            return {};
        }));
        std::string out = test_root() + "/table_" + r.name + ".bin";
        EXPECT_EQ(r.call(out.c_str()), 0);
        auto req = core->requests();
        // The size query comes first, because the link works out the expected byte count from the
        // sensor size.
        ASSERT_EQ(req.size(), 2u);
        EXPECT_EQ(to_hex(req[1]), to_hex(r.request));
        std::string got = read_file(out);
        EXPECT_EQ(got.size(), r.expected);
        // The file must equal the line up to the end of the table, headers included and without
        // any of the 50 bytes of 0xAB.
        EXPECT_EQ(bytes(got.begin(), got.end()), line);
    }
}

TEST_F(TransferTest, DownloadFailsWhenTheCoreFallsSilent)
{
    bytes line = table_on_line(0x08, 256);
    // 200 of the 272 bytes: one whole frame of 136 and 64 bytes of the second, so the stream
    // breaks off inside a frame.
    line.resize(200);
    core->set_answer(small_sensor(16, 8, [line](const bytes &req) -> std::vector<bytes> {
        if (req[1] == 0x08)
            return {line};
        return {};
    }));
    std::string out = test_root() + "/table_cut.bin";
    EXPECT_EQ(get_O_data(out.c_str()), -1);
    EXPECT_EQ(read_file(out).size(), 200u) << "the partial table stays";
}

TEST_F(TransferTest, OTableOfA640SensorSaysTypeZero)
{
    core->set_answer(small_sensor(640, 512, [](const bytes &) -> std::vector<bytes> { return {}; }));
    // The core gives the size and then stays silent, so the call fails; the test is only after the
    // request that went out.
    EXPECT_EQ(get_O_data((test_root() + "/o640.bin").c_str()), -1);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 2u);
    // The fifth data byte is 0 for a width of 640, where the 16-pixel sensor in the download test
    // has 1.
    EXPECT_EQ(req[1], test_frame(0x08, 0x08, 0x00, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

} // namespace
