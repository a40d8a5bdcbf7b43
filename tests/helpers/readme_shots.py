#!/usr/bin/python3
"""Makes the README's images from the real program under Xvfb: walks the user's road of
tests/e2e/ui_road.py (two programs in two network namespaces; root needed) with every visited screen
kept, the target in Arabic, then crops the window out of each screen and keeps a few, shrunk, in
docs/screenshots/.

Usage: readme_shots.py VELVANE [OUTPUT]   (OUTPUT defaults to docs/screenshots of the source tree)
Re-run it after a change to the pages; it rewrites the same files."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ROAD = os.path.join(SOURCE, "tests", "e2e", "ui_road.py")
WIDTH = 560  # pixels across in the README; keeps each image small

# (screen kept by the road, side, file in the README folder)
CHOSEN = [
    ("welcome-page", "controller", "welcome.png"),
    ("power-sheet", "controller", "power-sheet.png"),
    ("pairing-page", "target", "pairing-page-ar.png"),
    ("history-page", "controller", "history.png"),
    ("settings-page-in-dark", "controller", "settings-dark.png"),
    ("power-page-with-the-target-offline", "controller", "power-page-dark.png"),
]


def window_box(tree_file):
    """(width, height, x, y) of the program's window, from the tree kept with the screen."""
    with open(tree_file) as f:
        for line in f:
            found = re.match(r"frame .* @(-?\d+),(-?\d+) (\d+)x(\d+)", line)
            if found:
                x, y, w, h = map(int, found.groups())
                return w, h, x, y
    raise SystemExit(f"no window in {tree_file}")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    velvane = os.path.abspath(sys.argv[1])
    output = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else os.path.join(SOURCE, "docs", "screenshots")
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vv-shots-") as shots:
        env = dict(os.environ, E2E_SHOTS=shots, E2E_TARGET_LANGUAGE="ar")
        code = subprocess.run(["/usr/bin/python3", ROAD, velvane], env=env).returncode
        if code != 0:
            print(f"the road did not pass ({code}); no images written")
            return code
        kept = sorted(os.listdir(shots))
        for screen, side, name in CHOSEN:
            base = next((f[:-len(".png")] for f in kept
                         if f.endswith(f"-{screen}-{side}.png") and f[:2].isdigit()), None)
            if base is None:
                print(f"no screen {screen} of the {side}")
                return 1
            w, h, x, y = window_box(os.path.join(shots, base + ".tree"))
            target = os.path.join(output, name)
            subprocess.run(["convert", os.path.join(shots, base + ".png"), "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                            "-resize", f"{WIDTH}x", "-strip", "-colors", "256", f"PNG8:{target}"], check=True)
            print(f"{target}: {os.path.getsize(target) // 1024} KB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
