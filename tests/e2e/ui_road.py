#!/usr/bin/python3
"""The road a user walks, through the windows of two real programs in two network namespaces
joined by a veth pair, each with an X server, a session bus, an accessibility bus, a home and a
configuration of its own; the target's system bus carries the mock login manager.

Controls are found by role and accessible name only and clicked at their centre, as a user would:
the welcome pages on both (the target switched to German on their language selector), pairing from
the controller's power page approved on the target's pairing page, Lock from the power sheet (the
login manager locks, the controller shows its snack bar, both histories list it), keep-awake for a
minute through the duration dialog and its stop, the dark theme and an accent colour kept over a
restart, and the stopped target shown offline and woken by a magic packet in its namespace. On
every screen visited no button, toggle, check box, text field or list item is without a name.

With --keys the same road is walked by keys alone (Tab, Shift+Tab, the arrows, Return, Space,
Escape; no click, no wheel).

Usage: ui_road.py VELVANE [--keys]. Exits 77 (skipped) without root, namespaces or the tools. A failed step
keeps a screenshot and the accessibility tree of both windows with the logs (under E2E_LOGS, else
the temporary folder)."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (IP_CONTROLLER, LOGIN_PATH, MAC_TARGET, NS_CONTROLLER, NS_TARGET, PORT,  # noqa: E402
                         SESSION, START_SECONDS, Failure, Run, check, drive, eventually, log)
from pairing import Side  # noqa: E402
from run_e2e import start_wake_listener  # noqa: E402

NEEDED = ["ip", "Xvfb", "xdotool", "import", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Each wait is bounded; a slow step fails the run instead of hanging it.
PAGE_SECONDS = 20
ANSWER_SECONDS = 15
OFFLINE_SECONDS = 60


def texts(language):
    """The texts the program shows in that language, by dotted key."""
    with open(os.path.join(SOURCE, "assets", "i18n", language + ".json"), encoding="utf-8") as f:
        table = json.load(f)

    def text(key, **values):
        node = table
        for part in key.split("."):
            node = node[part]
        for name, value in values.items():
            node = node.replace("{" + name + "}", value)
        return node
    return text


EN = texts("en")


def prefs(alias):
    # A first start (no schema version yet) with the network settings of the run.
    return {"alias": {"type": "text", "value": alias},
            "port": {"type": "int", "value": PORT}, "multicast_scan": {"type": "bool", "value": True},
            "mdns_scan": {"type": "bool", "value": False}, "full_net_scan": {"type": "bool", "value": False},
            "allow_wake_on_lan": {"type": "bool", "value": True}}


class Window(Side):
    """One side's program in its window, its texts in its language, and the evidence of a failure."""

    def __init__(self, run, who, namespace, tr):
        super().__init__(run, who, namespace, ("Velvane",))
        self.tr = tr
        self.screens = []  # names of the screens visited, with their unnamed controls

    def launch(self, **extra_env):
        output = self.run.log_file(f"{self.who}.log")
        self.program = self.run.start(self.prefix + [self.run.velvane], env=dict(self.env, **extra_env),
                                      name=f"Velvane {self.who}", output=output, core=True)
        output.close()

    def wait(self, role, name, timeout=PAGE_SECONDS, match="exact"):
        """The node's (name, description) once it shows."""
        reply = self.ui("wait", role=role, name=name, timeout=timeout, match=match)
        return reply["name"], reply["description"]

    def press(self, role, name, timeout=PAGE_SECONDS, match="exact", across=0.5):
        self.ui("click", role=role, name=name, timeout=timeout, match=match, across=across)

    def current(self, slide, timeout=PAGE_SECONDS, tr=None):
        """Returns once the welcome pager's current slide is that one (its key under
        welcome.slides; its title in the language of `tr`, else the side's), at rest."""
        self.ui("current", name=(tr or self.tr)(f"welcome.slides.{slide}.title"), timeout=timeout)

    def described(self, role, name, wanted, timeout=PAGE_SECONDS):
        """The node's description once it holds `wanted`."""
        deadline = time.monotonic() + timeout
        while True:
            _, description = self.wait(role, name, max(1, deadline - time.monotonic()))
            if wanted in description:
                return description
            if time.monotonic() > deadline:
                raise Failure(f'{self.who}: {role} "{name}" never described with "{wanted}" (last: "{description}")')
            time.sleep(0.3)

    def redescribed(self, role, name, before, timeout=PAGE_SECONDS):
        """The node's description once it is no longer `before`."""
        deadline = time.monotonic() + timeout
        while True:
            _, description = self.wait(role, name, max(1, deadline - time.monotonic()))
            if description != before:
                return description
            if time.monotonic() > deadline:
                raise Failure(f'{self.who}: {role} "{name}" still described "{before}" after {timeout} s')
            time.sleep(0.3)

    def gone(self, role, name, timeout=PAGE_SECONDS, match="exact"):
        self.ui("gone", role=role, name=name, timeout=timeout, match=match)

    def checked(self, role, name, state="checked"):
        return self.ui("state", role=role, name=name, state=state)["state"]

    def screen(self, what):
        """Every control of the screen shown carries a name."""
        unnamed = self.ui("unnamed")["unnamed"]
        self.screens.append((what, unnamed))
        shots = os.environ.get("E2E_SHOTS")  # a folder: every screen visited, with its tree
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.evidence(f"{len(self.screens):02d}-{what.replace(' ', '-')}", shots)
        check(not unnamed, f"{self.who}: every control of the {what} is named (unnamed: {unnamed})")

    def evidence(self, label, folder=None):
        """A screenshot and the accessibility tree, kept with the logs of a failed run."""
        base = os.path.join(folder or self.run.work, f"{label}-{self.who}")
        if self.display:
            subprocess.run(self.prefix + ["import", "-window", "root", base + ".png"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        try:
            lines = self.ui("tree", timeout=10)["tree"] if self.agent and self.agent.poll() is None else []
        except Exception as error:  # the agent itself may be what failed
            lines = [f"no tree: {error}"]
        with open(base + ".tree", "w") as f:
            f.write("\n".join(lines) + "\n")


class KeyboardWindow(Window):
    """The same window driven by keys alone, as a keyboard user would: focus moved with Tab (or
    the arrows inside a list or a group) onto the control, then the key that operates it; no
    click, no wheel, the pointer left in a corner."""

    # How long focus may take to follow a key on a loaded machine before the key counts as
    # moving nothing (only then is the wait this long).
    STILL_SECONDS = 2.0

    choosing = False  # a drop-down is open

    def launch(self, **extra_env):
        super().launch(**extra_env)
        self.window = None

    def focus_window(self):
        if getattr(self, "window", None) is None:
            self.window = self.ui("window", timeout=START_SECONDS)["window"]

    def activate(self, role, name, key=None, match="exact", timeout=PAGE_SECONDS, via=("Tab", "Down")):
        """Moves focus onto the control, with Tab or else with each of `via` in turn, and presses
        its key: Return for a button, Space for a check box, toggle or radio button."""
        self.focus_window()
        # Also one scrolled out of view: focus moved onto it is what brings it into view. An
        # opening dialog or sheet finishes its move before keys go to it.
        self.ui("settled", role=role, name=name, timeout=timeout, match=match, among="all")
        tried = []
        for keys in via:
            try:
                self.ui("focus", role=role, name=name, match=match, key=keys, still=self.STILL_SECONDS)
                break
            except Failure as failure:
                tried.append(str(failure))
        else:
            raise Failure(f"{self.who}: no key brings {role} \"{name}\" into focus: " + " / ".join(tried))
        if key is None:
            key = "space" if role in ("check box", "toggle button", "radio button") else "Return"
        self.ui("press", key=key)

    def press(self, role, name, timeout=PAGE_SECONDS, match="exact", across=0.5):
        if role == "slider":
            # A slider's start (across 0): Left until it goes no further; no other place is asked for.
            if across != 0.0:
                raise Failure("only the start of a slider is reached by keys here")
            return self.activate(role, name, key=" ".join(["Left"] * 100), match=match, timeout=timeout)
        if role == "list item" and self.choosing:
            # An open drop-down's entries take no focus: typing the start of one highlights it
            # (the drop-down's search), Return takes it.
            self.choosing = False
            self.ui("wait", role=role, name=name, timeout=timeout, match=match)
            self.ui("type", text=name[:1])
            self.ui("press", key="Return")
            return
        if role == "list item":
            return self.activate(role, name, match=match, timeout=timeout, via=("Down", "Tab"))
        if role == "combo box":  # Space opens it
            self.choosing = True
            return self.activate(role, name, key="space", match=match, timeout=timeout)
        self.activate(role, name, match=match, timeout=timeout)

    def ui(self, op, timeout=PAGE_SECONDS, **args):
        if op == "reveal":  # Tab onto the control brings it into view
            self.focus_window()
            return super().ui("focus", timeout=timeout, role=args["role"], name=args["name"],
                              still=self.STILL_SECONDS)
        if op == "key":  # to the window with the focus, not the one under the pointer
            self.focus_window()
            return super().ui("press", timeout=timeout, key=args["key"])
        return super().ui(op, timeout=timeout, **args)


def scenario(run):
    run.make_network()
    run.make_bus()
    wol_lines = start_wake_listener(run)

    # German unless E2E_TARGET_LANGUAGE names another (the screenshot script takes Arabic).
    language = os.environ.get("E2E_TARGET_LANGUAGE", "de")
    kind = KeyboardWindow if run.by_keys else Window
    target = kind(run, "target", NS_TARGET, texts(language))
    target.language = language
    controller = kind(run, "controller", NS_CONTROLLER, EN)
    sides = (target, controller)
    step = ["start"]

    def at(name):
        step[0] = name
        run.step(name)

    try:
        walk(run, target, controller, wol_lines, at)
    except BaseException:
        for side in sides:
            try:
                side.evidence(step[0])
            except Exception as error:  # keep what can be kept
                log("no evidence from the", side.who, error)
        raise


def walk(run, target, controller, wol_lines, at):
    for side in (target, controller):
        side.start()
    run.write_prefs("target", prefs("Target"))
    run.write_prefs("controller", prefs("Controller"))
    target.launch(DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    controller.launch()
    target.start_agent()
    controller.start_agent()

    at("welcome")
    # The target chooses German on the welcome page's language selector, then walks its pages.
    target.current("power", START_SECONDS, EN)  # before its language changes
    target.press("combo box", EN("settings.language"))
    target.press("list item", target.tr("languageName"))
    target.wait("push button", target.tr("welcome.next"))
    eventually("the stored language", lambda: run.stored("target", "locale") == target.language, ANSWER_SECONDS)
    check(True, f"the target's language selector switched the pages to {target.tr('languageName')} and stored it")
    for side in (target, controller):
        side.current("power", START_SECONDS)
        side.screen("welcome page")
        # Each "Next" once the one before has brought its slide.
        for slide in ("pairing", "history"):
            side.press("push button", side.tr("welcome.next"))
            side.current(slide)
        side.press("push button", side.tr("welcome.getStarted"))
    for side in (target, controller):
        eventually(f"the {side.who}'s stored completion", lambda: run.stored(side.who, "welcome_completed") is True,
                   ANSWER_SECONDS)
        side.wait("push button", side.tr("power.title"))
        side.screen("power page")
    check(True, "both completed the welcome pages and show the home shell")
    target_fp = run.wait_for_identity("target")
    controller_fp = run.wait_for_identity("controller")

    at("pairing")
    controller.press("push button", "Target *", timeout=ANSWER_SECONDS)
    controller.wait("push button", EN("pairRequest.send"))
    controller.screen("pairing confirmation")
    controller.press("push button", EN("pairRequest.send"))
    target.wait("push button", target.tr("pairingPage.approve"), timeout=ANSWER_SECONDS)
    target.screen("pairing page")
    target.press("push button", target.tr("pairingPage.approve"))
    target.gone("push button", target.tr("pairingPage.approve"), timeout=10)
    theirs = eventually("the controller's favourite", lambda: run.favorites("controller"), ANSWER_SECONDS)
    ours = eventually("the target's favourite", lambda: run.favorites("target"), ANSWER_SECONDS)
    check(len(theirs) == 1 and theirs[0]["fingerprint"].lower() == target_fp.lower()
          and len(ours) == 1 and ours[0]["fingerprint"].lower() == controller_fp.lower(),
          "each side stored the other as its one favourite")
    controller.wait("push button", "Target", timeout=ANSWER_SECONDS)
    target.wait("push button", "Controller", timeout=ANSWER_SECONDS)
    check(True, "both power pages list the other as paired (no \" *\")")

    at("lock")
    controller.press("push button", "Target")
    controller.wait("push button", EN("power.action.lock"))
    controller.screen("power sheet")
    controller.press("push button", EN("power.action.lock"))
    # The snack bar shows for a few seconds only: looked for first.
    controller.wait("*", EN("notice.sent.lock", device="Target"), timeout=ANSWER_SECONDS)
    check(True, "the controller shows the success snack bar")
    session = f"{LOGIN_PATH}/session/{SESSION}"
    eventually("the lock", lambda: run.calls(session, "Lock"), ANSWER_SECONDS)
    check(len(run.calls(session, "Lock")) == 1, "the mock login manager recorded one Lock")
    for side in (controller, target):
        side.press("push button", side.tr("history.title"))
        side.wait("list item", side.tr("power.action.lock"))
        side.screen("history page")
    check(True, "both history pages show the lock")


    at("keep-awake")
    controller.press("push button", EN("power.title"))
    controller.press("push button", "Target")
    controller.press("push button", EN("power.action.keepAwake"))
    controller.wait("push button", EN("common.set"))
    controller.screen("keep-awake duration dialog")
    if not controller.checked("radio button", EN("keepAwakeDialog.minutes")):
        controller.press("radio button", EN("keepAwakeDialog.minutes"))
    # The slider's start is its smallest value: one minute.
    controller.press("slider", EN("keepAwakeDialog.duration"), across=0.0)
    controller.press("push button", EN("common.set"))
    eventually("the target's keep-awake", lambda: run.calls(LOGIN_PATH, "Inhibit"), ANSWER_SECONDS)
    check(True, "the target keeps awake (it took an inhibitor from the login manager)")
    controller.gone("push button", EN("common.set"), timeout=10)
    controller.press("push button", "Target")
    _, first = controller.wait("push button", EN("common.stop"), timeout=ANSWER_SECONDS)
    later = controller.redescribed("push button", EN("common.stop"), first)
    check(first and later and first != later, f"the sheet counts the minute down ({first!r}, then {later!r})")
    controller.screen("power sheet keeping awake")
    controller.press("push button", EN("common.stop"))
    controller.gone("push button", EN("common.stop"), timeout=ANSWER_SECONDS)
    controller.press("push button", "Target")
    controller.wait("push button", EN("power.action.keepAwake"), timeout=ANSWER_SECONDS)
    check(True, "stopped: the sheet offers keep-awake again")
    controller.ui("key", key="Escape", role="push button", name=EN("power.action.keepAwake"))
    controller.gone("push button", EN("power.action.keepAwake"), timeout=10)

    at("theme")
    controller.press("push button", EN("settings.title"))
    controller.ui("reveal", role="radio button", name=EN("settings.themeMode.dark"),
                  over_role="heading", over_name=EN("settings.section.power"))
    controller.press("radio button", EN("settings.themeMode.dark"))
    eventually("the stored theme", lambda: run.stored("controller", "theme_mode") == "dark", ANSWER_SECONDS)
    before = run.stored("controller", "primary_color")
    controller.ui("reveal", role="push button", name=EN("settings.accentColorTile"),
                  over_role="heading", over_name=EN("settings.section.colorsUi"))
    controller.press("push button", EN("settings.accentColorTile"))
    controller.wait("push button", EN("common.ok"))
    controller.screen("accent colour dialog")

    controller.press("radio button", "#2196F3")
    controller.press("push button", EN("common.ok"))
    controller.gone("push button", EN("common.ok"), timeout=10)
    eventually("the stored accent colour", lambda: (run.stored("controller", "primary_color") or 0) & 0xFFFFFF == 0x2196F3,
               ANSWER_SECONDS)
    check(before != run.stored("controller", "primary_color"), "the controller stored the chosen accent colour")
    _, accent = controller.wait("push button", EN("settings.accentColorTile"))
    _, theme = controller.wait("push button", EN("settings.theme"))
    check(theme == EN("settings.themeMode.dark"), f"the theme tile says dark ({theme!r}), accent {accent!r}")
    controller.screen("settings page in dark")
    check(run.stop(controller.program) == 0, "the controller ends cleanly")
    controller.launch()
    controller.press("push button", EN("settings.title"), timeout=START_SECONDS)
    controller.ui("reveal", role="push button", name=EN("settings.accentColorTile"),
                  over_role="heading", over_name=EN("settings.section.power"))
    check(controller.checked("radio button", EN("settings.themeMode.dark"))
          and controller.wait("push button", EN("settings.theme"))[1] == theme
          and controller.wait("push button", EN("settings.accentColorTile"))[1] == accent,
          "after a restart the controller shows the dark theme and the chosen accent colour")
    check(run.stored("controller", "theme_mode") == "dark"
          and (run.stored("controller", "primary_color") or 0) & 0xFFFFFF == 0x2196F3, "both stay stored")

    at("wake")
    controller.press("push button", EN("power.title"))
    controller.described("push button", "Target", EN("devices.online"), ANSWER_SECONDS)
    check(run.stop(target.program) == 0, "the target ends cleanly")
    controller.described("push button", "Target", EN("devices.offline"), OFFLINE_SECONDS)
    check(True, "the controller's tile shows the target offline")
    controller.screen("power page with the target offline")
    controller.press("push button", "Target")
    controller.wait("push button", EN("power.action.wake"))
    controller.gone("push button", EN("power.action.lock"), timeout=1)
    check(True, "the sheet offers Wake, and no action that needs the target online")
    controller.screen("power sheet offline")
    controller.press("push button", EN("power.action.wake"))
    controller.wait("*", EN("notice.sent.wake", device="Target"), timeout=ANSWER_SECONDS)
    check(True, "the controller shows the wake snack bar")
    ports = set()
    deadline = time.monotonic() + ANSWER_SECONDS
    while ports != {7, 9} and time.monotonic() < deadline:
        line = wol_lines.wait(lambda l: l.startswith("packet "), max(0.1, deadline - time.monotonic()))
        _, port, sender, size, verdict = line.split()
        check(size == "102" and verdict == "match" and sender == IP_CONTROLLER,
              f"a magic packet for {MAC_TARGET} from the controller on port {port}")
        ports.add(int(port))
    check(ports == {7, 9}, "magic packets on ports 9 and 7 in the target's namespace")
    check(run.stop(controller.program) == 0, "the controller ends cleanly")
    screens = [what for side in (target, controller) for what, _ in side.screens]
    log(f"screens checked for unnamed controls: {len(screens)}")


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--keys"]):
        print(__doc__)
        return 2

    def make_run():
        run = Run(os.path.abspath(sys.argv[1]), None)
        run.by_keys = sys.argv[2:] == ["--keys"]
        return run
    return drive("user's road", NEEDED, ["pyatspi", "dbus", "dbusmock"], make_run, scenario)


if __name__ == "__main__":
    sys.exit(main())
