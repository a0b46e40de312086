"""The Python peer of halyn_fitbit_bench: the same Fitbit activity requests,
one after another, with urllib.request (a bearer header, the JSON body
read), against the same scripted server. Standard library only.

    python bench/fitbit_bench.py ORIGIN PATHS_JSON TOKEN ROUNDS

Prints one JSON line: {"seconds": [the wall seconds of each round]}.
"""

import json
import sys
import time
import urllib.request


def main(origin, paths_file, token, rounds):
    with open(paths_file, encoding="utf-8") as f:
        paths = json.load(f)

    def listing():
        for path in paths:
            request = urllib.request.Request(origin + path, headers={"Authorization": "Bearer " + token})
            with urllib.request.urlopen(request, timeout=30) as answer:
                json.loads(answer.read())["summary"]

    listing()
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        listing()
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
