// The instruction pictures in this process, as no menu entry reaches them: the language picks the
// folder, every picture is listed once however many there are, and MENU opens one in the player,
// where LEFT and RIGHT step and clamp; a picture that cannot be loaded is reported, not shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "lv_host_tree.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"
#include "ui/common.h"
#include "ui/media_lib.h"
#include "ui/player.h"
#include "ui_toolkit/toolkit_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kZhCn = "/oem/qox_res/instructions/zh_cn/";

std::string tree()
{
    std::string path = test_root() + "/sim/media_tree.txt";
    lv_host_dump_tree(path.c_str());
    return test_read_file(path);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class MediaLib : public ToolkitTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(test_mkroot(test_root()), 0);
    }
    void SetUp() override
    {
        ToolkitTest::SetUp();
        ini_int[INI_LANG] = 3;
        loading_string_res();
    }
    void TearDown() override
    {
        player_close();
        media_lib_close();
        ToolkitTest::TearDown();
    }
    // The library takes the keys away for 600 ms after it opened, then gives them back.
    void wait_keys()
    {
        auto until = std::chrono::steady_clock::now() + 800ms;
        while (std::chrono::steady_clock::now() < until) {
            run_ms(5);
            std::this_thread::sleep_for(5ms);
        }
        for (int i = 0; i < 400 && !keys->enabled(); i++)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(keys->enabled());
    }
};

} // namespace

TEST_F(MediaLib, LanguageThreeListsTheSimplifiedChinesePagesAndMenuOpensOne)
{
    EXPECT_EQ(media_lib_preview(MEDIA_LIB_INSTRUCTIONS), 0);
    wait_keys();
    std::string t = tree();
    EXPECT_NE(t.find("text=\"Инструкция (1/3)\""), std::string::npos) << t;
    EXPECT_EQ(count_of(t, "text=\"page_"), 3u) << t;

    ASSERT_TRUE(keys->tap(139));
    run_ms(100);
    t = tree();
    EXPECT_NE(t.find(std::string("src=\"") + kZhCn + "page_3.jpg\""), std::string::npos) << t;
    // RIGHT steps to the next page, LEFT back, and LEFT on the first page changes nothing.
    ASSERT_TRUE(keys->tap(LV_KEY_RIGHT));
    run_ms(100);
    EXPECT_NE(tree().find(std::string("src=\"") + kZhCn + "page_2.jpg\""), std::string::npos);
    ASSERT_TRUE(keys->tap(LV_KEY_LEFT));
    ASSERT_TRUE(keys->tap(LV_KEY_LEFT));
    run_ms(100);
    EXPECT_NE(tree().find(std::string("src=\"") + kZhCn + "page_3.jpg\""), std::string::npos);

    // A long MENU returns to the list, a second one closes it.
    ASSERT_TRUE(keys->tap(505));
    run_ms(100);
    EXPECT_EQ(tree().find(kZhCn), std::string::npos);
    EXPECT_EQ(media_lib_is_init(), 1);
    ASSERT_TRUE(keys->tap(505));
    EXPECT_EQ(media_lib_is_init(), 0);
    EXPECT_EQ(tree().find("page_"), std::string::npos);
}

TEST_F(MediaLib, EveryInstructionPictureIsListedOnceAndABrokenOneIsReported)
{
    std::string dir = test_root() + kZhCn;
    for (int i = 10; i < 35; i++)
        fs::copy_file(dir + "page_1.jpg", dir + "page_" + std::to_string(i) + ".jpg",
                      fs::copy_options::overwrite_existing);
    test_write_file(dir + "page_9.jpg", "not a JPEG");
    EXPECT_EQ(media_lib_preview(MEDIA_LIB_INSTRUCTIONS), 0);
    wait_keys();
    std::string t = tree();
    EXPECT_EQ(count_of(t, "text=\"page_"), 29u) << t;
    for (int i = 10; i < 35; i++)
        EXPECT_EQ(count_of(t, "text=\"page_" + std::to_string(i) + ".jpg\""), 1u) << i;

    // The broken page sorts first: MENU on it shows string 171 with its name and builds nothing
    // (the message takes the keys at once, the release included).
    keys->tap(139);
    run_ms(100);
    t = tree();
    EXPECT_NE(t.find("page_9.jpg\""), std::string::npos);
    EXPECT_NE(t.find("\\npage_9.jpg"), std::string::npos) << t;
    EXPECT_EQ(t.find(std::string("src=\"") + kZhCn), std::string::npos) << t;

    for (int i = 10; i < 35; i++)
        fs::remove(dir + "page_" + std::to_string(i) + ".jpg");
    fs::remove(dir + "page_9.jpg");
}
