// The ONVIF server's building blocks: pools, digests, text utilities, the XML reader, HTTP
// parsing, enumerations, the configuration file and the fault table.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif/bm/digest.h"
#include "onvif/bm/http.h"
#include "onvif/bm/hxml.h"
#include "onvif/bm/ppstack.h"
#include "onvif/bm/util.h"
#include "onvif/OnvifModule.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_probe.h"
#include "onvif/onvif/soap.h"
#include "onvif_test_util.h"
#include "support/test_root.h"

namespace {

// Writes two lower-case digits for each byte, high nibble first, so 0x4f gives "4f". The bytes are
// unsigned, so both indexes stay within 0 to 15.
std::string hex(const uint8_t *p, size_t n)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Hashes the whole string in one call. The length is taken from size(), so bytes after a NUL
// inside the string count too.
std::string md5_hex(const std::string &s)
{
    uint8_t out[16];
    md5_digest((const uint8_t *)s.data(), (uint32_t)s.size(), out);
    return hex(out, 16);
}

// Feeds s to the running SHA-1 state in pieces of chunk bytes, the last one shorter: 1000 bytes in
// pieces of 65 make fifteen full updates and one of 25. chunk must not be zero for a non-empty s,
// or i would not advance. An empty s goes from init to final without an update.
std::string sha1_hex(const std::string &s, size_t chunk)
{
    sha1_context c;
    sha1_init(&c);
    for (size_t i = 0; i < s.size(); i += chunk)
        sha1_update(&c, (const uint8_t *)s.data() + i, (uint32_t)std::min(chunk, s.size() - i));
    uint8_t out[20];
    sha1_final(&c, out);
    return hex(out, 20);
}

// The MD5 counterpart of sha1_hex, with the same rule that chunk is not zero. Note that md5_final
// takes the output first and the context second, the reverse of sha1_final.
std::string md5_split_hex(const std::string &s, size_t chunk)
{
    md5_context c;
    md5_init(&c);
    for (size_t i = 0; i < s.size(); i += chunk)
        md5_update(&c, (const uint8_t *)s.data() + i, (uint32_t)std::min(chunk, s.size() - i));
    uint8_t out[16];
    md5_final(out, &c);
    return hex(out, 16);
}

// The digest python's hashlib gives for the same bytes.
std::string python_hash(const char *algo, const std::string &s)
{
    // The bytes travel through a file because the test data holds NULs and values above 127, which
    // a command line could not carry. Python reads them from sys.stdin.buffer, so no text decoding
    // alters them.
    std::string path = test_root() + "/hash_input";
    test_write_file(path, s);
    std::string cmd = "python3 -c \"import hashlib,sys; print(hashlib." + std::string(algo) +
                      "(sys.stdin.buffer.read()).hexdigest())\" < " + path;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[128] = "";
    if (p) {
        // When the interpreter prints nothing to stdout, buf is made empty and the function
        // returns "". The caller notices this by checking the length of the result.
        if (!fgets(buf, sizeof(buf), p))
            buf[0] = '\0';
        pclose(p);
    }
    unlink(path.c_str());
    std::string r = buf;
    // print() ends the digest with a newline, which would make the comparison with hex() fail.
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r'))
        r.pop_back();
    return r;
}

} // namespace

// ---------------------------------------------------------------- pools, lists, queues

TEST(OnvifPool, GivesItsUnitsOnceAndRefusesForeignOrRepeatedReturns)
{
    // Sixteen units of 100 bytes each. The payload is not a multiple of 8, so the alignment check
    // in the loop shows that the distance between units is rounded up.
    pps_ctx *pool = pps_ctx_fl_init(16, 100, true);
    ASSERT_NE(pool, nullptr);
    std::vector<void *> units;
    for (int i = 0; i < 16; i++) {
        void *u = ppstack_fl_pop(pool);
        ASSERT_NE(u, nullptr) << i;
        EXPECT_EQ((uintptr_t)u % 8, 0u) << "units are aligned for any record";
        units.push_back(u);
    }
    // All sixteen units are out, so a further pop gives null. No unit has been returned yet at
    // this point.
    EXPECT_EQ(ppstack_fl_pop(pool), nullptr);
    // Unit 3 is the one unit given back. The next calls try it a second time and then a pointer 4
    // bytes into unit 4; both must be refused, or the free list would hand out the same memory
    // twice or hand out overlapping units.
    EXPECT_EQ(ppstack_push(pool, units[3]), 1);
    EXPECT_EQ(ppstack_push(pool, units[3]), 0) << "already on the free list";
    EXPECT_EQ(ppstack_push(pool, (char *)units[4] + 4), 0) << "middle of a unit";
    EXPECT_EQ(pps_get_index(pool, (char *)units[4] + 4), -1);
    // Index 5 belongs to the sixth unit popped, so a fresh pool hands out its units in index
    // order. Valid indexes run from 0 to 15, and 16 is the first one that gives null.
    EXPECT_EQ(pps_get_index(pool, units[5]), 5);
    EXPECT_EQ(pps_get_node_by_index(pool, 5), units[5]);
    EXPECT_EQ(pps_get_node_by_index(pool, 16), nullptr);

    // The used list is built over the pool and links the pool's own units, so it takes units that
    // have been popped. Units 0, 1 and 2 are still out and qualify.
    pps_ctx *used = pps_ctx_ul_init(pool, true);
    EXPECT_EQ(pps_ctx_ul_add(used, units[0]), 1);
    EXPECT_EQ(pps_ctx_ul_add(used, units[0]), 0) << "a unit lies on one list at a time";
    EXPECT_EQ(pps_ctx_ul_add(used, units[1]), 1);
    EXPECT_EQ(pps_ctx_ul_add_head(used, units[2]), 1);
    // Unit 0 and then unit 1 were added at the tail and unit 2 at the head, so the walk must give
    // 2, 0, 1. The walk that pps_lookup_start opens is closed with pps_lookup_end before the list
    // is changed again.
    std::vector<void *> order;
    for (void *u = pps_lookup_start(used); u; u = pps_lookup_next(used, u))
        order.push_back(u);
    pps_lookup_end(used);
    EXPECT_EQ(order, (std::vector<void *>{units[2], units[0], units[1]}));
    // The second removal finds the unit on no list and reports 0 and not success, so a caller can
    // tell that someone else already took it off.
    EXPECT_EQ(pps_ctx_ul_del(used, units[0]), 1);
    EXPECT_EQ(pps_ctx_ul_del(used, units[0]), 0);
    // The used list was made from the pool, so it is released first and the pool last.
    pps_ul_free(used);
    pps_fl_free(pool);
}

// 2^29 units of 32 bytes: 16 GiB, which wraps to almost nothing in a 32-bit unsigned long.
TEST(OnvifPool, RefusesAPoolLargerThanItsOffsetsReach)
{
    // 2^29 times 32 is 2^34, which is 0 modulo 2^32. Without a check the size computation would
    // ask for a tiny block and still hand out 2^29 units.
    EXPECT_EQ(pps_ctx_fl_init(1ul << 29, 16, false), nullptr);
    alignas(8) char block[4096];
    // The same count against a caller's block of 4096 bytes: here the size check must compare the
    // true product with the block, since a wrapped product would seem to fit.
    EXPECT_EQ(pps_ctx_fl_init_assign(block, sizeof block, 1ul << 29, 16, false), nullptr);
    // Four small units fit in the block, as the next call shows, so the refusal can only come from
    // the start address being 4 past a multiple of 8.
    EXPECT_EQ(pps_ctx_fl_init_assign(block + 4, sizeof block - 4, 4, 16, false), nullptr) << "misaligned block";
    // This pool lives inside the local array, so nothing is freed at the end of the test. It must
    // not be used after block goes out of scope.
    pps_ctx *pool = pps_ctx_fl_init_assign(block, sizeof block, 4, 16, false);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pps_fl_count(pool), 4u);
}

TEST(OnvifQueue, HoldsOneUnitLessThanItsCapacityInOrder)
{
    // A capacity of 100 takes 99 integers; the hundredth put returns 0. With the mode argument 0,
    // neither a put on the full queue nor a get on the empty one waits, otherwise this
    // single-threaded test would hang.
    HQUEUE *q = hqCreate(100, sizeof(int), 0);
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(hqBufPut(q, (char *)&i), 1) << i;
    int extra = 99;
    EXPECT_EQ(hqBufPut(q, (char *)&extra), 0);
    for (int i = 0; i < 99; i++) {
        // The value starts at -1, which is no queued number, so a get that reports success without
        // writing anything is caught by the comparison.
        int v = -1;
        ASSERT_EQ(hqBufGet(q, (char *)&v), 1);
        EXPECT_EQ(v, i);
    }
    int v;
    EXPECT_EQ(hqBufGet(q, (char *)&v), 0);
    hqDelete(q);
}

TEST(OnvifList, InsertsRemovesAndCounts)
{
    LINKED_LIST *l = h_list_create(true);
    // The strings come from strdup because h_list_free at the end releases the data still on the
    // list with the nodes; literals could not be freed.
    char *a = strdup("a"), *b = strdup("b"), *c = strdup("c");
    h_list_add_at_back(l, b);
    h_list_add_at_front(l, a);
    // h_list_insert places the new node after the given one. The tail is b at this moment, so the
    // order becomes a, b, c.
    h_list_insert(l, h_list_get_tail(l), c);
    EXPECT_EQ(h_list_get_number_of_nodes(l), 3u);
    std::string seq;
    for (LINKED_NODE *n = list_lookup_start(l); n; n = list_lookup_next(l, n))
        seq += (char *)n->p_data;
    list_lookup_end(l);
    EXPECT_EQ(seq, "abc");
    // Removing by data unlinks the node but leaves the string to the caller, so the test frees b
    // itself. It is off the list by then, so h_list_free does not free it a second time.
    EXPECT_EQ(h_list_remove_data(l, b), 1);
    free(b);
    EXPECT_EQ(h_list_get_number_of_nodes(l), 2u);
    h_list_free(l); // frees a and c
}

// ---------------------------------------------------------------- digests

TEST(OnvifDigest, PublishedVectorsAndSplitUpdates)
{
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // This message is 56 bytes long, fed as eight updates of 7. With the padding byte and the
    // 8-byte length it needs 65 bytes, one more than a block, so the final step has to process a
    // second block.
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    // Adding 7 each time runs through all 256 byte values before repeating, because 7 and 256
    // share no factor. The 1000 bytes therefore contain every value, NUL included.
    std::string big;
    for (int i = 0; i < 1000; i++)
        big += (char)(i * 7 + 3);
    const std::string md5_ref = python_hash("md5", big), sha1_ref = python_hash("sha1", big);
    // Without a working python3 the reference is empty, and the test stops here instead of
    // reporting a mismatch for each chunk size.
    ASSERT_EQ(md5_ref.size(), 32u);
    // Both hashes work on 64-byte blocks. 1 and 5 fill the internal buffer bit by bit, 63 and 65
    // make updates straddle block ends, 64 hits them exactly, 200 brings whole blocks plus a rest,
    // and 1000 is a single update.
    for (size_t chunk : {1u, 5u, 63u, 64u, 65u, 200u, 1000u}) {
        EXPECT_EQ(md5_split_hex(big, chunk), md5_ref) << chunk;
        EXPECT_EQ(sha1_hex(big, chunk), sha1_ref) << chunk;
    }
}

TEST(OnvifDigest, HttpDigestArithmetic)
{
    // The worked example of HTTP Digest access authentication.
    HASHHEX ha1, resp;
    // For plain "md5", HA1 is MD5(user:realm:password). The nonce and the client nonce are passed
    // too but enter HA1 only in the session variant.
    digest_calc_ha1("md5", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                    "0a4f113b", ha1);
    // With qop "auth" the response is MD5(HA1:nonce:nc:cnonce:qop:HA2), where HA2 is
    // MD5(GET:/dir/index.html). The nonce count takes part as its eight-digit text, not as a
    // number.
    digest_calc_response_hex(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                             "/dir/index.html", "", resp);
    EXPECT_STREQ(resp, "6629fae49393a05397450978507c4ef1");

    // Without qop the response is MD5(HA1:nonce:HA2).
    digest_calc_response_hex(ha1, "n1", "", "", "", "POST", "/x", "", resp);
    // HA2 is worked out again with md5_hex, so the expected value doesn't depend on
    // digest_calc_response_hex. The empty nc, cnonce and qop must vanish together with their
    // colons.
    std::string ha2 = md5_hex("POST:/x");
    EXPECT_EQ(resp, md5_hex(std::string(ha1) + ":n1:" + ha2));

    HASHHEX plain, sess, upper;
    digest_calc_ha1("md5", "u", "r", "p", "n", "c", plain);
    // The session variant hashes HA1 once more together with nonce and client nonce, so it must
    // differ from the plain one. The upper-case spelling is not recognised as that variant and
    // gives the plain HA1.
    digest_calc_ha1("md5-sess", "u", "r", "p", "n", "c", sess);
    digest_calc_ha1("MD5-SESS", "u", "r", "p", "n", "c", upper);
    EXPECT_EQ(std::string(plain), md5_hex("u:r:p"));
    EXPECT_NE(std::string(sess), std::string(plain));
    EXPECT_STREQ(upper, plain) << "the session variant is named exactly";
}

// ---------------------------------------------------------------- text and network utilities

TEST(OnvifUtil, IpAddressAndPrefixTables)
{
    // The rows set the limits of the dotted form: exactly four parts, each of one to three digits
    // with a value up to 255. Leading zeros are accepted, as in 010, but "0044" fails for its
    // fourth digit although its value is 44. An empty part, at the end or in the middle, is
    // refused.
    struct {
        const char *text;
        int ok;
    } ips[] = {{"192.168.1.1", 1}, {"0.0.0.0", 1},  {"010.1.1.1", 1}, {"256.1.1.1", 0},      {"1.2.3", 0},
               {"1.2.3.4.5", 0},   {"1.2.3.4.", 0}, {"", 0},          {"1111.1.1.1", 0},     {"001.002.003.0044", 0},
               {"1.2.3.a", 0},     {"1..2.3", 0}};
    for (auto &c : ips)
        EXPECT_EQ(is_ip_address(c.text), c.ok) << c.text;

    struct {
        const char *mask;
        int len;
    } masks[] = {{"255.255.255.0", 24}, {"0.0.0.0", 0}, {"255.255.255.255", 32}, {"255.0.255.0", 8}};
    for (auto &c : masks)
        EXPECT_EQ(get_prefix_len_by_mask(c.mask), c.len) << c.mask;
    // Twenty bits are two full octets and four more bits; 11110000 is 240.
    EXPECT_STREQ(get_mask_by_prefix_len(20), "255.255.240.0");
}

TEST(OnvifUtil, Base64BothWays)
{
    // The last row gives its length explicitly, since it starts with a NUL. Its bytes 00 ff 10
    // split into the six-bit values 0, 15, 60 and 16, which are the letters A, P, 8 and Q. The
    // rows before it cover each padding form and empty input.
    struct {
        std::string bin, text;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {std::string("\0\xff\x10", 3), "AP8Q"}};
    for (auto &c : cases) {
        char out[16];
        ASSERT_EQ(base64_encode((const uint8_t *)c.bin.data(), (uint32_t)c.bin.size(), out, sizeof(out)), 1);
        EXPECT_EQ(std::string(out), c.text);
        uint8_t back[16];
        // The decoder returns the number of bytes written and adds no terminator to rely on, so
        // the comparison uses that length.
        int n = base64_decode(c.text.c_str(), back, sizeof(back));
        EXPECT_EQ(std::string((char *)back, (size_t)n), c.bin);
    }
    // Three bytes encode to four characters, and with the terminating NUL that makes five, one
    // more than this buffer holds.
    char small[4];
    EXPECT_EQ(base64_encode((const uint8_t *)"abc", 3, small, sizeof(small)), 0) << "no room for the terminator";
    // "YWJj" stands for three bytes. With room for two the decoder reports -1 and does not pass
    // off a shortened result as success.
    uint8_t tiny[2];
    EXPECT_EQ(base64_decode("YWJj", tiny, sizeof(tiny)), -1) << "the output filled up first";
}

namespace {
// The result starts with NUL, so callers use size() or data() with a length, or cut off the first
// byte where a C string is needed.
std::string every_byte()
{
    std::string all;
    // The counter is an int because a byte-sized one would wrap from 255 to 0 and the loop would
    // not end.
    for (int v = 0; v < 256; v++)
        all += static_cast<char>(v);
    return all;
}
bool is_hex_digit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

// Every byte value through each encoder and back, at each place in a Base64 quad.
TEST(OnvifUtil, EveryByteThroughBase64AndHex)
{
    const std::string all = every_byte();
    // Zero, one or two leading bytes shift each value to another place in its group of three. The
    // total lengths 256, 257 and 258 also end the text with two, one and no padding characters.
    for (int shift = 0; shift < 3; shift++) {
        const std::string bin = std::string(static_cast<size_t>(shift), 'x') + all;
        SCOPED_TRACE(shift);
        // Room for the text and its NUL. For 256 bytes this is 4 * 258 / 3 + 1 = 345, exactly the
        // 344 characters plus one; for 257 and 258 it comes out slightly larger than needed.
        std::vector<char> text(4 * (bin.size() + 2) / 3 + 1);
        ASSERT_EQ(base64_encode((const uint8_t *)bin.data(), (uint32_t)bin.size(), text.data(), (uint32_t)text.size()), 1);
        std::vector<uint8_t> back(bin.size());
        ASSERT_EQ(base64_decode(text.data(), back.data(), (uint32_t)back.size()), (int)bin.size());
        EXPECT_EQ(std::string(back.begin(), back.end()), bin);
    }
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; i++) {
        // "A" then the character: its value lands in the low bits of the byte ("AA==" is 0).
        char text[5] = {'A', alphabet[i], '=', '=', 0};
        uint8_t out[2];
        ASSERT_EQ(base64_decode(text, out, sizeof(out)), 1) << alphabet[i];
        // "A" supplies six zero bits, so only the top two bits of the second value reach the byte:
        // '/' is 63 and gives 3, 'Z' is 25 and gives 1. The four bits left over before the padding
        // are dropped.
        EXPECT_EQ(out[0], i >> 4) << alphabet[i];
        char quad[5] = {alphabet[i], 'A', '=', '=', 0};
        ASSERT_EQ(base64_decode(quad, out, sizeof(out)), 1) << alphabet[i];
        // In the first place the character supplies the upper six bits: 'Z' is 25 and gives 100,
        // '/' is 63 and gives 252. Together the two checks pin down all six bits of each
        // character.
        EXPECT_EQ(out[0], (i << 2) & 0xff) << alphabet[i];
    }

    // Hex with a key, upper or lower case; anything but a hex digit refused.
    for (int key : {0, 7, 3}) {
        // The encoder allocates the text and the caller frees it. The local name hides the helper
        // hex() for the rest of this loop.
        char *hex = hex_encode_xor((const uint8_t *)all.data(), (int)all.size(), key);
        ASSERT_NE(hex, nullptr);
        for (bool lower : {false, true}) {
            // Works on a copy, because lowercase changes its argument in place and the encoder's
            // own text has to stay intact.
            std::string text = hex;
            if (lower)
                lowercase(text.data());
            int n = 0;
            // The decoded length comes back through n. It is needed because the data contains a
            // NUL, which would end a C string at the first byte. The decoded block also belongs to
            // the caller.
            uint8_t *bin = hex_decode_xor(text.c_str(), key, &n);
            ASSERT_NE(bin, nullptr);
            EXPECT_EQ(std::string((char *)bin, (size_t)n), all) << key;
            free(bin);
        }
        free(hex);
    }
    // Starts at 1, since a zero would end the string and test a lone "4" instead of a bad digit.
    for (int c = 1; c < 256; c++) {
        if (is_hex_digit(c))
            continue;
        // The first character is a valid digit, so the refusal has to come from looking at the
        // second one. The length pointer may be null, as in this call.
        const char text[] = {'4', static_cast<char>(c), 0};
        EXPECT_EQ(hex_decode_xor(text, 0, nullptr), nullptr) << c;
    }

    // The digest's 16 bytes as 32 lower-case digits, for every byte value.
    for (int from = 0; from < 256; from += 16) {
        uint8_t bin[16], back[16];
        for (int i = 0; i < 16; i++)
            bin[i] = (uint8_t)(from + i);
        // 32 digits and the terminator.
        char hex[33];
        digest_cvt_hex(bin, hex);
        ASSERT_EQ(digest_hex_to_bin(hex, back), 1) << hex;
        EXPECT_EQ(memcmp(bin, back, 16), 0) << hex;
    }
    // Only digits and lower-case letters are skipped here. 'A' to 'F' must be refused, unlike in
    // hex_decode_xor, which takes both cases.
    for (int c = 1; c < 256; c++) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            continue;
        // The bad character is in the last of the 32 places, so a decoder that stopped checking
        // early would let it through.
        std::string hex(32, '0');
        hex[31] = static_cast<char>(c);
        uint8_t back[16];
        EXPECT_EQ(digest_hex_to_bin(hex.c_str(), back), 0) << c;
    }
}

// The discovery reply's scrambled stream address: every byte value but the terminator comes
// back, from upper- or lower-case digits; anything but a hex digit is refused.
TEST(OnvifUtil, ScrambledAddressCarriesEveryByte)
{
    // An address is a C string, so the NUL is cut off and 255 values remain.
    const std::string all = every_byte().substr(1);
    // Two digits for each byte and a NUL make 511 characters, and the way back needs 256. Both
    // buffers are exactly as large as required.
    std::vector<char> hex(2 * all.size() + 1), back(all.size() + 1);
    // These two functions return 0 for success and -1 for failure, the reverse of the Base64
    // encoder and digest_hex_to_bin, where 1 is success.
    ASSERT_EQ(onvif_xaddr_scramble(all.c_str(), hex.data(), (int)hex.size()), 0);
    ASSERT_EQ(onvif_xaddr_unscramble(hex.data(), back.data(), (int)back.size()), 0);
    EXPECT_EQ(std::string(back.data()), all);
    std::string lower = hex.data();
    lowercase(lower.data());
    ASSERT_EQ(onvif_xaddr_unscramble(lower.c_str(), back.data(), (int)back.size()), 0);
    EXPECT_EQ(std::string(back.data()), all);
    for (int c = 1; c < 256; c++) {
        if (is_hex_digit(c))
            continue;
        const char text[] = {'4', static_cast<char>(c), 0};
        // Has room for the one decoded byte and its NUL, so a refusal can't be for lack of space.
        char out[4];
        EXPECT_EQ(onvif_xaddr_unscramble(text, out, sizeof(out)), -1) << c;
    }
}

TEST(OnvifUtil, WordScanner)
{
    char w[64];
    // Receives the position where a scan stopped. Handing it back as the start of the next call
    // walks a line word by word.
    int next = 0;
    const char *ct = "application/soap+xml; charset=utf-8";
    // The word ends before the semicolon, while '/' and '+' are part of it.
    get_line_word(ct, 0, (int)strlen(ct), w, sizeof(w), &next, WORD_TYPE_STRING);
    EXPECT_STREQ(w, "application/soap+xml");
    get_line_word(ct, next, (int)strlen(ct), w, sizeof(w), &next, WORD_TYPE_STRING);
    EXPECT_STREQ(w, ";") << "a separator alone is a word";
    // A number that runs into a letter gives an empty word, not 12, so a caller doesn't mistake
    // the first digits of something else for a value.
    get_line_word("12a 5", 0, 5, w, sizeof(w), &next, WORD_TYPE_NUM);
    EXPECT_STREQ(w, "");
    // Leading blanks are skipped, and the blank after 345 ends the number, so the x behind it
    // doesn't spoil it.
    get_line_word("  345 x", 0, 7, w, sizeof(w), &next, WORD_TYPE_NUM);
    EXPECT_STREQ(w, "345");
    // Six characters into a buffer of four: the result is empty instead of cut to "abc", which a
    // caller could take for a whole word.
    get_line_word("abcdef", 0, 6, w, 4, &next, WORD_TYPE_STRING);
    EXPECT_STREQ(w, "") << "a word as long as the buffer is dropped";
}

TEST(OnvifUtil, DefaultGatewayFromTheRouteTable)
{
    std::filesystem::create_directories(test_root() + "/proc/net");
    const std::string route = test_root() + "/proc/net/route";
    // The kernel prints addresses as hex of the value in memory order, which reads backwards on a
    // little-endian machine: 0101A8C0 holds the bytes C0 A8 01 01, or 192.168.1.1. The row with
    // destination 00000000 is the default route; the first row, for the local network, must be
    // passed over.
    test_write_file(route, "Iface\tDestination\tGateway\tFlags\n"
                           "wlan0\t0000A8C0\t00000000\t0001\n"
                           "wlan0\t00000000\t0101A8C0\t0003\n");
    ASSERT_NE(get_default_gateway(), nullptr);
    EXPECT_STREQ(get_default_gateway(), "192.168.1.1");
    // With only the local network's row left there is no default route. The plain lookup then
    // returns null, while the fallback function still gives an address.
    test_write_file(route, "Iface\tDestination\tGateway\tFlags\nwlan0\t0000A8C0\t00000000\t0001\n");
    EXPECT_EQ(get_default_gateway(), nullptr);
    EXPECT_STREQ(get_default_gateway_fallback(), "192.168.31.1");
    // Takes the table away again so that a later test does not find this route.
    std::filesystem::remove(route);
}

// ---------------------------------------------------------------- XML reader

namespace {

// Ties a tree to the buffer it was parsed from. The reader takes a mutable char pointer, so it
// gets a private copy of the document, and the destructor deletes the tree before text is
// destroyed. After a refused document root is null and is passed to xml_node_del like that.
// Objects are used in place and not copied, as a copy would delete the same tree again.
struct Parsed {
    std::string text;
    xml_node *root = nullptr;
    explicit Parsed(const std::string &s) : text(s) { root = xxx_hxml_parse(text.data(), (int)text.size()); }
    ~Parsed() { xml_node_del(root); }
};

} // namespace

TEST(OnvifXml, AcceptsAndRefusesAsTheReaderDefines)
{
    // Names that close an element are compared without regard to case. Text in front of a child
    // element is refused, as is a second prolog, but whatever follows the closed root is not
    // looked at. Attribute values may be unquoted or stand in either kind of quotes.
    struct {
        const char *doc;
        bool ok;
    } cases[] = {
        {"<?xml version=\"1.0\"?><a/>", true},
        {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>", false},
        {"<a><b>x</b><c/></a>", true},
        {"<a>x<b/></a>", false},
        {"<A></a>", true},
        {"<a></b>", false},
        {"<a><b></a>", false},
        {"<a>", false},
        {"<a attr=\"unclosed></a>", false},
        {"<a>text", false},
        {"<a/>trailing junk <<", true},
        {"", false},
        {"   ", false},
        {"x<a/>", false},
        {"<a b=1 c=\"2\" d='3'></a>", true},
    };
    for (auto &c : cases) {
        Parsed p(c.doc);
        EXPECT_EQ(p.root != nullptr, c.ok) << c.doc;
    }
}

// What a client escapes comes back as the text it meant, in element text and attribute values;
// what is no entity stays as written, and escaping it again gives back the client's text.
TEST(OnvifXml, EntitiesAndCharacterReferencesDecodeAndEscapeBack)
{
    // Decoding is done once: "&#38;amp;" becomes "&amp;" and not "&". References to zero, to a
    // surrogate such as D800, or beyond 10FFFF stay as written, as do those without digits or
    // without a semicolon. &#x1F600; shows the four-byte case: its 21 bits split into 0, 1F, 18
    // and 0 and give F0 9F 98 80.
    struct {
        const char *wire;
        const char *text;
    } rows[] = {
        {"a&amp;b", "a&b"},
        {"x]]&gt;y", "x]]>y"},
        {"&lt;e/&gt;", "<e/>"},
        {"&quot;&apos;", "\"'"},
        {"&#233;&#xE9;&#Xe9;", "\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        {"&#38;amp;", "&amp;"},
        {"a&b", "a&b"},
        {"&#0;&#xD800;&#x110000;&#;&#x;&amp", "&#0;&#xD800;&#x110000;&#;&#x;&amp"},
        {"&unknown;", "&unknown;"},
    };
    for (const auto &r : rows) {
        // Puts the same wire text in a quoted attribute, an unquoted one and element text. So no
        // row may contain a raw quote, blank, '<' or '>', which would end one of them early.
        std::string doc = std::string("<r a=\"") + r.wire + "\" b=" + r.wire + "><t>" + r.wire + "</t></r>";
        Parsed p(doc.c_str());
        ASSERT_NE(p.root, nullptr) << r.wire;
        EXPECT_STREQ(xml_attr_get(p.root, "a"), r.text) << r.wire;
        EXPECT_STREQ(xml_attr_get(p.root, "b"), r.text) << "unquoted, " << r.wire;
        xml_node *t = xml_node_get(p.root, "t");
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->data, r.text) << r.wire;
        // dlen is the length after decoding: "a&amp;b" has seven characters on the wire and must
        // report 3.
        EXPECT_EQ(t->dlen, (int)strlen(r.text)) << r.wire;
        char esc[256];
        ASSERT_GE(xml_escape(esc, sizeof(esc), r.text), 0);
        // The round trip: the decoded text is escaped and parsed a second time. Rows that were
        // left undecoded, such as "&unknown;", have their ampersand escaped here and come back
        // unchanged.
        std::string again = std::string("<t>") + esc + "</t>";
        Parsed q(again.c_str());
        ASSERT_NE(q.root, nullptr) << esc;
        EXPECT_STREQ(q.root->data, r.text) << esc;
    }
}

TEST(OnvifUtil, XmlEscapeKeepsNoMarkupAndFailsWhenFull)
{
    char out[64];
    // The return value is the length without the NUL: six letters and entities of 5, 4, 4, 6 and 6
    // characters make 31.
    EXPECT_EQ(xml_escape(out, sizeof(out), "a&b<c>d\"e'f"), 31);
    EXPECT_STREQ(out, "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // The literals are split because a hex escape swallows the hex digits after it; "\x01b" would
    // be one character. Of the 14 characters, a, b, c, 0x7f and d take five, "&#9;" four and
    // "&#10;" five. Tab and newline are written as references and so survive, while 0x01 and 0x1b
    // disappear.
    EXPECT_EQ(xml_escape(out, sizeof(out), "a\x01" "b\x1b" "c\x7f\td\n"), 14) << "controls XML cannot carry are dropped";
    EXPECT_STREQ(out, "abc\x7f&#9;d&#10;");
    // What XML 1.0 does not allow, other than controls, becomes U+FFFD: broken UTF-8, U+FFFE,
    // U+FFFF; the planes' other last code points are characters.
    EXPECT_GT(xml_escape(out, sizeof(out), "a\xef\xbf\xbe" "b\xef\xbf\xbf" "c\xff\xed\xa0\x80" "d\xf0\x9f\xbf\xbf"), 0);
    // U+FFFE and U+FFFF give one replacement each, but the broken sequence gives one for each
    // byte: ff, ed, a0 and 80 become four. The last four bytes are U+1FFFF and pass through
    // unchanged.
    EXPECT_STREQ(out, "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "d\xf0\x9f\xbf\xbf");
    // "&amp;" needs five characters and the NUL, so a capacity of 5 fails and 6 is just enough.
    // The last call shows that a null text counts as empty.
    EXPECT_EQ(xml_escape(out, 5, "&"), -1) << "no room for the entity and the NUL";
    EXPECT_EQ(xml_escape(out, 6, "&"), 5);
    EXPECT_EQ(xml_escape(out, sizeof(out), nullptr), 0);
}

TEST(OnvifUtil, Utf8CopyCutsOnACharacterBoundary)
{
    // cap includes the terminator, so a cap of 4 leaves three bytes for text. In the row with two
    // four-byte characters a cap of 8 leaves seven, and only the first fits. With a cap of 2 not
    // even a two-byte character fits, and the result is empty.
    struct {
        const char *src;
        size_t cap;
        const char *want;
    } rows[] = {
        {"abc", 8, "abc"},
        {"abcdef", 4, "abc"},
        {"ab\xc3\xa9", 4, "ab"},            // the cut would split é
        {"ab\xc3\xa9", 5, "ab\xc3\xa9"},    // é fits whole
        {"a\xe2\x82\xac", 3, "a"},          // € cut after its second byte
        {"a\xe2\x82\xac", 4, "a"},          // ... or after its first two
        {"a\xe2\x82\xac" "b", 5, "a\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 8, "\xf0\x9f\x98\x80"},
        {"\xc3\xa9\xc3\xa9", 2, ""},
    };
    for (const auto &r : rows) {
        char out[16];
        // Filled with a letter so that a missing terminator shows up as trailing Zs. The real
        // buffer is larger than each cap in the table.
        memset(out, 'Z', sizeof(out));
        utf8_copy(out, r.cap, r.src);
        EXPECT_STREQ(out, r.want) << r.src << " cap " << r.cap;
    }
}

TEST(OnvifXml, TreeTextsAttributesAndPrefixMatching)
{
    Parsed p("<s:Envelope><s:Body><a x=1 y=\"2\" z='3'>  &lt; </a><b/></s:Body></s:Envelope>");
    ASSERT_NE(p.root, nullptr);
    // xml_node_soap_get compares only the part after the colon, on both sides: "Body" and
    // "env:Body" both find s:Body. Clients choose their own prefixes, so request elements have to
    // be looked up this way.
    xml_node *body = xml_node_soap_get(p.root, "Body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(xml_node_get(p.root, "Body"), nullptr) << "the plain lookup keeps prefixes";
    EXPECT_NE(xml_node_soap_get(p.root, "env:Body"), nullptr);
    xml_node *a = xml_node_get(body, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->data, "  < ") << "entities decoded; leading and trailing blanks kept";
    EXPECT_STREQ(xml_attr_get(a, "x"), "1");
    EXPECT_STREQ(xml_attr_get(a, "Y"), "2");
    EXPECT_STREQ(xml_attr_get(a, "z"), "3") << "single quotes are quotes too";
    // Children are chained through next in document order, so b directly follows a.
    EXPECT_EQ(a->next, xml_node_get(body, "b"));

    // Both names lose their prefix and are then compared without regard to case. The whole name
    // must match: "Envelop" is not taken for "Envelope", and equal-looking structure as in a:b and
    // c:d is not enough.
    struct {
        const char *a, *b;
        bool match;
    } names[] = {{"s:Envelope", "Envelope", true},        {"SOAP-ENV:Envelope", "envelope", true},
                 {"envelope", "Envelope", true},          {"tds:GetServices", "x:getservices", true},
                 {"Envelop", "Envelope", false},          {"a:b", "c:d", false}};
    for (auto &n : names)
        EXPECT_EQ(soap_strcmp(n.a, n.b) == 0, n.match) << n.a << " " << n.b;
}

TEST(OnvifXml, DepthAndAttributeLimits)
{
    // Opens depth elements inside each other and closes them again; nested(2) is "<e><e></e></e>".
    // The two checks after it put the limit between 1023 and 1024 open elements.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++)
            s += "<e>";
        for (int i = 0; i < depth; i++)
            s += "</e>";
        return s;
    };
    EXPECT_NE(Parsed(nested(1023)).root, nullptr);
    EXPECT_EQ(Parsed(nested(1024)).root, nullptr);

    // attrs(2) gives the element a with k0="v" and k1="v". The names differ, so the limit is the
    // only reason to refuse the document.
    auto attrs = [](int n) {
        std::string s = "<a";
        for (int i = 0; i < n; i++)
            s += " k" + std::to_string(i) + "=\"v\"";
        return s + "/>";
    };
    Parsed ok(attrs(63));
    ASSERT_NE(ok.root, nullptr);
    // Walks the attribute chain, because a reader that silently dropped some attributes would also
    // return a root.
    int count = 0;
    for (xml_node *x = ok.root->f_attrib; x; x = x->next)
        count++;
    EXPECT_EQ(count, 63);
    EXPECT_EQ(Parsed(attrs(64)).root, nullptr) << "more attributes than the table holds reject the document";
}

TEST(OnvifXml, ATreeHasAtMostTheBoundOfNodesElementsAndAttributesTogether)
{
    // A root and n - 1 children: n elements; each child may carry attributes, which count too.
    auto doc = [](int elements, const std::string &child) {
        std::string s = "<r>";
        // Counting starts at 1 because the root is itself an element; three elements are the root
        // and two children.
        for (int i = 1; i < elements; i++)
            s += child;
        return s + "</r>";
    };
    // With a bound of N, N/2 elements make N/2 - 1 children with one attribute each, N - 1 records
    // in all, which fits. One more child adds an element and an attribute and comes to N + 1,
    // which doesn't.
    struct Case {
        const char *what;
        std::string text;
        bool parses;
    } cases[] = {
        {"elements up to the bound", doc(XML_MAX_NODES, "<a/>"), true},
        {"one element more", doc(XML_MAX_NODES + 1, "<a/>"), false},
        {"half as many elements with an attribute each", doc(XML_MAX_NODES / 2, "<a k=1/>"), true},
        {"the same and one more", doc(XML_MAX_NODES / 2 + 1, "<a k=1/>"), false},
        {"a body of a million elements", doc(1000000, "<a/>"), false},
    };
    for (Case &c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(p.root != nullptr, c.parses) << c.what;
    }
}

TEST(OnvifXml, NeverReadsPastItsLength)
{
    // Cut in the middle of every construct; the reader gets exactly len bytes of heap (ASan
    // watches the byte after them).
    const std::string doc = "<?xml v=\"1\"?><a k=\"v\" j=w><b>text</b><c/></a>";
    // Stops one short of the full document, so even the longest piece lacks its last '>' and each
    // piece must be refused.
    for (size_t len = 1; len < doc.size(); len++) {
        // The vector is exactly len bytes and has no NUL after it. A reader that looked for a
        // terminator instead of counting would step outside the allocation.
        std::vector<char> buf(doc.begin(), doc.begin() + (long)len);
        xml_node *r = xxx_hxml_parse(buf.data(), (int)len);
        EXPECT_EQ(r, nullptr) << len;
        // The pointer is null when the check above holds; otherwise this releases the unexpected
        // tree.
        xml_node_del(r);
    }
}

// ---------------------------------------------------------------- HTTP messages

class OnvifHttpMsg : public ::testing::Test {
protected:
    // The system buffers are set up before the message pool and released after it, in reverse
    // order. When one of these checks fails, the test body is skipped.
    void SetUp() override
    {
        ASSERT_EQ(sys_buf_init(), 1);
        ASSERT_EQ(http_msg_buf_init(16), 1);
    }
    void TearDown() override
    {
        http_msg_buf_deinit();
        sys_buf_deinit();
    }
    // Parses a header block; the message or null.
    http_msg *parse(std::string text, int *result = nullptr)
    {
        // Takes a message from the pool. On success the caller owns it and must give it back with
        // free_http_msg; on refusal it goes back here, so a test that expects null has nothing to
        // release.
        http_msg *m = get_msg_buf();
        EXPECT_NE(m, nullptr);
        if (!m)
            return nullptr;
        // The header block is copied into the message's own buffer and parsed there, so the text
        // argument may go away afterwards. snprintf cuts at NET_BUF_SIZE and stops at the first
        // NUL.
        snprintf(m->msg_buf, NET_BUF_SIZE, "%s", text.c_str());
        // A negative result is a refusal. It is stored in result before that is tested, so a
        // caller can see the value even when it gets null back.
        int r = http_msg_parse_part1(m->msg_buf, (int)strlen(m->msg_buf), m);
        if (result)
            *result = r;
        if (r < 0) {
            free_http_msg(m);
            return nullptr;
        }
        return m;
    }
};

TEST_F(OnvifHttpMsg, StartLineHeadersAndContentType)
{
    // The type is matched without regard to case and what follows the semicolon is ignored. An
    // unknown type such as image/jpeg doesn't fail the parse but yields CTT_NULL, leaving the
    // decision to the caller.
    struct {
        const char *ctype;
        int code;
    } types[] = {{"application/soap+xml; charset=utf-8", CTT_XML}, {"Application/SOAP+XML", CTT_XML},
                 {"application/octet-stream", CTT_BIN},           {"text/plain", CTT_TXT},
                 {"text/html", CTT_HTM},                          {"application/sdp", CTT_SDP},
                 {"image/jpeg", CTT_NULL}};
    for (auto &t : types) {
        http_msg *m = parse(std::string("POST /onvif/device_service HTTP/1.1\r\nContent-Type: ") + t.ctype +
                            "\r\nContent-Length: 12\r\n\r\n");
        ASSERT_NE(m, nullptr) << t.ctype;
        EXPECT_EQ(m->ctt_type, t.code) << t.ctype;
        EXPECT_EQ(m->ctt_len, 12);
        // msg_type is 0 for a request and 1 for a response. It decides how msg_sub_type is read:
        // as a method code here, as the status number 200 in the response below.
        EXPECT_EQ(m->msg_type, 0);
        EXPECT_EQ(m->msg_sub_type, (uint32_t)HTTP_MT_POST);
        // The protocol version stays attached to the URL, so code that compares request_url must
        // expect it there.
        EXPECT_STREQ(m->request_url, "/onvif/device_service HTTP/1.1");
        EXPECT_STREQ(http_get_header_value(m, "content-type"), t.ctype);
        free_http_msg(m);
    }
    http_msg *r = parse("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->msg_type, 1);
    EXPECT_EQ(r->msg_sub_type, 200u);
    free_http_msg(r);
    EXPECT_EQ(hdrv_buf_free_count(), (uint32_t)HDRV_BUF_NUM) << "every header line went back";
}

TEST_F(OnvifHttpMsg, RefusedHeaders)
{
    // Content-Length has to be a plain decimal number from start to end. "12abc" is not read as
    // 12, nor "0x10" as 0, because a wrong body length would shift where the next message begins.
    const char *bad[] = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE /x HTTP/1.1\r\n\r\n", // 31-character method
        "POST /x HTTP/1.1\r\nHost : x\r\n\r\n",                 // blank before the colon
        "HTTP/1.1 OK\r\n\r\n",                                  // response without a status
        "POST /x HTTP/1.1",                                      // no line end at all
        "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n",
    };
    for (const char *b : bad)
        EXPECT_EQ(parse(b), nullptr) << b;
    // A refused parse must also return the header lines it had already taken, or repeated bad
    // requests would drain the pool.
    EXPECT_EQ(hdrv_buf_free_count(), (uint32_t)HDRV_BUF_NUM);
}

TEST_F(OnvifHttpMsg, LengthsPastTheCeilingReadAsTheCeiling)
{
    // The server refuses what is over its bounds; the parser only keeps the sum from overflowing.
    const std::pair<const char *, long> cases[] = {
        {"33554433", 33554433},
        {"1073741824", HTTP_LENGTH_CEILING},
        {"1073741825", HTTP_LENGTH_CEILING},
        {"99999999999999999999999", HTTP_LENGTH_CEILING},
    };
    // The first length is 2^25 + 1 and comes through unchanged. The last has 23 digits, more than
    // a 64-bit integer can hold, so the parser has to stop adding digits before the sum overflows.
    for (const auto &[text, want] : cases) {
        http_msg *m = parse(std::string("POST /x HTTP/1.1\r\nContent-Length: ") + text + "\r\n\r\n");
        ASSERT_NE(m, nullptr) << text;
        EXPECT_EQ(m->ctt_len, want) << text;
        free_http_msg(m);
    }
}

TEST_F(OnvifHttpMsg, HeaderLinesBeyondThePoolFailTheParse)
{
    // Each message carries 60 header lines. At one unit a line, two of them take at least 120 of
    // the 128 units and leave too few for a third.
    std::string many = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 60; i++)
        many += "X" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    http_msg *a = parse(many), *b = parse(many);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(parse(many), nullptr) << "128 units hold two such messages, not three";
    free_http_msg(a);
    free_http_msg(b);
    // Includes the units the third parse had picked up before it ran out, which it must have
    // returned when it failed.
    EXPECT_EQ(hdrv_buf_free_count(), (uint32_t)HDRV_BUF_NUM);
}

TEST_F(OnvifHttpMsg, DigestCredentials)
{
    // The scheme name is matched in any case. nc is read as hex, so 0000000a is 10; with a stray
    // letter, as in 0000000ag, the count becomes 0 but the credentials are still accepted. A
    // missing response, another scheme or a quote that is not closed properly refuses them.
    struct {
        const char *auth;
        int ok;
        const char *qop;
        uint32_t nc;
    } cases[] = {
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", response=\"abc\"", 1, "", 0},
        {"digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", response=\"abc\", qop=auth, cnonce=\"c\", "
         "nc=0000000a",
         1, "auth", 10},
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", response=\"abc\", qop=auth, nc=0000000ag", 1,
         "auth", 0},
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\"", 0, "", 0},
        {"Basic dTpw", 0, "", 0},
        {"Digest username=\"u, realm=\"r\"", 0, "", 0},
    };
    for (auto &c : cases) {
        http_msg *m = parse(std::string("POST /x HTTP/1.1\r\nAuthorization: ") + c.auth + "\r\n\r\n");
        ASSERT_NE(m, nullptr) << c.auth;
        http_digest_auth a;
        EXPECT_EQ(http_parse_digest_auth(m, &a), c.ok) << c.auth;
        // The fields are compared only after a successful parse; the struct is not initialised
        // here, so after a refusal they are not looked at.
        if (c.ok) {
            EXPECT_STREQ(a.auth_name, "u");
            EXPECT_STREQ(a.auth_uri, "/x");
            EXPECT_STREQ(a.auth_qop, c.qop);
            EXPECT_EQ(a.auth_nc, c.nc) << c.auth;
        }
        free_http_msg(m);
    }
}

// ---------------------------------------------------------------- enumerations

TEST(OnvifEnum, WordsBothWays)
{
    // Two kinds of fallback for unknown words: most conversions choose a default, as "onvif" gives
    // 2 like h264 and "nobody" gives the lowest user level, while stream types and capability
    // categories return -1 and leave the refusal to the caller.
    EXPECT_EQ(onvif_StringToVideoEncoding("h264"), 2);
    EXPECT_EQ(onvif_StringToVideoEncoding("onvif"), 2);
    EXPECT_EQ(onvif_StringToUserLevel("operator"), 1);
    EXPECT_EQ(onvif_StringToUserLevel("nobody"), 2);
    // The numbers don't follow the words across types: ON is 0 for the IR cut filter, while OFF is
    // 0 for wide dynamic range. A value must go only through the functions of its own type.
    EXPECT_EQ(onvif_StringToIrCutFilterMode("ON"), 0);
    EXPECT_EQ(onvif_StringToIrCutFilterMode("OFF"), 1);
    EXPECT_EQ(onvif_StringToWideDynamicMode("OFF"), 0);
    // The two directions of the stream type use different spellings: the word written for 2 is not
    // accepted back, while "rtp-multicast" is read as 1.
    EXPECT_STREQ(onvif_StreamTypeToString(2), "RTP_Unicast");
    EXPECT_EQ(onvif_StringToStreamType("RTP_Unicast"), -1);
    EXPECT_EQ(onvif_StringToStreamType("rtp-multicast"), 1);
    EXPECT_EQ(onvif_StringToCapabilityCategory("ptz"), 6);
    EXPECT_EQ(onvif_StringToCapabilityCategory("x"), -1);
    EXPECT_STREQ(onvif_CapabilityCategoryToString(9), "All");
    // Values outside the table also get a default word, so the caller receives a printable string
    // and not null: -1 reads as H264 and 7 as User.
    EXPECT_STREQ(onvif_VideoEncodingToString(-1), "H264");
    EXPECT_STREQ(onvif_UserLevelToString(7), "User");
    EXPECT_EQ(onvif_StringToRecordingStatus("?"), 5);
    EXPECT_EQ(onvif_StringToSearchState("?"), 3);
    EXPECT_EQ(onvif_StringToTrackType("metadata"), 2);
    EXPECT_EQ(onvif_StringToPropertyOperation("changed"), 2);
    EXPECT_STREQ(onvif_ReverseModeToString(3), "Extended");
    EXPECT_STREQ(onvif_DiscoveryModeToString(1), "NonDiscoverable");
}

// ---------------------------------------------------------------- configuration file

class OnvifConfig : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so the path is worked out anew each time.
    // The file lies below the test root.
    std::string path = test_root() + "/oem/config.xml";
    void SetUp() override { std::filesystem::create_directories(test_root() + "/oem"); }
    // Removing a file that does not exist is no error, so tests that leave none need no special
    // case.
    void TearDown() override { std::filesystem::remove(path); }
    // Writes the file and runs onvif_init again, which refills the global configuration and
    // runtime values. What a test reads afterwards belongs to its latest load.
    void load(const std::string &xml)
    {
        test_write_file(path, xml);
        onvif_init();
    }
};

TEST_F(OnvifConfig, MissingOrBrokenFileKeepsTheDefaults)
{
    std::filesystem::remove(path);
    onvif_init();
    EXPECT_EQ(g_onvif_cfg.profiles, nullptr);
    EXPECT_EQ(g_onvif_runtime.local_port, 8081);
    // The closing tag of config is missing, so the whole document is refused. The port before the
    // break must not be taken over either.
    load("<config><server_port>9000</server_port>");
    EXPECT_EQ(g_onvif_runtime.local_port, 8081) << "an unparsable file changes nothing";
    // Well formed but far larger than a maker's file: not read.
    load("<config><server_port>9000</server_port><note>" + std::string(512 * 1024, 'x') + "</note></config>");
    EXPECT_EQ(g_onvif_runtime.local_port, 8081) << "a file larger than 512 KiB changes nothing";
    load("<config><server_port>9000</server_port><note>" + std::string(1000, 'x') + "</note></config>");
    EXPECT_EQ(g_onvif_runtime.local_port, 9000) << "the same file of a usual size is read";
}

TEST_F(OnvifConfig, IdentityPortFlagsUsersScopesAndEvents)
{
    // The elements stand in an order the checks depend on: the user and scope runs each include
    // entries to be skipped, and one scope comes after the event element.
    load("<c><server_ip>10.1.2.3</server_ip><server_port>0</server_port><need_auth>3</need_auth>"
         "<log_enable>0</log_enable><information><Manufacturer>M &amp; Co</Manufacturer><Model>X</Model>"
         "</information>"
         "<user><username>admin</username><password>pw</password></user>"
         "<user><username>op</username><userlevel>Operator</userlevel></user>"
         "<user><username>odd</username><userlevel>Boss</userlevel></user>"
         "<user><username>admin</username><password>other</password></user>"
         "<user><password>nobody</password></user>"
         "<scope>onvif://a</scope><scope>onvif://b</scope>"
         "<event><renew_interval>5</renew_interval><simulate_enable>0</simulate_enable>"
         "<simulate_interval>-1</simulate_interval></event>"
         "<scope>onvif://after-another-element</scope></c>");
    const ONVIF_CFG &c = g_onvif_cfg;
    EXPECT_EQ(g_onvif_runtime.local_port, 8081) << "port 0 means the default";
    EXPECT_STREQ(g_onvif_runtime.local_ip, "10.1.2.3");
    // The default port replaces the 0 before the address is put together, so device_xaddr must
    // contain 8081.
    EXPECT_STREQ(c.device_xaddr, "http://10.1.2.3:8081/device_service");
    // Any value other than 0 switches the flag on in this file's sense; 3 works like 1.
    EXPECT_TRUE(c.flags & ONVIF_FLAG_NEED_AUTH);
    EXPECT_FALSE(c.flags & ONVIF_FLAG_LOG);
    EXPECT_FALSE(c.flags & ONVIF_FLAG_SIMULATE);
    EXPECT_STREQ(c.DeviceInformation.Manufacturer, "M & Co") << "the file's entities are decoded";
    EXPECT_STREQ(c.DeviceInformation.SerialNumber, "");
    // A user without a level gets 0, but one with an unknown level such as Boss gets 2, the level
    // of an ordinary user. A missing password becomes the empty string. Skipped users take no
    // slot, so the three accepted ones lie next to each other.
    struct {
        int slot;
        const char *name, *password;
        int level;
    } users[] = {{0, "admin", "pw", 0}, {1, "op", "", 1}, {2, "odd", "", 2}};
    for (auto &u : users) {
        EXPECT_STREQ(c.users[u.slot].Username, u.name);
        EXPECT_STREQ(c.users[u.slot].Password, u.password);
        EXPECT_EQ(c.users[u.slot].UserLevel, u.level) << u.name;
        EXPECT_EQ(c.users[u.slot].fixed, 1);
    }
    EXPECT_STREQ(c.users[3].Username, "") << "a repeated name and a user without name are skipped";
    EXPECT_STREQ(onvif_get_user_password("admin"), "pw");
    // User names compare exactly, unlike the profile and video source tokens, which are found in
    // any case.
    EXPECT_EQ(onvif_get_user_password("Admin"), nullptr);
    EXPECT_STREQ(c.scopes[0].scope, "onvif://a");
    EXPECT_STREQ(c.scopes[1].scope, "onvif://b");
    EXPECT_STREQ(c.scopes[2].scope, "") << "scopes after another element are not read";
    EXPECT_EQ(c.renew_interval, 5);
    EXPECT_EQ(c.simulate_interval, -1);
}

TEST_F(OnvifConfig, ProfilesShareEqualConfigurations)
{
    // Set before load, because the profiles' stream addresses are put together from this port and
    // path while the file is read.
    onvif_set_rtsp_info(8554, "/stream/av1_0");
    // The same text goes into the first two profiles, so their encoder settings are equal in each
    // field and must end up as one shared configuration.
    const std::string enc = "<video_encoder><width>1024</width><height>768</height><quality>4</quality>"
                            "<framerate>25</framerate><encoding>H264</encoding><h264><gov_length>25</gov_length>"
                            "<h264_profile>High</h264_profile></h264></video_encoder>";
    load("<c><server_ip>127.0.0.1</server_ip>"
         "<profile><video_source><width>1280</width><height>720</height></video_source>" + enc +
         "<audio_source/><audio_encoder><bitrate>64</bitrate><sample_rate>8</sample_rate><encoding>AAC</encoding>"
         "</audio_encoder></profile>"
         "<profile><video_source><width>1280</width><height>720</height></video_source>" + enc + "</profile>"
         "<profile><video_source><width>640</width><height>0</height></video_source>"
         "<video_encoder><width>320</width><height>240</height><mpeg4><gov_length>9</gov_length></mpeg4>"
         "</video_encoder></profile>"
         "<profile><stream_uri>rtsp://cam/x</stream_uri></profile></c>");
    const ONVIF_CFG &c = g_onvif_cfg;
    // Tokens are numbered from 000 in the order of the file. The first is looked up in lower case
    // on purpose, to show that case does not matter.
    onvif_profile *p0 = onvif_find_profile("profile_000"), *p1 = onvif_find_profile("PROFILE_001"),
                  *p2 = onvif_find_profile("PROFILE_002"), *p3 = onvif_find_profile("PROFILE_003");
    ASSERT_TRUE(p0 && p1 && p2 && p3);
    EXPECT_EQ(p0->v_enc_cfg, p1->v_enc_cfg);
    ASSERT_NE(p0->v_enc_cfg, nullptr);
    // Counts the profiles that point to the configuration. Only the first two do, since the third
    // has an encoder of its own size.
    EXPECT_EQ(p0->v_enc_cfg->UseCount, 2);
    EXPECT_EQ(p0->v_enc_cfg->H264Profile, 3);
    EXPECT_STREQ(p0->v_enc_cfg->token, "V_ENC_000");
    EXPECT_EQ(p0->v_src_cfg, p1->v_src_cfg);
    EXPECT_EQ(p0->v_src_cfg->UseCount, 2);
    EXPECT_EQ(p2->v_src_cfg, nullptr) << "a zero height links nothing";
    // The encoder is linked even though the same profile's video source was refused; each part of
    // a profile stands on its own.
    ASSERT_NE(p2->v_enc_cfg, nullptr);
    EXPECT_EQ(p2->v_enc_cfg->Encoding, 0) << "no encoding means JPEG";
    EXPECT_FALSE(p2->v_enc_cfg->flags & VENC_F_MPEG4) << "the MPEG4 block is ignored then";
    ASSERT_NE(p0->a_enc_cfg, nullptr);
    EXPECT_EQ(p0->a_enc_cfg->Encoding, 2);
    EXPECT_EQ(p0->a_src_cfg, c.a_src_cfg);
    EXPECT_TRUE(p0->fixed);
    EXPECT_STREQ(p0->stream_uri, "rtsp://127.0.0.1:8554/stream/av1_0");
    // The second address is the configured path with its last digit raised from 0 to 1.
    EXPECT_STREQ(p1->stream_uri, "rtsp://127.0.0.1:8554/stream/av1_1");
    EXPECT_STREQ(p2->stream_uri, "") << "a third profile gets no address of its own";
    EXPECT_STREQ(p3->stream_uri, "rtsp://cam/x");
    EXPECT_EQ(p0->ptz_cfg, c.ptz_cfg);
    // All four profiles share the single PTZ configuration, including the last, which has nothing
    // but a stream address.
    EXPECT_EQ(c.ptz_cfg->UseCount, 4);
    EXPECT_EQ(onvif_find_ptz_cfg("ptzconfigurationtoken"), nullptr) << "PTZ tokens compare exactly";
    EXPECT_NE(onvif_find_ptz_cfg("PTZConfigurationToken"), nullptr);
}

TEST_F(OnvifConfig, TokenCountersRunUnpadded)
{
    // An empty root gives a configuration without video sources, so the token counter begins at 0.
    load("<c/>");
    // Each width is different, from 100 to 110, so no two requests can share a configuration and
    // eleven are created. The counter is appended to a fixed "V_SRC_00": the tenth is V_SRC_009
    // and the eleventh V_SRC_0010.
    for (int i = 0; i < 11; i++)
        onvif_add_video_source_cfg(100 + i, 100);
    EXPECT_NE(onvif_find_video_source_cfg("V_SRC_0010"), nullptr);
    EXPECT_NE(onvif_find_video_source_cfg("v_src_009"), nullptr);
}

// ---------------------------------------------------------------- faults

namespace {

// One expected fault. A null subcode_ex means that the reply has a single subcode level, and a
// null value means that the code has no fault of its own and must produce the general one.
struct FaultCase {
    int code;
    const char *value, *subcode, *subcode_ex, *reason;
};

// The codes run from -1 down to -71 without a gap; -62 is listed with nulls because it falls back
// to the general fault. The texts are compared character by character with what goes out on the
// wire, so a changed word in the server shows up here.
constexpr FaultCase kFaultCases[] = {
    {-1, "s:Sender", "ter:InvalidArgVal", "ter:InvalidIPv4Address", "Invalid IPv4 Address"},
    {-2, "s:Sender", "ter:InvalidArgVal", "ter:InvalidIPv6Address", "Invalid IPv6 Address"},
    {-3, "s:Sender", "ter:InvalidArgVal", "ter:InvalidDnsName", "Invalid DNS Name"},
    {-4, "s:Sender", "ter:InvalidArgVal", "ter:ServiceNotSupported", "Service Not Supported"},
    {-5, "s:Sender", "ter:InvalidArgVal", "ter:PortAlreadyInUse", "Port Already In Use"},
    {-6, "s:Sender", "ter:InvalidArgVal", "ter:InvalidGatewayAddress", "Invalid Gateway Address"},
    {-7, "s:Sender", "ter:InvalidArgVal", "ter:InvalidHostname", "Invalid Hostname"},
    {-8, "s:Sender", "ter:MissingAttr", nullptr, "Missing Attribute"},
    {-9, "s:Sender", "ter:InvalidArgVal", "ter:InvalidDateTime", "Invalid Datetime"},
    {-10, "s:Sender", "ter:InvalidArgVal", "ter:InvalidTimeZone", "Invalid Timezone"},
    {-11, "s:Sender", "ter:InvalidArgVal", "ter:ProfileExists", "Profile Exist"},
    {-12, "s:Receiver", "ter:Action", "ter:MaxNVTProfiles", "Max Profiles"},
    {-13, "s:Sender", "ter:InvalidArgVal", "ter:NoProfile", "Profile Not Exist"},
    {-14, "s:Sender", "ter:Action", "ter:DeletionOfFixedProfile", "Deleting Fixed Profile"},
    {-15, "s:Sender", "ter:InvalidArgVal", "ter:NoConfig", "Config Not Exist"},
    {-16, "s:Sender", "ter:InvalidArgVal", "ter:NoPTZProfile", "PTZ Profile Not Exist"},
    {-17, "s:Sender", "ter:Action", "ter:NoHomePosition", "No Home Position"},
    {-18, "s:Sender", "ter:Action", "ter:NoToken", "The requested token does not exist."},
    {-19, "s:Sender", "ter:Action", "ter:PresetExist", "The requested name already exist for another preset."},
    {-20, "s:Sender", "ter:Action", "ter:TooManyPresets", "Maximum number of Presets reached."},
    {-21, "s:Sender", "ter:Action", "ter:MovingPTZ", "Preset cannot be set while PTZ unit is moving."},
    {-22, "s:Sender", "ter:InvalidArgVal", "ter:NoEntity", "No such PTZ Node on the device"},
    {-23, "s:Sender", "ter:InvalidArgVal", "ter:InvalidNetworkInterface", "The supplied network interface token does not exist"},
    {-24, "s:Sender", "ter:InvalidArgVal", "ter:InvalidMtuValue", "The MTU value is invalid"},
    {-25, "s:Sender", "ter:InvalidArgVal", "ter:ConfigModify", "The configuration parameters are not possible to set"},
    {-26, "s:Sender", "ter:InvalidArgVal", "ter:ConfigurationConflict", "The new settings conflicts with other uses of the configuration"},
    {-27, "s:Sender", "ter:InvalidArgVal", "ter:InvalidPosition", "Invalid Postion"},
    {-28, "s:Sender", "ter:InvalidArgVal", "ter:TooManyScopes", "The requested scope list exceeds the supported number of scopes"},
    {-29, "s:Sender", "ter:InvalidArgVal", "ter:FixedScope", "Trying to Remove fixed scope parameter, command rejected"},
    {-30, "s:Sender", "ter:InvalidArgVal", "ter:NoScope", "Trying to Remove scope which does not exist"},
    {-31, "s:Sender", "ter:OperationProhibited", "ter:ScopeOverwrite", "Scope Overwrite"},
    {-32, "s:Sender", "ter:InvalidArgVal", "wsrf-rw:ResourceUnknownFault", "ResourceUnknownFault"},
    {-33, "s:Sender", "ter:InvalidArgVal", "ter:NoSource", "The requested VideoSource does not exist"},
    {-34, "s:Receiver", "ter:Action", "ter:CannotOverwriteHome", "The home position is fixed and cannot be overwritten"},
    {-35, "s:Sender", "ter:InvalidArgVal", "ter:SettingsInvalid", "The requested settings are incorrect"},
    {-36, "s:Receiver", "ter:ActionNotSupported", "ter:NoImagingForSource", "The requested VideoSource does not support imaging settings"},
    {-37, "s:Sender", "ter:OperationProhibited", "ter:UsernameClash", "Username already exists"},
    {-38, "s:Sender", "ter:OperationProhibited", "ter:PasswordTooLong", "The password is too long"},
    {-39, "s:Sender", "ter:OperationProhibited", "ter:UsernameTooLong", "The username is too long"},
    {-40, "s:Sender", "ter:OperationProhibited", "ter:Password", "Too weak password"},
    {-41, "s:Sender", "ter:Action", "ter:TooManyUsers", "Maximum number of supported users exceeded"},
    {-42, "s:Sender", "ter:OperationProhibited", "ter:AnonymousNotAllowed", "User level anonymous is not allowed"},
    {-43, "s:Sender", "ter:OperationProhibited", "ter:UsernameTooShort", "The username is too short"},
    {-44, "s:Sender", "ter:InvalidArgVal", "ter:UsernameMissing", "Username not recognized"},
    {-45, "s:Sender", "ter:InvalidArgVal", "ter:FixedUser", "Username may not be deleted"},
    {-46, "s:Receiver", "ter:Action", "ter:MaxOSDs", "The maximum number of supported OSDs has been reached"},
    {-47, "s:Sender", "ter:InvalidArgVal", "ter:InvalidStreamSetup", "Speci" "fication of Stream Type or Transport part in StreamSetup is not supported"},
    {-48, "s:Sender", "ter:InvalidArgVal", "ter:BadConfiguration", "The configuration is invalid"},
    {-49, "s:Receiver", "ter:Action", "ter:MaxRecordings", "Max recordings"},
    {-50, "s:Sender", "ter:InvalidArgVal", "ter:NoRecording", "The RecordingToken does not reference an existing recording"},
    {-51, "s:Receiver", "ter:Action", "ter:CannotDelete", "Can not delete"},
    {-52, "s:Receiver", "ter:Action", "ter:MaxTracks", "Max tracks"},
    {-53, "s:Sender", "ter:InvalidArgVal", "ter:NoTrack", "The TrackToken does not reference an existing track of the recording"},
    {-54, "s:Receiver", "ter:Action", "ter:MaxRecordingJobs", "The maximum number of recording jobs that the device can handle has been reached"},
    {-55, "s:Receiver", "ter:Action", "ter:MaxReceivers", "Max receivers"},
    {-56, "s:Sender", "ter:InvalidArgVal", "ter:NoRecordingJob", "The JobToken does not reference an existing job"},
    {-57, "s:Sender", "ter:InvalidArgVal", "ter:BadMode", "The Mode is invalid"},
    {-58, "s:Sender", "ter:InvalidArgVal", "ter:InvalidToken", "The Token is not valid"},
    {-59, "s:Sender", "ter:InvalidArgVal", "ter:InvalidRule", "The suggested rules configuration is not valid on the device"},
    {-60, "s:Sender", "ter:InvalidArgVal", "ter:RuleAlreadyExistent", "The same rule name exists already in the configuration"},
    {-61, "s:Receiver", "ter:Action", "ter:TooManyRules", "There is not enough space in the device to add the rules to the configuration"},
    {-62, nullptr, nullptr, nullptr, nullptr},
    {-63, "s:Sender", "ter:InvalidArgVal", "ter:RuleNotExistent", "The rule name or names do not exist"},
    {-64, "s:Sender", "ter:InvalidArgVal", "ter:NameAlreadyExistent", "The same analytics module name exists already in the configuration"},
    {-65, "s:Receiver", "ter:Action", "ter:TooManyModules", "There is not enough space in the device to add the analytics modules to the configuration"},
    {-66, "s:Sender", "ter:InvalidArgVal", "ter:InvalidModule", "The suggested module configuration is not valid on the device"},
    {-67, "s:Sender", "ter:InvalidArgVal", "ter:NameNotExistent", "The analytics module with the requested name does not exist"},
    {-68, "s:Sender", "ter:InvalidArgVal", "wsntw:InvalidFilterFault", "InvalidFilterFault"},
    {-69, "s:Sender", "ter:InvalidArgVal", "wsntw:InvalidTopicExpressionFault", "InvalidTopicExpressionFault"},
    {-70, "s:Sender", "ter:InvalidArgVal", "wsntw:TopicNotSupportedFault", "TopicNotSupportedFault"},
    {-71, "s:Sender", "ter:InvalidArgVal", "wsntw:InvalidMessageContentExpressionFault", "InvalidMessageContentExpressionFault"},
};

// Not an internal code: stands for the refusal of a caller without credentials.
constexpr int kRefusal = 1000;

// Sends the fault of an internal code over a socket pair and returns the whole reply.
std::string fault_reply(int code)
{
    int sv[2];
    // An empty reply fails the callers' checks on the first line, so this needs no report of its
    // own.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return "";
    // Needs the pools of the OnvifHttpMsg fixture, so only its tests may call this function. The
    // message is parsed from a real request, giving the reply functions the same input they get
    // from a client.
    http_msg *m = get_msg_buf();
    snprintf(m->msg_buf, NET_BUF_SIZE, "POST /x HTTP/1.1\r\nContent-Type: application/soap+xml\r\n\r\n");
    http_msg_parse_part1(m->msg_buf, (int)strlen(m->msg_buf), m);
    http_cln cln{};
    cln.cfd = sv[0];
    if (code == kRefusal)
        soap_security_rly(&cln, m, 401);
    else
        soap_build_err_rly(&cln, m, code);
    // The writing end has to be closed before the loop below, or read would wait for more data and
    // not return 0. The reply is already in the socket's buffer by now, which also means it must
    // fit there, as nobody reads while it is sent.
    close(sv[0]);
    free_http_msg(m);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(sv[1]);
    return out;
}

} // namespace

TEST_F(OnvifHttpMsg, EveryInternalCodeGetsItsFault)
{
    // The flags are global and outlast a test, so they are set to a known state first.
    g_onvif_cfg.flags = 0;
    std::vector<FaultCase> cases(std::begin(kFaultCases), std::end(kFaultCases));
    // -72 is just past the end of the table, and 0 and 5 are no fault codes at all. They must get
    // the general fault and not read outside the table.
    cases.push_back({-72, nullptr, nullptr, nullptr, nullptr});
    cases.push_back({0, nullptr, nullptr, nullptr, nullptr});
    cases.push_back({5, nullptr, nullptr, nullptr, nullptr});
    for (const FaultCase &c : cases) {
        std::string r = fault_reply(c.code);
        SCOPED_TRACE(c.code);
        // rfind with position 0 only matches at the very start. The HTTP status is 400 for each
        // code, even where the SOAP fault blames the receiver.
        EXPECT_EQ(r.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << r.substr(0, 60);
        EXPECT_NE(r.find("Content-Type: application/soap+xml\r\n"), std::string::npos);
        EXPECT_EQ(r.find("WWW-Authenticate"), std::string::npos);
        size_t body = r.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        // The body starts after the blank line, four bytes past the position found, so the
        // announced length must equal the total size minus body minus 4.
        EXPECT_NE(r.find("Content-Length: " + std::to_string(r.size() - body - 4) + "\r\n"), std::string::npos);
        if (!c.value) {
            EXPECT_NE(r.find("<SOAP-ENV:Value>s:Receiver</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>"
                             "ter:ActionNotSupported</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"),
                      std::string::npos);
            EXPECT_NE(r.find(">Action Not Implemented<"), std::string::npos);
            continue;
        }
        std::string code = std::string("<SOAP-ENV:Code><SOAP-ENV:Value>") + c.value +
                           "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" + c.subcode + "</SOAP-ENV:Value>";
        // The extended subcode is nested inside the first one, not placed beside it, so it has to
        // be added before the outer element is closed.
        if (c.subcode_ex)
            code += std::string("<SOAP-ENV:Subcode><SOAP-ENV:Value>") + c.subcode_ex +
                    "</SOAP-ENV:Value></SOAP-ENV:Subcode>";
        code += "</SOAP-ENV:Subcode></SOAP-ENV:Code>";
        EXPECT_NE(r.find(code), std::string::npos) << r.substr(body);
        // find() would also succeed with extra subcodes elsewhere in the reply; the count rules
        // that out.
        EXPECT_EQ(onvif_test_count(r, "<SOAP-ENV:Subcode>"), c.subcode_ex ? 2u : 1u);
        EXPECT_NE(r.find(std::string("<SOAP-ENV:Text xml:lang=\"en\">") + c.reason + "</SOAP-ENV:Text>"),
                  std::string::npos);
        EXPECT_EQ(r.find("SOAP-ENV:Header"), std::string::npos);
    }
}

TEST_F(OnvifHttpMsg, RefusalsChallengeWhileAuthenticationIsRequired)
{
    // With this flag on, an ordinary fault and two refusals are requested. Only the refusals may
    // carry a challenge.
    g_onvif_cfg.flags = ONVIF_FLAG_NEED_AUTH;
    std::string fault = fault_reply(-13);
    std::string a = fault_reply(kRefusal), b = fault_reply(kRefusal);
    // Cleared as soon as the replies are in and before the checks, because a failed ASSERT leaves
    // the test at once and would carry the flag into the next one.
    g_onvif_cfg.flags = 0;
    EXPECT_EQ(fault.find("WWW-Authenticate"), std::string::npos) << "a fault leaves the clients' nonces alone";
    EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a.substr(0, 40);
    auto nonce = [](const std::string &r) {
        size_t p = r.find("WWW-Authenticate: Digest realm=\"quillmartenco\", qop=\"auth\", nonce=\"");
        // 67 is the length of the searched header text, so the 16 characters after it are the
        // nonce. Without the header the result is empty, which the size check below reports. A
        // change to the header text must change this number too.
        return p == std::string::npos ? std::string() : r.substr(p + 67, 16);
    };
    ASSERT_EQ(nonce(a).size(), 16u) << a;
    // Each refusal issues a fresh nonce. As only the latest is kept, a client answering an older
    // challenge would no longer match the state.
    EXPECT_NE(nonce(a), nonce(b));
    for (char ch : nonce(a))
        EXPECT_TRUE(isdigit((unsigned char)ch) || (ch >= 'A' && ch <= 'F')) << nonce(a);
    EXPECT_EQ(std::string(soap_auth_state()->nonce), nonce(b)) << "the state holds the latest challenge";
}
