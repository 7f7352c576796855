// The 0x68 frame and its exchanges: sums, start-up, retries, time-outs, serialisation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <unistd.h>

#include "ircore_link_fixture.h"

namespace {

// The sum adds up the frame in 16 bits but leaves out bytes 6 and 7, where it is stored. Rows two
// and three differ only in those two bytes and share one sum: 68 + 01 + 02 + 01 + 09 + 76 = EB.
TEST(FrameSum, SkipsTheSumBytesAndWraps)
{
    struct row { bytes frame; uint16_t sum; };
    bytes big(300, 0xFF);
    const row rows[] = {
        {{0x68, 0x01, 0x00, 0x01, 0x00, 0x00, 0x6A, 0x00}, 0x006A},
        {{0x68, 0x01, 0x02, 0x01, 0x00, 0x00, 0xEB, 0x00, 0x09, 0x76}, 0x00EB},
        {{0x68, 0x01, 0x02, 0x01, 0x00, 0x00, 0x12, 0x34, 0x09, 0x76}, 0x00EB},
        {big, static_cast<uint16_t>(298 * 0xFF)}, // 75990 wraps to 10454
    };
    for (const row &r : rows) {
        EXPECT_EQ(jl_frame_sum16(r.frame.data(), r.frame.size()), r.sum) << to_hex(r.frame);
        // Filling writes into the frame, so a copy is used and the row stays as it was. The sum is
        // stored low byte first.
        bytes f = r.frame;
        EXPECT_EQ(jl_fill_checksum(f.data(), f.size(), f.data()), r.sum);
        EXPECT_EQ(f[6], r.sum & 0xFF);
        EXPECT_EQ(f[7], r.sum >> 8);
    }
    EXPECT_EQ(10454, static_cast<uint16_t>(298 * 0xFF));
}

// Derives from ShortWaitTest rather than LinkTest because LinkTest connects in SetUp, while these
// tests must script the core, or remove the port, before jl_uart_init runs.
class StartUpTest : public ShortWaitTest {};

TEST_F(StartUpTest, ChecksTheConnectionThenReadsTheSensorSize)
{
    scripted_core core;
    EXPECT_EQ(jl_uart_init(), 0x7609);
    auto req = core.requests();
    ASSERT_EQ(req.size(), 2u);
    // The frames are spelled out as text, so these checks do not lean on test_frame. In the size
    // query 68 + 20 + 02 + 01 + 01 + 01 = 8D.
    EXPECT_EQ(to_hex(req[0]), "68 01 00 01 00 00 6A 00");
    EXPECT_EQ(to_hex(req[1]), "68 20 02 01 00 00 8D 00 01 01");
    uint16_t w = 0, h = 0;
    jl_get_sensor_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
}

TEST_F(StartUpTest, ConnectsAtTheThirdCheckWhenTheFirstRepliesAreBad)
{
    scripted_core core;
    int n = 0;
    core.set_answer([&n](const bytes &req) -> std::vector<bytes> {
        // The class is tested first, so the counter moves only for connection checks. Bad replies
        // 1 to 3 use up the first check, 4 to 6 the second, and 7 the first try of the third; the
        // eighth reply is good.
        if (req[1] == 0x01 && n++ < 7) {
            bytes bad = test_frame(0x01, 0x01, {0x09, 0x76});
            bad[6] ^= 0x01; // wrong sum
            return {bad};
        }
        return scripted_core::defaults(req);
    });
    EXPECT_EQ(jl_uart_init(), 0x7609);
    EXPECT_EQ(core.requests().size(), 9u); // 8 checks (two checks of three tries, then two), 1 size query
}

TEST_F(StartUpTest, WithoutACoreLaterCommandsReturnMinusTwoAtOnce)
{
    // The 3 s reply wait becomes 30 ms, so fifteen unanswered tries last about 450 ms; the lower
    // limit below allows ten percent less.
    uart_set_wait_divisor(100);
    scripted_core core;
    core.set_answer(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(jl_uart_init(), -1);
    double took = ms_since(t0);
    auto req = core.requests();
    ASSERT_EQ(req.size(), 15u); // five checks of three tries each
    for (const bytes &r : req)
        EXPECT_EQ(to_hex(r), "68 01 00 01 00 00 6A 00");
    EXPECT_GE(took, 15 * 30 * 0.9);

    core.clear();
    // They start at 1 so that the checks at the end can show that a refused call wrote nothing to
    // them.
    uint16_t w = 1, h = 1;
    uint32_t ver = 0;
    // The stored size is 0 x 0 here, so the zone and zoom positions lie out of bounds and would
    // give -3 if the bounds were tested first. Expecting -2 fixes the order: the link is checked
    // before the position.
    const std::function<int()> calls[] = {
        [] { return jl_checkConnect(); },
        [&] { return jl_get_sw_version(&ver); },
        [&] { return get_pixels(&w, &h); },
        [] { return get_shutter_state(); },
        [] { return jl_set_Pallet(2); },
        [] { return jl_set_imageBrightness(5); },
        [] { return jl_set_HotSpot_Zoom(1); },
        [] { return jl_set_zone_HotSpot(0, 0, 10, 10); },
        [] { return jl_set_shutter_state(1); },
        [] { return jl_manual_bad_pixel_calibration(1, 1); },
        [] { return jl_firmware_update("/nonexistent"); },
        [] { return jl_pallet_update("/nonexistent"); },
        [] { return jl_OP_update("/nonexistent"); },
        [] { return get_G_data("/nonexistent"); },
        [] { return get_O_data("/nonexistent"); },
        [] { return gk_set_image_Zoom(1, 1, 1, 0); },
        [] { return jl_stick_TI640(); },
    };
    // No call waits for a core: with the real waits, a reply wait alone is 3 s.
    uart_set_wait_divisor(1);
    for (size_t i = 0; i < std::size(calls); i++) {
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(calls[i](), -2) << i;
        EXPECT_LT(ms_since(t0), 3000) << i;
    }
    // The calibration sequence reports its own failure when its first command cannot run.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(jl_auto_bad_pixel_calibration(), -1);
    EXPECT_LT(ms_since(t0), 3000);
    // Leaves time for bytes still on the way to reach the core before the log is required to be
    // empty.
    usleep(20000);
    EXPECT_TRUE(core.raw().empty()) << to_hex(core.raw());
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // The size query was not reached, so the stored size must read 0 x 0, even when an earlier
    // test in the same process had stored 640 x 512.
    jl_get_sensor_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(StartUpTest, MissingPortLeavesTheLinkDisconnected)
{
    // The port's path is removed before start-up, so that there is nothing to open. The result of
    // unlink is ignored, as the path may already be absent.
    unlink((test_root() + "/dev/ttyS1").c_str());
    EXPECT_EQ(jl_uart_init(), -1);
    EXPECT_EQ(jl_set_zoom(1), -2);
}

TEST_F(LinkTest, SilentCoreGetsThreeIdenticalFramesAWaitApart)
{
    // Set after the fixture has connected, so start-up still had its 300 ms waits and only the
    // tries of this test are 30 ms apart.
    uart_set_wait_divisor(100);
    core->set_answer(nullptr);
    EXPECT_EQ(jl_set_zoom(2), -1);
    auto req = core->requests();
    auto t = core->times();
    ASSERT_EQ(req.size(), 3u);
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(req[i], req[0]);
        EXPECT_GE(t[i] - t[i - 1], 30) << "try " << i;
        EXPECT_LT(t[i] - t[i - 1], 2500) << "try " << i << ": a wait, not the unscaled 3 s";
    }
    EXPECT_EQ(req[0], test_frame(0x24, 0x01, {0x04, 0x01, 0x02}));
}

TEST_F(LinkTest, AcknowledgedSendsTryTwiceAndLongWaitsOnce)
{
    uart_set_wait_divisor(100);
    core->set_answer(nullptr);
    EXPECT_EQ(jl_set_zone_HotSpot(20, 20, 100, 100), -1);
    EXPECT_EQ(core->requests().size(), 2u) << "set_func_package: two tries, second write not sent";

    core->clear();
    uart_set_wait_divisor(1000); // the six-minute wait becomes 360 ms
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(jl_cover_calib(), -1);
    EXPECT_GE(ms_since(t0), 360 * 0.9);
    EXPECT_EQ(core->requests().size(), 1u) << "mode 2: one try";
}

// An acknowledgement is taken only with both bytes of its sum right: the first one of each
// frame, wrong in its low or only in its high byte, is refused and the frame sent again.
TEST_F(LinkTest, AcknowledgementsWithEitherSumByteWrongAreRetried)
{
    for (size_t sum_byte : {6u, 7u}) {
        SCOPED_TRACE("sum byte " + std::to_string(sum_byte));
        core->clear();
        // Held by a shared pointer because the core keeps the answer function beyond this pass of
        // the loop. A new counter for each pass makes the first answer a spoiled one again.
        auto n = std::make_shared<int>(0);
        core->set_answer([n, sum_byte](const bytes &req) -> std::vector<bytes> {
            std::vector<bytes> replies = scripted_core::defaults(req);
            // Answers 0 and 2 are spoiled, 1 and 3 are good. The call makes two register writes,
            // and each succeeds on its second try, which gives the four requests below.
            if ((*n)++ % 2 == 0)
                for (bytes &r : replies)
                    r[sum_byte] ^= 0x01;
            return replies;
        });
        EXPECT_EQ(jl_set_zone_HotSpot(20, 20, 100, 100), 0);
        EXPECT_EQ(core->requests().size(), 4u) << "two frames, each sent twice";
    }
}

TEST_F(LinkTest, BadSumsAndGluedFramesAreRetried)
{
    auto n = std::make_shared<int>(0);
    core->set_answer([n](const bytes &req) -> std::vector<bytes> {
        bytes good = test_frame(0x10, 0x01, {0x01, 0x02, 0x03, 0x04});
        // Three answers in turn: a flipped bit in the high sum byte, two frames in one delivery,
        // then a single good frame. The second answer is refused although each half has a right
        // sum, since a reply must be exactly one frame.
        switch ((*n)++) {
        case 0: { bytes bad = good; bad[7] ^= 0x80; return {bad}; }
        case 1: { bytes two = good; two.insert(two.end(), good.begin(), good.end()); return {two}; }
        default: return {good};
        }
    });
    uint32_t ver = 0;
    EXPECT_EQ(jl_get_sw_version(&ver), 4);
    EXPECT_EQ(ver, 0x01020304u);
    EXPECT_EQ(core->requests().size(), 3u);
}

TEST_F(LinkTest, ALateReplyIsNotTakenForTheNextCommand)
{
    // The first version query is answered after its wait, and every try is answered: a
    // surplus version reply is still on the line when the size query is sent.
    // Waits of 300 ms: the replies meant to be in time stay in time on a busy machine.
    uart_set_wait_divisor(10);
    auto n = std::make_shared<int>(0);
    core->set_answer([n](const bytes &req) -> std::vector<bytes> {
        if (req[1] == 0x10) {
            // The first answer comes after 450 ms, past the 300 ms wait, when the second try has
            // already been sent, and is taken as the reply to that try. The answer to the second
            // try is then the surplus one.
            if ((*n)++ == 0)
                usleep(450000);
            return {test_frame(0x10, 0x01, {0x11, 0x22, 0x33, 0x44})};
        }
        return scripted_core::defaults(req);
    });
    uint32_t ver = 0;
    EXPECT_EQ(jl_get_sw_version(&ver), 4);
    // Lets the surplus reply arrive before the next command. If it were read as the size, its
    // bytes 11 22 would give a width of 0x2211 = 8721 instead of 640.
    usleep(300000);
    uint16_t w = 0, h = 0;
    EXPECT_EQ(get_pixels(&w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
}

TEST_F(LinkTest, ReplyCopyStaysWithinTheCallersBuffer)
{
    answer_with({{0x09, 0x76, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}});
    unsigned char frame[8] = {0x68, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    unsigned char reply[12];
    memset(reply, 0xEE, sizeof(reply));
    // The reply frame is 16 bytes long, 8 of header and 8 of payload, but the stated capacity is
    // 4. The result is the number of bytes copied, and the larger array behind it shows whether
    // the copy ran on.
    EXPECT_EQ(get_func_package(frame, sizeof(frame), reply, 4, 0), 4);
    EXPECT_EQ(reply[0], 0x68);
    for (size_t i = 4; i < sizeof(reply); i++)
        EXPECT_EQ(reply[i], 0xEE) << i;
    EXPECT_EQ(frame[6], 0x6A) << "the sum is written into the caller's frame";
}

TEST_F(LinkTest, RepliesTooShortForWhatTheCommandReadsAreRejected)
{
    // 7 is a marker: the checks after the loop find it unchanged if a rejected reply stored
    // nothing.
    uint16_t w = 7, h = 7, v = 7;
    uint32_t ver = 7;
    uint16_t bias[7] = {};
    int x = 7, y = 7;
    struct row { const char *name; std::function<int()> call; bytes reply; };
    // A version needs 4 bytes and gets 3; the bias values need 14 and get 13. The frames
    // themselves are valid, so the -1 comes from the length each command requires and not from the
    // exchange, which is why one request is enough.
    const row rows[] = {
        {"connection check, 1 byte", [] { return jl_checkConnect(); }, {0x09}},
        {"connection check, header only", [] { return jl_checkConnect(); }, {}},
        {"version, 3 bytes", [&] { return jl_get_sw_version(&ver); }, {1, 2, 3}},
        {"size, 2 bytes", [&] { return get_pixels(&w, &h); }, {0x80, 0x02}},
        {"mean, 1 byte", [&] { return jl_get_avg_value(&v); }, {0x12}},
        {"hot spot, 3 bytes", [&] { return jl_get_HotSpot_Point(640, 512, 0, &x, &y); }, {1, 2, 3}},
        {"bias, 13 bytes", [&] { return jl_get_bias_value(bias); }, bytes(13, 1)},
        {"ir mode, 1 byte", [] { return get_ir_mode(); }, {0x04}},
        {"bad pixel count, 1 byte", [] { return jl_get_bad_pixel_num(); }, {0x05}},
        {"shutter state, none", [] { return get_shutter_state(); }, {}},
        {"store bad pixels, none", [] { return jl_store_bad_pixel(); }, {}},
    };
    for (const row &r : rows) {
        core->clear();
        answer_with({r.reply});
        EXPECT_EQ(r.call(), -1) << r.name;
        EXPECT_EQ(core->requests().size(), 1u) << r.name << ": a valid frame is not retried";
    }
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(ver, 7u);
    EXPECT_EQ(x, 7);

    // Two zero bytes: their "sum" matches the cleared buffer, but they are no frame.
    core->clear();
    core->set_answer([](const bytes &) -> std::vector<bytes> { return {{0x00, 0x00}}; });
    EXPECT_EQ(get_pixels(&w, &h), -1);
    // Unlike the short but valid frames above, this answer is refused by the exchange itself, so
    // the query uses up its three tries.
    EXPECT_EQ(core->requests().size(), 3u);
}

TEST_F(LinkTest, ShutterStateQueryNeedsTheLink)
{
    jl_uart_deinit();
    // The missing link has its own result, distinct from the -1 this query gives for a shutter
    // that is not open or a reply that is too short.
    EXPECT_EQ(get_shutter_state(), -2);
    usleep(10000);
    EXPECT_TRUE(core->raw().empty());
}

} // namespace
