"""Sums the clang -ftime-trace files of a build tree into Markdown tables:
the costliest translation units, headers and template instantiations, and
the costliest build steps of the tree's .ninja_log (links included).

    python3 scripts/time-trace-report.py BUILD_DIR [--top N]

Build the tree with CFLAGS=-ftime-trace CXXFLAGS=-ftime-trace set at its
first configure; clang writes one .json beside each object file. A header's
time is its inclusive parse time ("Source" events: its own text and what it
includes; clang leaves out those under its granularity, 500 us) summed over every translation unit that parsed it; headers that a
precompiled header provides are not parsed again, so they count once, in the
compile of that header. A template's time is inclusive too: the
instantiations it caused count again under their own names. Times are CPU-side wall times of each compile, in
seconds.
"""

from __future__ import annotations

import argparse
import collections
import json
import sys
from pathlib import Path

TOTALS = ("Total ExecuteCompiler", "Total Frontend", "Total Source", "Total InstantiateFunction",
          "Total InstantiateClass", "Total Backend")


def traces(build: Path):
    """The trace of each compile: beside its object file, in a target's .dir."""
    for path in build.rglob("*.json"):
        if any(part.endswith(".dir") for part in path.relative_to(build).parts):
            yield path


def unit_name(build: Path, trace: Path) -> str:
    name = trace.relative_to(build).as_posix()
    return name.removesuffix(".json").replace("CMakeFiles/", "")


def short_header(path: str) -> str:
    for marker in ("/include/c++/", "/include/", "/components/", "/src/"):
        at = path.rfind(marker)
        if at >= 0:
            return path[at + len(marker):] if marker != "/components/" else "components/" + path[at + len(marker):]
    return path


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=Path)
    parser.add_argument("--top", type=int, default=20)
    args = parser.parse_args(argv)
    build = args.build.resolve()

    units: dict[str, dict[str, float]] = {}
    headers = collections.defaultdict(lambda: [0.0, 0])
    templates = collections.defaultdict(lambda: [0.0, 0])
    for trace in traces(build):
        try:
            events = json.loads(trace.read_text())["traceEvents"]
        except (ValueError, KeyError, OSError):
            continue
        totals = {name: 0.0 for name in TOTALS}
        seen_here: set[str] = set()
        opened = None
        for event in events:
            name = event.get("name", "")
            dur = event.get("dur", 0) / 1e6
            if name in totals:
                totals[name] += dur
            elif name == "Source" and event.get("ph") == "b":
                # clang writes a header's parse as a begin event followed by
                # its end, once the parse is over.
                opened = (event.get("args", {}).get("detail", ""), event["ts"])
            elif name == "Source" and event.get("ph") == "e" and opened:
                header, begin = opened
                opened = None
                headers[header][0] += (event["ts"] - begin) / 1e6
                if header not in seen_here:
                    headers[header][1] += 1
                    seen_here.add(header)
            elif name in ("InstantiateFunction", "InstantiateClass"):
                detail = event.get("args", {}).get("detail", "")
                templates[detail.split("<", 1)[0]][0] += dur
                templates[detail.split("<", 1)[0]][1] += 1
        if totals["Total ExecuteCompiler"] > 0:
            units[unit_name(build, trace)] = totals

    out = sys.stdout
    whole = sum(u["Total ExecuteCompiler"] for u in units.values())
    out.write(f"{len(units)} compiles, {whole:.0f} s of compiler time in all.\n\n")

    out.write(f"### The {args.top} costliest translation units\n\n")
    out.write("| unit | total s | parse s | instantiation s | backend s |\n|---|---:|---:|---:|---:|\n")
    for name, u in sorted(units.items(), key=lambda kv: -kv[1]["Total ExecuteCompiler"])[: args.top]:
        inst = u["Total InstantiateFunction"] + u["Total InstantiateClass"]
        out.write(f"| {name} | {u['Total ExecuteCompiler']:.1f} | {u['Total Source']:.1f} | {inst:.1f} | "
                  f"{u['Total Backend']:.1f} |\n")

    out.write(f"\n### The {args.top} costliest headers (inclusive parse time over all units)\n\n")
    out.write("| header | total s | units | mean s |\n|---|---:|---:|---:|\n")
    for header, (dur, count) in sorted(headers.items(), key=lambda kv: -kv[1][0])[: args.top]:
        out.write(f"| {short_header(header)} | {dur:.1f} | {count} | {dur / max(count, 1):.2f} |\n")

    out.write(f"\n### The {args.top} costliest templates (instantiation time over all units)\n\n")
    out.write("| template | total s | instantiations |\n|---|---:|---:|\n")
    for name, (dur, count) in sorted(templates.items(), key=lambda kv: -kv[1][0])[: args.top]:
        out.write(f"| `{name[:110]}` | {dur:.1f} | {count} |\n")

    log = build / ".ninja_log"
    if log.is_file():
        steps: dict[str, float] = {}
        for line in log.read_text().splitlines():
            if line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) >= 4:
                steps[fields[3]] = (int(fields[1]) - int(fields[0])) / 1000
        links = {k: v for k, v in steps.items() if not k.endswith((".o", ".pch", ".gch"))}
        out.write(f"\n### Build steps (.ninja_log): {sum(steps.values()):.0f} s in {len(steps)} steps, "
                  f"{sum(links.values()):.0f} s of them links and archives\n\n")
        out.write("| step | s |\n|---|---:|\n")
        for name, dur in sorted(steps.items(), key=lambda kv: -kv[1])[: args.top]:
            out.write(f"| {name.replace('CMakeFiles/', '')} | {dur:.1f} |\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
