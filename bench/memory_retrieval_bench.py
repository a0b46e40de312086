"""networkx's personalised PageRank over the memory graph the C++ side wrote.

    memory_retrieval_bench.py EXCHANGE_FILE [--untimed]

Reads the exchange file of halyn_memory_retrieval_bench (and of the
cross-check test): the live nodes with their kinds, the edges with their
ends, kinds and weights, and per query the seeds with their weights. Builds
one MultiDiGraph of effective weights (an edge of a kind that carries mass
backwards also goes in reverse; networkx sums parallel edges), then per query
rebuilds the teleport vector from the seeds (normalise, cap at 0.4,
renormalise once) and calls nx.pagerank, whose scipy power iteration stops
when the L1 change falls below N * tol: tol = 1e-6 / N is the graph's own
rule. Prints one JSON line: the library versions, the seconds of each
pagerank call (timed by peer_timing; none with --untimed) and per query the
best 51 hits [[node, score], ...] that are not retired, ties in node order.
"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402

try:
    import networkx as nx
    import numpy
    import scipy
except ImportError as missing:
    sys.exit(f"memory_retrieval_bench.py needs networkx, scipy and numpy ({missing.name} is missing); "
             "scripts/setup.sh venv installs them")

FACTORS = [0.3, 0.8, 0.6, 0.9, 0.5, 0.85, 0.9, 0.4]
BACKWARDS = {1, 2, 3, 5, 6, 7}
RETIRED = {2, 4, 6}
CAP = 0.4
DAMPING = 0.5
MIN_RANK = 1e-6
KEEP = 51


def read_exchange(path):
    lines = iter(Path(path).read_text().splitlines())

    def count(name):
        word, n = next(lines).split()
        if word != name:
            sys.exit(f"exchange file: expected '{name}', found '{word}'")
        return int(n)

    kinds = {}
    for _ in range(count("nodes")):
        node, kind = next(lines).split()
        kinds[int(node)] = int(kind)
    edges = []
    for _ in range(count("edges")):
        source, target, kind, weight = next(lines).split()
        edges.append((int(source), int(target), int(kind), float(weight)))
    queries = []
    for _ in range(count("queries")):
        _, seeds, hits = next(lines).split()
        seed_list = []
        for _ in range(int(seeds)):
            node, weight = next(lines).split()
            seed_list.append((int(node), float(weight)))
        for _ in range(int(hits)):
            next(lines)
        queries.append(seed_list)
    return kinds, edges, queries


def build_graph(kinds, edges):
    graph = nx.MultiDiGraph()
    graph.add_nodes_from(sorted(kinds))
    for source, target, kind, weight in edges:
        effective = weight * FACTORS[kind]
        graph.add_edge(source, target, w=effective)
        if kind in BACKWARDS:
            graph.add_edge(target, source, w=effective)
    return graph


def teleport(seeds):
    p = {}
    total = 0.0
    for node, weight in seeds:
        p[node] = weight
        total += weight
    if total > 0:
        p = {node: weight / total for node, weight in p.items()}
    if any(weight > CAP for weight in p.values()):
        p = {node: min(weight, CAP) for node, weight in p.items()}
        total = sum(p.values())
        if total > 0:
            p = {node: weight / total for node, weight in p.items()}
    return p


def main():
    path = sys.argv[1]
    untimed = "--untimed" in sys.argv[2:]
    kinds, edges, queries = read_exchange(path)
    graph = build_graph(kinds, edges)
    n = graph.number_of_nodes()
    seconds = []
    hits = []
    for seeds in queries:
        if not seeds:
            hits.append([])
            continue
        p = teleport(seeds)
        ranks = None

        def call():
            nonlocal ranks
            ranks = nx.pagerank(graph, alpha=DAMPING, personalization=p, nstart=p, weight="w", max_iter=100,
                                tol=1e-6 / n)

        if untimed:
            call()
        else:
            seconds.extend(timed(call, 1))
        best = [(node, score) for node, score in ranks.items() if kinds[node] not in RETIRED and score >= MIN_RANK]
        best.sort(key=lambda hit: -hit[1])
        hits.append(best[:KEEP])
    print(json.dumps({"networkx": nx.__version__, "scipy": scipy.__version__, "numpy": numpy.__version__,
                      "seconds": seconds, "hits": hits}))


if __name__ == "__main__":
    main()
