// The screen written in C against LVGL v8.3's public interface (lvgl_api_program.c).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds and drives the screen; returns the number of failed checks and describes the first. */
int lvgl_api_program_run(char *report, size_t report_size);

#ifdef __cplusplus
}
#endif
