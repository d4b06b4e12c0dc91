#!/usr/bin/python3
"""Seeded corpora and query sets for bench/compare-peers.sh (standard library only).

A corpus is a folder of shards of 1000 documents each (shard-0000/00000000.txt,
...), every document 2 to 20 KB of prose-like text. A shard's text depends
only on the seed and the shard's number, so the corpus of 10k documents is the
first ten shards of the one of 100k, and a larger corpus extends a smaller one
already on disk without rewriting it.

Words are drawn from a vocabulary of 30,000 made-up words with a mild Zipf
skew (the commonest word is 0.75 % of the text), so two documents share a
passage of eight words or 48 characters by chance with a probability too small
to matter at a million documents.

  make_corpus.py corpus  --out DIR --docs N [--seed S] [--jobs J]
  make_corpus.py queries --corpus DIR --docs N --out DIR [--seed S] [--per-kind K]

A query set holds K queries of each kind (names say the kind):
  exact-NNNN.txt      a registered document, byte for byte
  excerpt-NNNN.txt    a quarter of a document (at least 1 KB), from a word
                      boundary, between two unrelated texts of about the same
                      length each
  reformat-NNNN.txt   a document re-wrapped at another width, with CRLF line
                      ends and its first letters of sentences upper-cased
  unrelated-NNNN.txt  a text of the same kind that no document shares
and OUT.truth.tsv beside the folder (so that a recursive hash of the folder
sees queries only): query name, kind, and the source document's path relative to
the corpus folder ("-" for unrelated texts).
"""

import argparse
import bisect
import itertools
import multiprocessing
import os
import random
import shutil
import sys

SHARD = 1000
VOCABULARY = 30000
ONSETS = ["", "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z",
          "br", "ch", "cl", "dr", "fl", "gr", "pl", "pr", "sh", "st", "th", "tr"]
VOWELS = ["a", "e", "i", "o", "u", "ai", "ea", "ou", "io", "y"]
CODAS = ["", "", "", "n", "r", "s", "l", "t", "m", "nd", "st", "rk", "ng"]


def vocabulary(seed):
    rng = random.Random(f"vocabulary/{seed}")
    words = set()
    while len(words) < VOCABULARY:
        syllables = rng.choice((1, 2, 2, 2, 3, 3, 4))
        words.add("".join(rng.choice(ONSETS) + rng.choice(VOWELS) + rng.choice(CODAS) for _ in range(syllables)))
    ordered = sorted(words)
    rng.shuffle(ordered)
    ordered.sort(key=len)  # the commonest words are the shortest, as in prose
    cumulative = list(itertools.accumulate((rank + 10) ** -0.9 for rank in range(1, VOCABULARY + 1)))
    return ordered, cumulative


class Writer:
    """Prose of sentences and paragraphs, wrapped at 72 columns."""

    def __init__(self, seed, stream):
        self.words, self.cumulative = vocabulary(seed)
        self.rng = random.Random(f"{stream}/{seed}")

    def text(self, size):
        rng = self.rng
        paragraphs = []
        length = 0
        while length < size:
            sentences = []
            for _ in range(rng.randint(2, 7)):
                words = rng.choices(self.words, cum_weights=self.cumulative, k=rng.randint(6, 24))
                words[0] = words[0].capitalize()
                for i in range(2, len(words) - 2, rng.randint(5, 12)):
                    words[i] += ","
                sentences.append(" ".join(words) + rng.choice(".....?!;"))
            paragraph = " ".join(sentences)
            paragraphs.append(paragraph)
            length += len(paragraph) + 2
        return "\n\n".join(wrap(p, 72) for p in paragraphs)[:size].rstrip() + "\n"

    def document(self):
        return self.text(self.rng.randint(2048, 20480))


def wrap(text, width):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    if line:
        lines.append(line)
    return "\n".join(lines)


def shard_path(root, number):
    return os.path.join(root, f"shard-{number // SHARD:04d}", f"{number:08d}.txt")


def write_shard(arguments):
    root, seed, shard = arguments
    folder = os.path.join(root, f"shard-{shard:04d}")
    if os.path.isdir(folder):
        return
    # Written under another name and renamed when whole, so that a shard
    # folder is always complete and an interrupted run leaves no half shard.
    partial = os.path.join(root, f".partial-{shard:04d}")
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    writer = Writer(seed, f"shard/{shard}")
    for number in range(shard * SHARD, (shard + 1) * SHARD):
        with open(os.path.join(partial, f"{number:08d}.txt"), "w", encoding="utf-8", newline="\n") as out:
            out.write(writer.document())
    os.rename(partial, folder)


def make_corpus(options):
    if options.docs % SHARD:
        sys.exit(f"make_corpus.py: --docs must be a multiple of {SHARD}")
    shards = [(options.out, options.seed, shard) for shard in range(options.docs // SHARD)]
    with multiprocessing.Pool(options.jobs) as pool:
        for _ in pool.imap_unordered(write_shard, shards):
            pass


def reformatted(text, rng):
    width = rng.choice((50, 60, 66, 80, 100))
    paragraphs = [wrap(p, width) for p in text.split("\n\n")]
    result = "\r\n\r\n".join(p.replace("\n", "\r\n") for p in paragraphs)
    # Upper-case a few whole words here and there, as an edited copy might.
    words = result.split(" ")
    for i in rng.sample(range(len(words)), max(1, len(words) // 40)):
        words[i] = words[i].upper()
    return " ".join(words) + "\r\n"


def excerpt_of(text, rng):
    length = max(1024, len(text) // 4)
    start = rng.randint(0, max(0, len(text) - length))
    while start > 0 and not text[start - 1].isspace():
        start -= 1
    end = min(len(text), start + length)
    while end < len(text) and not text[end].isspace():
        end += 1
    return text[start:end].strip()


def make_queries(options):
    rng = random.Random(f"queries/{options.docs}/{options.seed}")
    unrelated = Writer(options.seed, f"unrelated/{options.docs}")
    os.makedirs(options.out, exist_ok=True)
    sources = rng.sample(range(options.docs), 3 * options.per_kind)
    truth = []

    def put(name, kind, source, text, newline="\n"):
        with open(os.path.join(options.out, name), "w", encoding="utf-8", newline=newline) as out:
            out.write(text)
        truth.append((name, kind, os.path.relpath(shard_path(options.corpus, source), options.corpus)
                       if source is not None else "-"))

    def read(number):
        with open(shard_path(options.corpus, number), encoding="utf-8", newline="") as source:
            return source.read()

    for i, number in enumerate(sources[:options.per_kind]):
        put(f"exact-{i:04d}.txt", "exact", number, read(number), newline="")
    for i, number in enumerate(sources[options.per_kind:2 * options.per_kind]):
        passage = excerpt_of(read(number), rng)
        before = unrelated.text(rng.randint(len(passage) // 2, len(passage) * 3 // 2))
        after = unrelated.text(rng.randint(len(passage) // 2, len(passage) * 3 // 2))
        put(f"excerpt-{i:04d}.txt", "excerpt", number, before + "\n" + wrap(passage, 72) + "\n\n" + after)
    for i, number in enumerate(sources[2 * options.per_kind:]):
        put(f"reformat-{i:04d}.txt", "reformat", number, reformatted(read(number), rng), newline="")
    for i in range(options.per_kind):
        put(f"unrelated-{i:04d}.txt", "unrelated", None, unrelated.document())
    with open(options.out.rstrip("/") + ".truth.tsv", "w") as out:
        out.writelines("\t".join(row) + "\n" for row in truth)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    corpus = commands.add_parser("corpus")
    corpus.add_argument("--out", required=True)
    corpus.add_argument("--docs", type=int, required=True)
    corpus.add_argument("--seed", type=int, default=1)
    corpus.add_argument("--jobs", type=int, default=os.cpu_count())
    queries = commands.add_parser("queries")
    queries.add_argument("--corpus", required=True)
    queries.add_argument("--docs", type=int, required=True)
    queries.add_argument("--out", required=True)
    queries.add_argument("--seed", type=int, default=1)
    queries.add_argument("--per-kind", type=int, default=200)
    options = parser.parse_args()
    make_corpus(options) if options.command == "corpus" else make_queries(options)


if __name__ == "__main__":
    main()
