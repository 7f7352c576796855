// The callbacks the library makes into the program: configuration and package files, K values,
// the shutter device; and the library stand-in's own answers the back-end relies on.
#include <mutex>

#include "dovo256/dovo256_fixture.h"

using namespace dovo_test;

namespace {

// Clears the flag in the constructor, which GoogleTest runs before SetUp. The tests here call the
// callbacks directly, start the back-end themselves, or need the library's single instance for
// their own use.
class Callbacks : public Backend {
public:
    Callbacks() { start_backend_ = false; }
};

std::string oem(const std::string &name)
{
    return test_root() + "/oem/dovo256_raw/" + name;
}

// Builds the K file's byte form: each value as two bytes, low byte first. 10000 (0x2710) becomes
// 10 27, and -3 becomes fd ff, so negative values need no case of their own.
std::string kfb_bytes(std::initializer_list<int> values)
{
    std::string b;
    for (int v : values) {
        b += static_cast<char>(v & 0xff);
        b += static_cast<char>((v >> 8) & 0xff);
    }
    return b;
}

// Guards the two variables below. They live at file scope because the shutter code takes a plain
// function pointer, which cannot carry captured state.
std::mutex seam_lock;
std::vector<unsigned long> seen;
int seam_result = 0;

// Stands in for the device request: it records the request number, ignores the first argument and
// returns whatever result the current case has chosen.
int seam(int, unsigned long request)
{
    std::lock_guard<std::mutex> g(seam_lock);
    seen.push_back(request);
    return seam_result;
}

} // namespace

// Runs the callback against buffers of chosen sizes. A file of exactly the buffer's length is
// accepted, so no room is needed for a terminator; one byte less gives -19. An empty file is a
// success of length 0, unlike a missing one, which gives -3.
TEST_F(Callbacks, ReadConfigHandsOverTheWholeFile)
{
    struct Case {
        const char *what;
        const char *content; // none: no file
        int buf_len;
        int result, out_len;
    };
    const Case cases[] = {
        {"missing", nullptr, 64, -3, -7},
        {"too large", "0123456789", 9, -19, 0},
        {"fits exactly", "0123456789", 10, 0, 10},
        {"fits", "width=256\n", 64, 0, 10},
        {"empty", "", 64, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first makes a null content mean a truly absent file, not one left by
        // the previous case.
        fs::remove(oem("temp"));
        if (c.content)
            test_write_file(oem("temp"), c.content);
        std::vector<unsigned char> buf(static_cast<size_t>(c.buf_len), 0);
        // -7 is no possible length, so it shows whether the callback wrote the output: a missing
        // file leaves it alone, while a file that is too large sets it to 0.
        int out = -7;
        EXPECT_EQ(ReadConfig(0, buf.data(), c.buf_len, &out), c.result);
        EXPECT_EQ(out, c.out_len);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + out), c.content);
        }
    }
}

// The range argument picks the file: 0 is Person.raw, 1 is Low.raw and 2 is High.raw. Other ranges
// give the same -2001 as a missing file, and a bad offset or size gives -8.
TEST_F(Callbacks, PackageDataIsReadAndWrittenInsideItsFile)
{
    std::string person(100, '\0');
    // A repeating alphabet makes a read from a wrong offset visible: offset 90 must start with
    // 'M', since 90 % 26 is 12.
    for (size_t i = 0; i < person.size(); i++)
        person[i] = static_cast<char>('A' + i % 26);
    struct Case {
        const char *what;
        int range, offset, size, result;
    };
    // The file has 100 bytes, and a read may end exactly there: 90 + 10 passes, 95 + 10 does not.
    // A read of nothing at offset 100 still succeeds.
    const Case reads[] = {
        {"whole file", 0, 0, 100, 0},  {"its end", 0, 90, 10, 0},        {"past its end", 0, 95, 10, -8},
        {"nothing", 0, 100, 0, 0},     {"negative offset", 0, -1, 10, -8}, {"negative size", 0, 0, -5, -8},
        {"missing file", 1, 0, 10, -2001}, {"range 3", 3, 0, 10, -2001},  {"range -1", -1, 0, 10, -2001},
    };
    test_write_file(oem("Person.raw"), person);
    fs::remove(oem("Low.raw"));
    for (const Case &c : reads) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> buf(128, 0);
        EXPECT_EQ(ReadPackageData(0, buf.data(), c.offset, c.size, c.range), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + c.size),
                      person.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.size)));
        }
    }
    // Offset and size are valid here, so the -8 can only come from the null buffer.
    EXPECT_EQ(ReadPackageData(0, nullptr, 0, 10, 0), -8);

    const Case writes[] = {
        {"inside", 2, 10, 4, 0},         {"past its end", 2, 98, 4, -8},   {"negative offset", 2, -2, 4, -8},
        {"negative size", 2, 0, -1, -8}, {"missing file", 1, 0, 4, -2001}, {"range 7", 7, 0, 4, -2001},
    };
    for (const Case &c : writes) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so a change made by one case cannot hide or cause a
        // difference in the next.
        test_write_file(oem("High.raw"), person);
        const unsigned char data[] = {'w', 'x', 'y', 'z'};
        EXPECT_EQ(WritePackageData(0, data, c.offset, c.size, c.range), c.result);
        // The whole file is compared, not just the written part. The successful case turns "KLMN"
        // at offset 10 into "wxyz" and must leave the length at 100; a refused write must change
        // nothing.
        std::string want = person;
        if (c.result == 0)
            want.replace(static_cast<size_t>(c.offset), 4, "wxyz");
        EXPECT_EQ(test_read_file(oem("High.raw")), want);
    }
}

// The kind is the index of a 16-bit value in the eight-byte K file. Setting one value keeps the
// others and fills up a file that is absent or short; reading refuses such a file with -1.
TEST_F(Callbacks, KValuesAreStoredAsSixteenBitValues)
{
    struct Case {
        const char *what;
        bool file;
        std::string before;
        int kind;
        float value;
        int result;
        std::string after;
    };
    const std::string some = kfb_bytes({1, 2, 3, 4});
    // The results fit adding 0.5 and cutting towards zero: 99.6 gives 100, 7.2 gives 7, but -3.7
    // gives -3. Values beyond 16 bits stop at 32767 and -32768. A zero at index 0 or 2 becomes
    // 10000, one at index 1 or 3 stays. From "abc" only the whole value 0x6261 survives; the odd
    // third byte is dropped.
    const Case cases[] = {
        {"kind 2 rounds", true, some, 2, 99.6f, 0, kfb_bytes({1, 2, 100, 4})},
        {"no file: zeros, then defaults", false, "", 2, 99.6f, 0, kfb_bytes({10000, 0, 100, 0})},
        {"short file: zeros, then defaults", true, "abc", 3, 7.0f, 0, kfb_bytes({0x6261, 0, 10000, 7})},
        {"short by one byte: its whole values kept", true, some.substr(0, 7), 3, 9.0f, 0, kfb_bytes({1, 2, 3, 9})},
        {"kind 0", true, some, 0, 7.2f, 0, kfb_bytes({7, 2, 3, 4})},
        {"negative", true, some, 1, -3.7f, 0, kfb_bytes({1, -3, 3, 4})},
        {"above 16 bits", true, some, 1, 99999.0f, 0, kfb_bytes({1, 32767, 3, 4})},
        {"below 16 bits", true, some, 1, -99999.0f, 0, kfb_bytes({1, -32768, 3, 4})},
        {"kind 4", true, some, 4, 5.0f, -1004, some},
        {"kind -1", true, some, -1, 5.0f, -1004, some},
    };
    const std::string kfb = test_root() + "/KFB.raw";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(kfb);
        if (c.file)
            test_write_file(kfb, c.before);
        EXPECT_EQ(dovo256_set_k_value_cb(0, 0, c.kind, c.value), c.result);
        EXPECT_EQ(test_read_file(kfb), c.after);
    }

    struct Get {
        const char *what;
        std::string file; // empty: no file
        int kind, result;
        float value;
    };
    // The same defaults apply on reading: a stored zero of kind 0 or 2 comes back as 10000.
    // Refused reads leave the caller's variable at -1.0.
    const Get gets[] = {
        {"kind 3", some, 3, 0, 4.0f},
        {"defaults over zeros", kfb_bytes({0, 0, 0, 0}), 0, 0, 10000.0f},
        {"defaults over zeros, kind 2", kfb_bytes({0, 0, 0, 0}), 2, 0, 10000.0f},
        {"kind 4", some, 4, -1004, -1.0f},
        {"kind -2", some, -2, -1004, -1.0f},
        {"short file", "abcd", 0, -1, -1.0f},
        {"no file", "", 0, -1, -1.0f},
    };
    for (const Get &g : gets) {
        SCOPED_TRACE(g.what);
        fs::remove(kfb);
        if (!g.file.empty())
            test_write_file(kfb, g.file);
        float v = -1.0f;
        EXPECT_EQ(dovo256_get_k_value_cb(0, 0, g.kind, &v), g.result);
        EXPECT_EQ(v, g.value);
    }
    // A short file is told in the program's log, not on standard output alone.
    const std::string log = test_root() + "/var/log/vr_app.log";
    test_write_file(kfb, some.substr(0, 7));
    // The cases above may already have logged the same message, so the search starts at the log's
    // present end.
    const size_t from = test_read_file(log).size();
    float v = -1.0f;
    EXPECT_EQ(dovo256_get_k_value_cb(0, 0, 0, &v), -1);
    EXPECT_NE(test_read_file(log).find("KFB.raw holds 7 of its 8 bytes", from), std::string::npos);
}

// The status and the request number are opposites: status 0 sends request 1 and status 1 sends
// request 0. Any failure to open the device or to send the request is reported as -3006.
TEST_F(Callbacks, ShutterStatusBecomesADeviceRequest)
{
    struct Case {
        const char *what;
        bool device;
        bool seam;
        int seam_result, status, result;
        std::vector<unsigned long> requests;
    };
    // Status 2 succeeds without sending anything. With no device file the function is never
    // reached, so no request is recorded even though one is installed.
    const Case cases[] = {
        {"open", true, true, 0, 0, 0, {1}},
        {"close", true, true, 0, 1, 0, {0}},
        {"other status", true, true, 0, 2, 0, {}},
        {"request fails", true, true, -1, 0, -3006, {1}},
        {"plain file refuses requests", true, false, 0, 1, -3006, {}},
        {"no device", false, true, 0, 0, -3006, {}},
    };
    const std::string dev = test_root() + "/dev/gpio_shutter";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dev);
        if (c.device)
            test_write_file(dev, "");
        {
            // This lock must be released before the callbacks run: seam takes the same mutex,
            // which is not recursive, and would block forever.
            std::lock_guard<std::mutex> g(seam_lock);
            seen.clear();
            seam_result = c.seam_result;
        }
        dovo256_set_shutter_ioctl(c.seam ? seam : nullptr);
        EXPECT_EQ(dovo256_shutter_cb(0, c.status), c.result);
        EXPECT_EQ(dovo256_shutter_cb_verbose(0, c.status), c.result);
        std::lock_guard<std::mutex> g(seam_lock);
        // Both forms of the callback run in each case and must behave alike, so the expected
        // requests are doubled: {1} becomes {1, 1}, and an empty list stays empty.
        std::vector<unsigned long> twice = c.requests;
        twice.insert(twice.end(), c.requests.begin(), c.requests.end());
        EXPECT_EQ(seen, twice);
    }
}

TEST_F(Callbacks, StartUpCallbacksThroughTheLibrary)
{
    // No configuration file and one package file shorter than the library asks for.
    fs::remove(oem("temp"));
    // The library asks for 256 bytes of each package file. 100 bytes are too few and give -8, the
    // removed Low.raw gives -2001, and the 300 bytes of High.raw are enough.
    test_write_file(oem("Person.raw"), std::string(100, 'p'));
    test_write_file(oem("High.raw"), std::string(300, 'h'));
    fs::remove(oem("Low.raw"));
    ASSERT_EQ(dovo256_init(), 0);
    // Waiting for the last expected line first means the copy of the journal taken below already
    // holds the whole sequence.
    ASSERT_TRUE(journal_has("ITA_Prepare rec -> 0"));
    const auto j = journal();
    auto it = std::find(j.begin(), j.end(), "ITA_GetParamInfo rec -> 0");
    ASSERT_NE(it, j.end());
    // The callbacks run inside ITA_Prepare, whose own line is written when it returns and
    // therefore comes last. Their failures do not make it fail: it still answers 0.
    const std::vector<std::string> want = {
        "cb 0 0 rec 8192 rec -> -3",     "cb 13 0 rec 0 256 0 -> -8", "cb 13 0 rec 0 256 1 -> -2001",
        "cb 13 0 rec 0 256 2 -> 0",      "cb 5 -> 0",                 "cb 7 0 1 rec -> -1",
        "cb 8 0 1 0 -> -1",              "cb 6 -> 0",                 "cb 4 0 0 rec rec rec -> 0",
        "ITA_Prepare rec -> 0",
    };
    EXPECT_EQ(std::vector<std::string>(it + 1, it + 1 + static_cast<long>(want.size())), want);
}

TEST_F(Callbacks, LibraryStandInAnswers)
{
    // One instance of the module's size; records of another size are refused.
    EXPECT_EQ(ITA_Init(0, 1, 320, 240, 0), 0);
    // The refused 320 x 240 request above did not use up the single instance, so this one gets it,
    // and a second request then returns 0, meaning no handle.
    const ITA_HANDLE h = ITA_Init(0, 1, 256, 192, 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(ITA_Init(0, 1, 256, 192, 0), 0);
    std::vector<int16_t> data(static_cast<size_t>(W) * H);
    ITA_POT_MODEL model{128, 96, data.data(), 0};
    // The call itself returns 0 even for a model of the wrong size; the refusal shows only in the
    // status field, so a caller has to check both.
    EXPECT_EQ(ITA_PotCoverRestrain(h, 1, &model), 0);
    EXPECT_EQ(model.status, -1);
    // The status starts at 5 so that the 0 expected below must have been written by the call.
    model = ITA_POT_MODEL{256, 192, data.data(), 5};
    EXPECT_EQ(ITA_PotCoverRestrain(h, 1, &model), 0);
    EXPECT_EQ(model.status, 0);

    // Pictures: Y = raw >> 6 with neutral colour, turned while image control 5 is 2.
    std::vector<uint16_t> raw(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < raw.size(); i++)
        raw[i] = static_cast<uint16_t>(i % 16384);
    ITA_ISP_RESULT res{};
    // The first three frames are answered with busy, so any test that expects a picture has to
    // feed frames beforehand.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ITA_ISP(h, raw.data(), 98304, &res), ITA_NUC_BUSY);
    EXPECT_EQ(ITA_ISP(h, raw.data(), 1000, &res), ITA_ERR_ARGUMENT);
    struct Case {
        int rotation;
        int x, y, from_x, from_y;
    };
    // With 2, output pixel (3, 5) comes from (255 - 3, 191 - 5) = (252, 186). Its raw value is
    // 15100, which gives 235, against 20 from the unturned position. Rotation 1 leaves the picture
    // as 0 does.
    const Case cases[] = {{0, 3, 5, 3, 5}, {2, 3, 5, 252, 186}, {1, 7, 9, 7, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotation);
        int rotation = c.rotation;
        ASSERT_EQ(ITA_ImageControl(h, 5, &rotation), 0);
        ASSERT_EQ(ITA_ISP(h, raw.data(), 98304, &res), 0);
        ASSERT_EQ(res.length, 98304);
        const auto *p = static_cast<const uint8_t *>(res.picture);
        // Each pixel takes two bytes, brightness first and colour second, so pixel (3, 5) starts
        // at byte (5 * 256 + 3) * 2 = 2566.
        const size_t at = (static_cast<size_t>(c.y) * W + c.x) * 2;
        EXPECT_EQ(p[at], std::min<int>(raw[static_cast<size_t>(c.from_y) * W + c.from_x] >> 6, 255));
        EXPECT_EQ(p[at + 1], 128);
    }

    EXPECT_EQ(ITA_Uninit(h), 0);
    // The old handle is dead after ITA_Uninit: both a frame and a second ITA_Uninit are refused
    // with the handle error.
    EXPECT_EQ(ITA_ISP(h, raw.data(), 98304, &res), ITA_ERR_HANDLE);
    EXPECT_EQ(ITA_Uninit(h), ITA_ERR_HANDLE);
}
