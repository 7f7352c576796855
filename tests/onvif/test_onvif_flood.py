"""One caller on the network cannot spend what the other callers need, with authentication on:
a flood of valid UsernameTokens of one account, and a crowd of requests that each get a Digest
challenge or answer one. Runs inside its own network namespace (netns_run.sh)."""
import concurrent.futures
import unittest

from onvif_harness import Reply, Server, envelope, exchange, now_text, request, username_token
from test_onvif_access import ADMIN, GET_INFO, OPERATOR, USERS, VIEWER, challenge, digest_header

# More tokens than one account's memory of used nonces holds.
FLOOD = 1100
REMEMBERED = 1024


def soap_with(extra="", header=""):
    return Reply(exchange(request(envelope(GET_INFO, header=header), extra=extra), timeout=60.0))


def statuses_of(headers, workers=8):
    """Each Security header sent on a connection of its own, several at a time; the statuses."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda h: soap_with(header=h).status, headers))


class Flood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One server for both cases: the token flood and the Digest crowd touch separate state.
        cls.server = Server(users=USERS)

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_a_flood_of_one_accounts_tokens_costs_that_account_alone(self):
        # Valid tokens of the User account, all dated near the end of the freshness window.
        created = now_text(280)
        flood = [username_token(*VIEWER, created=created) for _ in range(FLOOD)]
        got = statuses_of(flood)
        self.assertEqual(got.count(200), REMEMBERED, "served until the account's memory is full")
        self.assertEqual(got.count(400), FLOOD - REMEMBERED)

        # The other accounts sign in with fresh tokens as before.
        admin = username_token(*ADMIN)
        self.assertEqual(soap_with(header=admin).status, 200, "the Administrator's fresh token")
        self.assertEqual(soap_with(header=username_token(*OPERATOR)).status, 200, "the Operator's fresh token")
        self.assertEqual(soap_with(header=username_token(*ADMIN, created=now_text(-60))).status, 200,
                         "a token a minute old")
        # Replays are still refused, of the flood and of the others.
        self.assertEqual(soap_with(header=admin).status, 400, "the Administrator's token again")
        self.assertEqual(soap_with(header=flood[0]).status, 400, "a token of the flood again")
        self.assertEqual(soap_with(header=flood[-1]).status, 400, "a token of the flood again")
        # The flooding account pays: its tokens not newer than the flooded time wait for the clock.
        self.assertEqual(soap_with(header=username_token(*VIEWER)).status, 400)

    def test_other_requests_never_end_a_clients_digest_nonce(self):
        realm, nonce, stale = challenge(soap_with())
        self.assertFalse(stale)
        # Anonymous requests, each answered 401 with a challenge of its own.
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            crowd = list(pool.map(lambda _: soap_with(), range(100)))
        self.assertEqual([r.status for r in crowd], [401] * 100)
        self.assertEqual(len({challenge(r)[1] for r in crowd} | {nonce}), 101, "every challenge has its own nonce")
        # Wrong passwords answering that very nonce.
        for _ in range(3):
            r = soap_with(digest_header(("admin", "wrong"), realm, nonce, 1))
            self.assertEqual(r.status, 401)
            self.assertFalse(challenge(r)[2], "a wrong password is no stale nonce")
        # Another account uses more nonces than it may keep at once, one request each, in the order
        # they were issued.
        fresh = [challenge(soap_with())[1] for _ in range(70)]
        for i, n in enumerate(fresh):
            self.assertEqual(soap_with(digest_header(OPERATOR, realm, n, 1)).status, 200, i)

        # The nonce issued before all of that still serves its owner, once per count.
        first = digest_header(ADMIN, realm, nonce, 1)
        self.assertEqual(soap_with(first).status, 200)
        self.assertEqual(soap_with(first).status, 401, "the same count again")
        self.assertEqual(soap_with(digest_header(ADMIN, realm, nonce, 2)).status, 200)
        # A nonce the other account gave up (its oldest) costs that account a new challenge.
        r = soap_with(digest_header(OPERATOR, realm, fresh[0], 2))
        self.assertEqual(r.status, 401)
        self.assertTrue(challenge(r)[2], "stale=true: the client retries with a new nonce")
        self.assertEqual(soap_with(digest_header(OPERATOR, realm, fresh[-1], 2)).status, 200, "its newest serves")
        # A nonce of the right form that is not ours, and one with its time changed.
        forged = ("%08X" % ((int(nonce[:8], 16) + 1) & 0xFFFFFFFF)) + nonce[8:]
        for other in ("0123456789ABCDEF", forged):
            r = soap_with(digest_header(ADMIN, realm, other, 1))
            self.assertEqual(r.status, 401, other)
            self.assertTrue(challenge(r)[2], other)


if __name__ == "__main__":
    unittest.main(verbosity=2)
