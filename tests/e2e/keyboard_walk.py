#!/usr/bin/python3
"""Every screen of the real program walked with Tab and Shift+Tab, as a keyboard user moves
through it, the focused accessible read after each key: the welcome pages, the five tab pages, the
network log, the device power sheet and the dialogs they open, and the incoming pairing page.

The walked program runs in one network namespace and a second instance, the peer, in another,
each with an X server, a session bus and an accessibility bus of its own; the peer (clicked, it is
not what is walked) asks the walked one to pair, so that its pairing page shows and its power page
lists a paired computer. The walked program is driven by keys alone.

A screen fails when a control a user operates (showing and enabled) is never reached by Tab or
Shift+Tab, when focus lands on a control that was there before a dialog, sheet or page opened over
it (it escaped the modal), when a focused control has no name, or when the keys stop moving focus.
Every screen is walked before the verdict, which lists the findings of each.

Usage: keyboard_walk.py VELVANE. Exits 77 (skipped) without root, namespaces or the tools.
E2E_SHOTS (a folder) keeps every screen walked; E2E_LOGS, the logs of a failed run."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (LOGIN_PATH, NS_CONTROLLER, NS_TARGET, SESSION, START_SECONDS, Failure, Run, check,  # noqa: E402
                         drive, eventually, log)
from ui_road import EN, NEEDED, KeyboardWindow, Window, prefs  # noqa: E402
import pairing  # noqa: E402

STILL_SECONDS = KeyboardWindow.STILL_SECONDS
TAB = "page tab|push button"  # a navigation entry


def tr(key, **values):
    return EN(key, **values)


class Walker(KeyboardWindow):
    """The walked program: keys only. It opens screens with Space, the key every control takes
    (Return is the road's, by keys)."""

    def open(self, role, name, match="exact"):
        self.activate(role, name, key="space", match=match, via=("Tab",))

    def key(self, key):
        self.ui("press", key=key)

    def screen_shot(self, what):
        shots = os.environ.get("E2E_SHOTS")  # a folder: every screen walked, with its tree
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.evidence(what.replace(" ", "-"), shots)


class Screen:
    """One screen: how it is reached from where the walk stands (keys), the control that says it
    shows, and whether it is a modal over what was there before (dialog, sheet, pushed page)."""

    def __init__(self, name, ready, opener=(), modal=True, close="Escape", closed=(), disabled=()):
        self.name = name
        # (role, name) of controls disabled on this screen: Qt 6.4 tells the accessibility tree
        # nothing of a disabled Quick item, so the walk is told.
        self.disabled = disabled
        self.ready = ready  # (role, name)
        self.opener = opener  # (role, name[, match]) activated in turn
        self.modal = modal
        self.close = close
        # What each close key takes away: (role, name) gone after it; the screen itself first.
        self.closed = [ready] + list(closed)


def screens():
    """The table of screens, in the order walked from the power page with the peer paired. A
    modal's close key leaves the screen before it showing again."""
    power, sheet = tr("power.title"), "Controller"
    return [
        Screen("power page", (TAB, power), [(TAB, power)], modal=False, close=None),
        Screen("power sheet", ("push button", tr("power.action.lock")), [("push button", sheet)]),
        Screen("keep-awake duration dialog", ("push button", tr("common.set")),
               [("push button", sheet), ("push button", tr("power.action.keepAwake"))],
               close="Escape Escape", closed=[("push button", tr("power.action.lock"))]),
        Screen("restart confirmation", ("push button", tr("common.ok")),
               [("push button", sheet), ("push button", tr("power.action.restart"))],
               close="Escape Escape", closed=[("push button", tr("power.action.lock"))]),
        Screen("history page", (TAB, tr("history.title")), [(TAB, tr("history.title"))],
               modal=False, close=None),
        Screen("devices page", (TAB, tr("devices.title")), [(TAB, tr("devices.title"))],
               modal=False, close=None),
        Screen("delete confirmation", ("push button", tr("common.cancel")), [("push button", tr("selection.remove"), "prefix")]),
        Screen("add device dialog", ("list item", tr("addDevice.lookUpAddress")), [("push button", tr("devices.add"))]),
        Screen("device name input", ("push button", tr("common.ok")), [("push button", tr("devices.editDeviceName"))]),
        Screen("settings page", (TAB, tr("settings.title")), [(TAB, tr("settings.title"))],
               modal=False, close=None),
        Screen("language dialog", ("radio button", tr("settings.languageOption.system")),
               [("push button", tr("settings.language"))]),
        Screen("accent colour dialog", ("push button", tr("common.ok")), [("push button", tr("settings.accentColorTile"))]),
        Screen("port and discovery dialog", ("push button", tr("common.ok")), [("push button", tr("settings.portDiscovery"))],
               disabled=[("text", tr("networkSettings.scanHint"))]),  # the scan is off
        Screen("network log page", (TAB, tr("networkLog.logTab")), [("push button", tr("settings.networkLog"))]),
        Screen("about page", (TAB, tr("about.title")), [(TAB, tr("about.title"))], modal=False, close=None),
    ]


def walk_screen(side, screen, behind, findings, disabled=()):
    """Tab round and Shift+Tab round on the screen showing, judged against the controls `behind` it
    (a set of ids, or None: judged later, once known)."""
    began = time.monotonic()
    shown = side.ui("controls")["controls"]
    limit = max(40, 2 * len(shown))  # a long page has more in its Tab order than it shows
    forward = side.ui("walk", key="Tab", limit=limit, still=STILL_SECONDS, timeout=limit * 6)["order"]
    backward = side.ui("walk", key="shift+Tab", limit=limit, still=STILL_SECONDS, timeout=limit * 6)["order"]
    order = [f"{f[1]} {f[2]!r}" for f in forward if f]
    log(f"{screen}: {len(forward) + len(backward)} keys in {time.monotonic() - began:.1f} s; Tab order: "
        + ", ".join(order))
    side.screen_shot(screen)
    walked = (screen, [c for c in shown if (c[1], c[2]) not in disabled], forward, backward)
    if behind is None:
        return walked
    judge(walked, behind, findings)


def judge(walked, behind, findings):
    screen, shown, forward, backward = walked
    mine = [c for c in shown if c[0] not in behind]
    problems = []
    reached = {f[0] for f in forward + backward if f}
    unreached = [f"{role} {name!r}" for path, role, name, _ in mine if path not in reached]
    if unreached:
        problems.append("never reached: " + ", ".join(unreached))
    escaped = sorted({f"{f[1]} {f[2]!r}" for f in forward + backward if f and f[0] in behind})
    if escaped:
        problems.append("focus left the screen for: " + ", ".join(escaped))
    unnamed = sorted({f[1] for f in forward + backward if f and not f[2].strip()})
    if unnamed:
        problems.append("focused without a name: " + ", ".join(unnamed))
    hidden = sorted({f"{f[1]} {f[2]!r}" for f in forward + backward if f and not f[3]})
    if hidden:
        problems.append("focused out of the window's view: " + ", ".join(hidden))
    if None in forward or None in backward:
        problems.append("a key left nothing focused")
    elif len(mine) > 1:
        for key, order in (("Tab", forward), ("Shift+Tab", backward)):
            if len(order) < 2:
                problems.append(f"{key} does not move focus off {order[0][1:3] if order else 'the start'}")
    findings.append((screen, problems))
    if problems:
        log(f"finding on the {screen}: " + "; ".join(problems))
    else:
        log(f"ok: every control of the {screen} is reached by Tab and Shift+Tab, named, and focus stays on it")


def welcome(walker, findings):
    """The three slides of a first start, each walked; "Next", "Next", "Get started" by keys. The
    shell already stands behind them: its controls, known once the slides are gone, are what focus
    must not reach."""
    walked = []
    # The window can stand before its pages are built.
    walker.current("power", START_SECONDS)
    for label, slide in (("welcome.next", "power"), ("welcome.next", "pairing"), ("welcome.getStarted", "history")):
        # The slide the key before brought, at rest: the button's label alone does not change.
        walker.current(slide)
        walker.wait("push button", tr(label))
        walked.append(walk_screen(walker, f"welcome page ({tr(label)})", None, findings))
        walker.open("push button", tr(label))
    walker.gone("push button", tr("welcome.getStarted"))
    walker.wait(TAB, tr("power.title"))
    shell = {c[0] for c in walker.ui("controls")["controls"]}
    for one in walked:
        judge(one, shell, findings)


def scenario(run):
    run.make_network()
    run.make_bus()
    walker = Walker(run, "target", NS_TARGET, EN)
    peer = Window(run, "controller", NS_CONTROLLER, EN)
    findings = []
    step = ["start"]
    try:
        walk_all(run, walker, peer, findings, step)
    except BaseException:
        for side in (walker, peer):
            try:
                side.evidence(step[0].replace(" ", "-"))
            except Exception as error:  # keep what can be kept
                log("no evidence from the", side.who, error)
        raise
    failed = [(screen, problems) for screen, problems in findings if problems]
    log(f"walked {len(findings)} screens; with findings: {len(failed)}")
    for screen, problems in failed:
        log(f"  {screen}: " + "; ".join(problems))
    check(not failed, "every screen is walked whole by Tab and Shift+Tab with named controls and no escape")


def walk_all(run, walker, peer, findings, step):
    for side in (walker, peer):
        side.start()
    run.write_prefs("target", prefs("Target"))
    run.write_prefs("controller", dict(pairing.prefs("Controller"),
                                       allow_wake_on_lan={"type": "bool", "value": True}))
    # Both on the mock login manager: what either performs reaches nothing real.
    walker.launch(DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    peer.launch(DBUS_SYSTEM_BUS_ADDRESS=run.bus_address, XDG_SESSION_ID=SESSION)
    walker.start_agent()
    peer.start_agent()
    walker.focus_window()

    step[0] = "welcome"
    run.step(step[0])
    welcome(walker, findings)
    walker.wait(TAB, tr("power.title"))

    step[0] = "pairing confirmation"
    run.step(step[0])
    behind = {c[0] for c in walker.ui("controls")["controls"]}
    walker.wait("push button", "Controller *", timeout=30)
    try:
        walker.open("push button", "Controller *")
        walker.wait("push button", tr("pairRequest.send"))
        walk_screen(walker, "pairing confirmation sheet", behind, findings)
        walker.key("Escape")
        walker.gone("push button", tr("pairRequest.send"))
    except Failure as failure:
        findings.append(("pairing confirmation sheet", [f"not opened by keys: {str(failure)[:300]}"]))

    step[0] = "incoming pairing page"
    run.step(step[0])
    peer.press("push button", "Target *", timeout=30)
    peer.press("push button", tr("pairRequest.send"))
    walker.wait("push button", tr("pairingPage.approve"), timeout=30)
    walk_screen(walker, "incoming pairing page", behind, findings)
    try:
        walker.open("push button", tr("pairingPage.approve"))
        walker.gone("push button", tr("pairingPage.approve"))
    except Failure as failure:
        # Approved by a click instead, so that the screens of a paired computer can be walked.
        findings.append(("incoming pairing page", [f"not approved by keys: {str(failure)[:300]}"]))
        Window.press(walker, "push button", tr("pairingPage.approve"))
    eventually("the walked program's favourite", lambda: run.favorites("target"), 15)
    walker.wait("push button", "Controller", timeout=30)
    # The peer locks the walked program: its history has an entry.
    peer.press("push button", "Target", timeout=30)
    peer.press("push button", tr("power.action.lock"))
    eventually("the lock", lambda: run.calls(f"{LOGIN_PATH}/session/{SESSION}", "Lock"), 15)
    try:  # its notice has gone before the power page is walked
        walker.gone("push button", tr("common.close"), timeout=15)
    except Failure:
        pass

    for screen in screens():
        step[0] = screen.name
        run.step(step[0])
        behind = {c[0] for c in walker.ui("controls")["controls"]} if screen.modal else set()
        opened = 0
        try:
            for opener in screen.opener:
                walker.open(*opener)
                opened += 1
            walker.wait(*screen.ready)
        except Failure as failure:
            # Not reached by keys: a finding; back to where the walk stood, and on.
            findings.append((screen.name, [f"not opened by keys: {str(failure)[:300]}"]))
            log(f"finding on the {screen.name}: not opened by keys")
            walker.key("Escape " * opened)
            continue
        walker.ui("settled", role=screen.ready[0], name=screen.ready[1])  # the screen has finished its move
        walk_screen(walker, screen.name, behind, findings, screen.disabled)
        if screen.close:
            # Each key once the one before has closed what it closes.
            for key, closed in zip(screen.close.split(), screen.closed):
                walker.key(key)
                walker.gone(*closed)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    return drive("keyboard walk", NEEDED, ["pyatspi", "dbus", "dbusmock"],
                 lambda: Run(os.path.abspath(sys.argv[1]), None), scenario)


if __name__ == "__main__":
    sys.exit(main())
