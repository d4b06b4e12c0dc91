#!/usr/bin/env python3
"""Samples of output in README.md and docs/*.md, made by real runs.

Each fenced block that shows what a command prints follows a marker:

    <!-- sample: docs/samples/NAME.sh -->   made by that script, and checked
    <!-- sample unchecked: REASON -->       left out of the check, and why
    <!-- not output: WHAT -->               a block of another kind (a drawing)

A block with no language, or of json, console, output or text, needs one of
them, so that a sample added without a script is caught. The script runs
with bash -eu -o pipefail in a scratch folder of its own, with the build's
docindex first on PATH, SAMPLES naming docs/samples (its fixtures), and
PYTHONPATH naming the build's Python package; what it writes to standard
output is the block. Whatever else it shows (standard error, an exit status)
it shows on purpose: anything on its standard error fails the check. A
script's header may say "# needs: WORD..." where WORD is an extractor that
`docindex --version` lists (archives, pdf, ...) or python; without it the
sample is skipped.

One normalisation, for every sample: the scratch folder is shown as
/home/user/work, wherever it was made.

    scripts/doc-samples.py                     check against build/default
    scripts/doc-samples.py --update            rewrite the blocks from a run
    scripts/doc-samples.py --build build/j8    another build folder

A check exits 0 when every sample is as the tool prints it, 1 with a diff
naming the doc, the line and the script of each that is not, 2 when a
sample cannot be made or a marker is wrong, and 77 when all were right but
some were skipped for want of what they need.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

SHOWN_SCRATCH = "/home/user/work"
SCRIPT_TIMEOUT = 60
SKIPPED = 77

MARKER = re.compile(r"^<!--\s*(sample|sample unchecked|not output):\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(`{3,}|~{3,})\s*([^`\s]*)")
OUTPUT_KINDS = {"", "json", "console", "output", "text"}
NEEDS = re.compile(r"^#\s*needs:\s*(.*)$", re.MULTILINE)


class Block:
    def __init__(self, doc, marker_line, kind, value, start, end):
        self.doc = doc  # relative to the root
        self.marker_line = marker_line  # 0-based index of the marker
        self.kind = kind
        self.value = value
        self.start = start  # 0-based index of the opening fence
        self.end = end  # 0-based index of the closing fence

    def where(self):
        return f"{self.doc}:{self.start + 1}"


def docs_of(root):
    names = []
    if os.path.isfile(os.path.join(root, "README.md")):
        names.append("README.md")
    folder = os.path.join(root, "docs")
    if os.path.isdir(folder):
        names += sorted("docs/" + n for n in os.listdir(folder) if n.endswith(".md"))
    return names


def read_blocks(root, doc, problems):
    """The doc's lines and its fenced blocks, markers attached."""
    with open(os.path.join(root, doc), encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    pending = None  # (line, kind, value) of a marker not yet followed by its block
    i = 0
    while i < len(lines):
        line = lines[i]
        marker = MARKER.match(line)
        fence = FENCE.match(line)
        if marker:
            if pending:
                problems.append(f"{doc}:{pending[0] + 1}: a marker with no fenced block right after it")
            pending = (i, marker.group(1), marker.group(2))
        elif fence:
            opening = fence.group(1)
            close = next(
                (j for j in range(i + 1, len(lines)) if lines[j].startswith(opening[0] * len(opening))
                 and lines[j].rstrip().strip(opening[0]) == ""), None)
            if close is None:
                problems.append(f"{doc}:{i + 1}: a fenced block that is never closed")
                break
            if pending:
                blocks.append(Block(doc, pending[0], pending[1], pending[2], i, close))
            elif fence.group(2).lower() in OUTPUT_KINDS:
                problems.append(f"{doc}:{i + 1}: a block of output with no marker (a sample needs a script "
                                "under docs/samples, or a marker saying why it is not checked)")
            pending = None
            i = close
        elif line.strip() and pending:
            problems.append(f"{doc}:{pending[0] + 1}: a marker with no fenced block right after it")
            pending = None
        i += 1
    if pending:
        problems.append(f"{doc}:{pending[0] + 1}: a marker with no fenced block right after it")
    return lines, blocks


def capabilities(docindex, build):
    """What the build can run: its extractors, and python when its package imports."""
    have = set()
    version = subprocess.run([docindex, "--version"], capture_output=True, text=True, timeout=SCRIPT_TIMEOUT)
    for line in version.stdout.splitlines():
        if line.startswith("extractors:"):
            have |= {word.strip() for word in line[len("extractors:"):].split(",")} - {"none", ""}
    package = os.path.join(build, "python")
    if os.path.isdir(os.path.join(package, "velbrin")):
        env = dict(os.environ, PYTHONPATH=package)
        if subprocess.run([sys.executable, "-c", "import velbrin"], env=env, capture_output=True).returncode == 0:
            have.add("python")
    return have


def needs_of(script_path):
    with open(script_path, encoding="utf-8") as f:
        found = NEEDS.search(f.read())
    return found.group(1).split() if found else []


def run_sample(root, script, docindex, build):
    """The script's standard output, normalised; raises RuntimeError when it fails."""
    scratch_parent = tempfile.mkdtemp(prefix="doc-samples-")
    try:
        scratch = os.path.join(scratch_parent, "work")
        tools = os.path.join(scratch_parent, "bin")
        os.mkdir(scratch)
        os.mkdir(tools)
        os.symlink(os.path.abspath(docindex), os.path.join(tools, "docindex"))
        env = {
            "PATH": tools + os.pathsep + "/usr/local/bin:/usr/bin:/bin",
            "HOME": scratch,
            "LC_ALL": "C.UTF-8",
            "TZ": "UTC",
            "SAMPLES": os.path.join(root, "docs", "samples"),
            "PYTHONPATH": os.path.join(os.path.abspath(build), "python"),
            "PYTHONDONTWRITEBYTECODE": "1",
            "PYTHON": sys.executable,
        }
        try:
            done = subprocess.run(["bash", "--noprofile", "--norc", "-eu", "-o", "pipefail",
                                   os.path.join(root, script)], cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=SCRIPT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"{script} ran for more than {SCRIPT_TIMEOUT} s")
        stderr = done.stderr.decode("utf-8", "replace")
        if done.returncode != 0:
            raise RuntimeError(f"{script} exited with status {done.returncode}:\n{stderr}")
        if stderr:
            raise RuntimeError(f"{script} wrote to standard error (redirect what the sample shows):\n{stderr}")
        text = done.stdout.decode("utf-8")
        for shown in {os.path.realpath(scratch), scratch}:
            text = text.replace(shown, SHOWN_SCRATCH)
        if not text.strip():
            raise RuntimeError(f"{script} printed nothing")
        if not text.endswith("\n"):
            text += "\n"
        if any(FENCE.match(line) for line in text.splitlines()):
            raise RuntimeError(f"{script} printed a line that would close its fenced block")
        return text
    finally:
        shutil.rmtree(scratch_parent, ignore_errors=True)


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--update", action="store_true", help="rewrite the blocks instead of checking them")
    parser.add_argument("--build", default=None, help="the build folder (default: build/default)")
    parser.add_argument("--docindex", default=None, help="the docindex to run (default: the build's)")
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree whose docs are read")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    build = args.build or os.path.join(root, "build", "default")
    docindex = args.docindex or os.path.join(build, "tools", "docindex", "docindex")
    if not os.access(docindex, os.X_OK):
        print(f"doc-samples: no docindex at {docindex} (build it, or name it with --docindex)", file=sys.stderr)
        return 2

    problems = []
    docs = {doc: read_blocks(root, doc, problems) for doc in docs_of(root)}
    samples_folder = os.path.join(root, "docs", "samples")
    scripts = sorted("docs/samples/" + n for n in os.listdir(samples_folder)
                     if n.endswith(".sh")) if os.path.isdir(samples_folder) else []
    used = set()
    for doc, (_, blocks) in docs.items():
        for block in blocks:
            if block.kind == "sample":
                used.add(block.value)
                if not os.path.isfile(os.path.join(root, block.value)):
                    problems.append(f"{doc}:{block.marker_line + 1}: no script {block.value}")
            elif not block.value:
                problems.append(f"{doc}:{block.marker_line + 1}: a marker that gives no reason")
    problems += [f"{script}: no doc shows its sample" for script in scripts if script not in used]

    have = capabilities(docindex, build)
    made = {}
    skipped = []
    differ = 0
    for doc, (lines, blocks) in docs.items():
        rewrites = []
        for block in blocks:
            if block.kind != "sample" or not os.path.isfile(os.path.join(root, block.value)):
                continue
            missing = [need for need in needs_of(os.path.join(root, block.value)) if need not in have]
            if missing:
                skipped.append(f"{block.where()} ({block.value}): this build lacks {', '.join(missing)}")
                continue
            if block.value not in made:
                try:
                    made[block.value] = run_sample(root, block.value, docindex, build)
                except RuntimeError as e:
                    made[block.value] = None
                    problems.append(f"{block.where()}: {e}")
            text = made[block.value]
            if text is None:
                continue
            written = lines[block.start + 1:block.end]
            printed = text[:-1].split("\n")
            if written == printed:
                continue
            if args.update:
                rewrites.append((block, printed))
                print(f"doc-samples: rewrote {block.where()} ({block.value})")
            else:
                differ += 1
                sys.stdout.writelines(difflib.unified_diff(
                    [line + "\n" for line in written], text.splitlines(keepends=True),
                    fromfile=f"{block.where()} as the doc shows it", tofile=f"as {block.value} prints it now"))
        # From the last block up, so that each rewrite leaves the lines of those before it in place.
        for block, printed in reversed(rewrites):
            lines[block.start + 1:block.end] = printed
        if rewrites:
            with open(os.path.join(root, doc), "w", encoding="utf-8") as f:
                f.write("\n".join(lines))

    for line in skipped:
        print(f"doc-samples: skipped {line}")
    for line in problems:
        print(f"doc-samples: {line}", file=sys.stderr)
    if problems:
        return 2
    if differ:
        print(f"doc-samples: {differ} sample(s) differ from what the tool prints; "
              "scripts/doc-samples.py --update rewrites them", file=sys.stderr)
        return 1
    return SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
