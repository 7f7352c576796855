"""Event subscriptions as clients meet them: push subscribers get the simulated motion Notify,
pull points are created, pulled, renewed and unsubscribed, and unrenewed subscriptions expire.
Runs inside its own network namespace (netns_run.sh)."""
import calendar
import http.server
import os
import socket
import subprocess
import threading
import time
import unittest
import json
import xml.dom.minidom
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import run_queue  # noqa: E402

from onvif_harness import Reply, Server, envelope, exchange, request

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = """<config><server_ip>127.0.0.1</server_ip>
<profile><video_source><width>1280</width><height>720</height></video_source></profile>
<event><renew_interval>%d</renew_interval><simulate_enable>1</simulate_enable>
<simulate_interval>1</simulate_interval></event></config>"""
WSA = 'xmlns:a="http://www.w3.org/2005/08/addressing"'
RENEW_1M = ('<wsnt:Renew xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"><wsnt:TerminationTime>PT1M'
            '</wsnt:TerminationTime></wsnt:Renew>')


class Consumer:
    """An HTTP listener on 127.0.0.1 that keeps every request it receives."""

    def __init__(self):
        self.requests = []
        self.cond = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with outer.cond:
                    outer.requests.append((self.requestline, dict(self.headers), body, time.time()))
                    outer.cond.notify_all()
                self.send_response(200)
                self.end_headers()

            def log_message(self, *a):
                pass

        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for(self, n, timeout):
        end = time.time() + timeout
        with self.cond:
            while len(self.requests) < n and time.time() < end:
                self.cond.wait(end - time.time())
            return len(self.requests) >= n

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class RawConsumer:
    """A listener on 127.0.0.1 that reads each Notify whole and answers as answer says: True a
    200, False closing the connection without a word, a status line ("400 Bad Request") that
    status, None silence (the connection held open, never answered), or a list of these taken in
    turn (200 once it is used up). Keeps (time, SubscriptionReference) of each."""

    def __init__(self, answer=True):
        self.notes = []
        self.answer = answer
        self.held = []
        self.cond = threading.Condition()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d/n" % self.port
        threading.Thread(target=self.serve, daemon=True).start()

    def next_answer(self):
        with self.cond:
            if isinstance(self.answer, list):
                return self.answer.pop(0) if self.answer else True
            return self.answer

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            came = time.monotonic()  # before the device can hear the end of it
            conn.settimeout(10)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    d = conn.recv(65536)
                    if not d:
                        break
                    data += d
                head, _, body = data.partition(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                while len(body) < length:
                    d = conn.recv(65536)
                    if not d:
                        break
                    body += d
                answer = self.next_answer()
                if answer is None:
                    self.held.append(conn)
                    conn = None
                elif answer is not False:
                    status = "200 OK" if answer is True else answer
                    conn.sendall(("HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status).encode())
            except OSError:
                continue
            finally:
                if conn is not None:
                    conn.close()
            ref = Reply(b"HTTP/1.1 200 OK\r\n\r\n" + body).texts("Address")
            with self.cond:
                self.notes.append((came, ref[0] if ref else ""))
                self.cond.notify_all()

    def wait_until(self, pred, timeout):
        """Waits, woken by each Notify that comes, until pred() holds or timeout seconds pass."""
        end = time.monotonic() + timeout
        with self.cond:
            while not pred() and time.monotonic() < end:
                self.cond.wait(end - time.monotonic())
            return pred()

    def since(self, start):
        with self.cond:
            return [ref for t, ref in self.notes if t >= start]

    def times(self, ref):
        """When each Notify of a subscription came."""
        with self.cond:
            return [t for t, r in self.notes if r == ref]

    def wait_notes(self, ref, n, timeout):
        """The times of a subscription's Notifies, once n have come or timeout seconds passed."""
        self.wait_until(lambda: len([1 for _, r in self.notes if r == ref]) >= n, timeout)
        return self.times(ref)

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


def subscribe(address, term=None, source=None):
    t = "<wsnt:InitialTerminationTime>%s</wsnt:InitialTerminationTime>" % term if term else ""
    body = ('<wsnt:Subscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"><wsnt:ConsumerReference>'
            '<a:Address %s>%s</a:Address></wsnt:ConsumerReference>%s</wsnt:Subscribe>' % (WSA, address, t))
    return Reply(exchange(request(envelope(body), path="/event_service"), source=source))


def pull_point(term=None, source=None):
    t = "<tev:InitialTerminationTime>%s</tev:InitialTerminationTime>" % term if term else ""
    body = "<tev:CreatePullPointSubscription>%s</tev:CreatePullPointSubscription>" % t
    return Reply(exchange(request(envelope(body), path="/event_service"), source=source))


def pull(address, source=None):
    pm = "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>5</tev:MessageLimit></tev:PullMessages>"
    return Reply(exchange(request(envelope(pm), path=address[address.index("/event_service"):]), source=source))


def granted_s(r):
    return utc(r.texts("TerminationTime")[0]) - utc(r.texts("CurrentTime")[0])


# The device's bounds, as the README names them.
MAX_TERMINATION_S = 3600  # EVENT_MAX_TERMINATION_S
PUSH_PER_REQUESTER = 4  # EVENT_MAX_PUSH_PER_REQUESTER
NOTIFIES_PER_TICK = 200  # EVENT_NOTIFIES_PER_TICK: the pool's size


def with_to(action_body, to, path="/event_service", source=None):
    header = "<a:To %s>%s</a:To>" % (WSA, to) if to is not None else ""
    return Reply(exchange(request(envelope(action_body, header=header), path=path), source=source))


def utc(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def one_action_header(r):
    d = r.dom()
    headers = [n for n in d.getElementsByTagName("*") if n.localName == "Header"]
    actions = [n for n in d.getElementsByTagName("*") if n.localName == "Action"]
    return len(headers) == 1 and len(actions) == 1


class Push(unittest.TestCase):
    def test_notify_every_tick_with_its_request_line_headers_and_body(self):
        consumer = Consumer()
        try:
            with Server(CONFIG % 60):
                # A consumer that refuses connections first: the timer goes on past it.
                dead = socket.socket()
                dead.bind(("127.0.0.1", 0))
                dead_port = dead.getsockname()[1]
                dead.close()
                self.assertEqual(subscribe("http://127.0.0.1:%d/gone" % dead_port).status, 200)
                r = subscribe("http://127.0.0.1:%d/notify/here" % consumer.port)
                self.assertEqual(r.status, 200)
                self.assertTrue(one_action_header(r))
                ref = r.texts("Address")
                self.assertEqual(len(ref), 1)
                self.assertRegex(ref[0], r"^http://127\.0\.0\.1:8081/event_service/1/[0-9a-f]{16}$")
                self.assertEqual(utc(r.texts("TerminationTime")[0]) - utc(r.texts("CurrentTime")[0]), 60)
                pull = Reply(exchange(request(envelope("<tev:CreatePullPointSubscription/>"), path="/event_service")))
                self.assertEqual(pull.status, 200)
                self.assertTrue(consumer.wait_for(3, 20), "one Notify per tick")
                line, headers, body, _ = consumer.requests[0]
                self.assertEqual(line, "POST /notify/here HTTP/1.1")
                self.assertEqual(headers["Host"], "127.0.0.1:%d" % consumer.port)
                self.assertEqual(headers["User-Agent"], "qmvr/1.0")
                self.assertEqual(headers["Content-Type"], 'application/soap+xml; charset=utf-8; '
                                 'action="http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify"')
                self.assertEqual(headers["Connection"], "close")
                self.assertEqual(int(headers["Content-Length"]), len(body))
                note = Reply(b"HTTP/1.1 200 OK\r\n\r\n" + body)
                self.assertEqual(note.texts("Topic"), ["tns1:RuleEngine/CellMotionDetector/Motion"])
                items = [(n.getAttribute("Name"), n.getAttribute("Value"))
                         for n in note.dom().getElementsByTagName("tt:SimpleItem")]
                self.assertEqual(items, [("VideoSourceConfigurationToken", "11"), ("IsMotion", "true")])
                self.assertEqual(note.texts("Address")[0], ref[0])
                paths = {req[0] for req in consumer.requests}
                self.assertEqual(paths, {"POST /notify/here HTTP/1.1"}, "the pull point gets none")
        finally:
            consumer.close()

    def test_an_address_that_would_carry_a_header_line_is_refused(self):
        consumer = Consumer()
        try:
            with Server(CONFIG % 60):
                base = "http://127.0.0.1:%d/notify" % consumer.port
                for tail in ("&#13;&#10;X-Injected:yes&#13;&#10;Content-Length:0&#13;&#10;&#13;&#10;GET",
                             "\r\nX-Injected:yes\r\nContent-Length:0\r\n\r\nGET", "&#10;X-Injected:yes",
                             "&#13;X-Injected:yes", " X-Injected:yes", "&#9;X-Injected:yes"):
                    with self.subTest(tail=tail):
                        r = subscribe(base + tail)
                        self.assertEqual(r.status, 400)
                        self.assertIn("ter:InvalidArgVal", r.texts("Value"))
                self.assertEqual(subscribe(base + "/ok").status, 200)
                self.assertTrue(consumer.wait_for(2, 20), "the plain subscriber gets its Notify")
                for line, headers, body, _ in list(consumer.requests):
                    self.assertEqual(line, "POST /notify/ok HTTP/1.1")
                    self.assertNotIn("X-Injected", headers)
        finally:
            consumer.close()

    def test_termination_time_follows_the_longer_interval(self):
        with Server(CONFIG % 5):
            for term, seconds in (("PT600S", 600), ("PT10S", 10), (None, 5)):
                with self.subTest(term=term):
                    r = subscribe("http://127.0.0.1:9/x", term)
                    self.assertEqual(utc(r.texts("TerminationTime")[0]) - utc(r.texts("CurrentTime")[0]), seconds)

    def test_unrenewed_subscription_expires_by_one_and_a_half_intervals(self):
        consumer = Consumer()
        try:
            with Server(CONFIG % 2):
                start = time.time()
                r = subscribe("http://127.0.0.1:%d/n" % consumer.port)
                addr = r.texts("Address")[0]
                self.assertTrue(consumer.wait_for(1, 10))
                # Wait for a quiet stretch of three ticks: the subscription is gone.
                end = time.time() + 30
                while time.time() < end:
                    time.sleep(0.5)
                    with consumer.cond:
                        last = consumer.requests[-1][3]
                    if time.time() - last > 3:
                        break
                self.assertLess(last - start, 2 + 1 + 2.5, "T + T/2 and a tick of slack")
                gone = with_to('<wsnt:Unsubscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"/>', addr)
                self.assertEqual(gone.texts("Value")[-1], "wsrf-rw:ResourceUnknownFault")
        finally:
            consumer.close()


class Bounds(unittest.TestCase):
    @staticmethod
    def flood(first):
        """200 pull points asking for ten years, ten from each requester from 127.0.0.<first> on;
        yields each reply as it comes, so a refusal stops the flood where it happened."""
        for i in range(200):
            yield pull_point("P10Y", source="127.0.0.%d" % (first + i // 10))

    def test_ten_year_pull_points_give_way_to_a_real_subscription(self):
        with Server(CONFIG % 60):
            # 200 pull points asking for ten years, from 20 requesters, never pulled or renewed:
            # every place of the pool.
            for i, r in enumerate(self.flood(2)):
                self.assertEqual(r.status, 200, i)
                self.assertEqual(granted_s(r), MAX_TERMINATION_S, "the life granted, not the one asked")
            start = time.monotonic()
            real = pull_point("PT60S")
            self.assertEqual(real.status, 200)
            self.assertLess(time.monotonic() - start, 3.0 * run_queue.stretch())
            self.assertEqual(granted_s(real), 60)
            addr = real.texts("Address")[0]
            self.assertEqual(pull(addr).status, 200)
            # A second round of the attack: the pulled subscription is not one that gives way.
            for i, r in enumerate(self.flood(30)):
                self.assertEqual(r.status, 200, i)
            self.assertEqual(pull(addr).status, 200)
            # Nor does a push subscription that was renewed.
            push = subscribe("http://127.0.0.1:9/x", "P10Y")
            self.assertEqual(granted_s(push), MAX_TERMINATION_S)
            paddr = push.texts("Address")[0]
            renew = with_to(RENEW_1M, paddr)
            self.assertEqual(renew.status, 200)
            for i, r in enumerate(self.flood(60)):
                self.assertEqual(r.status, 200, i)
            self.assertEqual(pull(addr).status, 200)
            again = with_to(RENEW_1M, paddr)
            self.assertEqual(again.status, 200)

    def test_push_notifications_are_bounded_per_requester_in_rate_and_stop_unanswered(self):
        listener = RawConsumer()
        try:
            with Server(CONFIG % 60):
                # One requester, 20 push subscriptions to one listener: its last four are kept.
                refs = []
                for i in range(20):
                    r = subscribe("http://127.0.0.1:%d/n" % listener.port, "P10Y")
                    self.assertEqual(r.status, 200, i)
                    self.assertEqual(granted_s(r), MAX_TERMINATION_S)
                    refs.append(r.texts("Address")[0])
                start = time.monotonic()
                time.sleep(4.0)
                got = listener.since(start)
                # The timer ticks once a second at most; a tick begun just before start may end after it.
                ticks = time.monotonic() - start + 2
                self.assertTrue(got, "the kept subscriptions are notified")
                self.assertLessEqual(set(got), set(refs[-PUSH_PER_REQUESTER:]))
                self.assertLessEqual(len(got), PUSH_PER_REQUESTER * ticks)

                # The listener stops answering: a few Notifies more, then none.
                listener.answer = False
                gone_by = time.monotonic() + 30
                renew = RENEW_1M
                self.assertEqual(with_to(renew, refs[-1]).status, 200)
                left = list(refs[-PUSH_PER_REQUESTER:])
                while left and time.monotonic() < gone_by:
                    time.sleep(0.5)
                    left = [a for a in left if with_to(renew, a).status == 200]
                self.assertEqual(left, [], "unanswered subscriptions end")
                quiet = time.monotonic()
                time.sleep(2.5)
                self.assertEqual(listener.since(quiet), [])

                # Twenty requesters, one each: all notified, each at most once a tick.
                listener.answer = True
                refs = [subscribe("http://127.0.0.1:%d/n" % listener.port, source="127.0.0.%d" % (2 + i))
                        .texts("Address")[0] for i in range(20)]
                start = time.monotonic()
                listener.wait_until(lambda: set(listener.since(start)) == set(refs), 30)
                got = listener.since(start)
                ticks = time.monotonic() - start + 2
                self.assertEqual(set(got), set(refs), "every subscriber gets its turn")
                self.assertLessEqual(len(got), min(NOTIFIES_PER_TICK, len(refs)) * ticks)
        finally:
            listener.close()


class Pull(unittest.TestCase):
    def test_npm_client_creates_pulls_renews_and_unsubscribes(self):
        with Server(CONFIG % 60):
            p = subprocess.run(["node", os.path.join(HERE, "onvif_client.js"), "capabilities", "pullpoint", "pull",
                                "renew", "unsubscribe"], cwd=HERE, capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            got = json.loads(p.stdout.strip().splitlines()[-1])
            self.assertRegex(got["pullpoint"]["address"], r"^http://127\.0\.0\.1:8081/event_service/0/[0-9a-f]{16}$")
            self.assertIn("currentTime", got["pull"])
            self.assertNotIn("notificationMessage", got["pull"], "nothing fills the message list")
            self.assertIn("terminationTime", got["renew"])
            self.assertEqual(got["unsubscribe"], "done")

    def test_raw_renew_unsubscribe_and_unknown_indexes(self):
        with Server(CONFIG % 60):
            r = Reply(exchange(request(envelope("<tev:CreatePullPointSubscription/>"), path="/event_service")))
            addr = r.texts("Address")[0]
            self.assertTrue(one_action_header(r))
            renew = with_to(RENEW_1M, addr)
            self.assertEqual(renew.status, 200)
            self.assertTrue(one_action_header(renew))
            self.assertEqual(utc(renew.texts("TerminationTime")[0]) - utc(renew.texts("CurrentTime")[0]), 60)
            pm = "<tev:PullMessages><tev:Timeout>PT5S</tev:Timeout><tev:MessageLimit>5</tev:MessageLimit></tev:PullMessages>"
            own = addr[addr.index("/event_service"):]
            ok = Reply(exchange(request(envelope(pm), path=own)))
            self.assertEqual(ok.status, 200)
            for path in ("/event_service/0", own + "0", own[:-1], "/event_service/7", "/event_service/200",
                         "/event_service/4294967295", "/event_service"):
                with self.subTest(path=path):
                    bad = Reply(exchange(request(envelope(pm), path=path)))
                    self.assertEqual(bad.texts("Value")[-1], "wsrf-rw:ResourceUnknownFault")
            missing = with_to('<wsnt:Unsubscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"/>', None)
            self.assertEqual(missing.texts("Text"), ["Missing Attibute"])
            done = with_to('<wsnt:Unsubscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"/>', addr)
            self.assertEqual(done.status, 200)
            again = with_to('<wsnt:Unsubscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"/>', addr)
            self.assertEqual(again.texts("Value")[-1], "wsrf-rw:ResourceUnknownFault")

    def test_bad_filter_and_event_properties(self):
        with Server(CONFIG % 60):
            body = ('<wsnt:Subscribe xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2"><wsnt:ConsumerReference>'
                    '<a:Address %s>http://127.0.0.1:9/x</a:Address></wsnt:ConsumerReference><wsnt:Filter>'
                    '<wsnt:MessageContent>boolean(//tt:SimpleItem[@Name="x"</wsnt:MessageContent></wsnt:Filter>'
                    '</wsnt:Subscribe>' % WSA)
            r = Reply(exchange(request(envelope(body), path="/event_service")))
            self.assertEqual(r.texts("Value")[-1], "wsntw:InvalidMessageContentExpressionFault")
            props = Reply(exchange(request(envelope("<tev:GetEventProperties/>"), path="/event_service")))
            self.assertEqual(props.status, 200)
            self.assertTrue(one_action_header(props))
            self.assertIn("http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter",
                          props.texts("MessageContentFilterDialect"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
