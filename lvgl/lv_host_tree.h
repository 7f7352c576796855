// Host-only extra (not part of LVGL): a text dump of the live object tree.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes every object of the active screen and of the top layer to path, one
 * line each, indented by depth:
 *   <type> x=<x> y=<y> w=<w> h=<h> <shown|hidden> [text="..." | src=... | ...] [scroll=<x>,<y>]
 * Coordinates are absolute screen pixels. Returns 0, or -1 when the file
 * cannot be written.
 */
int lv_host_dump_tree(const char *path);

#ifdef __cplusplus
}
#endif
