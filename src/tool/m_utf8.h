// One UTF-8 character read whole, for the writers that must know where a character ends and
// whether it is one: the XML escaper, the log's guard.
#pragma once

#include <cstdint>

// The character that starts at p as its code point and length in bytes; 0 for a byte that starts
// no well-formed UTF-8 character (a stray continuation, an over-long form, a surrogate, a code
// point past Unicode, a sequence cut short by the text's NUL).
inline int m_utf8_char(const unsigned char *p, uint32_t *cp)
{
    unsigned char c = p[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    int n;
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
        v = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i <= n; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (p[i] & 0x3F);
    }
    if ((n == 2 && v < 0x800) || (n == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n + 1;
}
