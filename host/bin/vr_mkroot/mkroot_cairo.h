// Drawing steps of the picture sets, over cairo: a PNG of w x h under the root (transparent
// field, white pen of width 3 when the painter starts), centred bold text and rounded frames.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

#include "mkroot.h"

void mk_png(const MkrootCtx &ctx, const std::string &device_path, int w, int h,
            const std::function<void(cairo_t *, int, int)> &paint);
void mk_text_centered(cairo_t *cr, const char *text, double cx, double cy, double size);
// As mk_text_centered, in bold, the size made smaller until the text is at most max_w wide.
void mk_text_fit(cairo_t *cr, const char *text, double cx, double cy, double size, double max_w);
void mk_rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r);
