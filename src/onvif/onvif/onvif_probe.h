// WS-Discovery: answers probes on the multicast group with the device's scrambled stream address.
#pragma once

#include <netinet/in.h>

// How often datagrams are read and Probes answered. Only a Probe that is a whole SOAP envelope
// with the discovery Probe action and a MessageID, sent to the group from an address on a network
// of one of the device's interfaces, is answered; a Probe sent to the device's own address draws
// nothing. Each sender address may have
// PROBE_SOURCE_BURST answers at once and one more every PROBE_SOURCE_INTERVAL_MS, and
// PROBE_REPLY_BYTES_BURST bytes of answers at once and PROBE_REPLY_BYTES_PER_S more a second (the
// copies to the group as well, the group taken as one destination); all senders together
// PROBE_TOTAL_BURST answers at once and one more every PROBE_TOTAL_INTERVAL_MS, and
// PROBE_TOTAL_REPLY_BYTES_BURST bytes of answers to the probers at once and
// PROBE_TOTAL_REPLY_BYTES_PER_S more a second, however many senders there are (its last quarter
// only for the senders first in line, as many as it holds answers: those waiting for their first
// answer in the order they were first heard, then the others in the order of their last answer).
// Datagrams that draw no answer are charged apart: PROBE_QUIET_BURST per sender at once and one
// more every PROBE_QUIET_INTERVAL_MS, all senders together PROBE_TOTAL_QUIET_BURST and one more
// every PROBE_TOTAL_QUIET_INTERVAL_MS; so junk sent in a prober's name never spends its answers.
// A datagram within neither credit is read and dropped unparsed, so a flood costs little and
// cannot aim the replies (unicast and group copy) at a forged sender.
// PROBE_SOURCES senders' credits are remembered; a newcomer takes the place of the one with the
// most answer bytes left, of those the one heard longest ago. PROBE_LINE senders' places in the
// line are remembered; a newcomer takes the place of one waiting for nothing, else of the one
// latest in the line.
constexpr int PROBE_SOURCE_BURST = 4;
constexpr uint32_t PROBE_SOURCE_INTERVAL_MS = 250;
constexpr uint32_t PROBE_REPLY_BYTES_BURST = 12288;
constexpr uint32_t PROBE_REPLY_BYTES_PER_S = 6144;
constexpr int PROBE_TOTAL_BURST = 50;
constexpr uint32_t PROBE_TOTAL_REPLY_BYTES_BURST = 65536;
constexpr uint32_t PROBE_TOTAL_REPLY_BYTES_PER_S = 65536;
constexpr uint32_t PROBE_TOTAL_INTERVAL_MS = 5;
constexpr int PROBE_QUIET_BURST = 16;
constexpr uint32_t PROBE_QUIET_INTERVAL_MS = 50;
constexpr int PROBE_TOTAL_QUIET_BURST = 256;
constexpr uint32_t PROBE_TOTAL_QUIET_INTERVAL_MS = 2;
constexpr int PROBE_SOURCES = 64;
// A sender waits for an answer from a Probe left unanswered until it is answered, or until it has
// sent none for this long.
constexpr uint32_t PROBE_WAIT_LAPSE_MS = 10000;
// Senders whose place in the line for the reserve is remembered.
constexpr int PROBE_LINE = 512;
// A Probe of a sender among the first PROBE_DEFERRED in line that comes while the total's bytes
// are short of its answer is held back up to PROBE_DEFER_MS and answered as soon as they allow
// (looked at every PROBE_DEFER_POLL_MS), before any sender behind it in line.
constexpr uint32_t PROBE_DEFERRED = 8;
constexpr uint32_t PROBE_DEFER_MS = 1000;
constexpr int PROBE_DEFER_POLL_MS = 10;
// Datagrams read in one pass before the socket is waited on again.
constexpr int PROBE_DRAIN_MAX = 256;

int onvif_udp_init();
// Waits up to 100 ms for datagrams and handles those waiting (at most PROBE_DRAIN_MAX); 0 or -1.
int onvif_probe_net_rx(int fd);
int onvif_probe_rly(const char *msg_id, int fd, uint32_t rip, uint16_t rport);
int onvif_hello(int fd);
// The stream address in the XAddrs form and back; 0, or -1 when the result does not fit.
int onvif_xaddr_scramble(const char *text, char *out, int capacity);
int onvif_xaddr_unscramble(const char *hex, char *out, int capacity);
int onvif_scope_match(const char *list);
// A new heap text with the default stream address; the caller frees it.
char *onvif_rtsp_url_default();
