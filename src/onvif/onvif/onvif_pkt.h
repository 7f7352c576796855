// The reply documents: the shared envelope frame, the fault body and the response builders.
#pragma once

#include <stdarg.h>

// Internal code of a reply that would not fit its buffer: answered with the default fault.
constexpr int ONVIF_ERR_NO_ROOM = -1000;

// Bounded appends into one reply buffer; once something did not fit, every later append is
// dropped and finish() reports the failure instead of a cut document.
struct onvif_writer {
    char *buf;
    int size;
    int off;
    bool full;

    onvif_writer(char *b, int s) : buf(b), size(s), off(0), full(size <= 0) {}
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void text(const char *s);
    void boolean(int v) { text(v ? "true" : "false"); }
    // The frame before the response element; action is the addressing header's action or null.
    void head(const char *action);
    void tail();
    int finish() const { return full ? ONVIF_ERR_NO_ROOM : off; }
};

int build_err_rly_xml(char *p_buf, int mlen, const char *code, const char *subcode, const char *subcode_ex,
                      const char *reason);
int build_GetDeviceInformation_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetSystemDateAndTime_rly_xml(char *p_buf, int mlen, const void *argv);
