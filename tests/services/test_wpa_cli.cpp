// Wi-Fi station commands through wpa_cli, answered by the command runner's rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_root.h"
#include "tool/m_wpa_cli.h"

namespace fs = std::filesystem;

namespace {

void rules(const std::string &text)
{
    test_write_file(test_root() + "/sim/shell.rules", text);
}

// One scan_result line as wpa_cli prints it, with \t and \n escaped for the rules file.
std::string result_line(int i, const std::string &ssid)
{
    char bssid[32];
    snprintf(bssid, sizeof(bssid), "aa:bb:cc:dd:ee:%02x", i);
    return std::string(bssid) + "\\t2437\\t-" + std::to_string(40 + i) + "\\t[WPA2-PSK-CCMP][ESS]\\t" + ssid + "\\n";
}

} // namespace

TEST(WpaCli, ScanResultsKeepTheFirst32ValidNames)
{
    std::string out = "bssid / frequency / signal level / flags / ssid\\n";
    std::vector<std::string> expected;
    out += result_line(100, "");             // hidden network: no name
    out += result_line(101, "-dash first");  // not a letter or digit
    out += result_line(102, "_under");       // not a letter or digit
    out += result_line(103, "Cafe Wi-Fi");   // spaces belong to the name
    expected.push_back("Cafe Wi-Fi");
    out += result_line(104, std::string(140, 'L')); // kept, cut to 127 characters
    expected.push_back(std::string(127, 'L'));
    for (const char *name : {"bssid", "my bssid / frequency"}) { // only the header line is skipped
        out += result_line(105, name);
        expected.push_back(name);
    }
    for (int i = 0; i < 40; i++) {
        std::string name = (i % 2 ? "net" : "7net") + std::to_string(i);
        out += result_line(i, name);
        if (expected.size() < 32)
            expected.push_back(name);
    }
    out += "aa:bb:cc:dd:ee:ff\\t2412\\t-90\\t[ESS]\\tcut"; // no line feed: not a full line
    rules("wpa_cli -i wlan0 scan\t0\tOK\\n\n"
          "wpa_cli -i wlan0 scan_result\t0\t" + out + "\n");
    test_clear_shell_log();

    wifi_scan_list *list = wpa_cli_scan_results();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 32);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(std::string(list->ssid[i]), expected[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(list->selected, 0);
    free(list);
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"wpa_cli -i wlan0 scan", "wpa_cli -i wlan0 scan_result"}));
}

// Every byte value as the first of a name: a name that starts with a letter or a digit is kept,
// any other is not. Two scans, as a list holds 32 names at most.
TEST(WpaCli, EveryFirstCharacterOfANameIsJudged)
{
    auto alnum = [](int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (int from : {1, int('W')}) {
        SCOPED_TRACE(from);
        std::string out = "bssid / frequency / signal level / flags / ssid\\n";
        std::vector<std::string> expected;
        for (int c = from; c < 256; c++) {
            if (c == '\t' || c == '\n' || c == '\r' || c == '\\')
                continue;
            std::string name = std::string(1, static_cast<char>(c)) + "net";
            out += result_line(c, name);
            if (alnum(c) && expected.size() < 32)
                expected.push_back(name);
        }
        rules("wpa_cli -i wlan0 scan\t0\tOK\\n\n"
              "wpa_cli -i wlan0 scan_result\t0\t" + out + "\n");
        wifi_scan_list *list = wpa_cli_scan_results();
        ASSERT_NE(list, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < list->count; i++)
            got.push_back(list->ssid[i]);
        free(list);
        EXPECT_EQ(got, expected);
    }
}

TEST(WpaCli, NoNetworkGivesNoList)
{
    rules("wpa_cli -i wlan0 scan\t0\tFAIL-BUSY\\n\n"
          "wpa_cli -i wlan0 scan_result\t0\tbssid / frequency / signal level / flags / ssid\\n"
          "aa:bb:cc:dd:ee:01\\t2437\\t-40\\t[ESS]\\t\\n\n");
    EXPECT_EQ(wpa_cli_scan(), 0);
    EXPECT_EQ(wpa_cli_scan_results(), nullptr);
}

TEST(WpaCli, SsidAndPassPhraseCannotLeaveTheirQuotes)
{
    struct Case {
        const char *value;
        const char *quoted; // as it must appear on the command line
    };
    const Case cases[] = {
        {"HomeNet", "'\"HomeNet\"'"},
        {"Bob's phone", "'\"Bob'\\''s phone\"'"},
        {"x'; touch /pwned; '", "'\"x'\\''; touch /pwned; '\\''\"'"},
        {"$(touch /pwned2) `touch /pwned3` \"q\" \\", "'\"$(touch /pwned2) `touch /pwned3` \"q\" \\\"'"},
    };
    rules("");
    for (const Case &c : cases) {
        test_clear_shell_log();
        wpa_cli_set_ssid(c.value);
        wpa_cli_set_psk(c.value);
        EXPECT_EQ(test_shell_log(),
                  (std::vector<std::string>{std::string("wpa_cli -i wlan0 set_network 0 ssid ") + c.quoted,
                                            std::string("wpa_cli -i wlan0 set_network 0 psk ") + c.quoted}));
    }
    // Had a quote broken out, the runner would have carried out the touch inside the root.
    EXPECT_FALSE(fs::exists(test_root() + "/pwned"));
    EXPECT_FALSE(fs::exists(test_root() + "/pwned2"));
    EXPECT_FALSE(fs::exists(test_root() + "/pwned3"));

    test_clear_shell_log();
    EXPECT_EQ(wpa_cli_set_ssid("two\nlines"), 0);
    EXPECT_EQ(wpa_cli_set_psk(nullptr), 0);
    EXPECT_TRUE(test_shell_log().empty());
}

TEST(WpaCli, AnswersOfTheStationCommands)
{
    rules("wpa_cli -i wlan0 set_network 0 ssid *\t0\tOK\\n\n"
          "wpa_cli -i wlan0 set_network 0 psk *\t0\tFAIL\\n\n"
          "wpa_cli -i wlan0 enable_network 0\t0\tOK\\n\n"
          "wpa_cli -i wlan0 status\t0\tbssid=aa:bb:cc:dd:ee:01\\nssid=HomeNet\\nwpa_state=COMPLETED\\n"
          "ip_address=192.168.1.23\\naddress=00:11:22:33:44:55\\n\n");
    EXPECT_EQ(wpa_cli_set_ssid("HomeNet"), 1);
    EXPECT_EQ(wpa_cli_set_psk("secret123"), 0);
    EXPECT_EQ(wpa_cli_enable_network(), 1);
    EXPECT_EQ(wpa_cli_is_completed(), 1);
    char ip[64] = {};
    EXPECT_EQ(wpa_cli_get_ip(ip), 1);
    EXPECT_STREQ(ip, "192.168.1.23");

    rules("wpa_cli -i wlan0 status\t0\twpa_state=SCANNING\\n\n");
    EXPECT_EQ(wpa_cli_is_completed(), 0);
    EXPECT_EQ(wpa_cli_get_ip(ip), 0);
}
