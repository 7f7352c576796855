// Wall-clock time for timeouts and time stamps (gettimeofday).
#pragma once

int get_time_sec();
int get_elapsed_sec(int start);
// Milliseconds in 32 bits: the value wraps, only differences taken with get_elapsed_ms mean anything.
int get_time_ms();
int get_elapsed_ms(int start);
