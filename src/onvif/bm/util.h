// Network and text utilities of the ONVIF stack. Text results live in static buffers that the
// next call overwrites.
#pragma once

#include <time.h>
#include <netinet/in.h>
#include <stdint.h>

int get_if_nums();
// The IPv4 address of an interface request's address field, copied out (the field is a plain
// sockaddr, not aligned for a sockaddr_in).
in_addr sockaddr_ipv4(const struct sockaddr &a);
uint32_t get_if_ip(int index);
uint32_t get_default_if_ip();
uint32_t net_get_local_ip();
int get_default_if_mac(uint8_t *mac);
const char *get_default_gateway();
const char *get_default_gateway_fallback();
const char *get_mask_by_prefix_len(int len);
int get_prefix_len_by_mask(const char *mask);
uint32_t get_address_by_name(const char *host);
int tcp_connect_timeout(uint32_t rip, int port, int timeout_ms);

int base64_encode(const uint8_t *source, uint32_t sourcelen, char *target, uint32_t targetlen);
int base64_decode(const char *source, uint8_t *target, uint32_t targetlen);
int base64_decode_in_place(char *str);

int is_ip_address(const char *address);
int is_number(const char *str);
int is_char_digit(char c);
int is_char_separator(char c);
int is_char_url(char c);

enum { WORD_TYPE_NULL = 0, WORD_TYPE_STRING = 1, WORD_TYPE_NUM = 2 };
// 1 when text follows the word; mode 1 takes a word or one separator, mode 2 digits only.
int get_line_word(const char *line, int cur_word_offset, int line_max_len, char *word_buf, int buf_len,
                  int *next_word_offset, int w_t);
int get_line_len(const char *buf, int cur_offset, int max_len, int *len, int *next_offset);
void lowercase(char *str);
void uppercase(char *str);
int str_to_wide(char **out, const char *str);
char *hex_encode_xor(const uint8_t *data, int len, int key);
uint8_t *hex_decode_xor(const char *text, int key, int *out_len);
int asn_dq_string_get(char *out, int out_len, const char *text, int *offset);

// Text as XML character data or an attribute value: the five markup characters become their
// entities, C0 control characters other than tab, LF and CR are dropped, and whatever else XML 1.0
// cannot carry (bytes that are no UTF-8, U+FFFE, U+FFFF) becomes U+FFFD.
// Writes at most cap bytes including the NUL; the length written, or -1 when it did not fit.
int xml_escape(char *dst, size_t cap, const char *src);
// Decodes the predefined entities and character references of XML text in place (the text only
// shrinks); an "&" that starts neither is kept as it stands. The new length.
int xml_unescape_in_place(char *s, int len);
// Copies src into dst[cap], cut at a character boundary when it is too long, so a cut never
// leaves half a UTF-8 sequence.
void utf8_copy(char *dst, size_t cap, const char *src);
// 1 for an address a Notify may be posted to: "http://", a host of letters, digits, dots and
// dashes (under 32), an optional port 1..65535 and a path of printable ASCII without blanks
// (under 256); 0 for anything else.
int is_http_url(const char *url);
// 1 when s is text an XML document may hold: well-formed UTF-8 of XML 1.0 characters only (no
// control character but tab, LF and CR; no U+FFFE or U+FFFF).
int xml_text_ok(const char *s);
