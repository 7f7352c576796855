// Host-only extra (not part of LVGL): a text dump of the live object tree.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes every object of the active screen and of the top layer to path, one
 * line each, indented by depth:
 *   <type> x=<x> y=<y> w=<w> h=<h> <shown|hidden> [text="..." | src=... | ...] [scroll=<x>,<y>]
 * Coordinates are absolute screen pixels, after the layout is brought up to
 * date as a refresh does. Returns 0, or -1 when the file cannot be written.
 */
int lv_host_dump_tree(const char *path);
/* The same into an open stream (left open); 0, or -1 on a write error. */
int lv_host_dump_tree_to(FILE *f);

/*
 * Names the file an image descriptor was loaded from, so that the dump shows
 * src="<name>" for it; a null name forgets the descriptor (call it before the
 * descriptor is freed). Any thread.
 */
void lv_host_tree_name_src(const void *src, const char *name);

#ifdef __cplusplus
}

#include <string>

/* The name given to a descriptor, "" when none. */
std::string lv_host_tree_src_name(const void *src);
#endif
