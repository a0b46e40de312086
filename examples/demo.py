"""Shows what this build of halyn_runtime offers."""

import halyn_runtime

ENGINES = {
    "execute": "proposal executor",
}


def main() -> None:
    print(f"halyn_runtime {halyn_runtime.__version__} (daemon protocol {halyn_runtime.protocol_version()})")
    built = [name for fn, name in ENGINES.items() if hasattr(halyn_runtime, fn)]
    missing = [name for fn, name in ENGINES.items() if not hasattr(halyn_runtime, fn)]
    print("engines built:", ", ".join(built) if built else "none yet")
    if missing:
        print("not yet built:", ", ".join(missing))


if __name__ == "__main__":
    main()
