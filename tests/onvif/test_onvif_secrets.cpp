// Secrets given by a caller compared with ours: equal only when every character is, whatever the
// lengths; hex answers in either case.
#include <gtest/gtest.h>

#include <cstring>

#include "onvif/onvif/soap.h"

namespace {

// Runs one table through soap_secret_equal, covering exact comparison for Base64 text and case
// folding for hex digests, then the null arguments a table row cannot print.
TEST(OnvifSecrets, EqualOnlyWhenEveryCharacterIs)
{
    struct secret_case {
        const char *ours, *given;
        bool fold_case, equal;
    };
    // A shared prefix is never enough: 32 hex digits fail against their first 31 and against the
    // same 32 plus a control character. Two empty strings do count as equal.
    const secret_case kCases[] = {
        {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", false, true},
        {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MB==", false, false}, // near the end
        {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA=", false, false},  // one short
        {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA===", false, false},
        {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", "", false, false},
        {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", "zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", false, false}, // case counts
        {"6629fae49393a05397450978507c4ef1", "6629FAE49393A05397450978507C4EF1", true, true},
        {"6629fae49393a05397450978507c4ef1", "6629fae49393a05397450978507c4ef2", true, false},
        {"6629fae49393a05397450978507c4ef1", "6629fae49393a05397450978507c4ef", true, false},
        {"6629fae49393a05397450978507c4ef1", "6629fae49393a05397450978507c4ef1\x01", true, false},
        {"", "", false, true},
        {"", "x", false, false},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(soap_secret_equal(c.ours, c.given, c.fold_case), c.equal) << c.ours << " / " << c.given;
    // A null on either side compares unequal; fold_case is left to its default here.
    EXPECT_FALSE(soap_secret_equal("a", nullptr));
    EXPECT_FALSE(soap_secret_equal(nullptr, "a"));
}

TEST(OnvifSecrets, EveryChallengeNonceIsItsOwn)
{
    char a[64], b[64];
    // The two calls run back to back, usually within one clock tick, so a nonce made from the time
    // alone would repeat.
    soap_digest_nonce_make(a, sizeof(a));
    soap_digest_nonce_make(b, sizeof(b));
    EXPECT_EQ(strlen(a), 16u);
    EXPECT_STRNE(a, b) << "even within one millisecond";
    // Only upper-case hex digits pass; a lower-case one fails.
    for (const char *p = a; *p; p++)
        EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')) << a;
}

} // namespace
