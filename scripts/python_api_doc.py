#!/usr/bin/env python3
"""Writes docs/python-api.md, the API reference of the Python module, from its
type stubs (components/halyn-ffi-python/python/halyn_runtime.pyi).

    scripts/python_api_doc.py           rewrite the page
    scripts/python_api_doc.py --check   exit 1 when the page is not what it would write

The stubs are the one source: each entry's signature is read from its
declaration, its text from its docstring. Entries are grouped by the
"# family: <title>" comment lines of the stub file; a comment opens a family
for the declarations after it, at module level and inside a class alike. The
families are FAMILIES, in that order; a title outside them fails
the run. Each docstring is
one paragraph; under it the page gives the declared return type and what the
docstring's sentence that starts with "Returns" says of it: the record the
entry hands back and its keys.
"""

from __future__ import annotations

import ast
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "components" / "halyn-ffi-python" / "python" / "halyn_runtime.pyi"
PAGE = ROOT / "docs" / "python-api.md"
FAMILY = re.compile(r"^\s*# family: (.+?)\s*$")
FAMILIES = ("Module core", "Proposals and checks", "Patterns", "Workflows", "Memory", "Scheduler", "Agents",
            "Browser", "Integrations", "Daemon methods")


def family_lines(source: str) -> list[tuple[int, str]]:
    found = [(number, m.group(1)) for number, line in enumerate(source.splitlines(), 1) if (m := FAMILY.match(line))]
    for number, title in found:
        if title not in FAMILIES:
            raise SystemExit(f"{STUB.name}:{number}: unknown family {title!r} (known: {', '.join(FAMILIES)})")
    return found


def family_at(families: list[tuple[int, str]], line: int) -> str | None:
    title = None
    for number, name in families:
        if number > line:
            break
        title = name
    return title


def signature(node: ast.FunctionDef, owner: str | None) -> str:
    args = node.args
    params: list[str] = []
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    for arg, default in zip(positional, defaults):
        if owner and arg.arg == "self":
            continue
        params.append(parameter(arg, default))
    if args.vararg:
        params.append("*" + parameter(args.vararg, None))
    elif args.kwonlyargs:
        params.append("*")
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        params.append(parameter(arg, default))
    if args.kwarg:
        params.append("**" + parameter(args.kwarg, None))
    name = f"{owner}.{node.name}" if owner else node.name
    returns = f" -> {ast.unparse(node.returns)}" if node.returns else ""
    return f"{name}({', '.join(params)}){returns}"


def parameter(arg: ast.arg, default: ast.expr | None) -> str:
    text = arg.arg
    if arg.annotation is not None:
        text += f": {ast.unparse(arg.annotation)}"
    if default is not None:
        text += f" = {ast.unparse(default)}"
    return text


def returned(doc: str) -> str | None:
    """What the sentence of `doc` that starts with "Returns" says, without that word."""
    for sentence in re.split(r"(?<=[.])\s+(?=[A-Z])", " ".join(doc.split())):
        if sentence.startswith("Returns "):
            return sentence.removeprefix("Returns ")
    return None


def anchor(title: str) -> str:
    return re.sub(r"[^a-z0-9 -]", "", title.lower()).replace(" ", "-")


def entries(tree: ast.Module, families: list[tuple[int, str]]) -> dict[str, list[str]]:
    grouped: dict[str, list[str]] = {}

    def add(node: ast.AST, owner: str | None) -> None:
        if isinstance(node, ast.FunctionDef):
            if node.name.startswith("_") and node.name != "__init__":
                return
            title = family_at(families, node.lineno)
            if title is None:
                raise SystemExit(f"{STUB.name}:{node.lineno}: {node.name} is in no family")
            doc = ast.get_docstring(node) or ""
            text = [f"### `{signature(node, owner)}`", ""]
            if doc:
                text += [" ".join(doc.split()), ""]
            if node.returns is not None:
                line = f"**Returns:** `{ast.unparse(node.returns)}`"
                sentence = returned(doc)
                if sentence is not None and sentence.rstrip(".") != ast.unparse(node.returns):
                    line += f": {sentence}"
                text += [line, ""]
            grouped.setdefault(title, []).extend(text)
        elif isinstance(node, ast.ClassDef):
            title = family_at(families, node.lineno)
            class_doc = ast.get_docstring(node)
            if title is not None and class_doc:
                bases = ", ".join(ast.unparse(b) for b in node.bases)
                grouped.setdefault(title, []).extend(
                    [f"### class `{node.name}`" + (f"({bases})" if bases else ""), "", " ".join(class_doc.split()), ""])
            for child in node.body:
                add(child, node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            title = family_at(families, node.lineno)
            if title is not None:
                grouped.setdefault(title, []).extend(
                    [f"### `{node.target.id}: {ast.unparse(node.annotation)}`", ""])

    for node in tree.body:
        add(node, None)
    return grouped


def render() -> str:
    source = STUB.read_text(encoding="utf-8")
    families = family_lines(source)
    grouped = entries(ast.parse(source), families)
    lines = [
        "# Python API reference",
        "",
        "Every module function, `HalynRuntime` method and `ScopedInferenceRuntime` method of",
        "`halyn_runtime`, grouped by family. JSON travels as text: a parameter named `*_json`",
        "takes one JSON document as `str`, and a result is the JSON text of the record named",
        "under the entry.",
        "",
        "This page is written by `scripts/python_api_doc.py` from the module's type stubs",
        "(`components/halyn-ffi-python/python/halyn_runtime.pyi`); edit the stubs, then run the script.",
        "",
    ]
    lines += [f"- [{title}](#{anchor(title)})" for title in FAMILIES if title in grouped]
    lines.append("")
    for title in FAMILIES:
        if title in grouped:
            lines += [f"## {title}", ""] + grouped[title]
    return "\n".join(lines).rstrip("\n") + "\n"


def main(argv: list[str]) -> int:
    page = render()
    if argv[1:] == ["--check"]:
        if PAGE.exists() and PAGE.read_text(encoding="utf-8") == page:
            return 0
        print(f"{PAGE.relative_to(ROOT)} is not what scripts/python_api_doc.py writes: run it", file=sys.stderr)
        return 1
    if argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    PAGE.write_text(page, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
