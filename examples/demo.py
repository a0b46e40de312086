"""Shows what this build of halyn_runtime offers."""

import halyn_runtime

# (what to look up, what it means)
PARTS = [
    (lambda m: hasattr(m.HalynRuntime, "daemon_call"), "daemon link (HalynRuntime.daemon_call)"),
    (lambda m: hasattr(m.HalynRuntime, "register_tool_handler") or hasattr(m, "register_tool_handler"),
     "daemon tool bridge (register_tool_handler)"),
    (lambda m: hasattr(m.HalynRuntime, "with_scoped_consumer"), "scoped inference (HalynRuntime.with_scoped_consumer)"),
    (lambda m: hasattr(m, "execute"), "proposal executor (execute)"),
]


def main() -> None:
    print(f"halyn_runtime {halyn_runtime.__version__} (daemon protocol {halyn_runtime.protocol_version()})")
    for present, name in PARTS:
        print(f"  {'built    ' if present(halyn_runtime) else 'not built'}  {name}")


if __name__ == "__main__":
    main()
