"""Runs bench/folder_browse_bench three times per measurement, each in a
process of its own, and prints min / median / max and the ratios against
the bare window measured the same way."""
import statistics
import subprocess
import sys

BENCH = sys.argv[1]
RUNS = 3


def run(*args):
    out = subprocess.run([BENCH, *map(str, args)], capture_output=True, text=True, check=True).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines() if len(line.split()) == 2
                                       and line.split()[0].endswith(("_s", "_ms", "_kb", "_frames")))}


def spread(values):
    values = sorted(values)
    return f"{values[0]:.3f} / {statistics.median(values):.3f} / {values[-1]:.3f}"


def table(title, runs, keys):
    print(title)
    for key in keys:
        print(f"  {key:18} {spread([r[key] for r in runs])}")


sub = [run("subfolder", 10000) for _ in range(RUNS)]
table("subfolder of 10,000 entries opened from the top (min / median / max)", sub,
      ["open_gap_ms", "open_done_s", "again_gap_ms", "again_done_s", "bare_done_s", "bare_gap_ms"])
print("  ratio open/bare    " + spread([r["open_done_s"] / r["bare_done_s"] for r in sub]))

small = [run("fill", 30) for _ in range(RUNS)]
table("top level of 30 entries: the window's own building", small, ["build_gap_ms", "fill_gap_ms"])
fill = [run("fill", 100000) for _ in range(RUNS)]
bare1000 = [run("bare", 1000) for _ in range(RUNS)]
table("top level of 100,000 entries", fill, ["build_gap_ms", "fill_gap_ms", "fill_done_s", "scroll_gap_ms", "scroll_frames",
                                              "rss_kb", "names_states_kb", "add_gap_ms", "add_done_s"])
table("bare window of 1,000 rows", bare1000, ["rss_kb"])
yard = statistics.median(r["rss_kb"] for r in bare1000)
print("  ratio rss/(bare 1000 + names and states) " +
      spread([r["rss_kb"] / (yard + r["names_states_kb"]) for r in fill]))

visit = [run("visit", 20, 1000) for _ in range(RUNS)]
table("20 folders of 1,000 entries visited", visit, ["rss_kb"])
print("  ratio rss/bare 1000 " + spread([r["rss_kb"] / yard for r in visit]))
