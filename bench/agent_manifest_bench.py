"""Peer of agent_manifest_bench.cpp: Ed25519 verification with the
`cryptography` package and TOML reading with the standard library's tomllib,
over the same inputs. Prints {"seconds": [...]} for the given rounds of
`calls` calls each.

    agent_manifest_bench.py verify KEY_HEX SIGNATURE_HEX MESSAGE_FILE CALLS ROUNDS
    agent_manifest_bench.py toml MANIFEST_FILE CALLS ROUNDS
"""

import json
import sys
import tomllib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402
from venv_peer import ensure_peer  # noqa: E402


def main() -> None:
    mode = sys.argv[1]
    if mode == "verify":
        ensure_peer("cryptography", "cryptography==50.0.2", "cryptography")
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

        key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[2]))
        signature = bytes.fromhex(sys.argv[3])
        message = Path(sys.argv[4]).read_bytes()
        calls, rounds = int(sys.argv[5]), int(sys.argv[6])

        def run() -> None:
            for _ in range(calls):
                key.verify(signature, message)

    else:
        text = Path(sys.argv[2]).read_text()
        calls, rounds = int(sys.argv[3]), int(sys.argv[4])

        def run() -> None:
            for _ in range(calls):
                tomllib.loads(text)

    print(json.dumps({"seconds": timed(run, rounds)}))


if __name__ == "__main__":
    main()
