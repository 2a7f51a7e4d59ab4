#!/usr/bin/env python3
"""Mutation run: damages the example jobs and their data, runs each damaged
job under the sanitizer build of the program with a time and a memory limit,
and sorts what goes wrong into classes (signals, sanitizer reports,
time-outs, error texts after exit status 0).  Every finding keeps its job
folder and a one-line reproduction.  The same seed gives the same jobs.

Usage: tools/mutate/mutate.py [--count N] [--seed S] [--parallel P] ...
(see --help and tools/mutate/README.md).
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DATA_SUFFIXES = {".csv", ".txt", ".tsv", ".dat", ".asd"}
# Texts of a failure; " Error" only as the program writes its error lines
# (" Error: ...", " Error in ..."), not column headings ("Standard Error").
ERROR_TEXTS = re.compile(r"(?:^|\s)Error\b|FATAL|aborted|Unable to")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "UndefinedBehaviorSanitizer", "AddressSanitizer:DEADLYSIGNAL")
# Numbers that readers and sizes must survive.
HOSTILE_NUMBERS = ("1e308", "-1e308", "1e309", "-1e309", "1e-320", "nan", "NaN", "-nan", "inf", "Inf",
                   "-Inf", "Infinity", "0", "-0", "-1", "-999999", "2147483647", "2147483648",
                   "-2147483649", "4294967296", "9223372036854775807", "99999999999999999999",
                   "1e10", "-1e10", "0.0000000001", "1e+", "--1", "1.2.3", "0x7fffffff")


def qualifiers_from_readme():
    """The qualifiers that README.md names ("!A", "!SKIP" ...), plus those the
    example jobs use, so that mutations insert words the reader knows."""
    words = set(re.findall(r"![A-Za-z][A-Za-z0-9_]*", (ROOT / "README.md").read_text(errors="replace")))
    for job in (ROOT / "examples").rglob("*.os"):
        words.update(re.findall(r"![A-Za-z][A-Za-z0-9_]*", job.read_text(errors="replace")))
    return sorted(words)


# ---------------------------------------------------------------- mutations
# Each mutation takes the random stream and the file's bytes, returns the new
# bytes and a short description.

def _lines(data):
    return data.split(b"\n")


def _join(lines):
    return b"\n".join(lines)


def m_delete_line(r, data, ctx):
    lines = _lines(data)
    i = r.randrange(len(lines))
    del lines[i]
    return _join(lines), f"delete line {i + 1}"


def m_duplicate_line(r, data, ctx):
    lines = _lines(data)
    i = r.randrange(len(lines))
    times = r.choice((1, 1, 2, 10, 1000))
    lines[i + 1:i + 1] = [lines[i]] * times
    return _join(lines), f"duplicate line {i + 1} x{times}"


def m_swap_lines(r, data, ctx):
    lines = _lines(data)
    i, j = r.randrange(len(lines)), r.randrange(len(lines))
    lines[i], lines[j] = lines[j], lines[i]
    return _join(lines), f"swap lines {i + 1} and {j + 1}"


def m_qualifier(r, data, ctx):
    lines = _lines(data)
    i = r.randrange(len(lines))
    q = r.choice(ctx["qualifiers"])
    arg = r.choice(("", "", " 1", " 0", " -1", " 3", " 1e9", " 99999", " nan", " x", " 2 3 4"))
    words = lines[i].split(b" ")
    k = r.randrange(len(words) + 1)
    words[k:k] = [(q + arg).encode()]
    lines[i] = b" ".join(words)
    return _join(lines), f"insert '{q}{arg}' into line {i + 1}"


_NUMBER = re.compile(rb"(?<![A-Za-z_])[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def m_number(r, data, ctx):
    spots = [m.span() for m in _NUMBER.finditer(data)]
    if not spots:
        return m_qualifier(r, data, ctx)
    value = r.choice(HOSTILE_NUMBERS).encode()
    count = r.choice((1, 1, 1, 5, 50))
    picked = sorted({spots[r.randrange(len(spots))] for _ in range(count)}, reverse=True)
    for a, b in picked:
        data = data[:a] + value + data[b:]
    return data, f"{len(picked)} number(s) -> {value.decode()}"


def m_long_line(r, data, ctx):
    lines = _lines(data)
    i = r.randrange(len(lines))
    n = r.choice((300, 4096, 4097, 10000, 200000))
    filler = r.choice((b"x", b"1 ", b" ", b"a,", b"!"))
    lines[i] = lines[i] + (filler * n)[:n]
    return _join(lines), f"line {i + 1} + {n} bytes of {filler!r}"


def m_long_name(r, data, ctx):
    words = [m.span() for m in re.finditer(rb"[A-Za-z][A-Za-z0-9_]*", data)]
    if not words:
        return m_long_line(r, data, ctx)
    a, b = r.choice(words)
    n = r.choice((31, 32, 33, 48, 49, 255, 256, 5000))
    name = (data[a:b] * (n // max(1, b - a) + 1))[:n]
    return data[:a] + name + data[b:], f"name at byte {a} -> {n} characters"


def m_binary(r, data, ctx):
    n = r.choice((1, 4, 64, 1024))
    blob = bytes(r.choice((0, 0xFF, 0xFE, 0x80, 0x1A, 0x0D, 0x09, r.randrange(256))) for _ in range(n))
    at = r.randrange(len(data) + 1)
    return data[:at] + blob + data[at:], f"{n} binary bytes at byte {at}"


def m_empty(r, data, ctx):
    return b"", "empty file"


def m_truncate(r, data, ctx):
    at = r.randrange(len(data) + 1)
    return data[:at], f"truncated at byte {at}"


def m_nesting(r, data, ctx):
    lines = _lines(data)
    i = r.randrange(len(lines))
    depth = r.choice((50, 1000, 100000))
    opener, closer = r.choice(((b"(", b")"), (b"[", b"]"), (b"{", b"}")))
    balanced = r.random() < 0.7
    words = lines[i].split(b" ")
    k = r.randrange(len(words))
    words[k] = opener * depth + words[k] + (closer * depth if balanced else b"")
    lines[i] = b" ".join(words)
    return _join(lines), f"line {i + 1}: {depth} nested {opener.decode()}{'' if balanced else ' unclosed'}"


def m_many_terms(r, data, ctx):
    lines = _lines(data)
    model = [i for i, line in enumerate(lines) if b"~" in line]
    i = model[0] if model else r.randrange(len(lines))
    n = r.choice((1000, 5000, 20000))
    form = r.choice((b" + t%d", b" t%d", b" at(x,%d).y", b" mu", b" !r s%d"))
    terms = b"".join((form % k) if b"%d" in form else form for k in range(n))
    lines[i] = lines[i] + terms
    return _join(lines), f"line {i + 1} + {n} terms of {form.decode()!r}"


def m_many_fields(r, data, ctx):
    lines = _lines(data)
    n = r.choice((100, 2000, 70000))
    i = r.randrange(len(lines))
    lines[i + 1:i + 1] = [f" f{k} !A {r.choice((2, 10, 1000000, 2147483647))}".encode() for k in range(n)]
    return _join(lines), f"{n} field lines after line {i + 1}"


MUTATIONS = (
    (m_delete_line, 10), (m_duplicate_line, 8), (m_swap_lines, 8), (m_qualifier, 14), (m_number, 14),
    (m_long_line, 5), (m_long_name, 5), (m_binary, 6), (m_empty, 2), (m_truncate, 5), (m_nesting, 4),
    (m_many_terms, 4), (m_many_fields, 2),
)
DATA_MUTATIONS = (
    (m_delete_line, 8), (m_duplicate_line, 6), (m_swap_lines, 6), (m_number, 18), (m_long_line, 4),
    (m_long_name, 4), (m_binary, 6), (m_empty, 2), (m_truncate, 6),
)


def pick(r, table):
    total = sum(w for _, w in table)
    x = r.uniform(0, total)
    for f, w in table:
        x -= w
        if x <= 0:
            return f
    return table[-1][0]


# ---------------------------------------------------------------- jobs

def seed_jobs():
    return sorted(p for p in (ROOT / "examples").rglob("*.os"))


def make_job(index, seed, seeds, ctx, folder, baseline=False):
    """Copies one example's folder into `folder` and damages its job file or
    a data file.  The random stream depends only on (seed, index).  The
    baseline runs example `index` as it is."""
    r = random.Random(f"{seed}:{index}")
    job = seeds[index] if baseline else seeds[r.randrange(len(seeds))]
    shutil.copytree(job.parent, folder, ignore=shutil.ignore_patterns("*.py", "*.R", "*.osr", "*.res"))
    if baseline:
        return job, []
    data_files = sorted(p.name for p in folder.iterdir() if p.suffix.lower() in DATA_SUFFIXES)
    steps = []
    for _ in range(r.choice((1, 1, 1, 2, 3))):
        if data_files and r.random() < 0.35:
            name, table = r.choice(data_files), DATA_MUTATIONS
        else:
            name, table = job.name, MUTATIONS
        path = folder / name
        data = path.read_bytes()
        if not data:
            data = b"\n"
        data, what = pick(r, table)(r, data, ctx)
        path.write_bytes(data)
        steps.append(f"{name}: {what}")
    return job, steps


# ---------------------------------------------------------------- running

def is_sanitized(program):
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def run_env(args):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (f"allocator_may_return_null=1:max_allocation_size_mb={args.memory_mb}:"
                           f"hard_rss_limit_mb={args.memory_mb}:detect_leaks={int(args.leaks)}:"
                           "abort_on_error=0:print_summary=1")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    return env


def repro_line(args, folder, job_name):
    env = run_env(args)
    if args.sanitized:
        limit = f"ASAN_OPTIONS={env['ASAN_OPTIONS']} UBSAN_OPTIONS={env['UBSAN_OPTIONS']}"
        return (f"(cd {folder} && ulimit -f {args.file_mb * 1024} && {limit} "
                f"timeout -s KILL {args.timeout} {args.program} {job_name})")
    return (f"(cd {folder} && ulimit -v {args.memory_mb * 1024} -f {args.file_mb * 1024} && "
            f"timeout -s KILL {args.timeout} {args.program} {job_name})")


def limit_resources(args):
    """Limits each job's written files (a damaged job may write without end:
    SIGXFSZ, counted as a signal) and, without ASan, its address space."""
    def apply():
        import resource
        files = args.file_mb * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_FSIZE, (files, files))
        if not args.sanitized:  # ASan reserves a large address space; its own limits apply
            memory = args.memory_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    return apply


def execute(args, folder, job_name):
    start = time.monotonic()
    proc = subprocess.Popen([str(args.program), job_name], cwd=folder, env=run_env(args),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True, preexec_fn=limit_resources(args))
    timed_out = False
    try:
        out, err = proc.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
    return proc.returncode, timed_out, out.decode("latin-1"), err.decode("latin-1"), time.monotonic() - start


def written_texts(folder, job_name):
    """The report and log that the run wrote beside the job."""
    stem = Path(job_name).stem
    texts = []
    for suffix in (".osr", ".osl"):
        path = folder / (stem + suffix)
        if path.exists():
            texts.append(path.read_text(errors="replace"))
    return "\n".join(texts)


def _numbers_out(text):
    return re.sub(r"-?\b\d[\d.e+-]*|0x[0-9a-f]+", "N", text)


def sanitizer_signature(err):
    """The kind of report and the first place in the program's sources."""
    for line in err.splitlines():
        m = re.search(r"(?:^|/)(src/\S+?:\d+):\d+: runtime error: (.*)", line)
        if m:
            return f"UBSan {m.group(1)}: {_numbers_out(m.group(2))[:100]}"
    kind = ""
    for line in err.splitlines():
        m = re.search(r"ERROR: (\w+Sanitizer): (.*)", line)
        if m:
            kind = f"{m.group(1)}: " + re.split(r" on (?:unknown )?address| 0x[0-9a-f]| \(", m.group(2))[0]
            break
    frame = re.search(r"#\d+ 0x[0-9a-f]+ in (\S+) \S*?(src/\S+?):\d+", err)
    where = f" in {frame.group(1)} {frame.group(2)}" if frame else ""
    return (kind or "sanitizer report") + where


def tidy_signature(sig):
    """Masks digits and drops the time stamp of "Finished: <date> <time>"."""
    sig = re.sub(r"\d+", "N", sig)
    return re.sub(r"^Finished: N [A-Z][a-z]+ N N:N:N(?:\.N)?\s*", "", sig)[:120]


def error_signature(text):
    for line in text.splitlines():
        if ERROR_TEXTS.search(line) and "Standard Error" not in line:
            return tidy_signature(line.strip())
    return ""


def classify(args, folder, job_name):
    status, timed_out, out, err, seconds = execute(args, folder, job_name)
    found = []
    if "hard rss limit exhausted" in err:
        found.append(("memory-limit", f"over {args.memory_mb} Mbytes resident"))
    elif any(mark in err for mark in SANITIZER_MARKS):
        found.append(("sanitizer", sanitizer_signature(err)))
    if timed_out:
        found.append(("timeout", f"over {args.timeout} s"))
    elif status is not None and (status < 0 or status >= 128):
        sig = -status if status < 0 else status - 128
        if not found:
            last = (err.strip().splitlines() or out.strip().splitlines() or [""])[-1]
            found.append(("signal", f"signal {sig}: {re.sub(r'[0-9]+', 'N', last)[:100]}"))
    elif status == 0:
        sig = error_signature(out + "\n" + err + "\n" + written_texts(folder, job_name))
        if sig:
            found.append(("error-exit-0", sig))
    return status, timed_out, seconds, found, out, err


# ---------------------------------------------------------------- driver

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=200, help="number of damaged jobs (default 200)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the damage (default 1)")
    ap.add_argument("--first", type=int, default=0, help="index of the first job (to resume a run)")
    ap.add_argument("--parallel", type=int, default=3, help="jobs at once (default 3)")
    ap.add_argument("--timeout", type=int, default=60, help="seconds per job before SIGKILL (default 60)")
    ap.add_argument("--memory-mb", type=int, default=3000, help="memory limit per job in Mbytes (default 3000)")
    ap.add_argument("--file-mb", type=int, default=1000, help="size limit of each written file in Mbytes")
    ap.add_argument("--leaks", action="store_true", help="report leaks too (off: stops end by exit)")
    ap.add_argument("--program", type=Path, default=ROOT / "build-test" / "src" / "ostrel")
    ap.add_argument("--out", type=Path, default=ROOT / "build-mutate")
    ap.add_argument("--only", default="", help="regular expression: seed jobs whose path matches")
    ap.add_argument("--baseline", action="store_true",
                    help="run every example once as it is (times and findings without damage)")
    ap.add_argument("--exclude", default="", help="regular expression: seed jobs to leave out (slow ones)")
    ap.add_argument("--keep-all", action="store_true", help="keep every job folder, not only findings")
    args = ap.parse_args()
    args.program = args.program.resolve()
    if not args.program.exists():
        sys.exit(f"no program at {args.program}: build it first (see tools/mutate/README.md)")
    args.sanitized = is_sanitized(args.program)
    seeds = [p for p in seed_jobs() if re.search(args.only, str(p.relative_to(ROOT)))
             and not (args.exclude and re.search(args.exclude, str(p.relative_to(ROOT))))]
    ctx = {"qualifiers": qualifiers_from_readme()}
    work = args.out.resolve() / ("baseline" if args.baseline else f"seed{args.seed}")
    if args.baseline:
        args.first, args.count = 0, len(seeds)
    (work / "jobs").mkdir(parents=True, exist_ok=True)
    log = open(work / "results.jsonl", "a")

    def one(index):
        folder = work / "jobs" / f"{index:06d}"
        if folder.exists():
            shutil.rmtree(folder)
        job, steps = make_job(index, args.seed, seeds, ctx, folder, args.baseline)
        status, timed_out, seconds, found, out, err = classify(args, folder, job.name)
        if found:
            (folder / "screen.txt").write_text(out)
            (folder / "stderr.txt").write_text(err)
            (folder / "mutations.txt").write_text("\n".join(steps) + "\n")
        elif not args.keep_all:
            shutil.rmtree(folder)
        record = {"index": index, "example": str(job.relative_to(ROOT)), "mutations": steps,
                  "status": status, "timed_out": timed_out, "seconds": round(seconds, 2),
                  "findings": [{"class": c, "signature": s} for c, s in found],
                  "repro": repro_line(args, folder, job.name) if found else ""}
        return record

    started = time.monotonic()
    done = 0
    with ThreadPoolExecutor(max_workers=args.parallel) as pool:
        for record in pool.map(one, range(args.first, args.first + args.count)):
            log.write(json.dumps(record) + "\n")
            log.flush()
            done += 1
            if done % 50 == 0:
                print(f"{done}/{args.count} jobs, {time.monotonic() - started:.0f} s", file=sys.stderr)
    log.close()
    summarize(work)


def summarize(work):
    """Counts per class and per signature over every result of the folder,
    with the first job of each signature and its reproduction."""
    records = [json.loads(line) for line in open(work / "results.jsonl")]
    classes = {}
    statuses = {}
    for rec in records:
        key = "timeout" if rec["timed_out"] else str(rec["status"])
        statuses[key] = statuses.get(key, 0) + 1
        for f in rec["findings"]:
            sigs = classes.setdefault(f["class"], {})
            sig = tidy_signature(f["signature"]) if f["class"] == "error-exit-0" else f["signature"]
            entry = sigs.setdefault(sig, {"count": 0, "first": rec})
            entry["count"] += 1
    lines = [f"{len(records)} jobs; exit statuses: " +
             ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items()))]
    for cls in ("signal", "sanitizer", "timeout", "error-exit-0", "memory-limit"):
        sigs = classes.get(cls, {})
        lines.append(f"\n== {cls}: {sum(e['count'] for e in sigs.values())} jobs, {len(sigs)} kinds")
        for sig, entry in sorted(sigs.items(), key=lambda kv: -kv[1]["count"]):
            first = entry["first"]
            lines.append(f"- {entry['count']} x {sig}")
            lines.append(f"    {first['example']}: {'; '.join(first['mutations'])}"[:400])
            lines.append(f"    {first['repro']}")
    text = "\n".join(lines) + "\n"
    (work / "summary.txt").write_text(text)
    print(text)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--summary":
        summarize(Path(sys.argv[2]))
    else:
        main()
