"""scripts/check_coroutine_temporaries.py on the tree and on small sources."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_coroutine_temporaries.py"


def check(*paths):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, paths)], capture_output=True, text=True)


def test_the_tree_has_no_unsafe_temporary():
    result = check()
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "body, finding",
    [
        # The faults this check exists for: each corrupted the heap.
        ("co_await run_blocking([thread] { thread->wait(); });", "lambda capturing thread by value"),
        (
            "co_await async_initiate<T, void()>(\n    [this, executor](auto h) { post(executor, std::move(h)); }, use_awaitable);",
            "lambda capturing executor by value",
        ),
        ("auto v = co_await queue.call([fn, i] { return fn(i); });", "lambda capturing fn, i by value"),
        ("co_await send(Request{.method = name, .params = params});", "braced temporary Request{...}"),
        ("co_await set(std::pair<std::string, int>{name, 1});", "braced temporary std::pair<std::string, int>{...}"),
        ("HALYN_CO_TRY(co_await run([p = std::move(p)] { return p->go(); }));", "lambda capturing p = std::move(p) by value"),
        ("auto w = [x] {}() + co_await f();", "lambda capturing x by value"),
        ("auto w = g([x] { return 1; }, co_await f());", "lambda capturing x by value"),
        ("co_await f([=] { return x; });", "lambda capturing = by value"),
        # What stays: references, `this`, named values, constructor calls,
        # lambdas in statements without co_await, bodies of lambdas.
        ("co_await run_blocking([&] { return read(path); });", None),
        ("co_await run_blocking([this, &path] { return read(path); });", None),
        ("auto wait = [thread] { thread->wait(); };\nco_await run_blocking(std::move(wait));", None),
        ("co_await f(std::string(\"a{b}\"), std::make_shared<int>(1));", None),
        ("if (ready) { co_return Answer{std::move(value)}; }", None),
        ("spawn(ex, [p]() -> awaitable<void> { co_await p->go(); }, detached);", None),
        ("co_await f(); // [x] { } Request{...} in a comment", None),
        ("for (auto& item : items) {\n  co_await item.close();\n}\nauto q = Query{.name = name};", None),
    ],
)
def test_findings(tmp_path, body, finding):
    source = tmp_path / "sample.cpp"
    source.write_text("awaitable<void> sample() {\n" + body + "\n}\n")
    result = check(source)
    if finding is None:
        assert result.returncode == 0, result.stdout
    else:
        assert result.returncode == 1
        assert f"sample.cpp:" in result.stdout and finding in result.stdout, result.stdout
