// app_pack_make INPUT B0 B1 B2 OUTPUT: the application package of INPUT, with the three bytes
// appended (each 0..255, decimal or 0x hex), written to OUTPUT.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/m_app_pack.h"

namespace {

// Checks the command line completely before any packaging starts: three byte arguments are parsed
// into an array, then app_pack_make works on the two paths and its result is folded to exit status
// 0 or 1.
void usage(FILE *out)
{
    fprintf(out,
            "usage: app_pack_make INPUT B0 B1 B2 OUTPUT\n"
            "Writes OUTPUT: the bytes of INPUT followed by B2, B1, B0, scrambled, then their\n"
            "CRC-16/XMODEM (high byte first). B0, B1, B2: 0..255, decimal or hex (0x31).\n"
            "Exit status 0 on success, 1 when the package could not be made, 2 for bad arguments.\n");
}

bool parse_byte(const char *text, uint8_t *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    // strtoul accepts a minus sign and wraps the value, so "-0" would pass as 0 without the sign
    // test. Base 0 picks the radix by prefix: "0x31" is 49, "49" is 49, "010" is octal 8.
    if (errno != 0 || end == text || *end != '\0' || v > 0xFF || text[0] == '-')
        return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    uint8_t b[3];
    if (argc != 6) {
        usage(stderr);
        return 2;
    }
    for (int i = 0; i < 3; i++)
        if (!parse_byte(argv[2 + i], &b[i])) {
            fprintf(stderr, "app_pack_make: bad byte %s (0..255)\n", argv[2 + i]);
            return 2;
        }
    return app_pack_make(argv[1], b[0], b[1], b[2], argv[5]) == 0 ? 0 : 1;
}
