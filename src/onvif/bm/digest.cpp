// MD5 (RFC 1321), SHA-1 (FIPS 180-1) and the HTTP Digest computations (RFC 2617).
#include "onvif/bm/digest.h"

#include <string.h>

namespace {

// Computes MD5 and SHA-1 over data fed in pieces, and builds the HTTP Digest values on top of MD5.
// For both hashes, init sets the start state, update gathers bytes into 64-byte blocks and runs
// the block function on each full one, and final pads through update before writing out the state.
// A context therefore has to go through init before its first update. The Digest functions hash
// colon-joined fields this way and pass hashes on as 32 lower-case hex characters.
uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The top byte is widened to unsigned before its shift, as a byte of 0x80 or more moved up by 24
// would not fit a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint32_t be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Every amount lies between 4 and 23, so rol never shifts by 0 or by 32, the latter being
// undefined for a 32-bit value.
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4,  11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void md5_block(uint32_t st[4], const uint8_t *blk)
{
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = le32(blk + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    // Each group of 16 steps reads all 16 words once, in its own order: step 16 takes word 1 (81 %
    // 16), step 32 word 5 (101 % 16), step 48 word 0 (336 % 16).
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d is kept until b has been computed, because that sum still needs the old a;
        // only then may a be overwritten.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rol(a + f + kMd5K[i] + m[g], kMd5S[i]);
        a = t;
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void sha1_block(uint32_t st[5], const uint8_t *blk)
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = be32(blk + 4 * i);
    // Each further word mixes four earlier ones, so the 16 words read from the block must be in
    // place first and the loop must run upwards.
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
}

// A null string adds nothing, so an absent field hashes like an empty one while its colons stay in
// place.
void md5_text(md5_context *ctx, const char *s)
{
    if (s)
        md5_update(ctx, (const uint8_t *)s, (uint32_t)strlen(s));
}

void md5_colon(md5_context *ctx) { md5_update(ctx, (const uint8_t *)":", 1); }

} // namespace

void md5_init(md5_context *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(md5_context *ctx, const uint8_t *input, uint32_t len)
{
    // The count is in bits, so shifting by 3 gives bytes and the mask gives how many already wait
    // in the buffer.
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    uint32_t low = ctx->count[0] + (len << 3);
    // A wrapped low word is smaller than before, which signals the carry. The three bits that len
    // << 3 drops are added to the high word through len >> 29.
    if (low < ctx->count[0])
        ctx->count[1]++;
    ctx->count[0] = low;
    ctx->count[1] += len >> 29;
    uint32_t i = 0;
    uint32_t part = 64 - index;
    // With 60 bytes waiting and 70 coming in, 4 complete the buffered block, the loop hashes bytes
    // 4 to 67 straight from the input, and the last 2 go to the start of the buffer.
    if (len >= part) {
        memcpy(ctx->buffer + index, input, part);
        md5_block(ctx->state, ctx->buffer);
        for (i = part; i + 63 < len; i += 64)
            md5_block(ctx->state, input + i);
        index = 0;
    }
    if (len > i)
        memcpy(ctx->buffer + index, input + i, len - i);
}

void md5_final(uint8_t digest[16], md5_context *ctx)
{
    // The length is saved before padding, since md5_update counts the padding bytes too. MD5
    // stores it low byte first.
    uint8_t bits[8];
    for (int i = 0; i < 4; i++) {
        bits[i] = (uint8_t)(ctx->count[0] >> (8 * i));
        bits[4 + i] = (uint8_t)(ctx->count[1] >> (8 * i));
    }
    uint32_t index = (ctx->count[0] >> 3) & 0x3F;
    // Padding ends at byte 56 of a block, leaving 8 for the length. With 55 bytes waiting it is 1
    // byte; with 56 it is 64, the most possible and exactly the size of pad.
    uint32_t pad_len = index < 56 ? 56 - index : 120 - index;
    uint8_t pad[64] = {0x80};
    md5_update(ctx, pad, pad_len);
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (uint8_t)(ctx->state[i] >> (8 * j));
    // Clears the state and any buffered input, such as password text; the context needs md5_init
    // before it is used again.
    memset(ctx, 0, sizeof(*ctx));
}

void md5_digest(const uint8_t *input, uint32_t len, uint8_t digest[16])
{
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, input, len);
    md5_final(digest, &ctx);
}

void sha1_init(sha1_context *ctx)
{
    ctx->total[0] = ctx->total[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
}

void sha1_update(sha1_context *ctx, const uint8_t *input, uint32_t len)
{
    if (len == 0)
        return;
    uint32_t left = ctx->total[0] & 0x3F;
    uint32_t fill = 64 - left;
    ctx->total[0] += len;
    // Unsigned wrap-around leaves the sum below len, which is when the high word takes the carry.
    if (ctx->total[0] < len)
        ctx->total[1]++;
    // If the input cannot complete the waiting block, it is under 64 bytes, so the loop below is
    // skipped too and the bytes are appended at left.
    if (left && len >= fill) {
        memcpy(ctx->buffer + left, input, fill);
        sha1_block(ctx->state, ctx->buffer);
        input += fill;
        len -= fill;
        left = 0;
    }
    while (len >= 64) {
        sha1_block(ctx->state, input);
        input += 64;
        len -= 64;
    }
    if (len)
        memcpy(ctx->buffer + left, input, len);
}

void sha1_final(sha1_context *ctx, uint8_t digest[20])
{
    // Turns the byte count into a 64-bit bit count; the top 3 bits of the low word move into the
    // high one. This precedes the padding, which changes total.
    uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    uint32_t low = ctx->total[0] << 3;
    uint8_t msglen[8];
    for (int i = 0; i < 4; i++) {
        msglen[i] = (uint8_t)(high >> (24 - 8 * i));
        msglen[4 + i] = (uint8_t)(low >> (24 - 8 * i));
    }
    uint32_t last = ctx->total[0] & 0x3F;
    // For a 100-byte message 36 bytes are waiting, so 20 of padding and 8 of length fill the block
    // to 64. The length goes high byte first, unlike in MD5.
    uint32_t padn = last < 56 ? 56 - last : 120 - last;
    uint8_t pad[64] = {0x80};
    sha1_update(ctx, pad, padn);
    sha1_update(ctx, msglen, 8);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (uint8_t)(ctx->state[i] >> (24 - 8 * j));
}

void digest_cvt_hex(const uint8_t bin[16], char hex[33])
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = kHex[bin[i] >> 4];
        hex[2 * i + 1] = kHex[bin[i] & 0xF];
    }
    hex[32] = '\0';
}

// Reverses digest_cvt_hex: "a7" gives 10 << 4 | 7 = 167. Returns 0 for null, a length other than
// 32 or any character outside 0-9 and a-f, upper case included; bin may then be partly written.
int digest_hex_to_bin(const char *hex, uint8_t bin[16])
{
    if (!hex || strlen(hex) != 32)
        return 0;
    auto nib = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1); };
    for (int i = 0; i < 16; i++) {
        int h = nib(hex[2 * i]), l = nib(hex[2 * i + 1]);
        if (h < 0 || l < 0)
            return 0;
        bin[i] = (uint8_t)(h << 4 | l);
    }
    return 1;
}

void digest_calc_ha1(const char *alg, const char *user, const char *realm, const char *pass, const char *nonce,
                     const char *cnonce, char session_key[33])
{
    md5_context ctx;
    uint8_t ha1[16];
    md5_init(&ctx);
    md5_text(&ctx, user);
    md5_colon(&ctx);
    md5_text(&ctx, realm);
    md5_colon(&ctx);
    md5_text(&ctx, pass);
    md5_final(ha1, &ctx);
    // The session form hashes the 16 raw bytes of the first result with both nonces. Reusing ha1
    // for the output works because md5_update has already consumed it.
    if (alg && strcmp(alg, "md5-sess") == 0) {
        md5_init(&ctx);
        md5_update(&ctx, ha1, 16);
        md5_colon(&ctx);
        md5_text(&ctx, nonce);
        md5_colon(&ctx);
        md5_text(&ctx, cnonce);
        md5_final(ha1, &ctx);
    }
    digest_cvt_hex(ha1, session_key);
}

void digest_calc_response(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
                          const char *method, const char *uri, const char *hentity, uint8_t response[16])
{
    md5_context ctx;
    uint8_t ha2[16];
    char ha2_hex[33];
    md5_init(&ctx);
    md5_text(&ctx, method);
    md5_colon(&ctx);
    md5_text(&ctx, uri);
    // With auth-int the body's hash joins the method and URI; a null hentity still leaves its
    // colon.
    if (qop && strcmp(qop, "auth-int") == 0) {
        md5_colon(&ctx);
        md5_update(&ctx, (const uint8_t *)(hentity ? hentity : ""), hentity ? (uint32_t)strnlen(hentity, 32) : 0);
    }
    md5_final(ha2, &ctx);
    digest_cvt_hex(ha2, ha2_hex);

    md5_init(&ctx);
    // At most 32 characters are read, so ha1 may lack a terminator, but it must not be null.
    md5_update(&ctx, (const uint8_t *)ha1, (uint32_t)strnlen(ha1, 32));
    md5_colon(&ctx);
    md5_text(&ctx, nonce);
    md5_colon(&ctx);
    // Without a qop the hash covers only ha1, nonce and ha2; nc and cnonce are then ignored.
    if (qop && *qop) {
        md5_text(&ctx, nc);
        md5_colon(&ctx);
        md5_text(&ctx, cnonce);
        md5_colon(&ctx);
        md5_text(&ctx, qop);
        md5_colon(&ctx);
    }
    md5_update(&ctx, (const uint8_t *)ha2_hex, 32);
    md5_final(response, &ctx);
}

void digest_calc_response_hex(const char *ha1, const char *nonce, const char *nc, const char *cnonce,
                              const char *qop, const char *method, const char *uri, const char *hentity,
                              char response[33])
{
    uint8_t bin[16];
    digest_calc_response(ha1, nonce, nc, cnonce, qop, method, uri, hentity, bin);
    digest_cvt_hex(bin, response);
}
