#!/usr/bin/env python3
"""scripts/check-commands.py finds every command the documents show: the ones in ```sh blocks to
run, and any other a user is meant to type (another fence, an indented block, inline code), which
it reports unless a ```sh block shows it too. Planted documents in a folder of the test's own; and
the clone's own documents, which must show every command in a ```sh block, each listed."""
import importlib.util
import os
import shutil
import tempfile
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
spec = importlib.util.spec_from_file_location("check_commands", os.path.join(TOP, "scripts", "check-commands.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

FENCE = "```"


class PlantedDocuments(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="vr_check_commands.")
        os.makedirs(os.path.join(self.top, "docs"))

    def tearDown(self):
        shutil.rmtree(self.top)

    def found(self, text):
        with open(os.path.join(self.top, "README.md"), "w") as f:
            f.write("# A device\n\n" + FENCE + "sh\nscripts/run.sh\nscripts/key.py DOWN DOWN MENU  # two down\n" +
                    FENCE + "\n\n")
        with open(os.path.join(self.top, "docs", "page.md"), "w") as f:
            f.write(text)
        return check.doc_commands(self.top)

    def test_a_command_outside_a_sh_block_is_reported_with_its_place(self):
        planted = [
            ("a bash fence", "Text.\n\n" + FENCE + "bash\nctest --test-dir build -R Foo\n" + FENCE + "\n", 4),
            ("a console fence", FENCE + "console\ncurl -s http://127.0.0.1:8081/\n" + FENCE + "\n", 2),
            ("a fence without a language", FENCE + "\nbuild/bin/vr_mkroot /tmp/root\n" + FENCE + "\n", 2),
            ("an indented block", "Do this:\n\n    echo ENOSPC > \"$VR_ROOT/sim/card-fault\"    # full\n", 3),
            ("an indented block's second line", "Do this:\n\n    true\n    rm \"$VR_ROOT/sim/card-fault\"\n", 4),
            ("inline code", "Run `ctest -R onvif_test_onvif_hostile` from the top.\n", 1),
            ("inline code with a setting first", "Or `VR_WINDOW=1 scripts/run.sh nousb` for a window.\n", 1),
            ("inline code across two lines", "In Python (`python3\ntests/socket/phone_client.py 3 03` asks).\n", 2),
        ]
        for where, text, line in planted:
            with self.subTest(where):
                shown, elsewhere = self.found(text)
                self.assertEqual(len(elsewhere), 1, elsewhere)
                self.assertEqual(elsewhere[0][:2], (os.path.join("docs", "page.md"), line))
                self.assertNotIn(elsewhere[0][2], shown)

    def test_what_is_no_command_to_type_is_not_reported(self):
        not_commands = [
            ("a command a sh block shows", "As above, `scripts/key.py DOWN DOWN MENU` opens it.\n"),
            ("a program's name", "`scripts/run.sh` builds the tree; `build/bin/vr_app` is the program.\n"),
            ("a pattern to fill in", "`build/bin/vr_mkroot DIR` and `build/bin/onvif_server [--rtsp-port N]`.\n"),
            ("an option", "`-R` takes a regular expression.\n"),
            ("a text fence", FENCE + "text\nctest --test-dir build -R Foo\n" + FENCE + "\n"),
            ("a list item's continuation", "- an item\n  with `-O2 -g` flags\n"),
        ]
        for what, text in not_commands:
            with self.subTest(what):
                _, elsewhere = self.found(text)
                self.assertEqual(elsewhere, [])

    def test_sh_blocks_give_their_commands_without_comments_and_with_continued_lines(self):
        shown, _ = self.found(FENCE + "sh\nVR_JOBS=3 scripts/build.sh \\\n  --fast  # quick\n" + FENCE + "\n")
        self.assertEqual(shown["VR_JOBS=3 scripts/build.sh --fast"], os.path.join("docs", "page.md"))
        self.assertEqual(shown["scripts/key.py DOWN DOWN MENU"], "README.md")


    def test_console_blocks_give_the_commands_after_their_prompts(self):
        shown, elsewhere = self.found(FENCE + "console\n$ build/bin/vr_mkroot --help\nusage: vr_mkroot DIR\n"
                                      "$ VR_JOBS=2 scripts/fuzz.sh \\\n  --list\nircore\n" + FENCE + "\n")
        self.assertIn("build/bin/vr_mkroot --help", shown)
        self.assertIn("VR_JOBS=2 scripts/fuzz.sh --list", shown)
        self.assertNotIn("ircore", shown)
        self.assertEqual(elsewhere, [])

    def test_a_needs_line_names_its_file_command_and_the_step_that_makes_it(self):
        path = os.path.join(self.top, "commands.txt")
        with open(path, "w") as f:
            f.write("# a comment\nrun   scripts/build.sh\n"
                    "needs build-armhf/bin/test_rtsp  qemu-arm build-armhf/bin/test_rtsp  # made by scripts/cross-test.sh\n")
        entries = check.listed(path)
        self.assertEqual([(e.kind, e.cmd, e.needs, e.why) for e in entries],
                         [("run", "scripts/build.sh", None, ""),
                          ("needs", "qemu-arm build-armhf/bin/test_rtsp", "build-armhf/bin/test_rtsp",
                           "made by scripts/cross-test.sh")])


class TheDocuments(unittest.TestCase):
    def test_every_command_stands_in_a_sh_block_and_in_the_list(self):
        shown, elsewhere = check.doc_commands(TOP)
        self.assertEqual(elsewhere, [])
        listed = [e.cmd for e in check.listed() if e.kind != "shows"]
        self.assertEqual(sorted(set(shown) - set(listed)), [])
        self.assertEqual(sorted(set(listed) - set(shown)), [])


if __name__ == "__main__":
    unittest.main()
