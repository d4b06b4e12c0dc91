"""scripts/doc-samples.py on a small tree of its own, with a stand-in docindex."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "doc-samples.py")

# Prints its arguments, or a version line naming one extractor.
FAKE_DOCINDEX = """#!/bin/sh
if [ "$1" = --version ]; then printf 'docindex 9.9.9\\nextractors: archives\\n'; exit 0; fi
echo "ran: $*"
"""


class DocSamplesTest(unittest.TestCase):
    def setUp(self):
        self.fresh_tree()

    def fresh_tree(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        os.makedirs(os.path.join(self.root, "docs", "samples"))
        self.docindex = self.write("bin/docindex", FAKE_DOCINDEX)
        os.chmod(self.docindex, 0o755)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
        return path

    def read(self, name):
        with open(os.path.join(self.root, name), encoding="utf-8") as f:
            return f.read()

    def run_checker(self, *args):
        done = subprocess.run([sys.executable, CHECKER, "--root", self.root, "--docindex", self.docindex,
                               "--build", os.path.join(self.root, "build"), *args],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr

    def test_a_drifted_sample_is_named_and_update_rewrites_only_the_blocks(self):
        self.write("docs/samples/one.sh", "docindex match x.idx q.txt\n")
        self.write("docs/samples/pwd.sh", "mkdir sub && cd sub && pwd && echo second line\n")
        doc = """\
            Prose before.

            <!-- sample: docs/samples/pwd.sh -->
            ```
            stale
            ```

            Prose between.

            <!-- sample: docs/samples/one.sh -->
            ```
            ran: match x.idx old.txt
            an extra line
            ```

            ```sh
            docindex match profile.idx q.txt   # a command, not output
            ```
            Prose after.
            """
        self.write("docs/guide.md", doc)
        status, output = self.run_checker()
        self.assertEqual(status, 1, output)
        self.assertIn("docs/guide.md:4 as the doc shows it", output)
        self.assertIn("docs/guide.md:11 as the doc shows it", output)
        self.assertIn("as docs/samples/one.sh prints it now", output)
        self.assertEqual(self.read("docs/guide.md"), textwrap.dedent(doc))

        status, output = self.run_checker("--update")
        self.assertEqual(status, 0, output)
        rewritten = textwrap.dedent(doc).replace("stale\n", "/home/user/work/sub\nsecond line\n").replace(
            "ran: match x.idx old.txt\nan extra line\n", "ran: match x.idx q.txt\n")
        self.assertEqual(self.read("docs/guide.md"), rewritten)
        self.assertEqual(self.run_checker(), (0, ""))

    def test_wrong_markers_and_failing_scripts_are_errors(self):
        cases = [
            ("a block of output with no marker", "```\nsome output\n```\n", {}),
            ("a marker with no fenced block right after it",
             "<!-- sample: docs/samples/s.sh -->\nprose\n```sh\nls\n```\n", {"s.sh": "echo x\n"}),
            ("no script docs/samples/gone.sh", "<!-- sample: docs/samples/gone.sh -->\n```\nx\n```\n", {}),
            ("no doc shows its sample", "text\n", {"orphan.sh": "echo x\n"}),
            ("a marker that gives no reason", "<!-- sample unchecked: -->\n```\nx\n```\n", {}),
            ("wrote to standard error",
             "<!-- sample: docs/samples/s.sh -->\n```\nx\n```\n", {"s.sh": "echo x; echo oops >&2\n"}),
            ("exited with status 1",
             "<!-- sample: docs/samples/s.sh -->\n```\nx\n```\n", {"s.sh": "false\necho x\n"}),
            ("printed nothing", "<!-- sample: docs/samples/s.sh -->\n```\nx\n```\n", {"s.sh": "true\n"}),
        ]
        for message, doc, scripts in cases:
            with self.subTest(message):
                self.fresh_tree()
                self.write("README.md", doc)
                for name, text in scripts.items():
                    self.write("docs/samples/" + name, text)
                status, output = self.run_checker("--update")
                self.assertEqual(status, 2, output)
                self.assertIn(message, output)
                self.assertEqual(self.read("README.md"), doc)

    def test_a_sample_whose_needs_the_build_lacks_is_skipped(self):
        self.write("docs/samples/pdf.sh", "# needs: archives pdf\ndocindex match x.pdf\n")
        self.write("docs/samples/zip.sh", "# needs: archives\ndocindex match x.zip\n")
        doc = ("<!-- sample: docs/samples/pdf.sh -->\n```\nold\n```\n"
               "<!-- sample unchecked: timings -->\n```\n1.2 s\n```\n"
               "<!-- sample: docs/samples/zip.sh -->\n```\nran: match x.zip\n```\n")
        self.write("docs/formats.md", doc)
        status, output = self.run_checker("--update")
        self.assertEqual(status, 77, output)
        self.assertIn("skipped docs/formats.md:2 (docs/samples/pdf.sh): this build lacks pdf", output)
        self.assertNotIn("zip.sh", output)
        self.assertEqual(self.read("docs/formats.md"), doc)


if __name__ == "__main__":
    unittest.main()
