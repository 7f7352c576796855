/*
 * Turns values into text for a shell command line, either one whole word or the inside of a
 * double-quoted string. The text grows piece by piece through put, which advances a shared used
 * counter; the first failure stops the building, and finish then empties the buffer and returns
 * -1, so half a word is never handed on.
 */
#include "tool/m_system_quote.h"

namespace {

bool is_control(char c)
{
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without the cast.
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

bool is_plain_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Appends text to out, keeping room for the terminator.
bool put(char *out, size_t size, size_t *used, const char *text)
{
    for (; *text; text++) {
        // With size 4, "abc" fits; a fourth character finds used + 1 = 4 and is refused, leaving
        // the last byte for the terminator.
        if (*used + 1 >= size)
            return false;
        out[(*used)++] = *text;
    }
    out[*used] = '\0';
    return true;
}

bool put_char(char *out, size_t size, size_t *used, char c)
{
    const char one[2] = {c, '\0'};
    return put(out, size, used, one);
}

int finish(char *out, size_t size, bool ok, size_t used)
{
    if (!ok) {
        if (out && size)
            out[0] = '\0';
        return -1;
    }
    return static_cast<int>(used);
}

} // namespace

bool shell_value_plain(const char *value)
{
    if (!value || !*value)
        return false;
    for (const char *p = value; *p; p++)
        if (!is_plain_char(*p))
            return false;
    return true;
}

int shell_dquote_body(const char *value, char *out, size_t size)
{
    if (!value || !out || size == 0)
        return -1;
    size_t used = 0;
    out[0] = '\0';
    bool ok = true;
    for (const char *p = value; *p && ok; p++) {
        char c = *p;
        if (is_control(c))
            ok = false;
        else if (c == '"' || c == '$' || c == '`' || c == '\\')
            ok = put_char(out, size, &used, '\\') && put_char(out, size, &used, c);
        else
            ok = put_char(out, size, &used, c);
    }
    return finish(out, size, ok, used);
}

int shell_word(const char *value, char *out, size_t size)
{
    if (!value || !out || size == 0)
        return -1;
    size_t used = 0;
    out[0] = '\0';
    if (shell_value_plain(value)) {
        // The length is read once the word is in: an argument's order of evaluation is not fixed.
        bool ok = put(out, size, &used, value);
        return finish(out, size, ok, used);
    }
    bool ok = put_char(out, size, &used, '\'');
    // Nothing can be escaped inside single quotes, so a quote in the value closes the word, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char *p = value; *p && ok; p++) {
        if (is_control(*p))
            ok = false;
        else if (*p == '\'')
            ok = put(out, size, &used, "'\\''");
        else
            ok = put_char(out, size, &used, *p);
    }
    ok = ok && put_char(out, size, &used, '\'');
    return finish(out, size, ok, used);
}
