"""Places peers share, played by many requesters at once: many source addresses on 127.0.0.0/8 and
several users against each pool, place and reply of the device. Each row is a place with its share:
what one party may take however many addresses it uses, and what a newcomer or a well-behaved peer
still gets. The next pool is one more row. Runs inside a network namespace of its own
(netns_run.sh: loopback with multicast; the black-hole consumer's link is made here too)."""
import base64
import contextlib
import os
import random
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

from onvif_harness import BIN_DIR, Reply, Server, envelope, exchange, read_to_end, request, username_token
from test_onvif_discovery import GROUP, probe_xml
from test_onvif_events import CONFIG, RENEW_1M, RawConsumer, pull, pull_point, subscribe, with_to

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "socket"))
from phone_client import Client, NetApp, wait_for, wait_port, DONE  # noqa: E402

# The device's own constants, as the headers name them.
EVENT_MAX_PER_REQUESTER = 16  # onvif_event.h
EVENT_NOTIFY_FAILURES = 3
PROBE_REPLY_BYTES_BURST, PROBE_REPLY_BYTES_PER_S = 12288, 6144  # onvif_probe.h
PROBE_TOTAL_REPLY_BYTES_BURST, PROBE_TOTAL_REPLY_BYTES_PER_S = 65536, 65536
PROBE_SOURCE_BURST, PROBE_SOURCE_INTERVAL_S = 4, 0.25
PROBE_SOURCES = 64  # senders remembered
PROBE_DEFER_S = 1.0  # PROBE_DEFER_MS: a Probe first in line may be answered this much later
RTSP_MAX_STREAMS = 8  # rtsp_serv.h
PHONE_MAX_CLIENTS = 8  # f_socket.cpp kMaxClients
PHONE_QUIET_S = 3.0  # kQuietMs: a connection's first quiet time
UNKNOWN = "wsrf-rw:ResourceUnknownFault"
SERVED_S = 5.0  # "within a few seconds", on a loaded machine
# The longest MessageID a Probe may carry: the longest ProbeMatch, so that each byte bound binds
# before the count bound beside it.
LONG_ID = "uuid:" + "b" * 120


def fault(r):
    v = r.texts("Value")
    return v[-1] if v else None


def address(block, i):
    return "127.0.%d.%d" % (block, i)


# ------------------------------------------------------------------ ONVIF connection units


GET_TIME = '<tds:GetSystemDateAndTime xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/>'


class ConnectionUnits(unittest.TestCase):
    """The HTTP server's sixteen connection units: one peer opening connection after connection
    gives way before a client of another that takes its time over its request."""

    def test_one_peers_flood_of_connections_leaves_a_slow_client_served(self):
        with Server():
            stop = threading.Event()
            opened = []

            def flood():
                held = []
                while not stop.is_set():
                    try:
                        held.append(socket.create_connection(("127.0.0.1", 8081), timeout=5,
                                                             source_address=("127.0.0.5", 0)))
                        opened.append(1)
                    except OSError:
                        pass
                    while len(held) > 40:
                        held.pop(0).close()
                    time.sleep(0.01)
                for c in held:
                    c.close()

            t = threading.Thread(target=flood, daemon=True)
            t.start()
            try:
                self.assertTrue(wait_for(lambda: len(opened) > 40, 30, 0.05))
                raw = request(envelope(GET_TIME))
                for _ in range(3):
                    s = socket.create_connection(("127.0.0.1", 8081), timeout=10)
                    s.sendall(raw[:40])
                    time.sleep(1.0)  # dozens of the peer's connections come meanwhile
                    s.sendall(raw[40:])
                    got = read_to_end(s)
                    s.close()
                    self.assertEqual(Reply(got).status, 200)
            finally:
                stop.set()
                t.join(10)


# ------------------------------------------------------------------ ONVIF event pool and owners


class EventPool(unittest.TestCase):
    """The 200 places of the event pool: 13 addresses, each at its own bound and each subscription
    pulled, leave a newcomer served at once, and again after they fill it once more."""

    def fill(self, block):
        for a in range(1, 14):
            for _ in range(EVENT_MAX_PER_REQUESTER):
                r = pull_point("P10Y", source=address(block, a))
                self.assertEqual(r.status, 200)
                self.assertEqual(pull(r.texts("Address")[0], source=address(block, a)).status, 200)

    def test_thirteen_addresses_at_their_bound_leave_a_newcomer_served(self):
        with Server(CONFIG % 60):
            self.fill(1)
            start = time.monotonic()
            real = pull_point("PT60S")
            self.assertEqual(real.status, 200, "a newcomer gets a place in the full pool")
            self.assertLess(time.monotonic() - start, SERVED_S)
            addr = real.texts("Address")[0]
            self.assertEqual(pull(addr).status, 200)
            # The fillers go on, from their addresses and from new ones: the newcomer keeps its place.
            self.fill(1)
            self.fill(2)
            self.assertEqual(pull(addr).status, 200)
            again = pull_point("PT60S", source="127.0.0.9")
            self.assertEqual(again.status, 200)


class UsersBehindOneAddress(unittest.TestCase):
    """With sign-in on, a requester is the address and the user: a viewer behind the operator's
    address (one router) making subscriptions beyond every bound ends none of the operator's, and
    gives way from its own (the one made first, never pulled); with sign-in off the address alone
    is the requester, its bound ends its own first."""

    def signed(self, body, user, path="/event_service", source="127.0.0.30"):
        sec = username_token(user[0], user[1])
        return Reply(exchange(request(envelope(body, header=sec), path=path), source=source))

    def test_a_viewer_behind_the_operators_address_ends_none_of_its_subscriptions(self):
        consumer = RawConsumer()
        operator, viewer = ("op", "pw-op-1", "Operator"), ("view", "pw-view-22", "User")
        push = ('<wsnt:Subscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"><wsnt:ConsumerReference>'
                '<a:Address xmlns:a="http://www.w3.org/2005/08/addressing">%s</a:Address></wsnt:ConsumerReference>'
                '</wsnt:Subscribe>' % consumer.url)
        pm = ("<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>5</tev:MessageLimit>"
              "</tev:PullMessages>")

        def path(r):
            a = r.texts("Address")[0]
            return a[a.index("/event_service"):]

        try:
            with Server(users=[operator, viewer]):
                op_pull = self.signed("<tev:CreatePullPointSubscription/>", operator)
                op_push = self.signed(push, operator)
                self.assertEqual((op_pull.status, op_push.status), (200, 200))
                made = []
                for i in range(EVENT_MAX_PER_REQUESTER + 4):
                    r = self.signed(push if i % 5 == 0 else "<tev:CreatePullPointSubscription/>", viewer)
                    self.assertEqual(r.status, 200, i)
                    made.append(r)
                self.assertEqual(self.signed(pm, operator, path(op_pull)).status, 200, "the operator's pull point")
                self.assertTrue(alive_signed(self, op_push, operator), "the operator's push subscription")
                self.assertEqual(fault(self.signed(pm, viewer, path(made[1]))), UNKNOWN,
                                 "the viewer's own first pull point gave way")
                self.assertEqual(self.signed(pm, viewer, path(made[-1])).status, 200)
        finally:
            consumer.close()
        with Server(CONFIG % 60):
            first = pull_point(source="127.0.0.31").texts("Address")[0]
            for _ in range(EVENT_MAX_PER_REQUESTER):
                self.assertEqual(pull_point(source="127.0.0.31").status, 200)
            self.assertEqual(fault(pull(first, source="127.0.0.31")), UNKNOWN, "without sign-in the address is all")


class ResubscribingBehindOneAddress(unittest.TestCase):
    """Two clients behind one address with sign-in off are one requester: one renews (or pulls) its
    subscription, the other subscribes at every start and never comes back. At the requester's
    bound the forgotten ones give way, the one made longest ago first, never the one in use,
    however long ago it was last renewed."""

    def test_the_never_renewed_go_before_the_renewed(self):
        consumer = RawConsumer()
        try:
            with Server(CONFIG % 60):
                rows = (("push", "127.0.0.60", 4, lambda src: subscribe(consumer.url, "PT600S", source=src),
                         lambda ref, src: with_to(RENEW_1M, ref, source=src)),
                        ("pull", "127.0.0.61", EVENT_MAX_PER_REQUESTER, lambda src: pull_point("PT600S", source=src),
                         lambda ref, src: with_to(RENEW_1M, ref, source=src)))
                for kind, src, bound, make, use in rows:
                    with self.subTest(kind=kind):
                        honest = make(src).texts("Address")[0]
                        self.assertEqual(use(honest, src).status, 200)
                        time.sleep(0.01)  # every one of the other client's made after that use
                        starts = []
                        for _ in range(bound - 1 + 3):
                            r = make(src)
                            self.assertEqual(r.status, 200)
                            starts.append(r.texts("Address")[0])
                            time.sleep(0.005)
                        gone = [i for i, ref in enumerate(starts) if fault(use(ref, src)) == UNKNOWN]
                        self.assertEqual(gone, [0, 1, 2], "the other client's first three gave way, in turn")
                        self.assertEqual(use(honest, src).status, 200, "the one in use stays")
        finally:
            consumer.close()


def alive_signed(case, made, user):
    ref = made.texts("Address")[0]
    to = '<a:To xmlns:a="http://www.w3.org/2005/08/addressing">%s</a:To>' % ref
    sec = username_token(user[0], user[1])
    return Reply(exchange(request(envelope(RENEW_1M, header=sec + to), path="/event_service"),
                          source="127.0.0.30")).status == 200


class Owners(unittest.TestCase):
    """A subscription is the requester's that made it: another address, or another user from the
    same address, gets the unknown-subscription fault for each of PullMessages, Renew and
    Unsubscribe, and the owner's subscription stays."""

    UNSUBSCRIBE = '<wsnt:Unsubscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"/>'

    def test_another_address_may_not_pull_renew_or_end_it(self):
        with Server(CONFIG % 60):
            for made in (pull_point(source="127.0.0.2"),
                         subscribe("http://127.0.0.1:9/x", source="127.0.0.2")):
                addr = made.texts("Address")[0]
                self.assertRegex(addr, r"/event_service/\d+/[0-9a-f]{16}$", "addresses are not told from each other")
                for other in ("127.0.0.3", "127.0.0.1"):
                    with self.subTest(addr=addr, other=other):
                        self.assertEqual(fault(pull(addr, source=other)), UNKNOWN)
                        self.assertEqual(fault(with_to(RENEW_1M, addr, source=other)), UNKNOWN)
                        self.assertEqual(fault(with_to(self.UNSUBSCRIBE, addr, source=other)), UNKNOWN)
                self.assertEqual(with_to(RENEW_1M, addr, source="127.0.0.2").status, 200, "the owner's stays")
                self.assertEqual(with_to(self.UNSUBSCRIBE, addr, source="127.0.0.2").status, 200)
            # One address's index with another's digits names nothing.
            a = pull_point(source="127.0.0.2").texts("Address")[0]
            self.assertEqual(fault(pull(a[:-16] + "0" * 16, source="127.0.0.2")), UNKNOWN)
            self.assertEqual(fault(pull(a[:a.rindex("/")], source="127.0.0.2")), UNKNOWN)

    def test_with_sign_in_another_user_may_not_either(self):
        users = [("alice", "pw-alice-1", "User"), ("bob", "pw-bob-22", "User")]

        def signed(body, user, path="/event_service", header=""):
            sec = username_token(user[0], user[1])
            return Reply(exchange(request(envelope(body, header=sec + header), path=path)))

        with Server(users=users):
            made = signed("<tev:CreatePullPointSubscription/>", users[0])
            self.assertEqual(made.status, 200)
            addr = made.texts("Address")[0]
            path = addr[addr.index("/event_service"):]
            to = '<a:To xmlns:a="http://www.w3.org/2005/08/addressing">%s</a:To>' % addr
            pm = ("<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>5</tev:MessageLimit>"
                  "</tev:PullMessages>")
            self.assertEqual(fault(signed(pm, users[1], path)), UNKNOWN)
            self.assertEqual(fault(signed(RENEW_1M, users[1], header=to)), UNKNOWN)
            self.assertEqual(fault(signed(self.UNSUBSCRIBE, users[1], header=to)), UNKNOWN)
            self.assertEqual(signed(pm, users[0], path).status, 200)
            self.assertEqual(signed(RENEW_1M, users[0], header=to).status, 200)
            self.assertEqual(signed(self.UNSUBSCRIBE, users[0], header=to).status, 200)


# ------------------------------------------------------------------ Notifies


def black_hole():
    """An address whose SYNs vanish: a link whose far end never answers."""
    subprocess.run("ip link add vrhole0 type veth peer name vrhole1 && ip addr add 10.66.0.1/24 dev vrhole0 && "
                   "ip link set vrhole0 up && ip link set vrhole1 up && "
                   "ip neigh add 10.66.0.2 lladdr 02:00:00:00:00:02 dev vrhole0", shell=True, check=True)
    return "http://10.66.0.2:80/n"


def alive(ref, source):
    return with_to(RENEW_1M, ref, source=source).status == 200


class Notifies(unittest.TestCase):
    def test_a_silent_and_a_black_hole_consumer_delay_no_other(self):
        good, silent = RawConsumer(), RawConsumer(None)
        try:
            with Server(CONFIG % 60):
                hole = black_hole()
                # Two requesters at their push bound to the silent consumer, one to the black hole.
                others = []
                for i, url in enumerate([silent.url] * 8 + [hole] * 4):
                    source = "127.0.0.%d" % (2 + i // 4)
                    r = subscribe(url, "PT600S", source=source)
                    self.assertEqual(r.status, 200)
                    others.append((r.texts("Address")[0], source))
                ref = subscribe(good.url, "PT600S").texts("Address")[0]
                times = good.wait_notes(ref, 8, 60)
                self.assertGreaterEqual(len(times), 8)
                gaps = [b - a for a, b in zip(times, times[1:])]
                # One Notify a tick (a second): within two seconds of it, whatever the others do.
                self.assertLessEqual(max(gaps), 1.0 + 2.0, gaps)
                # The silent and the black-hole consumers' subscriptions end after their limit in a row;
                # the good one stays.
                self.assertTrue(wait_for(lambda: not any(alive(r, s) for r, s in others), 60, 0.5))
                self.assertTrue(alive(ref, None))
        finally:
            good.close()
            silent.close()

    def test_every_push_subscriber_gets_its_notify_each_tick(self):
        # Forty push subscribers (ten requesters at their push bound) on one consumer, ticks a
        # second apart: each gets one Notify a tick, not a turn among them.
        subscribers, per_requester = 40, 4
        good = RawConsumer()
        try:
            with Server(CONFIG % 60):
                refs = []
                for i in range(subscribers):
                    r = subscribe(good.url, "PT600S", source=address(5, 1 + i // per_requester))
                    self.assertEqual(r.status, 200)
                    refs.append(r.texts("Address")[0])
                start = time.monotonic()
                window = 8.0
                time.sleep(window)
                got = {ref: [t for t in good.times(ref) if t >= start] for ref in refs}
                for ref, times in got.items():
                    gaps = [b - a for a, b in zip([start] + times, times + [start + window])]
                    # One a tick (a second); two seconds of slack for a loaded machine.
                    self.assertGreaterEqual(len(times), window - 2, (ref, times))
                    self.assertLessEqual(max(gaps), 1.0 + 2.0, (ref, gaps))
        finally:
            good.close()

    def test_only_a_success_status_answers_and_the_count_is_in_a_row(self):
        refused, alternating = RawConsumer("400 Bad Request"), RawConsumer()
        # Past the limit in all, never the limit in a row: kept. Then the limit in a row: ended.
        alternating.answer = ["500 Internal Server Error", "200 OK"] * (EVENT_NOTIFY_FAILURES + 1) + \
            ["503 Service Unavailable"] * EVENT_NOTIFY_FAILURES
        try:
            with Server(CONFIG % 60):
                bad = subscribe(refused.url, "PT600S", source="127.0.0.2").texts("Address")[0]
                alt = subscribe(alternating.url, "PT600S", source="127.0.0.3").texts("Address")[0]
                self.assertEqual(len(refused.wait_notes(bad, EVENT_NOTIFY_FAILURES, 60)), EVENT_NOTIFY_FAILURES)
                self.assertTrue(wait_for(lambda: not alive(bad, "127.0.0.2"), 10, 0.2),
                                "a 400 counts as unanswered: the subscription ends")
                self.assertEqual(len(refused.times(bad)), EVENT_NOTIFY_FAILURES)
                kept = 2 * (EVENT_NOTIFY_FAILURES + 1)
                alternating.wait_notes(alt, kept, 60)
                self.assertTrue(alive(alt, "127.0.0.3"), "failures apart never end it")
                self.assertEqual(len(alternating.wait_notes(alt, kept + EVENT_NOTIFY_FAILURES, 60)),
                                 kept + EVENT_NOTIFY_FAILURES)
                self.assertTrue(wait_for(lambda: not alive(alt, "127.0.0.3"), 10, 0.2), "the limit in a row ends it")
                time.sleep(2.5)
                self.assertEqual(len(alternating.times(alt)), kept + EVENT_NOTIFY_FAILURES, "and no Notify follows")
        finally:
            refused.close()
            alternating.close()


# ------------------------------------------------------------------ WS-Discovery replies


class Receiver:
    """A socket bound to an address of its own, reading every reply that comes to it."""

    def __init__(self, addr):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((addr, 0))
        self.sock.setblocking(False)
        self.replies = []

    def send(self, data, to=GROUP):
        self.sock.sendto(data, to)

    def collect(self):
        try:
            while True:
                d = self.sock.recv(65536)
                if b"ProbeMatches" in d:
                    self.replies.append(len(d))
        except BlockingIOError:
            pass
        return self.replies

    def close(self):
        self.sock.close()


def discovery_ready():
    r = Receiver("127.0.0.1")
    try:
        return wait_for(lambda: r.send(probe_xml("uuid:" + str(uuid.uuid4()))) or r.collect(), 30, 0.5)
    finally:
        r.close()


class DiscoveryReplies(unittest.TestCase):
    """Each reply bound against its own constants, with the longest ProbeMatch: the byte bounds bind
    before the count bounds beside them."""

    def test_a_probe_sent_to_the_device_itself_draws_nothing(self):
        with Server():
            self.assertTrue(discovery_ready())
            victim = Receiver("127.0.0.77")
            for _ in range(20):
                victim.send(probe_xml(LONG_ID), ("127.0.0.1", GROUP[1]))
                victim.send(probe_xml(LONG_ID), ("127.0.0.255", GROUP[1]))
            time.sleep(1.5)
            self.assertEqual(victim.collect(), [], "a unicast Probe is no discovery")
            victim.send(probe_xml(LONG_ID))
            self.assertTrue(wait_for(victim.collect, 5, 0.1), "the same sender's Probe to the group is answered")
            victim.close()

    def test_a_probe_from_beyond_the_device_s_networks_draws_nothing(self):
        # A link to 198.51.100.0/24 that holds no address of the device: what is sent there is
        # seen leaving on vrfar0. A Probe to the group in the name of 198.51.100.7 (sent raw, its
        # source forged) draws nothing; once the device has an address on that network, it does.
        subprocess.run("ip link add vrfar0 type veth peer name vrfar1 && ip link set vrfar0 up && "
                       "ip link set vrfar1 up && ip route add 198.51.100.0/24 dev vrfar0 && "
                       "ip neigh add 198.51.100.7 lladdr 02:00:00:00:00:07 dev vrfar0", shell=True, check=True)
        tap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        tap.bind(("vrfar0", 0))
        tap.settimeout(0.2)

        def forged_probe_answered():
            udp = probe_xml(LONG_ID)
            udp = struct.pack("!HHHH", 40000, GROUP[1], 8 + len(udp), 0) + udp
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 4, 17, 0,
                             socket.inet_aton("198.51.100.7"), socket.inet_aton(GROUP[0]))
            raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
            raw.sendto(ip + udp, (GROUP[0], 0))
            raw.close()
            end = time.monotonic() + 2.0
            while time.monotonic() < end:
                try:
                    if b"ProbeMatches" in tap.recv(65536):
                        return True
                except socket.timeout:
                    pass
            return False

        with Server():
            self.assertTrue(discovery_ready())
            self.assertFalse(forged_probe_answered(), "a forged sender beyond the device's networks")
            subprocess.run("ip addr add 198.51.100.1/24 dev vrfar0", shell=True, check=True)
            self.assertTrue(forged_probe_answered(), "the same sender on a network of the device's")
        tap.close()

    def run_senders(self, senders, seconds):
        """Each sender probes as fast as it can for about seconds; the time the device had to
        answer them (the sending time and a tenth of a second) and the bytes of all answers."""
        start = time.monotonic()
        end = start + seconds
        while time.monotonic() < end:
            for s in senders:
                s.send(probe_xml(LONG_ID))
                s.collect()
            time.sleep(0.002)
        took = time.monotonic() - start + 0.1
        time.sleep(1.0)  # the answers still under way
        return took, sum(sum(s.collect()) for s in senders)

    def test_one_destination_gets_at_most_its_byte_budget(self):
        with Server():
            self.assertTrue(discovery_ready())
            time.sleep(PROBE_REPLY_BYTES_BURST / PROBE_REPLY_BYTES_PER_S)  # the prober's budget back
            victim = Receiver("127.0.0.78")
            took, got = self.run_senders([victim], 4.0)
            largest = max(victim.replies)
            bound = PROBE_REPLY_BYTES_BURST + PROBE_REPLY_BYTES_PER_S * (took + PROBE_DEFER_S)
            count_bound = (PROBE_SOURCE_BURST + took / PROBE_SOURCE_INTERVAL_S) * largest
            self.assertLess(bound, count_bound, "the byte bound is the one that binds here")
            self.assertGreater(got, 0)
            self.assertLessEqual(got, bound, (got, len(victim.replies), largest))
            victim.close()

    def test_eighty_rotating_senders_get_at_most_the_total_budget(self):
        with Server():
            self.assertTrue(discovery_ready())
            time.sleep(PROBE_TOTAL_REPLY_BYTES_BURST / PROBE_TOTAL_REPLY_BYTES_PER_S)
            senders = [Receiver(address(3, i)) for i in range(1, 81)]
            took, got = self.run_senders(senders, 4.0)
            # Answers held back for the senders first in line may come after the last Probe.
            bound = PROBE_TOTAL_REPLY_BYTES_BURST + PROBE_TOTAL_REPLY_BYTES_PER_S * (took + PROBE_DEFER_S)
            self.assertLess(bound, len(senders) * PROBE_REPLY_BYTES_BURST, "the total binds, not each sender's")
            self.assertGreater(got, 0)
            self.assertLessEqual(got, bound)
            for s in senders:
                s.close()
            self.assertTrue(discovery_ready(), "a prober is answered once the senders stop")


class Prober(Receiver):
    """A prober that keeps the MessageIDs of the answers it got."""

    def __init__(self, addr):
        super().__init__(addr)
        self.answered = set()

    def collect(self):
        try:
            while True:
                d = self.sock.recv(65536)
                m = re.search(rb"RelatesTo[^>]*>([^<]+)<", d)
                if b"ProbeMatches" in d and m:
                    self.answered.add(m.group(1).decode())
                    self.replies.append(len(d))
        except BlockingIOError:
            pass
        return self.replies


def ask_when_due(probers, asked, next_ask, period, now):
    """Each prober whose time has come sends a Probe of its own MessageID (noted in asked with the
    time) and sets its next one a period later; every one collects its answers."""
    for p in probers:
        if now >= next_ask[p]:
            mid = "uuid:" + str(uuid.uuid4())
            asked[p].append((now, mid))
            p.send(probe_xml(mid))
            next_ask[p] += period
        p.collect()


def probe_at_pace(party, due, rnd, now):
    """Each sender of the party whose time has come probes, next time 2.1 to 2.5 s later (a
    prober's pace); every one collects its answers."""
    for i, s in enumerate(party):
        if now >= due[i]:
            s.send(probe_xml(LONG_ID))
            due[i] = now + rnd.uniform(2.1, 2.5)
        s.collect()


class DiscoveryAmongManySenders(unittest.TestCase):
    """Senders that each spend all their own allowance (PROBE_SOURCE_BURST and more every
    PROBE_SOURCE_INTERVAL_S: four Probes a second) from many addresses leave honest probers that
    ask every few seconds answered within one of their periods; all answers together stay within
    the total budget."""

    PERIOD_S = 4.0

    def test_honest_probers_are_answered_within_their_period(self):
        self.run_senders(40)

    def test_past_the_senders_remembered_the_honest_probers_are_not_forgotten(self):
        # More senders than the device remembers (PROBE_SOURCES): each new one makes it forget
        # another, and the probers that ask now and then must not be the ones forgotten.
        self.assertGreater(80, PROBE_SOURCES)
        self.run_senders(80)

    def run_senders(self, count):
        with Server():
            self.assertTrue(discovery_ready())
            time.sleep(PROBE_TOTAL_REPLY_BYTES_BURST / PROBE_TOTAL_REPLY_BYTES_PER_S)
            senders = [Receiver(address(6, i)) for i in range(1, count + 1)]
            honest = [Prober(address(7, i)) for i in (1, 2)]
            asked = {p: [] for p in honest}
            start = time.monotonic()
            end = start + 6 * self.PERIOD_S
            next_ask = {p: start + k * self.PERIOD_S / 2 for k, p in enumerate(honest)}
            sent = 0
            while time.monotonic() < end:
                now = time.monotonic()
                ask_when_due(honest, asked, next_ask, self.PERIOD_S, now)
                # Each sender its four Probes a second, spread over the second.
                due = int((now - start) * 4 * len(senders))
                while sent < due:
                    senders[sent % len(senders)].send(probe_xml(LONG_ID))
                    sent += 1
                for s in senders:
                    s.collect()
                time.sleep(0.005)
            took = time.monotonic() - start + 0.1
            time.sleep(1.0)
            for p in honest:
                p.collect()
                # A prober's first Probe makes it known; from its second on (one period later)
                # each is answered before it asks again. Past the senders remembered, one of them
                # may be lost on the way on a loaded machine (the datagrams of 80 senders fill the
                # socket's queue); a prober forgotten between its Probes misses nearly all.
                missed = [mid for _, mid in asked[p][1:] if mid not in p.answered]
                self.assertLessEqual(len(missed), 0 if count <= PROBE_SOURCES else 1,
                                     "unanswered of %d: %s" % (len(asked[p]) - 1, missed))
            got = sum(sum(s.collect()) for s in senders) + sum(sum(p.replies) for p in honest)
            self.assertGreater(sum(sum(s.replies) for s in senders), 0, "the senders are answered too")
            self.assertLessEqual(got, PROBE_TOTAL_REPLY_BYTES_BURST + PROBE_TOTAL_REPLY_BYTES_PER_S * (took + PROBE_DEFER_S))
            for s in senders + honest:
                s.close()


class DiscoveryAmongProbersPace(unittest.TestCase):
    """A party from 120 addresses, each probing at an honest prober's pace (every 2.1 to 2.5 s),
    asks for more than the total budget. The reserve goes to the senders in the order of their
    last answer: a prober waiting for its first answer is answered before the party's addresses
    are answered again, and from then on about every other period (every third at least)."""

    PERIOD_S = 3.0

    def test_honest_probers_beside_a_party_at_their_pace(self):
        with Server():
            self.assertTrue(discovery_ready())
            time.sleep(PROBE_TOTAL_REPLY_BYTES_BURST / PROBE_TOTAL_REPLY_BYTES_PER_S)
            rnd = random.Random(113)
            party = [Receiver(address(22, i)) for i in range(1, 121)]
            due = [time.monotonic() + rnd.uniform(0, 2.5) for _ in party]
            honest = [Prober(address(23, i)) for i in (1, 2)]
            start = time.monotonic()
            asked = {p: [] for p in honest}
            next_ask = {p: start + 4.0 + k * self.PERIOD_S / 2 for k, p in enumerate(honest)}
            end = start + 4.0 + 6 * self.PERIOD_S
            first_answer = {}
            while time.monotonic() < end:
                now = time.monotonic()
                probe_at_pace(party, due, rnd, now)
                ask_when_due(honest, asked, next_ask, self.PERIOD_S, now)
                for p in honest:
                    if p.answered and p not in first_answer:
                        first_answer[p] = now - asked[p][0][0]
                time.sleep(0.005)
            time.sleep(PROBE_DEFER_S + 0.5)
            self.assertGreater(sum(len(s.collect()) for s in party), 0, "the party is answered too")
            for p in honest:
                p.collect()
                got = [mid for _, mid in asked[p] if mid in p.answered]
                self.assertIn(p, first_answer, "a prober is answered")
                self.assertLess(first_answer[p], 2 * self.PERIOD_S + PROBE_DEFER_S, "its first answer in its turn")
                # At least every third period: on a loaded machine this one loop sends the party's
                # probes late and in bunches, faster than their pace, and takes more of the budget.
                self.assertGreaterEqual(len(got), len(asked[p]) // 3, "answered %d of %d" % (len(got), len(asked[p])))
            for s in party + honest:
                s.close()


# ------------------------------------------------------------------ RTSP stream places


RTSP_PORT = 8554
URL = "rtsp://127.0.0.1:%d/stream/av1_0" % RTSP_PORT


class RtspPeer:
    """One RTSP session over UDP from a source address: set up and played, RTP never read."""

    def __init__(self, source, timeout=20):
        self.sock = socket.create_connection(("127.0.0.1", RTSP_PORT), timeout=timeout, source_address=(source, 0))
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind((source, 0))
        self.cseq = 0
        self.session = None

    def ask(self, line, extra=""):
        self.cseq += 1
        if self.session:
            extra += "Session: %s\r\n" % self.session
        self.sock.sendall(("%s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (line, self.cseq, extra)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            d = self.sock.recv(65536)
            if not d:
                return None
            head += d
        m = re.search(rb"Content-Length: *(\d+)", head, re.I)
        body = head[head.index(b"\r\n\r\n") + 4:]
        while m and len(body) < int(m.group(1)):
            body += self.sock.recv(65536)
        s = re.search(rb"Session: *([^;\r\n]+)", head, re.I)
        if s:
            self.session = s.group(1).decode()
        return head.split(b"\r\n")[0].decode()

    def play(self):
        """The status line of PLAY, after DESCRIBE and SETUP; None when the server closed."""
        try:
            port = self.rtp.getsockname()[1]
            if self.ask("DESCRIBE %s" % URL, "Accept: application/sdp\r\n") != "RTSP/1.0 200 OK":
                return None
            if self.ask("SETUP %s/track0" % URL, "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n"
                        % (port, port + 1)) != "RTSP/1.0 200 OK":
                return None
            return self.ask("PLAY %s" % URL)
        except OSError:
            return None

    def close(self):
        self.sock.close()
        self.rtp.close()


class StreamPlaces(unittest.TestCase):
    """The eight stream places: one peer may play all of them while no one else asks; a newcomer
    from another address is served within a few seconds, one of the peer's sessions giving way."""

    def test_one_peer_playing_every_place_leaves_a_newcomer_served(self):
        work = tempfile.mkdtemp(prefix="vr_shares_clip_")
        clip = os.path.join(work, "clip.h264")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264", clip], check=True, timeout=120)
        server = subprocess.Popen([os.path.join(BIN_DIR, "rtsp_file_server"), clip, str(RTSP_PORT), "8089"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        hog = []
        try:
            self.assertTrue(wait_port(RTSP_PORT, timeout=30))
            for i in range(RTSP_MAX_STREAMS):
                hog.append(RtspPeer("127.0.0.5"))
                self.assertEqual(hog[-1].play(), "RTSP/1.0 200 OK", "one peer may use every place: %d" % i)
            extra = RtspPeer("127.0.0.5")
            self.assertNotEqual(extra.play(), "RTSP/1.0 200 OK", "but not more than every place")
            extra.close()
            for n, source in enumerate(("127.0.0.6", "127.0.0.7")):
                start = time.monotonic()
                newcomer = RtspPeer(source)
                self.assertEqual(newcomer.play(), "RTSP/1.0 200 OK", source)
                self.assertLess(time.monotonic() - start, SERVED_S)
                hog.append(newcomer)
            # The hog keeps at least its share of what is left (three peers now), and no more
            # than the newcomers left it.
            alive = 0
            for p in hog[:RTSP_MAX_STREAMS]:
                try:
                    alive += p.ask("OPTIONS %s" % URL) == "RTSP/1.0 200 OK"
                except OSError:
                    pass
            self.assertGreaterEqual(alive, RTSP_MAX_STREAMS // 3)
            self.assertLessEqual(alive, RTSP_MAX_STREAMS - 2)
        finally:
            for p in hog:
                p.close()
            server.terminate()
            server.wait(timeout=20)
            shutil.rmtree(work, ignore_errors=True)


RTSP_MAX_CONNS = 32  # rtsp_serv.h
TUNNEL_PORT = 8089
FRAME_RATE = 25  # the clip's


class FileServer:
    """rtsp_file_server playing a short H.264 clip at FRAME_RATE, on RTSP_PORT and TUNNEL_PORT."""

    def __enter__(self):
        self.work = tempfile.mkdtemp(prefix="vr_shares_clip_")
        clip = os.path.join(self.work, "clip.h264")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=%d" % FRAME_RATE,
                        "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264", clip], check=True,
                       timeout=120)
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, "rtsp_file_server"), clip, str(RTSP_PORT),
                                      str(TUNNEL_PORT)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not (wait_port(RTSP_PORT, timeout=30) and wait_port(TUNNEL_PORT, timeout=30)):
            self.__exit__()
            raise RuntimeError("rtsp_file_server does not listen")
        time.sleep(0.5)  # the probing connections are gone
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=20)
        shutil.rmtree(self.work, ignore_errors=True)


def read_reply(sock):
    """The status line of one RTSP reply read from sock (its body skipped); None when it closed."""
    head = b""
    while b"\r\n\r\n" not in head:
        d = sock.recv(1)
        if not d:
            return None
        head += d
    m = re.search(rb"Content-Length: *(\d+)", head, re.I)
    left = int(m.group(1)) if m else 0
    while left > 0:
        d = sock.recv(left)
        if not d:
            return None
        left -= len(d)
    return head.split(b"\r\n")[0].decode()


def is_closed(sock):
    """True when the server has closed or reset the connection (what it sent before is skipped)."""
    try:
        while True:
            r, _, _ = select.select([sock], [], [], 0)
            if not r:
                return False
            if not sock.recv(65536, socket.MSG_DONTWAIT):
                return True
    except (BlockingIOError, InterruptedError):
        return False
    except OSError:
        return True


class PlainConn:
    """One plain RTSP connection from a source address."""
    tunnel = False

    def __init__(self, source, timeout=10):
        self.source = source
        self.sock = socket.create_connection(("127.0.0.1", RTSP_PORT), timeout=timeout, source_address=(source, 0))
        self.cseq = 0

    def options(self):
        """The status line of an OPTIONS; None when the connection is gone."""
        return self.ask("OPTIONS")

    def ask(self, method):
        """The status line of a request; None when the connection is gone."""
        self.cseq += 1
        try:
            self.sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n\r\n" % (method, URL, self.cseq)).encode())
            return read_reply(self.sock)
        except OSError:
            return None

    def closed(self):
        return is_closed(self.sock)

    def close(self):
        self.sock.close()


class TunnelConn:
    """An RTSP-over-HTTP tunnel from a source address: its GET leg (replies) and POST leg
    (requests in Base64), one client."""
    tunnel = True

    def __init__(self, source, timeout=10, post_after=0.0):
        self.source = source
        cookie = uuid.uuid4().hex[:22]
        self.get = socket.create_connection(("127.0.0.1", TUNNEL_PORT), timeout=timeout, source_address=(source, 0))
        self.get.sendall(("GET /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: %s\r\n"
                          "Accept: application/x-rtsp-tunnelled\r\n\r\n" % cookie).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            d = self.get.recv(1)
            if not d:
                raise OSError("the GET leg was closed")
            head += d
        if b" 200 " not in head.split(b"\r\n")[0]:
            raise OSError("the GET leg was refused")
        time.sleep(post_after)  # a slow client
        self.post = socket.create_connection(("127.0.0.1", TUNNEL_PORT), timeout=timeout, source_address=(source, 0))
        self.post.sendall(("POST /stream/av1_0 HTTP/1.0\r\nx-sessioncookie: %s\r\n"
                           "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n"
                           % cookie).encode())
        self.cseq = 0

    def options(self):
        return self.ask("OPTIONS")

    def ask(self, method):
        self.cseq += 1
        try:
            text = "%s %s RTSP/1.0\r\nCSeq: %d\r\n\r\n" % (method, URL, self.cseq)
            self.post.sendall(base64.b64encode(text.encode()))
            return read_reply(self.get)
        except OSError:
            return None

    def closed(self):
        return is_closed(self.get)

    def close(self):
        self.get.close()
        self.post.close()


def connect(kind, source):
    try:
        return kind(source)
    except OSError:
        return None


OK = "RTSP/1.0 200 OK"


def hog(sources, stop, stats):
    """Keeps every connection place, from sources in turn: each connection says OPTIONS once a
    second, and one closed is opened again at once."""
    conns = [None] * RTSP_MAX_CONNS
    next_ask = [0.0] * RTSP_MAX_CONNS
    while not stop.is_set():
        for i in range(RTSP_MAX_CONNS):
            c = conns[i]
            if c is not None and c.closed():
                c.close()
                c = conns[i] = None
            if c is None:
                conns[i] = connect(PlainConn, sources[i % len(sources)])
                stats["reconnects"] += 1
                continue
            if time.monotonic() >= next_ask[i]:
                next_ask[i] = time.monotonic() + 1.0
                try:
                    c.sock.sendall(("OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % URL).encode())
                except OSError:
                    pass
        time.sleep(0.005)
    for c in conns:
        if c:
            c.close()


@contextlib.contextmanager
def hogging(test, sources):
    """The program above from sources, every place held and asked on; yields its counts."""
    stop = threading.Event()
    stats = {"reconnects": 0}
    t = threading.Thread(target=hog, args=(sources, stop, stats), daemon=True)
    t.start()
    try:
        test.assertTrue(wait_for(lambda: stats["reconnects"] >= RTSP_MAX_CONNS, 30, 0.1))
        time.sleep(2.0)  # every place held and asked on
        yield stats
    finally:
        stop.set()
        t.join(20)


class ConnectionPlaces(unittest.TestCase):
    """The 32 connection places, shared per peer address, a tunnel (its two legs) one client. With
    every place taken, the address holding most (a newcomer counted with its new connection) gives
    way, its connection idle longest; a newcomer holding as many as any gives way itself. Checked
    for which one gave way, with the connections heard at different times, from one address or
    from many, a tunnel client behind the same address as plain connections."""

    def rule(self, conns, newcomer):
        """The connection that gives way to a newcomer from address newcomer, by the shares:
        conns are every connection held (the honest ones among them), each with .heard (when its
        last request was answered)."""
        held = {}
        for c in conns:
            held[c.source] = held.get(c.source, 0) + 1
        own = held.get(newcomer, 0) + 1
        by_addr = {}
        for c in conns:
            if c.source not in by_addr or c.heard < by_addr[c.source].heard:
                by_addr[c.source] = c
        most = None
        for a, c in by_addr.items():
            n = held[a] + (1 if a == newcomer else 0)
            if most is None or n > most[0] or (n == most[0] and c.heard < most[1].heard):
                most = (n, c)
        if most[0] > own or newcomer not in by_addr:
            return most[1]
        return by_addr[newcomer]

    def check(self, hog_sources):
        with FileServer():
            # The hog: a tunnel first, then plain connections up to every place; each says OPTIONS
            # once, then asks for the description in a shuffled order (the tunnel in the middle),
            # so each was heard at a time of its own (a second OPTIONS would count for nothing).
            hog = [TunnelConn(hog_sources[0])]
            while len(hog) < RTSP_MAX_CONNS:
                hog.append(PlainConn(hog_sources[len(hog) % len(hog_sources)]))
            for c in hog:
                self.assertEqual(c.options(), OK)
            order = list(range(1, RTSP_MAX_CONNS))
            random.Random(7).shuffle(order)
            order.insert(len(order) // 2, 0)
            clock = 0
            for i in order:
                time.sleep(0.01)
                self.assertEqual(hog[i].ask("DESCRIBE"), OK)
                clock += 1
                hog[i].heard = clock
            held = list(hog)
            gone = []

            def arrive(kind, source, name):
                nonlocal clock
                # A place is made only when every place is taken. A tunnel's GET request takes
                # one, and its POST leg joins it.
                expected = []
                rest = list(held)
                for step in range(1):
                    if len(rest) >= RTSP_MAX_CONNS:
                        expected.append(self.rule(rest, source))
                        rest.remove(expected[-1])
                    rest.append(type("leg", (), {"source": source, "heard": clock + 0.5})())
                start = time.monotonic()
                c = connect(kind, source)
                self.assertIsNotNone(c, name)
                self.assertEqual(c.options(), OK, name)
                self.assertLess(time.monotonic() - start, SERVED_S, name)
                clock += 1
                c.heard = clock
                for e in expected:
                    self.assertTrue(wait_for(e.closed, SERVED_S, 0.05),
                                    "%s: the hog's connection idle longest gives way" % name)
                    held.remove(e)
                    gone.append(e)
                held.append(c)
                return c

            honest = [arrive(PlainConn, "127.0.0.6", "a plain newcomer"),
                      arrive(TunnelConn, "127.0.0.7", "a tunnel newcomer")]
            # The hog comes back, from each of its addresses in turn: its own give way.
            for k in range(3):
                arrive(PlainConn, hog_sources[k % len(hog_sources)], "the hog again")
            for c in honest:
                self.assertEqual(c.options(), OK, "the newcomers keep their places")
            for c in hog:
                if c not in gone:
                    self.assertFalse(c.closed(), "only those named gave way: %s heard %d" % (c.source, c.heard))
            for c in held + gone:
                c.close()

    def test_one_address_holding_every_place(self):
        self.check(["127.0.0.5"])

    def test_eight_addresses_holding_every_place(self):
        self.check([address(8, i) for i in range(1, 9)])

    def test_a_peer_reconnecting_fast_leaves_every_other_client_served(self):
        """One peer keeps every place, sends OPTIONS on each once a second and reconnects whenever
        one is closed, from one address and from eight; beside it a player streams its frames,
        a tunnel client and a plain one ask every second: each served within SERVED_S and never
        cut."""
        for sources in (["127.0.0.5"], [address(9, i) for i in range(1, 9)]):
            with self.subTest(hog_addresses=len(sources)), FileServer(), hogging(self, sources) as stats:
                before = stats["reconnects"]
                start = time.monotonic()
                player = RtspPeer("127.0.0.6")
                self.assertEqual(player.play(), OK, "the player")
                self.assertLess(time.monotonic() - start, SERVED_S)
                askers = []
                for kind, source in ((TunnelConn, "127.0.0.7"), (PlainConn, "127.0.0.8")):
                    start = time.monotonic()
                    c = connect(kind, source)
                    self.assertIsNotNone(c, kind.__name__)
                    self.assertEqual(c.options(), OK, kind.__name__)
                    self.assertLess(time.monotonic() - start, SERVED_S)
                    askers.append(c)
                # Eight seconds of asking and streaming under the churn.
                player.rtp.settimeout(0.5)
                frames = 0
                last_frame = time.monotonic()
                longest_gap = 0.0
                end = time.monotonic() + 8.0
                next_ask = time.monotonic()
                while time.monotonic() < end:
                    if time.monotonic() >= next_ask:
                        next_ask += 1.0
                        for c in askers:
                            self.assertEqual(c.options(), OK, "%s kept its place" % type(c).__name__)
                    try:
                        pkt = player.rtp.recv(65536)
                        if len(pkt) >= 12 and pkt[1] & 0x80:
                            frames += 1
                            longest_gap = max(longest_gap, time.monotonic() - last_frame)
                            last_frame = time.monotonic()
                    except socket.timeout:
                        pass
                longest_gap = max(longest_gap, time.monotonic() - last_frame)
                # The clip's rate, an eighth of it at least on a machine loaded far beyond its
                # cores (the server runs under the sanitizers; 42 and 96 of 200 were seen at a
                # load of 60 on 8 cores), and never a pause of seconds.
                self.assertGreaterEqual(frames, FRAME_RATE * 8.0 / 8, "the player's frames")
                self.assertLessEqual(longest_gap, 3.0, "the player's frames kept coming (%d)" % frames)
                self.assertEqual(player.ask("OPTIONS %s" % URL), OK, "the player kept its place")
                self.assertGreater(stats["reconnects"], before, "the churn did meet a full server")
                for c in askers:
                    c.close()
                player.close()

    def test_a_tunnel_player_behind_a_program_holding_every_place(self):
        """Two people behind one address: a program keeps all 32 places, asking on each once a
        second and reconnecting whenever one is closed. A tunnel player and a plain one from the
        same address come in and play (the program's connections give way, not the newcomers:
        its own churn takes each of its new connections' places from its own, and only once that
        connection has spoken) and keep streaming while the program churns."""
        with FileServer(), hogging(self, ["127.0.0.5"]) as stats:
            players = []
            try:
                for kind in (TunnelPlayer, TcpPlayer, TunnelPlayer):
                    before = stats["reconnects"]
                    start = time.monotonic()
                    p = kind("127.0.0.5")
                    players.append(p)
                    self.assertEqual(p.play(), OK, kind.__name__)
                    self.assertLess(time.monotonic() - start, SERVED_S)
                    self.assertTrue(wait_for(lambda: stats["reconnects"] > before, SERVED_S, 0.05),
                                    "the program churned")
                    for held in players:
                        self.assertTrue(held.streaming(), "%s keeps streaming" % type(held).__name__)
            finally:
                for p in players:
                    p.close()

    def test_a_tunnel_whose_post_leg_comes_late_keeps_its_get_leg(self):
        """A slow tunnel client behind the program's address opens its POST leg 1.5 s after its
        GET leg's reply. Every connection of the program has asked since, and its churn goes on,
        but the GET leg waits for its other leg (in its first quiet time), it does not idle: a
        connection of the program gives way each time, the player plays and streams."""
        with FileServer(), hogging(self, ["127.0.0.5"]) as stats:
            before = stats["reconnects"]
            p = TunnelPlayer("127.0.0.5", post_after=1.5)
            try:
                self.assertEqual(p.play(), OK)
                self.assertTrue(p.streaming(), "the tunnel player streams")
                self.assertGreater(stats["reconnects"], before, "the program's connections gave way")
            finally:
                p.close()


@contextlib.contextmanager
def party_running(party, sources):
    """party(sources, stop, stats) on a thread of its own while the block runs; yields its stats
    (stats["opened"]: the connections it opened)."""
    stop = threading.Event()
    stats = {"opened": 0}
    t = threading.Thread(target=party, args=(sources, stop, stats), daemon=True)
    t.start()
    try:
        yield stats
    finally:
        stop.set()
        t.join(20)


def options_party(sources, stop, stats):
    """Until stop: from each source a connection that asks OPTIONS and hangs up half a second
    later, then again at once; stats["opened"] counts them."""
    held = [None] * len(sources)
    while not stop.is_set():
        now = time.monotonic()
        for i in range(len(held)):
            if held[i] is not None and now - held[i][1] >= 0.5:
                held[i][0].close()
                held[i] = None
            if held[i] is None and not stop.is_set():
                try:
                    c = socket.create_connection(("127.0.0.1", RTSP_PORT), timeout=5, source_address=(sources[i], 0))
                    c.sendall(("OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % URL).encode())
                    held[i] = (c, now)
                    stats["opened"] += 1
                except OSError:
                    pass
        stop.wait(0.01)
    for h in held:
        if h:
            h[0].close()


class ManyAddressesReconnecting(unittest.TestCase):
    """A party from 40 addresses, more than there are places, each connecting, asking OPTIONS and
    hanging up half a second later, then again at once: every place is held by one that has asked.
    A place freed by a hang-up goes to the newcomer that asked first: plain, tunnel and UDP
    newcomers are each served within SERVED_S, and keep their places."""

    def test_newcomers_of_every_kind_are_served(self):
        served = []
        with FileServer(), party_running(options_party, [address(19, 1 + i) for i in range(40)]) as stats:
            try:
                self.assertTrue(wait_for(lambda: stats["opened"] >= 200, 30, 0.1), "the party runs")
                for n, kind in enumerate((PlainConn, TunnelConn, UdpPlayer, PlainConn, TunnelConn, UdpPlayer)):
                    source = address(20, 1 + n)
                    start = time.monotonic()
                    if kind is UdpPlayer:
                        c = UdpPlayer(source)
                        served.append(c)
                        self.assertEqual(c.play(), OK, (n, "UdpPlayer"))
                    else:
                        c = connect(kind, source)
                        self.assertIsNotNone(c, (n, kind.__name__))
                        served.append(c)
                        self.assertEqual(c.options(), OK, (n, kind.__name__))
                    self.assertLess(time.monotonic() - start, SERVED_S, (n, kind.__name__))
                for c in served:
                    reply = c.ctl.ask("OPTIONS %s" % URL) if isinstance(c, UdpPlayer) else c.options()
                    self.assertEqual(reply, OK, "%s from %s kept its place" % (type(c).__name__, c.source))
            finally:
                for c in served:
                    c.close()


class StreamShareCounts(unittest.TestCase):
    """The stream share counts streams only: a newcomer that also holds connections that do not
    stream (a player's second connection, a client still asking) is under its share while it
    streams less, and the stream that gives way is the hog's idle longest."""

    def test_a_newcomer_with_idle_connections_and_which_stream_gives_way(self):
        with FileServer():
            hog = []
            for i in range(RTSP_MAX_STREAMS):
                hog.append(RtspPeer("127.0.0.5"))
                self.assertEqual(hog[-1].play(), OK, i)
            order = list(range(RTSP_MAX_STREAMS))
            random.Random(3).shuffle(order)
            for i in order:
                time.sleep(0.02)
                self.assertEqual(hog[i].ask("OPTIONS %s" % URL), OK)
            idle = [PlainConn("127.0.0.6") for _ in range(RTSP_MAX_STREAMS // 2)]
            for c in idle:
                self.assertEqual(c.options(), OK)
            start = time.monotonic()
            newcomer = RtspPeer("127.0.0.6")
            self.assertEqual(newcomer.play(), OK, "a newcomer streaming nothing is under its share")
            self.assertLess(time.monotonic() - start, SERVED_S)
            self.assertTrue(wait_for(lambda: is_closed(hog[order[0]].sock), SERVED_S, 0.05),
                            "the hog's stream idle longest gives way")
            time.sleep(0.5)
            self.assertEqual([i for i in range(RTSP_MAX_STREAMS) if is_closed(hog[i].sock)], [order[0]],
                             "that one only")
            for c in idle + hog + [newcomer]:
                c.close()


RTSP_QUIET_S = 3.0  # rtsp_serv.h RTSP_QUIET_MS: a connection's first quiet time
RTSP_UNREAD_S = 2.0  # RTSP_UNREAD_MS


def silent_socket(source, port=RTSP_PORT):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    except OSError:
        return None


class SilentPlaces(unittest.TestCase):
    """Connections that never say a word, one from each of many addresses, every address holding
    as many as any: with every place taken, the silent one there longest gives way to a newcomer
    that speaks, from any address (a tunnel takes one: its POST leg joins its GET leg's place). Silent newcomers, reopened as fast as they are closed from 40 addresses,
    take no one's place: plain and tunnel clients keep coming in, and keep what they got."""

    def test_one_silent_socket_from_each_of_many_addresses(self):
        with FileServer():
            silent = [silent_socket(address(11, 1 + i)) for i in range(RTSP_MAX_CONNS)]
            self.assertNotIn(None, silent)
            time.sleep(RTSP_QUIET_S + 1.0)  # every one past its first quiet time

            def closed():
                return [i for i, c in enumerate(silent) if is_closed(c)]

            honest = []
            for kind, source, gone in ((PlainConn, "127.0.0.6", [0]), (TunnelConn, "127.0.0.7", [0, 1])):
                start = time.monotonic()
                c = connect(kind, source)
                self.assertIsNotNone(c, kind.__name__)
                self.assertEqual(c.options(), OK, kind.__name__)
                self.assertLess(time.monotonic() - start, SERVED_S)
                self.assertTrue(wait_for(lambda: closed() == gone, SERVED_S, 0.05), (kind.__name__, closed()))
                honest.append(c)

            # Now 40 addresses reopen a silent connection whenever theirs is closed.
            stop = threading.Event()
            stats = {"opened": 0}

            def churn():
                conns = [None] * 40
                while not stop.is_set():
                    for i in range(len(conns)):
                        if conns[i] is not None and is_closed(conns[i]):
                            conns[i].close()
                            conns[i] = None
                        if conns[i] is None and not stop.is_set():
                            conns[i] = silent_socket(address(12, 1 + i))
                            stats["opened"] += 1
                    stop.wait(0.02)
                for c in conns:
                    if c:
                        c.close()

            t = threading.Thread(target=churn, daemon=True)
            t.start()
            try:
                self.assertTrue(wait_for(lambda: stats["opened"] >= 60, 30, 0.1), "the churn runs")
                for n in range(6):
                    kind = (PlainConn, TunnelConn)[n % 2]
                    start = time.monotonic()
                    c = connect(kind, "127.0.0.%d" % (10 + n))
                    self.assertIsNotNone(c, (n, kind.__name__))
                    self.assertEqual(c.options(), OK, (n, kind.__name__))
                    self.assertLess(time.monotonic() - start, SERVED_S)
                    honest.append(c)
                for c in honest:
                    self.assertEqual(c.options(), OK, "%s from %s kept its place" % (type(c).__name__, c.source))
                # The places made for them were silent ones, those there longest: one for each
                # client, a tunnel's two legs one.
                gone = closed()
                self.assertEqual(gone, list(range(2 + 6)), "the silent ones there longest, in turn")
            finally:
                stop.set()
                t.join(20)
                for c in honest + silent:
                    c.close()


class TcpPlayer:
    """An RTSP session over interleaved TCP from a source address. A reader takes every byte on a
    thread of its own and notes when the server ends the connection; a player that does not read
    asks for a small receive buffer so that the stream fills it soon."""

    def __init__(self, source, reads=True, rate=None):
        """rate: bytes a second the reader takes at most (a slow player), None for all it can."""
        self.source = source
        self.rate = rate
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if not reads:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        if rate:
            # A player's buffer of a few pictures and the segments of a Wi-Fi link, not loopback's
            # 64 KiB: a slow reader's window opens, and its reading shows, a segment at a time,
            # as a phone's does (on a window a few segments wide the sender's zero-window probes
            # back off for seconds, and a reader at a quarter of the stream looks stalled).
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1448)
        self.sock.settimeout(20)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", RTSP_PORT))
        self.reads = reads
        self.cseq = 0
        self.session = None
        self.buf = b""
        self.got = 0
        self.ended = False
        self.thread = None

    def _send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        d = self.sock.recv(65536)
        if not d:
            raise OSError("closed")
        self.buf += d

    def ask(self, line, extra=""):
        """The status line of one request's reply (interleaved packets before it skipped)."""
        self.cseq += 1
        if self.session:
            extra += "Session: %s\r\n" % self.session
        self._send(("%s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (line, self.cseq, extra)).encode())
        while True:
            while self.buf[:1] == b"$":
                while len(self.buf) < 4:
                    self._fill()
                n = 4 + struct.unpack("!H", self.buf[2:4])[0]
                while len(self.buf) < n:
                    self._fill()
                self.buf = self.buf[n:]
            if b"\r\n\r\n" in self.buf:
                break
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        m = re.search(rb"Content-Length: *(\d+)", head, re.I)
        while m and len(self.buf) < int(m.group(1)):
            self._fill()
        if m:
            self.buf = self.buf[int(m.group(1)):]
        found = re.search(rb"Session: *([^;\r\n]+)", head, re.I)
        if found:
            self.session = found.group(1).decode()
        return head.split(b"\r\n")[0].decode()

    def play(self):
        try:
            if self.ask("DESCRIBE %s" % URL, "Accept: application/sdp\r\n") != OK:
                return None
            if self.ask("SETUP %s/track0" % URL, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n") != OK:
                return None
            status = self.ask("PLAY %s" % URL)
        except OSError:
            return None
        if status == OK and self.reads:
            self.thread = threading.Thread(target=self._read, daemon=True)
            self.thread.start()
        return status

    def _read(self):
        self.sock.settimeout(None)
        start = time.monotonic()
        try:
            while True:
                want = 65536
                rate = self.rate
                if rate:
                    want = int(rate * (time.monotonic() - start)) - self.got
                    if want <= 0:
                        time.sleep(0.02)
                        continue
                d = self.sock.recv(min(want, 65536))
                if not d:
                    break
                self.got += len(d)
        except OSError:
            pass
        self.ended = True

    def streaming(self, within=10.0):
        """True when bytes of the stream keep coming (and the server has not ended it)."""
        before = self.got
        return wait_for(lambda: self.ended or self.got > before + 1000, within, 0.05) and not self.ended

    def ended_when_read(self, within):
        """For a player that did not read: reads what waits; True when the server's end (or a
        reset) comes within that time, False while the stream keeps coming."""
        self.sock.settimeout(0.2)
        end = time.monotonic() + within
        while time.monotonic() < end:
            try:
                if not self.sock.recv(65536):
                    return True
            except socket.timeout:
                pass
            except OSError:
                return True
        return False

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        if self.thread:
            self.thread.join(10)


class TunnelPlayer(TcpPlayer):
    """A TcpPlayer over the HTTP tunnel: requests in Base64 on the POST leg, replies and the
    interleaved stream on the GET leg."""

    def __init__(self, source, post_after=0.0):
        t = TunnelConn(source, timeout=20, post_after=post_after)
        self.legs = t
        self.source = source
        self.sock = t.get
        self.reads = True
        self.rate = None
        self.cseq = 0
        self.session = None
        self.buf = b""
        self.got = 0
        self.ended = False
        self.thread = None

    def _send(self, data):
        self.legs.post.sendall(base64.b64encode(data))

    def close(self):
        super().close()
        self.legs.post.close()


def play_within(source, seconds):
    """A TCP player from source that asks again (a second apart) until it streams; it or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            p = TcpPlayer(source)
        except OSError:
            time.sleep(1.0)
            continue
        if p.play() == OK:
            return p
        p.close()
        time.sleep(1.0)
    return None


class ReadersThatNeverRead(unittest.TestCase):
    """Seven players from seven addresses play over TCP and never read; an eighth reads. Every
    address streams one, its share: a newcomer, from a fresh address or from one of the idle
    readers' own, is served within seconds of the streams filling their sockets, and the stream
    that gives way is one nobody reads, never the reader's."""

    def test_streams_nobody_reads_give_way_to_newcomers(self):
        with FileServer():
            reader = TcpPlayer("127.0.0.40")
            self.assertEqual(reader.play(), OK)
            idle = []
            for i in range(RTSP_MAX_STREAMS - 1):
                idle.append(TcpPlayer(address(13, 1 + i), reads=False))
                self.assertEqual(idle[-1].play(), OK, i)
            players = [reader]
            try:
                for source in (address(13, 1), "127.0.0.41"):
                    start = time.monotonic()
                    p = play_within(source, 30)
                    self.assertIsNotNone(p, "%s is served" % source)
                    # The stream fills a few kilobytes of socket, then RTSP_UNREAD_S: seconds, not
                    # the minutes an idle session is kept.
                    self.assertLess(time.monotonic() - start, 20, source)
                    players.append(p)
                for p in players:
                    self.assertTrue(p.streaming(), "%s still streams" % p.source)
                ended = [i for i, p in enumerate(idle) if p.ended_when_read(3.0)]
                self.assertEqual(len(ended), 2, "two of the unread streams gave way: %s" % ended)
                for p in players:
                    self.assertTrue(p.streaming(), "%s still streams" % p.source)
            finally:
                for p in players + idle:
                    p.close()


class SlowReaders(unittest.TestCase):
    """A stream counts as read while its player takes a share of it (RTSP_READ_SHARE, a tenth):
    with every stream taken, one from each of eight addresses, a player that takes a twentieth of
    its stream gives way to a newcomer; one that takes a quarter, and those that read it all,
    keep theirs."""

    def test_a_trickle_reader_gives_way_and_a_quarter_reader_keeps_its_stream(self):
        with FileServer():
            probe = TcpPlayer("127.0.0.60")
            self.assertEqual(probe.play(), OK)
            self.assertTrue(wait_for(lambda: probe.got > 0, 10, 0.05))
            before, t0 = probe.got, time.monotonic()
            time.sleep(4.0)
            rate = (probe.got - before) / (time.monotonic() - t0)
            probe.close()
            self.assertGreater(rate, 2000, "the clip streams kilobytes a second")
            quarter = TcpPlayer("127.0.0.61", rate=rate / 4)
            trickle = TcpPlayer("127.0.0.62", rate=rate / 20)
            full = [TcpPlayer(address(21, 1 + i)) for i in range(RTSP_MAX_STREAMS - 2)]
            players = [quarter, trickle] + full
            try:
                for p in players:
                    self.assertEqual(p.play(), OK, p.source)
                newcomer = play_within("127.0.0.63", 30)
                self.assertIsNotNone(newcomer, "the newcomer is served")
                players.append(newcomer)
                # Who gave way shows once the slow ones read what waits for them.
                quarter.rate = trickle.rate = None
                self.assertTrue(wait_for(lambda: trickle.ended, 10, 0.1), "the trickle reader gave way")
                for p in [quarter] + full + [newcomer]:
                    self.assertTrue(p.streaming(), "%s still streams" % p.source)
            finally:
                for p in players:
                    p.close()


class UdpPlayer:
    """An RTSP session over UDP from a source address, with its RTP and RTCP ports; it may send
    receiver reports to the server's RTCP port. RTP is never read."""

    def __init__(self, source):
        self.source = source
        for _ in range(50):
            self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.rtp.bind((source, 0))
            port = self.rtp.getsockname()[1]
            self.rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                if port % 2:
                    raise OSError("odd")
                self.rtcp.bind((source, port + 1))
                break
            except OSError:
                self.rtp.close()
                self.rtcp.close()
        else:
            raise OSError("no pair of ports")
        self.port = port
        self.ctl = TcpPlayer(source)
        self.server_rtcp = None
        self.ssrc = None

    def play(self):
        try:
            if self.ctl.ask("DESCRIBE %s" % URL, "Accept: application/sdp\r\n") != OK:
                return None
            self.ctl.cseq += 1
            self.ctl.sock.sendall(("SETUP %s/track0 RTSP/1.0\r\nCSeq: %d\r\nTransport: RTP/AVP;unicast;"
                                   "client_port=%d-%d\r\n\r\n" % (URL, self.ctl.cseq, self.port, self.port + 1)).encode())
            while b"\r\n\r\n" not in self.ctl.buf:
                self.ctl._fill()
            head, self.ctl.buf = self.ctl.buf.split(b"\r\n\r\n", 1)
            if not head.startswith(OK.encode()):
                return None
            self.ctl.session = re.search(rb"Session: *([^;\r\n]+)", head, re.I).group(1).decode()
            self.server_rtcp = int(re.search(rb"server_port=\d+-(\d+)", head).group(1))
            return self.ctl.ask("PLAY %s" % URL)
        except (OSError, AttributeError):
            return None

    def learn_ssrc(self):
        """The SSRC of the stream, from its first RTP packet."""
        self.rtp.settimeout(20)
        self.ssrc = struct.unpack("!I", self.rtp.recv(65536)[8:12])[0]

    def report(self):
        """One RTCP receiver report to the server, its report block about the stream's SSRC."""
        self.rtcp.sendto(struct.pack("!BBHI6I", 0x81, 201, 7, 0x5EED0001, self.ssrc, 0, 0, 0, 0, 0),
                         ("127.0.0.1", self.server_rtcp))

    def junk(self):
        """A datagram to the server's RTCP port that is no report on the stream: an empty receiver
        report, as a party sends to look heard."""
        if self.server_rtcp is None:
            return  # not set up yet
        self.rtcp.sendto(struct.pack("!BBHI", 0x80, 201, 1, 0x5EED0001), ("127.0.0.1", self.server_rtcp))

    def closed(self):
        return is_closed(self.ctl.sock)

    def close(self):
        self.ctl.close()
        self.rtp.close()
        self.rtcp.close()


class LeakingPlayerBehindOneAddress(unittest.TestCase):
    """Behind one address, a player that sends only RTCP receiver reports after its PLAY, and
    another that plays again and again, leaving each old session streaming and never heard from
    (it sends junk to their RTCP ports, which is no report on their streams).
    With every stream taken, newcomers from other addresses make that address give streams back:
    the leaked ones, heard from longest ago, one at a time, never the player that reports."""

    def test_a_player_heard_through_its_reports_keeps_its_stream(self):
        with FileServer():
            honest = UdpPlayer("127.0.0.50")
            self.assertEqual(honest.play(), OK)
            honest.learn_ssrc()
            stop = threading.Event()

            leaked, newcomers = [], []

            def reports():
                # The reporting player every 1.5 s; the leaked ones send junk to their RTCP ports
                # twenty times a second, which must count for nothing.
                next_report = 0.0
                while not stop.wait(0.05):
                    try:
                        if time.monotonic() >= next_report:
                            next_report = time.monotonic() + 1.5
                            honest.report()
                        for p in list(leaked):
                            p.junk()
                    except OSError:
                        pass

            t = threading.Thread(target=reports, daemon=True)
            t.start()
            try:
                for i in range(RTSP_MAX_STREAMS - 1):
                    time.sleep(0.05)
                    leaked.append(UdpPlayer("127.0.0.50"))
                    self.assertEqual(leaked[-1].play(), OK, i)
                time.sleep(2.0)  # a report comes after the last leaked PLAY
                for n, source in enumerate(("127.0.0.51", "127.0.0.52")):
                    start = time.monotonic()
                    p = UdpPlayer(source)
                    newcomers.append(p)
                    self.assertEqual(p.play(), OK, source)
                    self.assertLess(time.monotonic() - start, SERVED_S)
                    self.assertTrue(wait_for(lambda: leaked[n].closed(), SERVED_S, 0.05),
                                    "the leaked session heard from longest ago gives way")
                    self.assertEqual([i for i, p in enumerate(leaked) if p.closed()], list(range(n + 1)))
                    self.assertFalse(honest.closed(), "the player that reports keeps its stream")
                # The leaking player plays again: its address streams more than the others, so
                # it gets nothing, and the reporting player keeps its stream.
                again = UdpPlayer("127.0.0.50")
                newcomers.append(again)
                self.assertNotEqual(again.play(), OK)
                self.assertFalse(honest.closed())
                self.assertEqual(honest.ctl.ask("OPTIONS %s" % URL), OK)
            finally:
                stop.set()
                t.join(10)
                for p in [honest] + leaked + newcomers:
                    p.close()


# ------------------------------------------------------------------ phone-app places


class Beater(threading.Thread):
    """A phone client from a source address that beats every period until stopped; notes whether
    the server cut it. late: how long it lets each reply wait before it reads it (a phone whose
    app is busy)."""

    def __init__(self, source, period, late=0.0):
        super().__init__(daemon=True)
        self.client = Client(source=source)
        self.period = period
        self.late = late
        self.stop_flag = threading.Event()
        self.cut = False
        self.beats = 0

    def run(self):
        while not self.stop_flag.is_set():
            try:
                self.client.request("1", b"\x55")
                self.stop_flag.wait(self.late)
                if self.client.reply().key() != ("1", DONE, b"\x55"):
                    raise OSError("no answer")
                self.client.reply()
                self.beats += 1
            except (OSError, AssertionError, ValueError):
                self.cut = True
                return
            self.stop_flag.wait(self.period)

    def stop(self):
        self.stop_flag.set()
        self.join(20)
        self.client.close()


def silent_phone_party(sources, stop, stats):
    """Until stop: each source opens a phone-app connection every 0.2 s and keeps it, never
    sending a byte, until the server closes it (twenty at most at a time); stats["opened"] counts
    them."""
    conns = {a: [] for a in sources}
    while not stop.is_set():
        for a in sources:
            conns[a] = [c for c in conns[a] if not is_closed(c) or c.close()]
            if len(conns[a]) >= 20:
                continue
            try:
                conns[a].append(socket.create_connection(("127.0.0.1", 8080), timeout=5, source_address=(a, 0)))
                stats["opened"] += 1
            except OSError:
                pass
        stop.wait(0.2)
    for held in conns.values():
        for c in held:
            c.close()


class PhonePlaces(unittest.TestCase):
    """The phone app's eight places: a client that keeps its beat keeps its place while others
    churn, from one address or from many."""

    @classmethod
    def setUpClass(cls):
        cls.net = NetApp(os.environ.get("VR_BIN_DIR", BIN_DIR), "vr_shares_phone.")
        if not wait_port(8080, timeout=90):
            cls.net.stop()
            raise RuntimeError("nothing listens on 8080")

    @classmethod
    def tearDownClass(cls):
        cls.net.stop()

    def test_a_steady_client_is_kept_under_churn(self):
        for rows in (lambda i: "127.0.0.20", lambda i: address(4, 1 + i % 200)):
            with self.subTest(churn_from="one address" if rows(0) == rows(1) else "many"):
                steady = Beater("127.0.0.1", 2.0)
                steady.start()
                # A beat is two frames apart: the client has one to keep once it sent its second.
                self.assertTrue(wait_for(lambda: steady.beats >= 2, 30, 0.1))
                busy = [Beater(rows(i), 0.2) for i in range(PHONE_MAX_CLIENTS)]
                for b in busy:
                    b.start()
                end = time.monotonic() + 12
                i = len(busy)
                while time.monotonic() < end:
                    n = Beater(rows(i), 0.2)
                    n.start()
                    busy.append(n)
                    i += 1
                    time.sleep(0.5)
                cut = steady.cut
                steady.stop()
                for b in busy:
                    b.stop()
                self.assertFalse(cut, "the steady client kept its place")
                self.assertGreaterEqual(steady.beats, 5)
                self.assertTrue(any(b.cut for b in busy), "the churn did meet a full server")
                self.assertTrue(wait_for(lambda: self.served(), 30, 0.2))

    def test_a_party_over_many_addresses_cuts_no_client_on_its_beat(self):
        """A party keeps one beating client on each of 12, then 24, addresses, opening a new one
        from an address whose client is gone. Every address holds one: its newcomers are refused
        (they give way themselves), and no client on its beat is cut: neither the one there
        first nor one that came in while places were free, nor the party's own. Once one of the
        party's clients goes off its beat, a newcomer from a fresh address takes its place."""
        for n, block in ((12, 14), (24, 15)):
            with self.subTest(party_addresses=n):
                self.assertTrue(wait_for(self.served, 30, 0.2))
                steady = Beater("127.0.0.1", 1.0)
                steady.start()
                self.assertTrue(wait_for(lambda: steady.beats >= 2, 30, 0.1))
                newcomer = Beater("127.0.0.2", 1.0)
                newcomer.start()
                self.assertTrue(wait_for(lambda: newcomer.beats >= 1, 30, 0.1))
                party = {}
                made = []
                end = time.monotonic() + 10
                while time.monotonic() < end and len(made) < 40 * n:
                    for a in range(n):
                        if a in party and not party[a].cut:
                            continue
                        party[a] = Beater(address(block, 1 + a), 0.3)
                        party[a].start()
                        made.append(party[a])
                    time.sleep(0.5)
                # The last ones made learn whether they were let in.
                self.assertTrue(wait_for(lambda: all(b.cut or b.beats >= 1 for b in made), 30, 0.1))
                kept = [b for b in made if not b.cut]
                refused = [b for b in made if b.cut and b.beats == 0]
                cut = [b for b in made if b.cut and b.beats > 0]
                self.assertFalse(steady.cut or newcomer.cut, "the clients on their beat kept their places")
                self.assertEqual(cut, [], "no client of the party that had a place was cut")
                self.assertGreaterEqual(len(kept), 1, "the party holds places")
                self.assertGreater(len(refused), 0, "the party's newcomers met a full server")
                # One of the party's clients stops beating and stays connected: off its beat, it
                # is the one that goes.
                mute = kept[0]
                mute.stop_flag.set()
                mute.join(20)
                time.sleep(6.0)  # past twice its beat and the slack, however the load stretched its beat
                late = Beater("127.0.0.3", 1.0)
                late.start()
                self.assertTrue(wait_for(lambda: late.beats >= 2 or late.cut, 30, 0.1))
                self.assertFalse(late.cut, "a newcomer takes the place off its beat")
                self.assertTrue(self.closed_by_server(mute.client), "the client off its beat gave way")
                self.assertFalse(steady.cut or newcomer.cut or any(b.cut for b in kept[1:]))
                for b in [steady, newcomer, late] + made:
                    b.stop()

    def test_silent_connections_from_many_addresses_give_way(self):
        """Every place taken by a connection that never sends a frame, one from each of eight
        addresses: past its first quiet time each gives way to a newcomer from any address, the one
        there longest first."""
        self.assertTrue(wait_for(self.served, 30, 0.2))
        silent = [socket.create_connection(("127.0.0.1", 8080), timeout=10, source_address=(address(16, 1 + i), 0))
                  for i in range(PHONE_MAX_CLIENTS)]
        newcomers = []
        try:
            time.sleep(PHONE_QUIET_S + 1.0)
            for n, source in enumerate(("127.0.0.4", address(16, 1))):
                c = Client(source=source)
                newcomers.append(c)
                self.assertEqual(c.call("1", b"\x55").key(), ("1", DONE, b"\x55"), source)
                # The one there longest gave way (the others go once their first frame's time is up).
                self.assertTrue(wait_for(lambda: is_closed(silent[n]), 10, 0.05), n)
        finally:
            for s in silent + newcomers:
                s.close()

    def test_a_silent_party_over_many_addresses_leaves_newcomers_served(self):
        """Twelve addresses each open a connection five times a second and never send a byte.
        Newcomers that send a frame are served, each taking a place that said nothing; the
        party's connections take none while every place is taken; a phone that reads each reply
        2.5 s late keeps its place."""
        self.assertTrue(wait_for(self.served, 30, 0.2))
        slow = Beater("127.0.0.1", 1.0, late=2.5)
        slow.start()
        self.assertTrue(wait_for(lambda: slow.beats >= 2, 30, 0.1))
        newcomers = []
        with party_running(silent_phone_party, [address(17, 1 + a) for a in range(12)]) as stats:
            try:
                self.assertTrue(wait_for(lambda: stats["opened"] >= 60, 30, 0.1), "the party runs")
                time.sleep(PHONE_QUIET_S + 1.0)  # the party's first connections past their quiet time
                for n in range(6):
                    start = time.monotonic()
                    b = Beater(address(18, 1 + n), 1.0)
                    newcomers.append(b)
                    b.start()
                    self.assertTrue(wait_for(lambda: b.beats >= 1 or b.cut, 30, 0.05), n)
                    self.assertFalse(b.cut, "newcomer %d served" % n)
                    self.assertLess(time.monotonic() - start, SERVED_S, n)
                self.assertTrue(wait_for(lambda: all(b.beats >= 3 or b.cut for b in newcomers), 30, 0.1))
                self.assertEqual([b.cut for b in newcomers], [False] * len(newcomers), "the newcomers keep their places")
                self.assertFalse(slow.cut, "the phone reading late keeps its place")
                # Who took a place that gave way: the newcomers, never one of the party's silent ones.
                with open(os.path.join(self.net.root, "var", "log", "vr_app.log"), errors="replace") as f:
                    took = re.findall(r"clients connected already: one of \S+, holding \d+, \(([^)]*)\) closed for (\S+)",
                                      f.read())
                self.assertEqual(sorted({who for _, who in took}), sorted(address(18, 1 + n) for n in range(6)))
                self.assertEqual({why for why, _ in took}, {"no frame yet"}, "each took a place that said nothing")
            finally:
                for b in newcomers + [slow]:
                    b.stop()

    def closed_by_server(self, client):
        def gone():
            try:
                client.sock.settimeout(0.1)
                return client.sock.recv(65536) == b""
            except socket.timeout:
                return False
            except OSError:
                return True
        return wait_for(gone, 10, 0.05)

    def served(self):
        try:
            with Client() as c:
                return c.call("1", b"\x55").key() == ("1", DONE, b"\x55")
        except (OSError, AssertionError, ValueError):
            return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
