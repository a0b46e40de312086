"""The Python peer of the secret lookup benchmark: ROUNDS rounds of LOOKUPS
reads of the key KEY from the dotenv file PATH with python-dotenv's
`dotenv_values`, which parses the whole file each time, as the lookup does.
Prints one JSON line with the seconds of each round.

    python bench/secret_lookup_bench.py PATH KEY LOOKUPS ROUNDS

python-dotenv is installed into the repository's .venv on the first run.
"""

import json
import sys
import time

from venv_peer import ensure_peer

PYTHON_DOTENV = "python-dotenv==1.2.2"


def main(path: str, key: str, lookups: int, rounds: int) -> None:
    ensure_peer("dotenv", PYTHON_DOTENV, "python-dotenv")
    from dotenv import dotenv_values

    if dotenv_values(path).get(key) is None:
        sys.exit(f"{key} is not in {path}")
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(lookups):
            dotenv_values(path).get(key)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"lookups": lookups, "seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
