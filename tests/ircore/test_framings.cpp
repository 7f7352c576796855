// The gk and bp framings and the TI640 commands carried in gk frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ircore_link_fixture.h"

namespace {

// The test's own builder, against which sent frames are compared: F0, a count, 36, the payload, a
// sum and FF. The count covers the 36 and the payload; the 8-bit sum covers the same bytes and
// leaves out F0 and the count. Ten payload bytes thus make a 15-byte frame with count 0B.
bytes gk(const bytes &payload)
{
    bytes f = {0xF0, static_cast<uint8_t>(payload.size() + 1), 0x36};
    uint8_t sum = 0x36;
    for (uint8_t b : payload) {
        f.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    f.push_back(sum);
    f.push_back(0xFF);
    return f;
}

// A gk send that takes no reply can return before the core has read its bytes, so the tests poll
// here. When time runs out this returns whatever has arrived, possibly fewer than n bytes, and the
// caller's comparison fails.
bytes wait_raw(scripted_core &core, size_t n)
{
    for (int i = 0; i < 12000 && core.raw().size() < n; i++) // up to a minute on a busy machine
        usleep(5000);
    return core.raw();
}

using FramingTest = LinkTest;

TEST_F(FramingTest, GkFrameLayout)
{
    bytes payload(10);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(i * 3);
    // Ten payload bytes plus five bytes of framing. gk_build_frame is not told the size of this
    // buffer, so the caller has to get it right.
    unsigned char out[15];
    unsigned char sum = gk_build_frame(payload.data(), payload.size(), out);
    EXPECT_EQ(bytes(out, out + 15), gk(payload));
    EXPECT_EQ(out[1], 0x0B);
    EXPECT_EQ(sum, out[13]);
}

TEST_F(FramingTest, GkZoomIsBigEndianAndBoundedBySensor)
{
    // With the core silent, the results of 0 below show that the zoom command does not wait for an
    // answer.
    core->set_answer(nullptr);
    EXPECT_EQ(gk_set_image_Zoom(0x123, 0xF5, 2, 1), 0);
    // 0x123 goes as 01 23 and 0xF5 as 00 F5. The bytes from 36 up to the sum add up to 0x1D4, of
    // which D4 is sent.
    EXPECT_EQ(to_hex(wait_raw(*core, 14)), "F0 0A 36 70 12 00 01 23 00 F5 02 01 D4 FF");

    // Refused positions send nothing: only the two accepted frames reach the core, in order.
    core->clear();
    EXPECT_EQ(gk_set_image_Zoom(641, 10, 1, 0), -3);
    EXPECT_EQ(gk_set_image_Zoom(10, 513, 1, 0), -3);
    EXPECT_EQ(gk_set_image_Zoom(640, 10, 1, 0), 0);
    EXPECT_EQ(gk_set_image_Zoom(0, 512, 1, 0), 0);
    // The raw log has no frame borders, so the two expected frames are joined into one run of
    // bytes before comparing.
    bytes want = gk({0x70, 0x12, 0x00, 0x02, 0x80, 0x00, 0x0A, 0x01, 0x00});
    bytes second = gk({0x70, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(to_hex(wait_raw(*core, want.size())), to_hex(want));
}

TEST_F(FramingTest, GkWritesThatAllFailReportFailure)
{
    // With the port closed these package calls report -1, whereas the commands report -2 when
    // there is no link. TearDown closes the link a second time.
    jl_uart_deinit();
    const unsigned char p[2] = {1, 2};
    EXPECT_EQ(gk_set_func_package(p, sizeof(p), 0), -1);
    unsigned char reply[32];
    EXPECT_EQ(gk_get_func_package(p, sizeof(p), reply, sizeof(reply), 0), -1);
}

TEST_F(FramingTest, GkRepliesAreCutRefusedOrBounded)
{
    const unsigned char p[3] = {0x70, 0x01, 0x02};
    bytes forty(40, 0x5A);
    bytes refusal = {0xF0, 0x05, 0x36, 0x00, 0x00, 0x03, 0x00, 0x39, 0xFF};
    bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct row { const char *name; bytes answer; int reply_size; int result; size_t tries; };
    // An answer is cut at 32 bytes or at the caller's capacity, whichever is smaller. The
    // nine-byte refusal has 03 at index 5 and 00 at index 6, and is tried three times. The
    // six-byte answer also has 03 at index 5 but ends before index 6, so it counts as data.
    const row rows[] = {
        {"cut to 32", forty, 64, 32, 1},
        {"caller's capacity", forty, 8, 8, 1},
        {"short reply kept", {0x01, 0x02}, 32, 2, 1},
        {"refusal retried, then -1", refusal, 32, -1, 3},
        {"refusal bytes need byte 6", {0, 0, 0, 0, 0, 3}, 32, 6, 1},
        {"nine bytes", nine, 32, 9, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        core->clear();
        bytes ans = r.answer;
        core->set_answer([ans](const bytes &) -> std::vector<bytes> { return {ans}; });
        // One byte more than the largest capacity in the rows, so that a guard byte exists behind
        // the reply in each of them.
        unsigned char reply[65];
        memset(reply, 0xEE, sizeof(reply));
        EXPECT_EQ(gk_get_func_package(p, sizeof(p), reply, r.reply_size, 0), r.result);
        EXPECT_EQ(reply[r.reply_size], 0xEE) << "nothing past the capacity";
        EXPECT_EQ(core->requests().size(), r.tries);
        if (r.result > 0) {
            EXPECT_EQ(0, memcmp(reply, r.answer.data(), r.result));
        }
    }
}

TEST_F(FramingTest, Ti640CommandsCarryA68FrameInAGkFrame)
{
    struct row { const char *name; int (*call)(); bytes inner; };
    const row rows[] = {
        {"stick", jl_stick_TI640, test_frame(0x24, 0x03, 0x01, {0x03, 0x02, 0x01})},
        {"close auto", jl_colse_auto_TI640, test_frame(0x24, 0x03, 0x01, {0x03, 0x03, 0x04})},
        {"open auto", jl_open_auto_TI640, test_frame(0x24, 0x03, 0x01, {0x03, 0x02, 0x03})},
        {"save cover", jl_save_guogai_TI640, test_frame(0x45, 0x01, 0x01, {0x01})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        core->clear();
        // A short gk frame is enough as the answer: its six bytes end before index 6, so it cannot
        // be taken for a refusal, which would cause retries.
        core->set_answer([](const bytes &) -> std::vector<bytes> { return {{0xF0, 0x02, 0x36, 0x01, 0x37, 0xFF}}; });
        EXPECT_EQ(r.call(), 0);
        auto req = core->requests();
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(to_hex(req[0]), to_hex(gk(r.inner)));
    }
    core->clear();
    core->set_answer(nullptr);
    EXPECT_EQ(jl_stick_TI640(), -1);
    EXPECT_EQ(core->requests().size(), 3u);

    // The plain (unwrapped) TI640 shutter close.
    core->clear();
    core->set_answer(scripted_core::defaults);
    EXPECT_EQ(jl_close_shutter_Ti640(), 0);
    ASSERT_EQ(core->requests().size(), 1u);
    EXPECT_EQ(core->requests()[0], test_frame(0x24, 0x03, 0x01, {0x03, 0x03, 0x04}));
}

TEST_F(FramingTest, Ti640CoverReadFeedsTheCoverSet)
{
    // The byte values all differ, so 4C 4D in the second request shows that exactly the bytes at
    // index 12 and 13 were carried over.
    bytes reply(16);
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = static_cast<uint8_t>(0x40 + i);
    core->set_answer([reply](const bytes &) -> std::vector<bytes> { return {reply}; });
    EXPECT_EQ(jl_get_guogai_TI640(), 0);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0], gk(test_frame(0x4A, 0x01, 0x00, {0x03})));
    EXPECT_EQ(req[1], gk(test_frame(0x4A, 0x05, 0x00, {0x02, 0x4C, 0x4D, 0x00, 0x00})));

    core->clear();
    // Thirteen bytes end at index 12, so the pair is incomplete: no set request may follow, and
    // the read is not repeated.
    bytes shortr(13, 0x01);
    core->set_answer([shortr](const bytes &) -> std::vector<bytes> { return {shortr}; });
    EXPECT_EQ(jl_get_guogai_TI640(), -1);
    EXPECT_EQ(core->requests().size(), 1u) << "bytes 12 and 13 were not received";
}

TEST_F(FramingTest, BpDataReplies)
{
    struct row { const char *name; bytes answer; int result; bytes payload; };
    // A reply has its head at index 0, the state at 3, the length low byte first at 4 and 5, then
    // the payload and its 8-bit sum; in the first row 01 + 02 = 03. An END tail makes up for a
    // wrong head. A payload larger than the buffer is refused, not cut.
    const row rows[] = {
        {"good", {'#', 0, 0, 'Y', 0x02, 0x00, 0x01, 0x02, 0x03}, 2, {0x01, 0x02}},
        {"bad sum", {'#', 0, 0, 'Y', 0x02, 0x00, 0x01, 0x02, 0x04}, -1, {}},
        {"END tail", {'x', 0, 0, 'Y', 0x01, 0x00, 0x05, 0x05, 'E', 'N', 'D'}, 1, {0x05}},
        {"no head", {'x', 0, 0, 'Y', 0x01, 0x00, 0x05, 0x05}, -1, {}},
        {"state not Y", {'#', 0, 0, 'N', 0x01, 0x00, 0x05, 0x05}, -1, {}},
        {"length beyond the bytes read", {'#', 0, 0, 'Y', 0x10, 0x00, 0x01, 0x02}, -1, {}},
        {"sum byte missing", {'#', 0, 0, 'Y', 0x02, 0x00, 0x01, 0x02}, -1, {}},
        {"too short for a length", {'#', 0, 0, 'Y', 0x02}, -1, {}},
        {"payload larger than the caller's buffer", bytes{'#', 0, 0, 'Y', 0x05, 0x00, 1, 1, 1, 1, 1, 5}, -1, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        core->clear();
        bytes ans = r.answer;
        core->set_answer([ans](const bytes &) -> std::vector<bytes> { return {ans}; });
        unsigned char frame[8] = {'$', 'C', 'M', 0x02, 0x00, 0x10, 0x20, 0x00};
        unsigned char reply[4];
        memset(reply, 0xEE, sizeof(reply));
        EXPECT_EQ(get_func_package_bp(frame, sizeof(frame), reply, sizeof(reply), 0), r.result);
        // 10 + 20 = 30 is written into the caller's frame before sending, so it is there even when
        // the reply is refused.
        EXPECT_EQ(frame[7], 0x30) << "the request's sum byte";
        if (r.result > 0) {
            EXPECT_EQ(bytes(reply, reply + r.result), r.payload);
        } else if (r.result < 0) {
            EXPECT_EQ(reply[0], 0xEE);
        }
    }
}

TEST_F(FramingTest, BpSendsAreAcknowledged)
{
    struct row { const char *name; bytes ack; int result; };
    const row rows[] = {
        {"yes", {'#', 0, 0, 'Y'}, 0},
        {"no", {'#', 0, 0, 'N'}, -1},
        {"wrong head", {'*', 0, 0, 'Y'}, -1},
        {"too short", {'#', 0}, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        core->clear();
        bytes ans = r.ack;
        core->set_answer([ans](const bytes &) -> std::vector<bytes> { return {ans}; });
        unsigned char frame[7] = {'$', 'C', 'M', 0x01, 0x00, 0x42, 0x00};
        EXPECT_EQ(set_func_package_bp(frame, sizeof(frame)), r.result);
        EXPECT_EQ(frame[6], 0x42);
        // A refusal or a malformed acknowledgement is final here: the frame is not sent again.
        EXPECT_EQ(core->requests().size(), 1u);
    }

    // A length field running past the frame is refused before anything is sent.
    core->clear();
    // The length field says 9, but between it and the sum byte the frame has room for one payload
    // byte.
    unsigned char bad[7] = {'$', 'C', 'M', 0x09, 0x00, 0x42, 0x00};
    EXPECT_EQ(set_func_package_bp(bad, sizeof(bad)), -1);
    EXPECT_EQ(sned_checkSum_bp(bad, sizeof(bad)), -1);
    // Gives stray bytes time to reach the core; without the pause an empty log could merely mean
    // that it was read too early.
    usleep(20000);
    EXPECT_TRUE(core->raw().empty());
}

TEST(BpSums, PlainEightBitSums)
{
    const unsigned char data[] = {0xFF, 0x02, 0x03};
    EXPECT_EQ(update_checkSum_bp(data, sizeof(data)), 0x04);
    // The payload sum 80 + 81 = 0x101 is cut to 01, which matches the last byte and is returned.
    // With a stated size of 8 that last byte lies outside the reply, hence the -1.
    const unsigned char reply[] = {'#', 0, 0, 'Y', 0x02, 0x00, 0x80, 0x81, 0x01};
    EXPECT_EQ(rec_checkSum_bp(reply, sizeof(reply)), 0x01);
    EXPECT_EQ(rec_checkSum_bp(reply, 8), -1);
}

} // namespace
