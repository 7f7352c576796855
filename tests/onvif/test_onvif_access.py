"""Who may do what on the ONVIF server with authentication on: the default access policy per user
level, through the npm onvif client (WS-Security UsernameToken) and curl (HTTP Digest); tokens and
Digest answers that are replayed or stale; the snapshot and the firmware upload. Runs inside its
own network namespace (netns_run.sh)."""
import base64
import hashlib
import json
import os
import re
import subprocess
import threading
import unittest

from onvif_harness import PORT, Reply, Server, envelope, exchange, now_text, request, username_token

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE = "http://127.0.0.1:%d/onvif/device_service" % PORT

ADMIN = ("admin", "adminpw")
OPERATOR = ("oper", "operpw")
VIEWER = ("viewer", "viewerpw")
USERS = [ADMIN + ("Administrator",), OPERATOR + ("Operator",), VIEWER + ("User",)]
CALLERS = {"anonymous": None, "User": VIEWER, "Operator": OPERATOR, "Administrator": ADMIN}

TDS = 'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
# One action of each access class, and the levels the default access policy lets run it.
ALL, READERS, OPERATORS, ADMINS = (set(CALLERS), {"User", "Operator", "Administrator"},
                                   {"Operator", "Administrator"}, {"Administrator"})
TABLE = [
    ("pre-authentication", "<tds:GetSystemDateAndTime %s/>" % TDS, ALL),
    ("read system", "<tds:GetDeviceInformation %s/>" % TDS, READERS),
    ("read system sensitive", "<tds:GetSystemLog %s><tds:LogType>System</tds:LogType></tds:GetSystemLog>" % TDS,
     OPERATORS),
    ("read system secret", "<tds:GetUsers %s/>" % TDS, ADMINS),
    ("write system", "<tds:SetDiscoveryMode %s><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>"
                     "</tds:SetDiscoveryMode>" % TDS, ADMINS),
    ("unrecoverable", "<tds:SystemReboot %s/>" % TDS, ADMINS),
    ("read media", '<trt:GetProfiles xmlns:trt="http://www.onvif.org/ver10/media/wsdl"/>', READERS),
    ("actuate", '<tptz:GotoHomePosition xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl">'
                "<tptz:ProfileToken>PROFILE_000</tptz:ProfileToken></tptz:GotoHomePosition>", OPERATORS),
]

GET_INFO = "<tds:GetDeviceInformation %s/>" % TDS


def npm(user, bodies):
    """The npm client sends each body in turn (signing as user, or not at all); what each got."""
    env = dict(os.environ)
    if user:
        env["VR_ONVIF_USER"], env["VR_ONVIF_PASSWORD"] = user
    steps = []
    for i, body in enumerate(bodies):
        env["VR_ONVIF_BODY_%d" % i] = body
        steps.append("soap:%d" % i)
    p = subprocess.run(["node", os.path.join(HERE, "onvif_client.js")] + steps, cwd=HERE, env=env,
                       capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        raise AssertionError(p.stderr)
    got = json.loads(p.stdout.strip().splitlines()[-1])
    return [got["soap:%d" % i] for i in range(len(bodies))]


def curl(*args):
    p = subprocess.run(["curl", "-s", "-i", "--max-time", "20"] + list(args), capture_output=True, timeout=60)
    return p.stdout


def curl_soap(user, body):
    """The HTTP status curl ends with, answering the Digest challenge as user (or not at all)."""
    auth = ["--digest", "-u", "%s:%s" % user] if user else []
    raw = curl(*auth, "-H", "Content-Type: application/soap+xml", "--data-binary", envelope(body), DEVICE)
    # With Digest, curl's first try is refused with 401 and the answer follows in the same output.
    return Reply(raw[raw.rfind(b"HTTP/1.1 "):])


def challenge(reply):
    m = re.match(r'Digest realm="([^"]*)", qop="auth", nonce="([^"]*)"(, stale=true)?$',
                 reply.header("WWW-Authenticate") or "")
    assert m, reply.raw[:300]
    return m.group(1), m.group(2), bool(m.group(3))


def digest_header(user, realm, nonce, nc, method="POST", uri="/onvif/device_service", cnonce="0a4f113b"):
    md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
    ha1 = md5("%s:%s:%s" % (user[0], realm, user[1]))
    ha2 = md5("%s:%s" % (method, uri))
    ncs = "%08x" % nc
    resp = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, ncs, cnonce, ha2))
    return ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", qop=auth, '
            'nc=%s, cnonce="%s"\r\n' % (user[0], realm, nonce, uri, resp, ncs, cnonce))


def soap_with(extra="", header="", body=GET_INFO):
    return Reply(exchange(request(envelope(body, header=header), extra=extra)))


class AccessPolicy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=USERS)

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_each_class_by_level_through_the_npm_client(self):
        rows = TABLE
        for caller, user in CALLERS.items():
            got = npm(user, [body for _, body, _ in rows])
            for (name, _, allowed), value in zip(rows, got):
                with self.subTest(caller=caller, access_class=name):
                    if caller in allowed:
                        self.assertEqual(value, "done")
                    else:
                        self.assertIn("error", value)
                        self.assertRegex(value["error"], "(?i)not authorized|Digest authentication|401")

    def test_each_class_by_level_through_curl_with_digest(self):
        for name, body, allowed in TABLE:
            for caller, user in CALLERS.items():
                with self.subTest(caller=caller, access_class=name):
                    r = curl_soap(user, body)
                    if caller in allowed:
                        self.assertEqual(r.status, 200, r.raw[:400])
                    else:
                        self.assertEqual(r.status, 401 if user is None else 400, r.raw[:400])
                        self.assertEqual(r.texts("Value"), ["s:Sender", "ter:NotAuthorized"])

    def test_username_token_replayed_or_stale_is_refused(self):
        token = username_token(*ADMIN)
        self.assertEqual(soap_with(header=token).status, 200)
        self.assertEqual(soap_with(header=token).status, 400, "the same token again")
        cases = [
            ("a minute ago", now_text(-60), 200),
            ("a minute ahead", now_text(60), 200),
            ("ten minutes ago", now_text(-600), 400),
            ("ten minutes ahead", now_text(600), 400),
            ("1999", "1999-06-01T12:00:00Z", 400),
            ("2099", "2099-06-01T12:00:00Z", 400),
            ("garbage", "garbage", 400),
            ("no zone", now_text()[:-1], 400),
        ]
        for name, created, status in cases:
            with self.subTest(name):
                self.assertEqual(soap_with(header=username_token(*ADMIN, created=created)).status, status)

    def test_username_token_digest_must_match_to_its_last_character(self):
        def edited(last):
            return lambda d: d[:last] + ("A" if d[last] != "A" else "B") + d[last + 1:]

        cases = [
            ("the last digit changed", edited(26)),
            ("the last four characters changed", lambda d: d[:24] + "AAA=" if d[24:27] != "AAA" else d[:24] + "BBB="),
            ("cut after eight characters", lambda d: d[:8]),
            ("one digit short", lambda d: d[:26] + "="),
        ]
        for name, edit in cases:
            with self.subTest(name):
                nonce, created = os.urandom(16), now_text()
                right = username_token(*ADMIN, nonce=nonce, created=created)
                digest = re.search(r"PasswordDigest\">([^<]*)<", right).group(1)
                self.assertEqual(len(digest), 28, digest)
                wrong = edit(digest)
                self.assertNotEqual(wrong, digest)
                r = soap_with(header=right.replace(">%s<" % digest, ">%s<" % wrong))
                self.assertEqual(r.status, 400, r.raw[:400])
                self.assertEqual(r.texts("Value"), ["s:Sender", "ter:NotAuthorized"])
                self.assertEqual(soap_with(header=right).status, 200, "the same token with its whole digest")

    def test_digest_replay_count_method_and_target(self):
        realm, nonce, stale = challenge(soap_with())
        self.assertFalse(stale)
        first = digest_header(ADMIN, realm, nonce, 1)
        self.assertEqual(soap_with(first).status, 200)
        self.assertEqual(soap_with(first).status, 401, "the same header again")
        self.assertEqual(soap_with(digest_header(ADMIN, realm, nonce, 2)).status, 200, "the next count")
        self.assertEqual(soap_with(digest_header(ADMIN, realm, nonce, 2)).status, 401, "a count used already")
        self.assertEqual(soap_with(digest_header(ADMIN, realm, nonce, 3, method="GET")).status, 401,
                         "a GET's answer on a POST")
        for n, uri in enumerate(["/onvif/media_service", "/onvif", "/onvif/device_servic", "/onvif/device_service/x"]):
            self.assertEqual(soap_with(digest_header(ADMIN, realm, nonce, 40 + n, uri=uri)).status, 401,
                             "an answer for another address: " + uri)
        self.assertEqual(soap_with(digest_header(ADMIN, realm, nonce, 5)).status, 200, "the nonce still serves")
        r = soap_with(digest_header(ADMIN, realm, "0123456789ABCDEF", 1))
        self.assertEqual(r.status, 401)
        self.assertTrue(challenge(r)[2], "a nonce not ours is stale, the password was right")
        r = soap_with(digest_header(("admin", "wrong"), realm, nonce, 6))
        self.assertFalse(challenge(r)[2], "a wrong password is no stale nonce")

    def test_two_clients_authenticate_while_a_third_is_refused(self):
        realm, nonce_a, _ = challenge(soap_with())
        _, nonce_b, _ = challenge(soap_with())
        for _ in range(3):
            self.assertEqual(soap_with(digest_header(("oper", "bad"), realm, nonce_a, 1)).status, 401)
        self.assertEqual(soap_with(digest_header(OPERATOR, realm, nonce_a, 1)).status, 200)
        self.assertEqual(soap_with(digest_header(VIEWER, realm, nonce_b, 1)).status, 200)

        results = {}

        def good(name, user):
            results[name] = [curl_soap(user, GET_INFO).status for _ in range(5)]

        def bad():
            results["bad"] = [curl_soap(("viewer", "wrong"), GET_INFO).status for _ in range(10)]

        threads = [threading.Thread(target=good, args=("a", OPERATOR)), threading.Thread(target=good, args=(
            "b", VIEWER)), threading.Thread(target=bad)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results["a"], [200] * 5)
        self.assertEqual(results["b"], [200] * 5)
        self.assertEqual(results["bad"], [401] * 10)


SNAPSHOT = "http://127.0.0.1:%d/snapshot/PROFILE_000" % PORT
UPLOAD = "http://127.0.0.1:%d/FirmwareUpgrade" % PORT
JPEG = b"\xff\xd8\xff\xe0" + b"picture" * 10 + b"\xff\xd9"


def status(raw):
    return Reply(raw[raw.rfind(b"HTTP/1.1 "):]).status


class SnapshotAndUpload(unittest.TestCase):
    def upload(self, srv, *auth):
        work = os.path.join(srv.root, "fw.bin")
        with open(work, "wb") as f:
            f.write(os.urandom(5000))
        return status(curl(*auth, "-H", "Content-Type: application/octet-stream", "--data-binary", "@" + work, UPLOAD))

    def test_with_users_they_need_the_right_level(self):
        with Server(users=USERS, snapshot=JPEG) as srv:
            cases = [
                ("snapshot, anonymous", lambda: status(curl(SNAPSHOT)), 401),
                ("snapshot, User", lambda: status(curl("--digest", "-u", "viewer:viewerpw", SNAPSHOT)), 200),
                ("snapshot, wrong password", lambda: status(curl("--digest", "-u", "viewer:x", SNAPSHOT)), 401),
                ("upload, anonymous", lambda: self.upload(srv), 401),
                ("upload, Operator", lambda: self.upload(srv, "--digest", "-u", "oper:operpw"), 403),
                ("upload, Administrator", lambda: self.upload(srv, "--digest", "-u", "admin:adminpw"), 200),
            ]
            for name, run, want in cases:
                with self.subTest(name):
                    self.assertEqual(run(), want)
            picture = curl("--digest", "-u", "viewer:viewerpw", SNAPSHOT)
            self.assertTrue(picture.endswith(JPEG))

    def test_without_users_they_are_served(self):
        with Server(snapshot=JPEG) as srv:
            self.assertEqual(status(curl(SNAPSHOT)), 200)
            self.assertEqual(self.upload(srv), 200)



class Secrets(unittest.TestCase):
    """Users created and changed, callers signing with UsernameTokens and answering Digest
    challenges: none of the passwords, digests or nonces reaches a log or any file under the root,
    the configuration file that holds the factory users aside. The log names the operation and
    the user."""

    def test_no_password_digest_or_nonce_outside_the_configuration(self):
        def log_on(root):
            path = os.path.join(root, "oem/config.xml")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("<log_enable>0</log_enable>", "<log_enable>1</log_enable>"))

        created = [("newbie", "Np4ss-w0rd-1"), ("other", "Np4ss-w0rd-2")]
        changed = ("newbie", "Ch4nged-pw-3")
        secrets = [ADMIN[1], OPERATOR[1], VIEWER[1], changed[1]] + [pw for _, pw in created]
        srv = Server(users=USERS, prepare=log_on)
        try:
            def signed(user, body, nonce):
                created_at = now_text()
                secrets.extend([base64.b64encode(hashlib.sha1(nonce + created_at.encode() + user[1].encode())
                                                 .digest()).decode(), base64.b64encode(nonce).decode()])
                return Reply(exchange(request(envelope(body, header=username_token(user[0], user[1], nonce=nonce,
                                                                                   created=created_at)))))

            rows = "".join("<tt:User><tt:Username>%s</tt:Username><tt:Password>%s</tt:Password>"
                           "<tt:UserLevel>User</tt:UserLevel></tt:User>" % u for u in created)
            tt = 'xmlns:tt="http://www.onvif.org/ver10/schema"'
            r = signed(ADMIN, "<tds:CreateUsers %s %s>%s</tds:CreateUsers>" % (TDS, tt, rows), os.urandom(16))
            self.assertEqual(r.status, 200, r.body)
            r = signed(ADMIN, "<tds:SetUser %s %s><tds:User><tt:Username>%s</tt:Username><tt:Password>%s"
                              "</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:SetUser>"
                       % ((TDS, tt) + changed), os.urandom(16))
            self.assertEqual(r.status, 200, r.body)
            self.assertEqual(signed(changed, GET_INFO, os.urandom(16)).status, 200, "the new password signs")
            # A Digest answer: its response and nonces stay out of the log too.
            realm, nonce, _ = challenge(soap_with())
            extra = digest_header(ADMIN, realm, nonce, 1)
            secrets.append(re.search(r'response="([^"]*)"', extra).group(1))
            self.assertEqual(soap_with(extra=extra, body="<tds:GetUsers %s/>" % TDS).status, 200)
        finally:
            srv.stop()
        try:
            with open(os.path.join(srv.root, "var/log/vr_app.log")) as f:
                log = f.read()
            self.assertRegex(log, r"action\[(\w+:)?CreateUsers\] user\[admin\]")
            self.assertRegex(log, r"action\[(\w+:)?SetUser\] user\[admin\]")
            for dirpath, _, names in os.walk(srv.root):
                for name in names:
                    path = os.path.join(dirpath, name)
                    rel = os.path.relpath(path, srv.root)
                    if rel == "oem/config.xml" or not os.path.isfile(path) or os.path.islink(path):
                        continue
                    with open(path, "rb") as f:
                        data = f.read()
                    for s in secrets:
                        self.assertNotIn(s.encode(), data, "%s holds a secret" % rel)
        finally:
            srv.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
