"""The Python peer of codex_credential_bench: ROUNDS rounds of CALLS reads of
the claims of TOKEN (its payload padded, `base64.urlsafe_b64decode`, then
`json.loads`), taking the e-mail and account id out of them as the C++ side
does. Standard library only. Prints one JSON line with the seconds of each
round.

    python bench/codex_credential_bench.py TOKEN PROFILE_NAMESPACE AUTH_NAMESPACE CALLS ROUNDS
"""

import base64
import json
import sys
import time


def claims_of(token, profile, auth):
    payload = token.split(".")[1]
    claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    email = claims.get(profile, {}).get("email") or claims.get("email")
    account = claims.get(auth, {}).get("chatgpt_account_id")
    return claims, email, account


def main(token, profile, auth, calls, rounds):
    _, email, account = claims_of(token, profile, auth)
    if not email or not account:
        sys.exit("the token carries no e-mail or account id")
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            claims_of(token, profile, auth)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"calls": calls, "seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
