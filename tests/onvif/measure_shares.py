"""The worst cases docs/network.md quotes for the places shared among peers, measured once by hand
(not a test: a few minutes): each party of the network document's table against honest newcomers,
who was served and how long each waited. Runs inside a network namespace of its own:

    tests/onvif/netns_run.sh python3 tests/onvif/measure_shares.py [phone|rtsp|udp|discovery]
"""
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_onvif_shares as t  # noqa: E402


def report(name, waits, asked):
    served = [w for w in waits if w is not None]
    print("%s: %d of %d served, longest wait %.1f s" % (name, len(served), asked, max(served, default=0.0)))


def phone():
    net = t.NetApp(os.environ.get("VR_BIN_DIR", t.BIN_DIR), "vr_measure_phone.")
    try:
        t.wait_port(8080, timeout=90)
        waits = []
        with t.party_running(t.silent_phone_party, [t.address(17, 1 + a) for a in range(20)]):
            time.sleep(5)
            for n in range(15):
                start = time.monotonic()
                b = t.Beater(t.address(18, 1 + n), 1.0)
                b.start()
                t.wait_for(lambda: b.beats >= 1 or b.cut, 30, 0.05)
                waits.append(time.monotonic() - start if b.beats else None)
                b.stop()
                time.sleep(1.0)
        report("phone newcomers beside 20 silent addresses opening 5 a second", waits, 15)
    finally:
        net.stop()


def rtsp():
    with t.FileServer(), t.party_running(t.options_party, [t.address(19, 1 + i) for i in range(40)]):
        time.sleep(5)
        for kind in (t.PlainConn, t.TunnelConn, t.UdpPlayer):
            waits = []
            for n in range(15):
                start = time.monotonic()
                ok = False
                c = None
                try:
                    if kind is t.UdpPlayer:
                        c = t.UdpPlayer(t.address(20, 1 + n))
                        ok = c.play() == t.OK
                    else:
                        c = kind(t.address(20, 1 + n))
                        ok = c.options() == t.OK
                except OSError:
                    pass
                waits.append(time.monotonic() - start if ok else None)
                if c:
                    c.close()
                time.sleep(0.5)
            report("RTSP %s newcomers beside 40 addresses reconnecting with OPTIONS every 0.5 s" % kind.__name__,
                   waits, 15)


def udp():
    with t.FileServer():
        party = [t.UdpPlayer(t.address(24, 1 + i)) for i in range(t.RTSP_MAX_STREAMS)]
        for p in party:
            p.play()
        stop = threading.Event()

        def junk():
            while not stop.wait(0.1):
                for p in party:
                    try:
                        p.junk()
                    except OSError:
                        pass

        th = threading.Thread(target=junk, daemon=True)
        th.start()
        start = time.monotonic()
        p = None
        while time.monotonic() - start < 60:
            p = t.UdpPlayer("127.0.0.90")
            if p.play() == t.OK:
                break
            p.close()
            p = None
            time.sleep(1.0)
        stop.set()
        th.join(10)
        report("a UDP player beside 8 UDP players from 8 addresses sending junk to their RTCP ports",
               [time.monotonic() - start if p else None], 1)
        for q in party + ([p] if p else []):
            q.close()


def discovery():
    with t.Server():
        t.discovery_ready()
        time.sleep(1.0)
        rnd = random.Random(7)
        for count in (80, 250):
            party = [t.Receiver(t.address(22, 1 + i % 250) if i < 250 else t.address(25, i - 249))
                     for i in range(count)]
            due = [time.monotonic() + rnd.uniform(0, 2.5) for _ in party]
            honest = [t.Prober(t.address(23, i)) for i in (1, 2)]
            asked = {p: [] for p in honest}
            start = time.monotonic()
            # The probers come once every address of the party has been answered (its round).
            next_ask = {p: start + 15.0 + k for k, p in enumerate(honest)}
            end = start + 45.0
            while time.monotonic() < end:
                now = time.monotonic()
                t.probe_at_pace(party, due, rnd, now)
                t.ask_when_due(honest, asked, next_ask, 3.0, now)
                time.sleep(0.005)
            time.sleep(1.5)
            for p in honest:
                p.collect()
                got = [mid for _, mid in asked[p] if mid in p.answered]
                first = next((at - asked[p][0][0] for at, mid in asked[p] if mid in p.answered), None)
                print("discovery: a prober every 3 s beside %d addresses at a prober's pace: %d of %d answered, "
                      "first after %s s" % (count, len(got), len(asked[p]), "%.1f" % first if first is not None
                                            else "never"))
            for s in party + honest:
                s.close()


if __name__ == "__main__":
    which = sys.argv[1:] or ["phone", "rtsp", "udp", "discovery"]
    for name in which:
        globals()[name]()
