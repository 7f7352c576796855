// The Wi-Fi screens and the network switch: the access-point screen of the settings menu, the
// station screen with its network scan, the text-entry dialog for names and pass phrases, and
// set_wifi_function, which applies the mode (INI_WIFI: 0 off, 1 station, 2 access point) by
// running the device's Wi-Fi scripts and starting or stopping the network services.
#pragma once

#include "lvgl.h"

// Kinds of the text-entry dialog.
enum wifi_entry_kind { WIFI_ENTRY_STA_PSK = 1, WIFI_ENTRY_AP_SSID = 3, WIFI_ENTRY_AP_PSK = 4 };

void wifi_ap_set_event();
void wifi_sta_set_event();
// Applies ini_int[INI_WIFI] and saves the configuration; the save's status. A start whose command
// could not be run (it does not fit the device's command buffer) is a failure: the mode goes back
// to off, nothing is saved, the switches show off, a toast says so, and -1 is returned. Runs in a
// worker; one call at a time, the others wait.
int set_wifi_function();
// The station poll (500 ms): starts the network services at the first address of "wlan0".
void settings_timer_handler(lv_timer_t *timer);
void *wifi_switch_thread(void *arg);
void *wifi_scan_thread(void *arg);
// The ON/OFF halves of the access-point switch; nothing while that screen is closed.
void wifi_switch_draw(int on);
// Non-zero disables the SSID and pass-phrase buttons of the access-point screen, 0 enables them.
void wifi_ap_entry_lock(int locked);
void wifi_btn_images_free();
void wifi_btn_images_load();
void wifi_text_entry_create(const char *title, const char *text, int kind);
void m_key_to_keyboard(lv_event_t *e, lv_group_t *group);
void wifi_keyboard_event_cb(lv_event_t *e);
void ta_event_cb(lv_event_t *e);
// 0 when the text holds only ASCII letters, digits and '_'; -1 at the first space, -2 at the
// first other character.
int wifi_text_check(const char *text);
void wifi_ap_main_event_handler(lv_event_t *e);
void wifi_ap_set_event_handler(lv_event_t *e);
void wifi_sta_main_event_handler(lv_event_t *e);
void wifi_sta_set_event_handler(lv_event_t *e);
void wifi_list_main_event_handler(lv_event_t *e);
void wifi_list_event_handler(lv_event_t *e);
void wifi_anim_ready_cb(lv_anim_t *a);
