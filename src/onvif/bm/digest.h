// MD5, SHA-1 and the HTTP Digest arithmetic (HA1 and the response).
#pragma once

#include <stdint.h>

// Declares two incremental hashes and the Digest helpers built on MD5. A caller runs init, any
// number of updates, then final, keeping one context per message. The hex outputs need room for 33
// characters, terminator included.
struct md5_context {
    uint32_t state[4];
    uint32_t count[2]; // message length in bits, low word first
    uint8_t buffer[64];
};

// Unlike the MD5 context, this one counts bytes and is not cleared by its final call.
struct sha1_context {
    uint32_t total[2]; // message length in bytes, low word first
    uint32_t state[5];
    uint8_t buffer[64];
};

void md5_init(md5_context *ctx);
void md5_update(md5_context *ctx, const uint8_t *input, uint32_t len);
void md5_final(uint8_t digest[16], md5_context *ctx);
void md5_digest(const uint8_t *input, uint32_t len, uint8_t digest[16]);

void sha1_init(sha1_context *ctx);
void sha1_update(sha1_context *ctx, const uint8_t *input, uint32_t len);
void sha1_final(sha1_context *ctx, uint8_t digest[20]);

using HASHHEX = char[33];

void digest_cvt_hex(const uint8_t bin[16], char hex[33]);
// Returns 1 on success and 0 on malformed input.
int digest_hex_to_bin(const char *hex, uint8_t bin[16]);
void digest_calc_ha1(const char *alg, const char *user, const char *realm, const char *pass, const char *nonce,
                     const char *cnonce, char session_key[33]);
// The result is 16 raw bytes; the _hex variant below gives the same value as text.
void digest_calc_response(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
                          const char *method, const char *uri, const char *hentity, uint8_t response[16]);
void digest_calc_response_hex(const char *ha1, const char *nonce, const char *nc, const char *cnonce,
                              const char *qop, const char *method, const char *uri, const char *hentity,
                              char response[33]);
