#!/usr/bin/python3
"""Helpers of bench/compare-peers.sh (standard library only).

  report.py stamp PASSES QUERIES [KEEP] < docindex-output
      Times the lines of `docindex match --json` as they arrive (one line per
      input). The inputs were the QUERIES files PASSES times over; for each
      pass, the time per query is that from its first result to its last over
      the results between, so loading the index is not part of it. KEEP
      receives the first pass's results.
  report.py quality TOOL OUTPUT TRUTH
      Counts, per kind of query, the queries whose source document TOOL's
      OUTPUT reports, and the unrelated queries with any report (JSON).
  report.py summarize DATA RESULTS [MORE...]
      Prints the tables of a run from the files in RESULTS (markdown), and
      merges its time per query into the plot's DATA file; the growth table
      also takes the sizes measured in MORE runs' folders.
"""

import json
import math
import os
import re
import statistics
import sys
import time

KINDS = ("exact", "excerpt", "reformat", "unrelated")


def stamp(passes, queries, keep=None):
    start = time.monotonic()
    stamps = []
    kept = open(keep, "w") if keep else None
    for line in sys.stdin:
        stamps.append(time.monotonic() - start)
        if kept and len(stamps) <= queries:
            kept.write(line)
    if kept:
        kept.close()
    if len(stamps) != passes * queries:
        sys.exit(f"report.py: {len(stamps)} results for {passes} x {queries} inputs")
    per_query = []
    for p in range(passes):
        first, last = stamps[p * queries], stamps[(p + 1) * queries - 1]
        per_query.append((last - first) / (queries - 1))
    json.dump({"first_result_s": stamps[0], "per_query_s": per_query}, sys.stdout)


def query_name(path):
    return os.path.basename(path.strip())


def source_name(path):
    # shard-0004/00004384.txt, wherever the corpus lies.
    match = re.search(r"(shard-\d+/\d+\.txt)", path)
    return match.group(1) if match else path


def reported(tool, output):
    """Query file name -> set of reported source documents."""
    found = {}

    def add(query, source):
        found.setdefault(query_name(query), set()).add(source_name(source))

    with open(output, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if tool == "docindex":
                result = json.loads(line)
                for match in result.get("exact", []) + result.get("partial", []):
                    for path in match.get("paths", [match.get("path", "")]):
                        add(result["input"], path)
            elif tool == "md5deep":
                # "QUERY matched KNOWN" (-w)
                match = re.match(r"(.*) matched (.*)$", line.rstrip("\n"))
                if match:
                    add(match.group(1), match.group(2))
            elif tool == "ssdeep":
                # "QUERY matches HASHLIST:KNOWN (SCORE)"
                match = re.match(r"(.*) matches (.*) \(\d+\)$", line.rstrip("\n"))
                if match:
                    add(match.group(1), match.group(2).split(":", 1)[-1])
            elif tool == "sim_text":
                # "QUERY consists for X % of KNOWN material"
                match = re.match(r"(.*) consists for \d+ % of (.*) material$", line.rstrip("\n"))
                if match:
                    add(match.group(1), match.group(2))
    return found


def quality(tool, output, truth):
    found = reported(tool, output)
    counts = {kind: {"queries": 0, "found": 0, "other": 0} for kind in KINDS}
    with open(truth) as rows:
        for row in rows:
            name, kind, source = row.rstrip("\n").split("\t")
            reports = found.get(name, set())
            counts[kind]["queries"] += 1
            if kind == "unrelated":
                counts[kind]["found"] += bool(reports)
            else:
                counts[kind]["found"] += source in reports
                counts[kind]["other"] += bool(reports - {source})
    json.dump(counts, sys.stdout)


# ---------------------------------------------------------------- summarize

def load(path):
    try:
        with open(path) as source:
            return json.load(source)
    except (OSError, ValueError):
        return None


def timing(results, name):
    """(mean, sd, runs) in seconds of a hyperfine export, or None."""
    data = load(os.path.join(results, name + ".json"))
    if not data:
        return None
    result = data["results"][0]
    return result["mean"], result.get("stddev") or 0.0, len(result["times"])


def text_of(results, name, default=None):
    try:
        with open(os.path.join(results, name)) as source:
            return source.read().strip()
    except OSError:
        return default


def seconds(t):
    mean, sd, runs = t
    if runs < 2:
        return f"{mean * 1000:.1f} ms (1 run)" if mean < 1 else f"{mean:.2f} s (1 run)"
    if mean < 1:
        return f"{mean * 1000:.1f} ± {sd * 1000:.1f} ms"
    return f"{mean:.2f} ± {sd:.2f} s"


def ratio(a, b):
    """a / b with its uncertainty from both spreads."""
    value = a[0] / b[0]
    spread = value * math.hypot(a[1] / a[0], b[1] / b[0])
    if a[2] < 2 or b[2] < 2:
        return f"{value:.1f}" if value >= 10 else f"{value:.2f}"
    return f"{value:.1f} ± {spread:.1f}" if value >= 10 else f"{value:.2f} ± {spread:.2f}"


def documents(n):
    return f"{n // 1000000}M" if n >= 1000000 and n % 1000000 == 0 else f"{n // 1000}k"


def docindex_variants(results, prefix):
    """The docindex measurements of a comparison: the default, and -j 1 if measured."""
    variants = []
    for suffix, label in (("docindex", "docindex"), ("docindex-j1", "docindex -j 1")):
        t = timing(results, f"{prefix}-{suffix}")
        if t:
            variants.append((label, t))
    return variants


def comparison(results, title, prefix, peers, megabytes=None):
    rows = []
    ours = docindex_variants(results, prefix)
    theirs = [(label, timing(results, f"{prefix}-{name}")) for name, label in peers]
    theirs = [(label, t) for label, t in theirs if t]
    if not ours or not theirs:
        return rows
    for label, t in ours + theirs:
        speed = f" ({megabytes / t[0]:.0f} MB/s)" if megabytes else ""
        rows.append(f"| {title} | {label} | {seconds(t)}{speed} | |")
    for label, t in ours:
        for peer, p in theirs:
            rows.append(f"| {title} | {label} ÷ {peer} | | **{ratio(t, p)}** |")
    return rows


def per_query(results, n):
    """Time per query (ms, sd ms) of each tool at n documents; sim_text may be extrapolated."""
    figures = {}
    stamps = load(os.path.join(results, f"pq-{n}-docindex.stamps.json"))
    if stamps:
        values = [s * 1000 for s in stamps["per_query_s"]]
        figures["docindex"] = (statistics.mean(values), statistics.stdev(values) if len(values) > 1 else 0.0)
    stamps = load(os.path.join(results, f"pq-{n}-docindex-j1.stamps.json"))
    if stamps:
        values = [s * 1000 for s in stamps["per_query_s"]]
        figures["docindex -j 1"] = (statistics.mean(values), statistics.stdev(values) if len(values) > 1 else 0.0)
    for tool in ("ssdeep", "sim_text"):
        one, many = timing(results, f"pq-{n}-{tool}-1"), None
        queries = text_of(results, f"pq-{n}-{tool}.queries")
        if queries:
            many = timing(results, f"pq-{n}-{tool}-{queries}")
        if one and many:
            q = int(queries)
            figures[tool] = ((many[0] - one[0]) / (q - 1) * 1000, math.hypot(many[1], one[1]) / (q - 1) * 1000)
    return figures


def summarize(data_path, results, *more):
    scales = sorted(int(s) for s in (text_of(results, "scales", "") or "").split())
    commit = text_of(results, "commit", "?")
    out = []
    out.append(f"Commit {commit}; {text_of(results, 'machine', '')}")
    out.append("")
    out.append("| work | tool | time (mean ± σ) | ratio (docindex time ÷ peer's) |")
    out.append("|---|---|---:|---:|")
    for n in scales:
        megabytes = float(text_of(results, f"bytes-{n}", "0")) / 1e6
        out += comparison(results, f"register {documents(n)} documents ({megabytes:.0f} MB)", f"reg-{n}",
                          (("md5deep", "md5deep -r"), ("ssdeep", "ssdeep -r")), megabytes)
    big = max(scales) if scales else 0
    out += comparison(results, f"start-up: 1 query, {documents(big)} registered", f"start-{big}",
                      (("md5deep", "md5deep -m"),))
    out += comparison(results, f"200 exact queries, {documents(big)} registered", f"exact200-{big}",
                      (("md5deep", "md5deep -m"),))
    for n in scales:
        out += comparison(results, f"800 queries, {documents(n)} registered", f"q800-{n}",
                          (("md5deep", "md5deep -m"), ("ssdeep", "ssdeep -m"), ("sim_text", "sim_text -p")))
        out += comparison(results, f"800 queries, {documents(n)} registered, docindex index --exact-only",
                          f"x800-{n}", (("md5deep", "md5deep -m"),))
    out.append("")

    # Time per query, and the plot's data.
    rows = {}
    if os.path.exists(data_path):
        with open(data_path) as source:
            for line in source:
                if line.strip() and not line.startswith("#"):
                    fields = line.split()
                    rows[int(fields[0])] = fields
    cap = int(text_of(results, "sim_cap", "0") or 0)
    measured = {n: per_query(results, n) for n in scales}
    for n in scales:
        f = measured[n]
        old = rows.get(n, ["NaN"] * 9)

        def cell(tool, i):
            return [f"{f[tool][0]:.4f}", f"{f[tool][1]:.4f}"] if tool in f else old[i:i + 2]

        rows[n] = [str(n)] + cell("docindex", 1) + cell("ssdeep", 3) + cell("sim_text", 5) + ["NaN"] + \
            cell("docindex -j 1", 8)[:1]
    # sim_text beyond the documents it was given: its growth per 10x between
    # the last two measured sizes, carried on.
    sim = sorted((n, float(r[5])) for n, r in rows.items() if r[5] != "NaN")
    if len(sim) >= 2:
        (n0, t0), (n1, t1) = sim[-2], sim[-1]
        # Not below flat: a fall between two sizes is noise, not a trend.
        exponent = max(0.0, math.log(t1 / t0) / math.log(n1 / n0))
        rows[n1][7] = f"{t1:.4f}"
        for n, r in rows.items():
            if n > n1:
                r[5] = r[6] = "NaN"
                r[7] = f"{t1 * (n / n1) ** exponent:.4f}"
    with open(data_path, "w") as target:
        target.write("# documents docindex_ms docindex_sd ssdeep_ms ssdeep_sd sim_text_ms sim_text_sd "
                     "sim_text_extrapolated_ms docindex_j1_ms\n")
        target.write(f"# written by bench/compare-peers.sh; last run at commit {commit}\n")
        for n in sorted(rows):
            target.write(" ".join(rows[n]) + "\n")

    out.append("| documents registered | docindex per query | ssdeep -m per query | sim_text per query |")
    out.append("|---:|---:|---:|---:|")
    for n in sorted(rows):
        r = rows[n]

        def ms(i, sd=True):
            if r[i] == "NaN":
                return "–"
            value = float(r[i])
            text = f"{value:.3f} ms" if value < 10 else f"{value:.0f} ms" if value < 10000 else f"{value / 1000:.1f} s"
            if sd and r[i + 1] != "NaN":
                spread = float(r[i + 1])
                text += f" ± {spread:.3f}" if value < 10 else f" ± {spread:.0f}" if value < 10000 else ""
            return text

        sim_cell = ms(5) if r[5] != "NaN" else (ms(7, False) + " (extrapolated)" if r[7] != "NaN" else "–")
        docindex_cell = ms(1) + (f" (-j 1: {ms(8, False)})" if len(r) > 8 and r[8] != "NaN" else "")
        out.append(f"| {documents(n)} | {docindex_cell} | {ms(3)} | {sim_cell} |")
    out.append("")
    out.append("One query, start-up included (docindex: from its start to the first result; the others: one "
               "run with one query):")
    out.append("")
    out.append("| documents registered | docindex match | ssdeep -m | sim_text -p |")
    out.append("|---:|---:|---:|---:|")
    for n in scales:
        stamps = load(os.path.join(results, f"pq-{n}-docindex.stamps.json"))
        ours = f"{stamps['first_result_s']:.2f} s" if stamps else "–"
        cells = [seconds(t) if t else "–" for t in
                 (timing(results, f"pq-{n}-ssdeep-1"), timing(results, f"pq-{n}-sim_text-1"))]
        out.append(f"| {documents(n)} | {ours} | {cells[0]} | {cells[1]} |")
    if cap:
        out.append("")
        out.append(f"sim_text was given at most {documents(cap)} documents; beyond that its time per query is "
                   "extrapolated from its growth between the last two sizes measured (flat if it fell).")
    out.append("")

    # Quality.
    qualities = []
    for n in scales:
        for tool in ("docindex", "md5deep", "ssdeep", "sim_text"):
            q = load(os.path.join(results, f"quality-{n}-{tool}.json"))
            if q:
                qualities.append((n, tool, q))
    if qualities:
        out.append("| documents registered | tool | exact copies found | excerpts found | reformatted copies found "
                   "| unrelated texts with a report | queries with another document reported |")
        out.append("|---:|---|---:|---:|---:|---:|---:|")
        for n, tool, q in qualities:
            others = sum(q[k]["other"] for k in ("exact", "excerpt", "reformat"))
            out.append(f"| {documents(n)} | {tool} | {q['exact']['found']} / {q['exact']['queries']} "
                       f"| {q['excerpt']['found']} / {q['excerpt']['queries']} "
                       f"| {q['reformat']['found']} / {q['reformat']['queries']} "
                       f"| {q['unrelated']['found']} / {q['unrelated']['queries']} | {others} |")
        out.append("")

    # Growth with the documents registered.
    growth = {}
    for folder in (results,) + tuple(more):
        try:
            with open(os.path.join(folder, "growth.jsonl")) as lines:
                for line in lines:
                    row = json.loads(line)
                    growth.setdefault(row["documents"], row)
        except OSError:
            pass
    if growth:
        out.append("| documents registered | docindex build | build peak memory | index file | index loaded "
                   "| first result (load) | match peak memory | per query |")
        out.append("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for n in sorted(growth):
            g = growth[n]

            def size(key):
                return f"{g[key] / 2 ** 20:,.0f} MiB" if g.get(key) else "–"

            build = f"{g['build_s']:.1f} s" if "build_s" in g else "–"
            load_s = f"{g['first_result_s']:.1f} s" if "first_result_s" in g else g.get("skipped", "–")
            query = f"{g['per_query_ms']:.3f} ms" if "per_query_ms" in g else "–"
            out.append(f"| {documents(n)} | {build} | {size('build_peak')} | {size('index_bytes')} "
                       f"| {size('index_memory')} | {load_s} | {size('match_peak')} | {query} |")
        out.append("")
    print("\n".join(out))


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "stamp" and len(sys.argv) in (4, 5):
        stamp(int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:])
    elif command == "quality" and len(sys.argv) == 5:
        quality(*sys.argv[2:])
    elif command == "summarize" and len(sys.argv) >= 4:
        summarize(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
