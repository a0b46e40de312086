"""Runs a test server script after a pause, as a server does on a loaded machine.

    python slow_start.py SECONDS SCRIPT [ARGS...]

Sleeps SECONDS, then runs SCRIPT as the main module with ARGS: its ready line
comes that much later than usual, so a test can check that its fixture waits.
"""

import runpy
import sys
import time

if __name__ == "__main__":
    seconds, script, *args = sys.argv[1:]
    time.sleep(float(seconds))
    sys.argv = [script, *args]
    runpy.run_path(script, run_name="__main__")
