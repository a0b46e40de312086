#!/usr/bin/env python3
"""Finds temporaries that g++ 12 destroys twice inside coroutines.

g++ 12 destroys a temporary of aggregate type (a lambda's closure included)
twice when it belongs to a full-expression that holds a `co_await`: once
when the expression suspends and once when it ends. A closure that captures
a `shared_ptr` or an executor by value, or a braced `Options{...}` holding a
string, is released twice, which corrupts the heap. A temporary of a class
with a constructor of its own (`std::string(...)`, `std::make_shared`) is
not affected, nor is a named variable moved into the call.

So in a statement that co_awaits, a lambda captures only `this` and
references, and nothing is built with braces: name the lambda or the value
in a statement of its own and move it in. Code inside a lambda body written
in such a statement is its own full-expression and is not checked here
(unless it co_awaits itself).

Usage: scripts/check_coroutine_temporaries.py [ROOT ...]  (by default the
tree holding this script: its components, tests and benchmarks). Prints
"path:line: <what>" for each finding and exits 1 if there is any; exits 0
with a one-line summary if not.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

SOURCES = ("*.cpp", "*.hpp", "*.h", "*.cc")
SKIPPED_DIRS = {"build", ".venv", ".git", "_deps"}
OPEN, CLOSE = "([{", ")]}"
SAFE_CAPTURES = re.compile(r"^(this|&|&\s*[A-Za-z_]\w*|\*this)$")
LAMBDA = re.compile(r"\[([^\[\]]*)\]\s*(\([^()]*(?:\([^()]*\)[^()]*)*\)\s*)?(mutable\s*)?(noexcept\s*)?(->[^{;]*)?\{")
# `Name{` or `Name<...>{`: a braced temporary (a block follows `)` or a
# keyword instead, never a name).
BRACED = re.compile(r"([A-Za-z_][\w:]*(?:<[^;{}]*?>)?)\s*\{")
KEYWORDS = {"co_await", "co_return", "co_yield", "return", "else", "do", "try", "mutable", "noexcept", "const", "override"}


def blank(text: str) -> str:
    """The text with comments, strings and character literals blanked out,
    so that offsets and line numbers stay."""

    def spaces(match: re.Match[str]) -> str:
        return re.sub(r"[^\n]", " ", match.group())

    pattern = r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    return re.sub(pattern, spaces, text, flags=re.S)


def statement_bounds(code: str, at: int) -> tuple[int, int]:
    """The statement around offset `at`: from after the `;`, `{` or `}` that
    precedes it at its own nesting depth to the `;` (or the unbalanced
    closing bracket) that ends it."""
    depth = 0
    start = at
    while start > 0:
        c = code[start - 1]
        if c == "}" and depth == 0 and closes_block(code, start - 1):
            break  # the block before the statement
        if c in CLOSE:
            depth += 1
        elif c in OPEN:
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        start -= 1
    depth = 0
    end = at
    while end < len(code):
        c = code[end]
        if c in OPEN:
            depth += 1
        elif c in CLOSE:
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        end += 1
    return start, end


def opening(code: str, at: int) -> int:
    """The offset of the bracket that opens the one closing at `at`."""
    depth = 0
    for i in range(at, -1, -1):
        if code[i] in CLOSE:
            depth += 1
        elif code[i] in OPEN:
            depth -= 1
            if depth == 0:
                return i
    return 0


def closes_block(code: str, at: int) -> bool:
    """Whether the `}` at `at` ends a block rather than a lambda's body or a
    braced value inside an expression."""
    before = code[: opening(code, at)].rstrip()
    if not before or before[-1] in ";{}:":
        return True
    if re.search(r"\b(else|do|try)$", before):
        return True
    if before.endswith(")"):
        head = code[: opening(code, len(before) - 1)].rstrip()
        # A lambda's parameters follow its captures; anything else before
        # `(...) {` heads a block (if, for, a function).
        return not head.endswith("]")
    if re.search(r"(mutable|noexcept)$", before) or re.search(r"->\s*[\w:<>, ]+$", before):
        return False
    return False


def matching(code: str, at: int) -> int:
    """The offset just past the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(code)):
        if code[i] in OPEN:
            depth += 1
        elif code[i] in CLOSE:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def findings_in(code: str, start: int, end: int):
    """(offset, what) of every unsafe temporary of code[start:end], lambda
    bodies skipped."""
    i = start
    while i < end:
        lam = LAMBDA.match(code, i)
        if lam and lam.end() <= end and not re.search(r"[\w\]\)]\s*$", code[max(start, i - 40) : i]):
            captures = [c.strip() for c in lam.group(1).split(",") if c.strip()]
            unsafe = [c for c in captures if not SAFE_CAPTURES.match(c)]
            if unsafe:
                yield i, f"lambda capturing {', '.join(unsafe)} by value"
            i = matching(code, lam.end() - 1)
            continue
        braced = BRACED.match(code, i)
        if braced and (i == 0 or not re.match(r"[\w:>]", code[i - 1])):
            name = braced.group(1)
            if name not in KEYWORDS:
                yield i, f"braced temporary {name}{{...}}"
                i = braced.end()
                continue
        i += 1


def check_file(path: Path) -> list[tuple[int, str]]:
    text = path.read_text(errors="replace")
    if "co_await" not in text:
        return []
    code = blank(text)
    seen: set[int] = set()
    found = []
    for match in re.finditer(r"\bco_await\b", code):
        start, end = statement_bounds(code, match.start())
        for offset, what in findings_in(code, start, end):
            if offset in seen:
                continue
            seen.add(offset)
            found.append((text.count("\n", 0, offset) + 1, what))
    return sorted(found)


def sources(root: Path):
    for pattern in SOURCES:
        for path in root.rglob(pattern):
            if not SKIPPED_DIRS.intersection(path.relative_to(root).parts):
                yield path


def main(argv: list[str]) -> int:
    here = Path(__file__).resolve().parent.parent
    roots = [Path(a) for a in argv] or [here / "components", here / "tests", here / "bench"]
    findings = 0
    files = 0
    for root in roots:
        if root.is_file():
            paths = [root]
            base = root.parent
        else:
            paths = sorted(sources(root))
            base = root
        for path in paths:
            files += 1
            for line, what in check_file(path):
                findings += 1
                print(f"{path.relative_to(base) if base in path.parents else path}:{line}: {what} in a statement that co_awaits")
    if findings:
        print(f"check_coroutine_temporaries: {findings} finding(s); name the value in a statement of its own", file=sys.stderr)
        return 1
    print(f"check_coroutine_temporaries: no unsafe temporary in {files} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
