// The main screen: boot screen, timers, power-off.
#pragma once

// 1 while a recording runs; written only by recorder_event.
extern int recorder_state;

int main_view_bar_loading();
void main_view_timer_pause();
int all_module_stop();
int recorder_event();
int set_IMU_state(int on);
// Remote ranging request: 0 off, 1 single, 2 continuous.
int dis_start(int mode);
