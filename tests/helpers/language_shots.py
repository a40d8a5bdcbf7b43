#!/usr/bin/python3
"""Screenshots of the main screens in every language, for looking at them by hand.

    tests/helpers/language_shots.py BUILD_DIR OUT_DIR [TAG ...]

Starts an Xvfb of its own (stopped by pid at the end) and takes, per language, the device power
sheet, the settings page, the three welcome slides, the history page and the about page, in the
compact and the wide layout, light, plus dark for ar, de, fi and ja. Writes OUT_DIR/<tag>/*.png,
OUT_DIR/<tag>/cut.txt (the texts the helpers saw cut: elided, or one line past its box) and a
contact sheet OUT_DIR/<tag>.png per language (imagemagick's montage).
"""
import os
import shutil
import subprocess
import sys
import time

DARK = {"ar", "de", "fi", "ja"}
LANGUAGES = ["en", "ar", "cs", "de", "el", "es", "fi", "fr", "id", "it", "ja", "ko", "nl", "pl", "pt",
             "ro", "ru", "sv", "tr", "uk", "zh-Hans", "zh-Hant"]
# The compact layout is a phone-sized window, the wide one a desktop window. The scrolling pages
# get a tall window so the whole of them is in one image.
SIZES = {"compact": (420, 860), "wide": (1280, 800)}
TALL = 2000
SHEETS = ["sheet-online", "sheet-restricted", "sheet-offline", "sheet-this-device", "duration-dialog"]


def free_display():
    # Started from the pid, so several runs side by side rarely reach for the same display.
    first = 140 + os.getpid() % 100
    for n in list(range(first, 240)) + list(range(140, first)):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise SystemExit("no free X display")


def run(cmd, env, cut, label):
    done = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    for line in (done.stdout + done.stderr).splitlines():
        if "cut: " in line:
            cut.append(f"{label}: {line.split('cut: ', 1)[1]}")
    if done.returncode != 0:
        cut.append(f"{label}: FAILED ({done.returncode}): {done.stderr.strip()[-300:]}")


def shoot_language(build, out, tag, env):
    folder = os.path.join(out, tag)
    os.makedirs(folder, exist_ok=True)
    view_shots = os.path.join(build, "tests", "view_shots")
    sheet_shots = os.path.join(build, "tests", "power_sheet_shots")
    history_shots = os.path.join(build, "tests", "vv_tests_ui")
    cut = []
    images = []
    themes = ["light", "dark"] if tag in DARK else ["light"]
    for theme in themes:
        dark = ["--dark"] if theme == "dark" else []
        for layout, (w, h) in SIZES.items():
            name = f"{layout}-{theme}"
            standalone = ["--prop", "standalone=true"] if layout == "compact" else []
            for page in ("SettingsPage", "AboutPage"):
                png = os.path.join(folder, f"{page}-{name}.png")
                run([view_shots, png, f"{page}.qml", "--size", f"{w}x{TALL if page == 'SettingsPage' else h}",
                     "--locale", tag] + dark + standalone, env, cut, f"{page} {name}")
                images.append(png)
            for slide in range(3):
                png = os.path.join(folder, f"welcome{slide + 1}-{name}.png")
                run([view_shots, png, "WelcomePage.qml", "--size", f"{w}x{h}", "--locale", tag] + dark
                    + ["--click", "welcomeDone"] * slide, env, cut, f"welcome slide {slide + 1} {name}")
                images.append(png)
            sheets = os.path.join(folder, f"sheets-{name}")
            run([sheet_shots, sheets] + (["dark"] if theme == "dark" else []) + [tag, str(w), str(h)], env, cut,
                f"power sheet {name}")
            images += [os.path.join(sheets, s + ".png") for s in SHEETS]
    history = os.path.join(folder, "history")
    os.makedirs(history, exist_ok=True)
    henv = dict(env, VV_SHOTS_DIR=history, VV_SHOTS_LANGUAGES=tag, VV_SHOTS_DARK=",".join(DARK))
    run([history_shots, "tst_history_shots"], henv, cut, "history")
    for theme in themes:
        for layout in SIZES:
            images.append(os.path.join(history, f"list-{tag}-{layout}-{theme}.png"))
    with open(os.path.join(folder, "cut.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(cut) + ("\n" if cut else ""))
    if shutil.which("montage"):
        shown = [p for p in images if os.path.exists(p)]
        subprocess.run(["montage", "-label", "%t", "-pointsize", "14", "-geometry", "360x360>+6+6", "-tile", "6x"]
                       + shown + [os.path.join(out, f"{tag}.png")], check=False)
    return cut


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    tags = sys.argv[3:] or LANGUAGES
    os.makedirs(out, exist_ok=True)
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", f"1400x{TALL + 100}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(50):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
            time.sleep(0.1)
        env = dict(os.environ, DISPLAY=f":{display}", QT_QPA_PLATFORM="xcb")
        for tag in tags:
            cut = shoot_language(build, out, tag, env)
            print(f"{tag}: {len(cut)} cut texts", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)


if __name__ == "__main__":
    main()
