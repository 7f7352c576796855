// The one reader of whole decimal numbers that come from outside (requests, headers, card files,
// peers' replies): the text is the number, all of it, within the bounds its caller gives, or it
// is refused. Nothing is cut to fit, wrapped or read in part ("5junk", "99999999999", "0x10").
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

// A whole decimal number in [lo, hi] into *out: digits with an optional sign, blanks (space, tab,
// line breaks) around them allowed; false, *out unchanged, for any other text, an empty one, or
// a number past either bound, however many digits it has.
inline bool m_whole_in(std::string_view text, long long lo, long long hi, long long *out)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0, n = text.size();
    while (i < n && blank(text[i]))
        i++;
    while (n > i && blank(text[n - 1]))
        n--;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    if (i >= n)
        return false;
    // The magnitude in an unsigned long long, refused once it passes what a long long holds.
    constexpr unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + 1;
    unsigned long long magnitude = 0;
    for (; i < n; i++) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        unsigned long long digit = static_cast<unsigned long long>(c - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    long long v;
    if (negative)
        v = magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
    else if (magnitude == limit)
        return false;
    else
        v = static_cast<long long>(magnitude);
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The same into an int (the bounds within the int's range).
inline bool m_whole_in(std::string_view text, int lo, int hi, int *out)
{
    long long v;
    if (!m_whole_in(text, static_cast<long long>(lo), static_cast<long long>(hi), &v))
        return false;
    *out = static_cast<int>(v);
    return true;
}

// A NUL-terminated text, or none (refused).
inline bool m_whole_in(const char *text, long long lo, long long hi, long long *out)
{
    return text && m_whole_in(std::string_view(text), lo, hi, out);
}

inline bool m_whole_in(const char *text, int lo, int hi, int *out)
{
    return text && m_whole_in(std::string_view(text), lo, hi, out);
}

// A field of digits alone (a date's, a time's): no sign, no blank, at least one digit, its value
// in [lo, hi].
inline bool m_digits_in(std::string_view text, int lo, int hi, int *out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return m_whole_in(text, lo, hi, out);
}

// A decimal real number (digits, a point, an exponent, a sign) that is the whole text, blanks
// around it aside, finite and within [lo, hi]; false for anything else ("1.5x", "inf", "nan").
inline bool m_real_in(const char *text, double lo, double hi, double *out)
{
    if (!text)
        return false;
    const char *p = text + strspn(text, " \t\r\n");
    // Hexadecimal floats, infinities and NaNs are no number a peer means.
    if (!strpbrk(p, "0123456789") || strpbrk(p, "xXiInN"))
        return false;
    char *end = nullptr;
    double v = strtod(p, &end);
    if (end == p || end[strspn(end, " \t\r\n")] != '\0' || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

// The run of digits at p (exactly width of them, or with width 0 all there are, at least one) as
// a field within [lo, hi]; p moves past it. For dates and times read field by field.
inline bool m_digits_at(const char *&p, size_t width, int lo, int hi, int *out)
{
    size_t len = strspn(p, "0123456789");
    if (width) {
        if (len < width)
            return false;
        len = width;
    }
    if (!m_digits_in(std::string_view(p, len), lo, hi, out))
        return false;
    p += len;
    return true;
}

// value's decimal digits written at out + len, NUL-terminated (out has room for 11 more bytes);
// the new length. Async-signal-safe, for the signal handlers, where snprintf is not.
inline size_t m_decimal_append(char *out, size_t len, unsigned value)
{
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out[len++] = digits[--n];
    out[len] = '\0';
    return len;
}
