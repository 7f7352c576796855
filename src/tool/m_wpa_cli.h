// The Wi-Fi station interface "wlan0" through the wpa_cli tool.
#pragma once

enum { WPA_SCAN_MAX = 32, WPA_SSID_LEN = 128 };

// Networks found by a scan; made by wpa_cli_scan_results, freed by the caller with free().
struct wifi_scan_list {
    int count;    // 1..WPA_SCAN_MAX
    int selected; // index chosen on the Wi-Fi screen (0 when made)
    char ssid[WPA_SCAN_MAX][WPA_SSID_LEN];
};

// 1 when the scan was accepted ("OK"), else 0.
int wpa_cli_scan();
// Scans, waits for the driver and lists the network names; nullptr when none was found.
struct wifi_scan_list *wpa_cli_scan_results();
int wpa_cli_add_network();
// 1 when wpa_cli answered "OK", else 0 (also for a value with control characters).
int wpa_cli_set_ssid(const char *ssid);
int wpa_cli_set_psk(const char *psk);
int wpa_cli_enable_network();
// 1 with the address in out (at least 64 bytes), 0 without an address, -1 when wpa_cli did not run.
int wpa_cli_get_ip(char *out);
// 1 when connected ("wpa_state=COMPLETED"), 0 if not, -1 when wpa_cli did not run.
int wpa_cli_is_completed();
// Connects to the first network found with the test pass phrase and ends the program.
void wpa_cli_sta_test();
