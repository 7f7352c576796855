#include "tool/m_wpa_cli.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tool/m_system.h"
#include "tool/m_system_quote.h"

namespace {

constexpr const char *kCmdScan = "wpa_cli -i wlan0 scan";
constexpr const char *kCmdScanResult = "wpa_cli -i wlan0 scan_result";
constexpr const char *kCmdAddNetwork = "wpa_cli -i wlan0 add_network";
constexpr const char *kCmdStatus = "wpa_cli -i wlan0 status";
constexpr const char *kCmdSetSsid = "wpa_cli -i wlan0 set_network 0 ssid";
constexpr const char *kCmdSetPsk = "wpa_cli -i wlan0 set_network 0 psk";
constexpr const char *kCmdEnable = "wpa_cli -i wlan0 enable_network 0";
constexpr const char *kTestPassphrase = "12345678";
constexpr std::chrono::milliseconds kScanSettle{1000}; // the driver needs about a second to gather results
constexpr size_t kScanOutput = 65536;       // far more than 32 result lines

// Runs a command and returns what it printed; ok is false when it could not be run at all.
std::string run_output(const char *cmd, size_t size, bool *ok)
{
    std::vector<char> buf(size);
    int status = run_shell_cmd_output(cmd, buf.data(), buf.size());
    *ok = status != -1;
    return std::string(buf.data());
}

bool has_line_with(const std::string &text, std::string_view what)
{
    return text.find(what) != std::string::npos;
}

bool is_name_start(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The value goes into single quotes for the shell and double quotes for wpa_cli; a quote in
// it must not end the shell's quoting, and control characters have no place in a name or
// pass phrase.
bool quote_value(const char *value, std::string *out)
{
    if (!value)
        return false;
    std::string q = "'\"";
    for (const char *p = value; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c == '\'')
            q += "'\\''";
        else
            q += *p;
    }
    q += "\"'";
    *out = q;
    return true;
}

int set_network_value(const char *base, const char *value, const char *fail_text)
{
    std::string quoted;
    if (!quote_value(value, &quoted)) {
        fprintf(stderr, "%s: value holds control characters\n", fail_text);
        return 0;
    }
    std::string cmd = std::string(base) + " " + quoted;
    bool ok;
    std::string out = run_output(cmd.c_str(), 4096, &ok);
    if (!ok) {
        perror(fail_text);
        return 0;
    }
    printf("%s", out.c_str());
    return has_line_with(out, "OK") ? 1 : 0;
}

int ok_command(const char *cmd, const char *fail_text)
{
    bool ok;
    std::string out = run_output(cmd, 4096, &ok);
    if (!ok) {
        perror(fail_text);
        return 0;
    }
    printf("%s", out.c_str());
    return has_line_with(out, "OK") ? 1 : 0;
}

} // namespace

int wpa_cli_scan()
{
    bool ok;
    std::string out = run_output(kCmdScan, 4096, &ok);
    if (!ok) {
        perror("SCAN");
        return 0;
    }
    printf("%s", out.c_str());
    if (has_line_with(out, "OK")) {
        printf("close fp and return\n");
        return 1;
    }
    return 0;
}

struct wifi_scan_list *wpa_cli_scan_results()
{
    auto *list = static_cast<wifi_scan_list *>(calloc(1, sizeof(wifi_scan_list)));
    if (!list)
        return nullptr;
    wpa_cli_scan();
    std::this_thread::sleep_for(kScanSettle);

    bool ok;
    std::string out = run_output(kCmdScanResult, kScanOutput, &ok);
    std::string_view text(out);
    int count = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            break; // an unterminated line is cut off, not a full result
        std::string_view line = text.substr(0, std::min<size_t>(nl, 4095));
        text.remove_prefix(nl + 1);
        // The header line ("bssid / frequency / ..."); a network may well be named "bssid".
        if (line.substr(0, 7) == "bssid /")
            continue;
        size_t tab = line.rfind('\t');
        if (tab == std::string_view::npos)
            continue;
        std::string_view name = line.substr(tab + 1);
        if (!name.empty() && name.back() == '\r')
            name.remove_suffix(1);
        if (name.empty() || !is_name_start(name[0]))
            continue;
        if (count < WPA_SCAN_MAX) {
            size_t n = std::min<size_t>(name.size(), WPA_SSID_LEN - 1);
            memcpy(list->ssid[count], name.data(), n);
            printf("%d:%s\n", count, list->ssid[count]);
            count++;
        }
    }
    printf("fgets() return without block and close fp\n");
    if (count == 0) {
        free(list);
        return nullptr;
    }
    list->count = count;
    return list;
}

int wpa_cli_add_network()
{
    bool ok;
    std::string out = run_output(kCmdAddNetwork, 4096, &ok);
    if (!ok)
        perror("ADD_NETWORK");
    else
        printf("%s", out.c_str());
    return 0;
}

int wpa_cli_set_ssid(const char *ssid)
{
    return set_network_value(kCmdSetSsid, ssid, "set ssid failed");
}

int wpa_cli_set_psk(const char *psk)
{
    return set_network_value(kCmdSetPsk, psk, "set password failed");
}

int wpa_cli_enable_network()
{
    return ok_command(kCmdEnable, "ENABLE_NETWORK");
}

int wpa_cli_get_ip(char *out)
{
    bool ok;
    std::string text = run_output(kCmdStatus, 4096, &ok);
    if (!ok) {
        perror("STATUS");
        return -1;
    }
    constexpr std::string_view key = "ip_address=";
    size_t at = text.find(key);
    if (at == std::string::npos || !out)
        return 0;
    size_t start = at + key.size();
    size_t end = text.find('\n', start);
    std::string ip = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    snprintf(out, 64, "%s", ip.c_str());
    printf("ip:%s\n", out);
    return 1;
}

int wpa_cli_is_completed()
{
    bool ok;
    std::string text = run_output(kCmdStatus, 4096, &ok);
    if (!ok) {
        perror("STATUS");
        return -1;
    }
    return has_line_with(text, "wpa_state=COMPLETED") ? 1 : 0;
}

void wpa_cli_sta_test()
{
    wifi_scan_list *list = wpa_cli_scan_results();
    if (list) {
        char ssid[4 * WPA_SSID_LEN];
        char cmd[sizeof(ssid) + 64];
        if (shell_word(list->ssid[0], ssid, sizeof(ssid)) >= 0) {
            snprintf(cmd, sizeof(cmd), "/oem/wifi/wifi_sta.sh %s %s", ssid, kTestPassphrase);
            run_shell_cmd(cmd);
        }
        for (int i = 0; i < list->count; i++)
            printf("%d:%s\n", i, list->ssid[i]);
        free(list);
    }
    exit(1);
}
