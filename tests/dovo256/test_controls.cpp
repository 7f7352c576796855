// The library controls on the frame thread's handle, as the library receives them; K-table
// collection; the pot-cover model and its files; starting and stopping the back-end.
#include <functional>

#include "dovo256/dovo256_fixture.h"
#include "lv_host_tree.h"
#include "lvgl/lvgl_test_display.h"
#include "lvgl/lvgl_test_keypad.h"

using namespace dovo_test;

namespace {

// For tests that need the handle to be 0, or that prepare files or hold the library's instance
// before starting the back-end themselves.
class NoBackend : public Backend {
public:
    NoBackend() { start_backend_ = false; }
};

// One call and all it may cause: its return value and the exact journal lines. An empty list of
// lines means that nothing may reach the library.
struct ControlCase {
    const char *what;
    std::function<int()> call;
    int result;
    std::vector<std::string> lines;
};

// Notes the journal's length before each call and compares everything added since. An extra,
// missing or reordered library call therefore fails the case, even when the return value is right.
void check_controls(const std::vector<ControlCase> &cases)
{
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = journal().size();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(calls_since(from), c.lines);
    }
}

std::string model_path()
{
    return test_root() + "/oem/dovo256_raw/guogaiModel.raw";
}

// Gives the values as the program stores them, two bytes each with the low byte first: 8000
// (0x1f40) becomes 40 1f.
std::string le16(const std::vector<int> &values)
{
    std::string b;
    for (int v : values) {
        b += static_cast<char>(v & 0xff);
        b += static_cast<char>((v >> 8) & 0xff);
    }
    return b;
}

} // namespace

// All cases share one running back-end and go through in table order. The save at the end reports
// four zeros because, although a collection was requested just before it, this test feeds no
// frames to collect from.
TEST_F(Backend, ControlsSendTheirMappedValues)
{
    // Values outside a control's steps fall back to a default: rotation 45 sends 0, control 4 step
    // 0 sends 70, control 29 step 12 sends 32. Control 3 sends 50 per step in the cases for 1, 4,
    // 6 and 10, but 255 for step 5. Switches look at the low byte only, and just 1 means on: 0x101
    // sends 1, 2 sends 0. Bad points are counted from the opposite corner: (10, 20) becomes (256 -
    // 10, 192 - 20) = (246, 172). Point (0, 0) becomes (256, 192), which the library refuses, and
    // the remaining calls are then skipped.
    const std::vector<ControlCase> cases = {
        {"rotation 90", [] { return dovo256_set_rotation(90); }, 0, {"ITA_ImageControl 5 1 -> 0"}},
        {"rotation 180", [] { return dovo256_set_rotation(180); }, 0, {"ITA_ImageControl 5 2 -> 0"}},
        {"rotation 270", [] { return dovo256_set_rotation(270); }, 0, {"ITA_ImageControl 5 3 -> 0"}},
        {"rotation 45", [] { return dovo256_set_rotation(45); }, 0, {"ITA_ImageControl 5 0 -> 0"}},
        {"control 1 index 2", [] { return dovo256_set_image_ctl1(2); }, 0, {"ITA_ImageControl 1 8 -> 0"}},
        {"control 1 index 3", [] { return dovo256_set_image_ctl1(3); }, 0, {"ITA_ImageControl 1 3 -> 0"}},
        {"control 1 index 4", [] { return dovo256_set_image_ctl1(4); }, 0, {"ITA_ImageControl 1 6 -> 0"}},
        {"control 1 index 5", [] { return dovo256_set_image_ctl1(5); }, 0, {"ITA_ImageControl 1 2 -> 0"}},
        {"control 1 index 6", [] { return dovo256_set_image_ctl1(6); }, 0, {"ITA_ImageControl 1 5 -> 0"}},
        {"control 1 index 1", [] { return dovo256_set_image_ctl1(1); }, 0, {"ITA_ImageControl 1 0 -> 0"}},
        {"control 3 step 1", [] { return dovo256_set_image_ctl3(1); }, 0, {"ITA_ImageControl 3 50 -> 0"}},
        {"control 3 step 4", [] { return dovo256_set_image_ctl3(4); }, 0, {"ITA_ImageControl 3 200 -> 0"}},
        {"control 3 step 5", [] { return dovo256_set_image_ctl3(5); }, 0, {"ITA_ImageControl 3 255 -> 0"}},
        {"control 3 step 6", [] { return dovo256_set_image_ctl3(6); }, 0, {"ITA_ImageControl 3 300 -> 0"}},
        {"control 3 step 10", [] { return dovo256_set_image_ctl3(10); }, 0, {"ITA_ImageControl 3 500 -> 0"}},
        {"control 3 step 11", [] { return dovo256_set_image_ctl3(11); }, 0, {"ITA_ImageControl 3 255 -> 0"}},
        {"control 4 step 1", [] { return dovo256_set_image_ctl4(1); }, 0, {"ITA_ImageControl 4 25 -> 0"}},
        {"control 4 step 3", [] { return dovo256_set_image_ctl4(3); }, 0, {"ITA_ImageControl 4 70 -> 0"}},
        {"control 4 step 4", [] { return dovo256_set_image_ctl4(4); }, 0, {"ITA_ImageControl 4 95 -> 0"}},
        {"control 4 step 10", [] { return dovo256_set_image_ctl4(10); }, 0, {"ITA_ImageControl 4 255 -> 0"}},
        {"control 4 step 0", [] { return dovo256_set_image_ctl4(0); }, 0, {"ITA_ImageControl 4 70 -> 0"}},
        {"control 29 step 0", [] { return dovo256_set_image_ctl29(0); }, 0, {"ITA_ImageControl 29 32 -> 0"}},
        {"control 29 step 1", [] { return dovo256_set_image_ctl29(1); }, 0, {"ITA_ImageControl 29 8 -> 0"}},
        {"control 29 step 4", [] { return dovo256_set_image_ctl29(4); }, 0, {"ITA_ImageControl 29 32 -> 0"}},
        {"control 29 step 6", [] { return dovo256_set_image_ctl29(6); }, 0, {"ITA_ImageControl 29 54 -> 0"}},
        {"control 29 step 8", [] { return dovo256_set_image_ctl29(8); }, 0, {"ITA_ImageControl 29 98 -> 0"}},
        {"control 29 step 10", [] { return dovo256_set_image_ctl29(10); }, 0, {"ITA_ImageControl 29 128 -> 0"}},
        {"control 29 step 12", [] { return dovo256_set_image_ctl29(12); }, 0, {"ITA_ImageControl 29 32 -> 0"}},
        {"control 2", [] { return dovo256_set_image_ctl2(0.5f); }, 0, {"ITA_ImageControl 2 0.5 -> 0"}},
        {"any control", [] { return dovo256_image_control(7, 3); }, 0, {"ITA_ImageControl 7 3 -> 0"}},
        {"switch on", [] { return dovo256_switch_control(13, 0x101); }, 0, {"ITA_ImageControl 13 1 -> 0"}},
        {"switch, low byte 2", [] { return dovo256_switch_control(13, 2); }, 0, {"ITA_ImageControl 13 0 -> 0"}},
        {"switch 19 off", [] { return dovo256_switch_control(19, 0); }, 0, {"ITA_ImageControl 19 0 -> 0"}},
        {"no switch 15", [] { return dovo256_switch_control(15, 1); }, -1, {}},
        {"base control", [] { return dovo256_base_control(7, 3); }, 0, {"ITA_BaseControl 7 3 -> 0"}},
        {"base pair", [] { return dovo256_set_base_pair(5, 9); }, 0,
         {"ITA_BaseControl 1 1 -> 0", "ITA_BaseControl 2 9 -> 0"}},
        {"base pair off", [] { return dovo256_set_base_pair(0, 4); }, 0,
         {"ITA_BaseControl 1 0 -> 0", "ITA_BaseControl 2 4 -> 0"}},
        {"base control 8", [] { return dovo256_base_control_8(dovo256_handle()); }, 0,
         {"ITA_BaseControl 8 none -> 0"}},
        {"debug dump", [] { return dovo256_debug_dump(); }, 0, {"ITA_Debugger 3 none -> 0"}},
        {"bad point", [] { return dovo256_correct_bad_point(10, 20); }, 0,
         {"ITA_CorrectBadPoints 0 246,172 -> 0", "ITA_CorrectBadPoints 1 246,172 -> 0",
          "ITA_CorrectBadPoints 2 1 -> 0"}},
        {"bad point the library refuses", [] { return dovo256_correct_bad_point(0, 0); }, -1,
         {"ITA_CorrectBadPoints 0 256,192 -> -2"}},
        {"pot-cover mode 1", [] { return dovo256_potcover_set_mode(1); }, 0,
         {"ITA_PotCoverRestrain 4 1 -> 0", "ITA_PotCoverRestrain 6 1 -> 0"}},
        {"pot-cover mode 5", [] { return dovo256_potcover_set_mode(5); }, 0,
         {"ITA_PotCoverRestrain 4 2 -> 0", "ITA_PotCoverRestrain 6 1 -> 0"}},
        {"model collection on", [] { return dovo256_potcover_collect_switch(1); }, 0,
         {"ITA_PotCoverRestrain 7 1 -> 0", "ITA_PotCoverRestrain 2 1 -> 0"}},
        {"model collection, low byte 0", [] { return dovo256_potcover_collect_switch(0x100); }, 0,
         {"ITA_PotCoverRestrain 7 256 -> 0", "ITA_PotCoverRestrain 2 0 -> 0"}},
        {"collect K at 20", [] { return dovo256_set_collectK(1, 20); }, 0, {"ITA_CollectK 1 fn 20.0 20 -> 0"}},
        {"save K", [] { return dovo256_save_k(3); }, 0,
         {"cb 17 0 0 0 0.0 -> 0", "cb 17 0 0 1 0.0 -> 0", "cb 17 0 0 2 0.0 -> 0", "cb 17 0 0 3 0.0 -> 0",
          "ITA_SaveK 3 -> 0"}},
    };
    check_controls(cases);
}

// Without a handle the wrappers differ. Switch 12, the base control and the debug dump return 0
// and send nothing, while rotation and switch 17 still call the library and pass on its -1.
// Callers cannot take 0 as proof that a setting arrived.
TEST_F(NoBackend, ControlsWithoutAHandle)
{
    ASSERT_EQ(dovo256_handle(), 0);
    const std::vector<ControlCase> cases = {
        {"switch 12 waits for the library", [] { return dovo256_switch_control(12, 1); }, 0, {}},
        {"switch 17 is sent anyway", [] { return dovo256_switch_control(17, 1); }, -1,
         {"ITA_ImageControl 17 1 -> -1"}},
        {"base control", [] { return dovo256_base_control(3, 1); }, 0, {}},
        {"debug dump", [] { return dovo256_debug_dump(); }, 0, {}},
        {"rotation", [] { return dovo256_set_rotation(90); }, -1, {"ITA_ImageControl 5 1 -> -1"}},
    };
    check_controls(cases);
}

// Follows the K values from the frames through the library's callbacks into the file. Gear 1 at 20
// degrees gives the first value and gear 2 at 50 degrees the second; the save happens only after
// the second.
TEST_F(Backend, CollectedKValuesReachTheKFileByteForByte)
{
    // The library answers its first frames with busy, so these must be past before process can be
    // expected to return 0.
    warm_up();
    ASSERT_EQ(dovo256_set_collectK(1, 20), 0);
    // Every pixel of these frames is 8000, so the collected value is exactly 8000, whatever part
    // of the picture is used.
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(process(raw_const(8000)), 0);
    ASSERT_TRUE(journal_has("cb collectk 1 20 -> 0")) << test_read_file(journal_path());
    EXPECT_EQ(count_prefix(journal(), "ITA_SaveK"), 0u); // 20 degrees only collects

    testing::internal::CaptureStdout();
    ASSERT_EQ(dovo256_set_collectK(2, 50), 0);
    // Pushes out text still held in the C library's buffer before the captured output is read.
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("gear:2 blackTemp1:50.000000 userParam 50"),
              std::string::npos);
    EXPECT_TRUE(journal_has("ITA_CollectK 2 fn 50.0 50 -> 0"));
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(process(raw_const(12000)), 0);
    // The save is not requested by the test: it follows from the collection at 50 degrees, and so
    // has to be waited for.
    ASSERT_TRUE(journal_has("ITA_SaveK 2 -> 0"));
    ASSERT_TRUE(journal_has("cb collectk 2 50 -> 0"));
    // The library reports the four values before it writes its ITA_SaveK line, which has already
    // been seen, so these lines need no waiting time.
    for (const char *line : {"cb 17 0 0 0 8000.0 -> 0", "cb 17 0 0 1 12000.0 -> 0", "cb 17 0 0 2 2000.0 -> 0",
                             "cb 17 0 0 3 5000.0 -> 0"})
        EXPECT_TRUE(journal_has(line, 0s)) << line;
    // Compares the file as bytes, eight in all: 40 1f, e0 2e, d0 07, 88 13. This fixes both the
    // order of the values and the order of bytes within each.
    EXPECT_EQ(test_read_file(test_root() + "/KFB.raw"), le16({8000, 12000, 2000, 5000}));
}

TEST_F(Backend, CollectKAt50ToastsOnTheMainThreadAndSavesK)
{
    test_display screen(1440, 1080); // LVGL runs on this thread, as on the main loop
    const std::string tree = test_root() + "/sim/ui-tree.txt";
    // Looks for the toast in a fresh dump of the widget tree. Each call rewrites the file, so an
    // earlier dump cannot answer for a later state.
    auto toast_shown = [&] {
        lv_host_dump_tree(tree.c_str());
        return test_read_file(tree).find("采集K 50° OK!") != std::string::npos;
    };
    warm_up();
    ASSERT_EQ(dovo256_set_collectK(2, 50), 0);
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(process(raw_const(12000)), 0);
    // Once the callback's line is there, the save made within it is already in the journal, so the
    // next check does not wait.
    ASSERT_TRUE(journal_has("cb collectk 2 50 -> 0"));
    EXPECT_TRUE(journal_has("ITA_SaveK 2 -> 0", 0s));
    // The library's thread only hands the toast over; the main loop's next pass shows it.
    EXPECT_FALSE(toast_shown());
    // Runs the display's timers on this thread, which is what lets the handed-over toast appear.
    lvgl_run_ms(20);
    EXPECT_TRUE(toast_shown());
    // A transient popup: it ends by itself (the toolkit stretches its time).
    bool gone = false;
    // Advances in steps of 100 ms and stops at the first dump without the toast, so 6000 ms is an
    // upper limit and not the expected duration.
    for (int ms = 0; ms < 6000 && !gone; ms += 100) {
        lvgl_run_ms(100);
        gone = !toast_shown();
    }
    EXPECT_TRUE(gone);
}

// The model is the last processed frame's raw values, stored unscaled. The test feeds one known
// frame, collects it, compares the file and then loads it back.
TEST_F(Backend, CollectedModelIsAFileThatLoadsBack)
{
    warm_up();
    std::vector<uint16_t> raw(static_cast<size_t>(W) * H);
    // Neighbouring pixels differ by 7, so a shifted or swapped pixel shows up in the comparison;
    // the remainder keeps values below 16384.
    for (size_t i = 0; i < raw.size(); i++)
        raw[i] = static_cast<uint16_t>((i * 7) % 16384);
    ASSERT_EQ(process(raw), 0);

    ASSERT_EQ(dovo256_potcover_collect_model(), 0);
    const std::string model = test_read_file(model_path());
    // 256 x 192 pixels of two bytes each make 98304 bytes.
    ASSERT_EQ(model.size(), 98304u);
    std::vector<int> values(raw.begin(), raw.end());
    EXPECT_EQ(model, le16(values));

    size_t from = journal().size();
    EXPECT_EQ(dovo256_potcover_load_model(), 0);
    EXPECT_EQ(calls_since(from), (std::vector<std::string>{"ITA_PotCoverRestrain 1 rec -> 0"}));

    // A short or missing model never reaches the library.
    struct Case {
        const char *what;
        const char *content; // none: no file
    };
    // The loader returns -1 for each of these, and the empty journal part shows that it decides so
    // before calling the library.
    const Case bad[] = {{"short", "only a few bytes"}, {"empty", ""}, {"missing", nullptr}};
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        fs::remove(model_path());
        if (c.content)
            test_write_file(model_path(), c.content);
        from = journal().size();
        EXPECT_EQ(dovo256_potcover_load_model(), -1);
        EXPECT_TRUE(calls_since(from).empty());
    }

    // The length comes first, then the data. The result goes to a directory of its own, apart from
    // the model.
    EXPECT_EQ(dovo256_potcover_save_result(4, "abcd"), 0);
    EXPECT_EQ(test_read_file(test_root() + "/oem/guogai/quguogaiResult.raw"), "abcd");
}

// The model must be in place before the start, since the back-end loads it during its set-up.
TEST_F(NoBackend, AStoredModelIsLoadedAtStart)
{
    // The size is what makes this file acceptable: 98304 bytes is a full model. The contents do
    // not matter here.
    test_write_file(model_path(), std::string(98304, '\x01'));
    ASSERT_EQ(dovo256_init(), 0);
    ASSERT_TRUE(journal_has("ITA_PotCoverRestrain 1 rec -> 0"));
    const auto j = journal();
    // The rotation is the last general setting. The search starts from it to check that the
    // pot-cover mode is sent first and the stored model directly after.
    auto it = std::find(j.begin(), j.end(), "ITA_ImageControl 5 2 -> 0");
    ASSERT_NE(it, j.end());
    EXPECT_EQ(std::vector<std::string>(it + 1, it + 4),
              (std::vector<std::string>{"ITA_PotCoverRestrain 4 0 -> 0", "ITA_PotCoverRestrain 6 1 -> 0",
                                        "ITA_PotCoverRestrain 1 rec -> 0"}));
    // Leaves no model behind for a later start to pick up.
    fs::remove(model_path());
}

// A start is refused while the back-end runs, and is possible again once it has fully stopped.
TEST_F(Backend, ASecondStartIsRefusedAndAStoppedBackEndStartsAgain)
{
    EXPECT_EQ(dovo256_init(), -1);
    warm_up();
    dovo256_exit();
    // The stop is finished only when this wait succeeds. The handle is 0 and ITA_Uninit is the
    // journal's last line from then on, so neither may be checked earlier.
    ASSERT_TRUE(dovo256_wait_stopped(10000));
    EXPECT_EQ(dovo256_handle(), 0);
    EXPECT_EQ(journal().back(), "ITA_Uninit -> 0");

    ASSERT_EQ(dovo256_init(), 0);
    // The journal still holds the line from the first start. Waiting for a count of 2, not just
    // for the line, proves that the second set-up has finished.
    ASSERT_TRUE(test_wait_for([] { return count_prefix(journal(), "ITA_ImageControl 5 2 -> 0") == 2; }, 10s));
    warm_up();
    Grey pic = flat(kDark);
    // Pixel (10, 10), checked below, lies inside this bright 64 x 48 corner, so a high value there
    // shows that new frames reach the picture after the restart.
    fill(pic, 0, 0, 64, 48, kBright);
    ASSERT_EQ(process(raw_of(pic)), 0);
    EXPECT_GE(at(shown(), 10, 10), 200);
}

TEST_F(NoBackend, AThreadWithoutALibraryInstanceEndsAndLetsTheNextStartRun)
{
    // The library has one instance; while the test holds it, the back-end gets no handle.
    const ITA_HANDLE held = ITA_Init(0, 1, 256, 192, 0);
    ASSERT_NE(held, 0);
    // Starting returns 0 although the thread will get no instance: that failure does not show in
    // the return value, only in the thread ending and the handle staying 0.
    ASSERT_EQ(dovo256_init(), 0);
    ASSERT_TRUE(dovo256_wait_stopped(10000));
    EXPECT_EQ(dovo256_handle(), 0);
    // The set-up ends at the refused ITA_Init, and no later library call is made with a handle of
    // 0.
    EXPECT_EQ(count_prefix(journal(), "ITA_Register"), 0u);
    ASSERT_EQ(ITA_Uninit(held), 0);

    // No dovo256_exit is needed in between: the thread that ended by itself leaves the back-end
    // ready for another start, which now runs to the end of its set-up.
    ASSERT_EQ(dovo256_init(), 0);
    EXPECT_TRUE(journal_has("ITA_ImageControl 5 2 -> 0"));
}
