"""Checks of the translation checker: the files it refuses, the ones it passes, how it counts."""
import contextlib
import copy
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "i18n", "check_translations.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_translations  # noqa: E402
ASSETS = os.path.join(ROOT, "assets", "i18n")
with open(os.path.join(ASSETS, "en.json"), encoding="utf-8") as f:
    ENGLISH = json.load(f)
with open(os.path.join(ROOT, "i18n", "translation_quotes.json"), encoding="utf-8") as f:
    QUOTES = json.load(f)

RESET_WARNING = ENGLISH["confirm"]["resetSettingsWarning"]
# What a file holding only two keys still lacks: every key of the tree but those two.
ALL_BUT_TWO = len(check_translations.context(ASSETS)["leaves"]) - 2


def put(data, path, value):
    *groups, last = path.split(".")
    for g in groups:
        data = data.setdefault(g, {})
    if value is None:
        del data[last]
    else:
        data[last] = value


def nested(cells):
    data = {}
    for path, value in cells.items():
        put(data, path, value)
    return data


def complete_czech():
    """A complete, marked file that breaks no rule: English texts with the Czech quotes, and the
    two network-log titles made one as Czech has them."""
    data = copy.deepcopy(ENGLISH)
    for path, value in QUOTES["cs"].items():
        put(data, path, value)
    data["networkLog"]["title"] = data["settings"]["networkLog"]
    data["$complete"] = True
    return data


def czech(**changes):
    data = complete_czech()
    for path, value in changes.items():
        put(data, path.replace("__", "."), value)
    return data


class CheckerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.assets = os.path.join(self.dir, "assets")
        shutil.copytree(ASSETS, self.assets)
        # The shipped glossaries would allow texts the warnings below rely on.
        shutil.rmtree(os.path.join(self.assets, "glossary"), ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, tag, data):
        with open(os.path.join(self.assets, tag + ".json"), "w", encoding="utf-8") as f:
            if isinstance(data, str):
                f.write(data)
            else:
                json.dump(data, f, ensure_ascii=False)

    def check(self, *args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_translations.main(["--assets", self.assets, *args])
        return status, out.getvalue().splitlines()

    @staticmethod
    def lines(out, level):
        return [l for l in out if f": {level}: " in l]

    def test_english_passes(self):
        # As the build runs it: a program of its own.
        result = subprocess.run([sys.executable, SCRIPT, "--assets", self.assets, "en"],
                                capture_output=True, text=True, encoding="utf-8")
        self.assertEqual((result.returncode, result.stdout), (0, "1 passed, 0 failed\n"), result.stderr)

    def test_complete_language_passes(self):
        self.write("cs", complete_czech())
        status, out = self.check("cs")
        self.assertEqual(status, 0, out)
        self.assertEqual(self.lines(out, "error"), [])
        self.assertEqual(out[-1], "1 passed, 0 failed")

    def test_refuses_broken_files(self):
        # (what breaks, tag, file, the exact error lines expected); a file with a tag other than
        # cs is partial, so its missing keys collapse into one count line and only the rule shows.
        custom_fr = {"colorPicker.custom": "Personnalisé", "settings.accentColor.custom": "Personnalisé"}
        rows = [
            ("key lost from a complete file", "cs", czech(tray__quit=None), ["cs: tray.quit: error: key missing"]),
            ("unknown key", "cs", czech(tray__leave="Odejít"), ["cs: tray.leave: error: unknown key"]),
            ("text of the wrong kind", "cs", czech(tray__quit=["Ukončit"]), ["cs: tray.quit: error: a text is expected"]),
            ("group of the wrong kind", "cs", czech(tray="Ukončit"), ["cs: tray: error: a group of keys is expected"]),
            ("whitespace only", "cs", czech(common__menu=" \n"), ["cs: common.menu: error: empty text"]),
            ("not NFC", "cs", czech(common__menu="Nabi\u0301dka"),
             ["cs: common.menu: error: text is not in Unicode NFC"]),
            ("a line break lost", "cs", czech(confirm__resetSettingsWarning=RESET_WARNING.replace("\n\n", "\n")),
             ["cs: confirm.resetSettingsWarning: error: 3 line breaks where the English has 4"]),
            ("the empty line filled", "cs", czech(confirm__resetSettingsWarning=RESET_WARNING.replace("\n\n", "\n.\n")),
             ["cs: confirm.resetSettingsWarning: error: line 4 must be empty as in English"]),
            ("list mark dropped", "cs", czech(confirm__resetSettingsWarning=RESET_WARNING.replace("\n- S", "\nS")),
             ['cs: confirm.resetSettingsWarning: error: line 3 must start with "- " as in English']),
            ("placeholder dropped", "cs", czech(notice__pairedWith="Spárováno"),
             ["cs: notice.pairedWith: error: {device} must occur exactly once, found 0"]),
            ("placeholder repeated", "cs", czech(notice__pairedWith="{device} {device}"),
             ["cs: notice.pairedWith: error: {device} must occur exactly once, found 2"]),
            ("unknown placeholder", "cs", czech(notice__pairedWith="{device}: {error}"),
             ["cs: notice.pairedWith: error: unknown placeholder {error}"]),
            ("placeholders reordered", "cs", czech(errors__failed__wake="{error}: {device}"),
             ["cs: errors.failed.wake: error: placeholders must follow the English order {device} {error}"]),
            ("plural without other", "de", nested({"duration.minutesShort": {"one": "{count} Min."}}),
             ['de: duration.minutesShort: error: plural forms need "other"',
              'de: duration.minutesShort: error: must be {"one": "{count} Min.", "other": "{count} Min."}']),
            ("plural category the language lacks", "de",
             nested({"duration.hoursShort": {"one": "{count} Std.", "few": "{count} Std.", "other": "{count} Std."}}),
             ["de: duration.hoursShort.few: error: de has no plural category 'few'",
              'de: duration.hoursShort: error: must be {"one": "{count} Std.", "other": "{count} Std."}']),
            ("plural form without its number", "sv", nested({"duration.minutesShort": {"one": "min", "other": "{count} min"}}),
             ["sv: duration.minutesShort.one: error: {count} must occur exactly once, found 0",
              'sv: duration.minutesShort: error: must be {"one": "{count} min", "other": "{count} min"}']),
            ("fixed term altered", "cs", czech(settings__enableWakeOnLan="Zapnout Wake on LAN"),
             ["cs: settings.enableWakeOnLan: error: the fixed term 'Wake-on-LAN' is missing or altered"]),
            ("fixed term only inside a longer name", "cs",
             czech(accessibilityAccess__body=ENGLISH["accessibilityAccess"]["body"].replace("Mac", "MacBook")),
             ["cs: accessibilityAccess.body: error: the fixed term 'Mac' is missing or altered"]),
            ("Ethernet in simplified Chinese", "zh-Hans",
             nested({"welcome.slides.power.body": "Velvane 通过本地网络（Ethernet 或 Wi-Fi）工作。"}),
             ["zh-Hans: welcome.slides.power.body: error: the fixed term '以太网' is missing or altered"]),
            ("quoted text changed", "de", nested({"history.success.restart": "Neustart erfolgreich abgeschlossen"}),
             ['de: history.success.restart: error: must be "Neustart erfolgreich eingeleitet"']),
            ("keys of one English text apart", "cs",
             czech(accessibilityAccess__openSettings="Otevřít nastavení", automationAccess__openSettings="Nastavení"),
             ["cs: automationAccess.openSettings: error: differs from accessibilityAccess.openSettings, "
              "which has the same English text"]),
            ("keys the language words alike apart", "cs", czech(networkLog__title="Síťový protokol"),
             ["cs: settings.networkLog: error: must have the same text as networkLog.title in cs"]),
            ("the two Custom keys alike in French", "fr", nested(custom_fr),
             ['fr: settings.accentColor.custom: error: must be "Personnalisée"',
              "fr: settings.accentColor.custom: error: must differ from colorPicker.custom in fr"]),
            ("the two Custom keys apart elsewhere", "cs", czech(colorPicker__custom="Vlastní"),
             ["cs: settings.accentColor.custom: error: must have the same text as colorPicker.custom in cs"]),
            ("Restart Server in foreign quotation marks", "pl",
             nested({"serverFailure.restartServer": "Uruchom ponownie serwer",
                     "serverFailure.body": 'Inne urządzenia nie mogą się połączyć. Wybierz "Uruchom ponownie serwer".'}),
             ["pl: serverFailure.body: error: must hold 'Uruchom ponownie serwer' in the quotation marks „…”"]),
            ("ellipsis character", "cs", czech(settings__wakeOnLan__checking__title="Kontrola Wake-on-LAN…"),
             ['cs: settings.wakeOnLan.checking.title: error: three full stops "..." as in English, not "…"']),
            ("six device types", "cs", czech(deviceTypes=QUOTES["cs"]["deviceTypes"][:6]),
             ["cs: deviceTypes: error: 6 device types where 7 are expected",
              "cs: deviceTypes: error: must be " + json.dumps(QUOTES["cs"]["deviceTypes"], ensure_ascii=False)]),
            ("complete but not marked", "cs", czech(**{"$complete": None}),
             ['cs: $complete: error: every key is present: mark the file with "$complete": true']),
            ("mark not true", "cs", czech(**{"$complete": "yes"}), ["cs: $complete: error: must be true when present"]),
            ("name not first where the language puts it first", "ja",
             nested({"notice.sent.wake": "ウェイク信号を{device}に送信しました"}),
             ["ja: notice.sent.wake: error: must start with '{device}' in ja"]),
            ("name not inside the sentence", "de", nested({"notice.pairedWith": "Gekoppelt: {device}"}),
             ["de: notice.pairedWith: error: {device} stands inside the sentence in de"]),
            ("the text going on after the port", "fr",
             nested({"addByAddress.portHint": "Le port est facultatif, {port} par défaut."}),
             ["fr: addByAddress.portHint: error: must end with '{port}.' in fr"]),
            ("port word kept where the language translates it", "ru",
             nested({"addByAddress.addressHint": "IP[:port] (например, 192.168.0.1)"}),
             ["ru: addByAddress.addressHint: error: must not hold '[:port]' in ru"]),
            ("command name without its quotation marks", "de",
             nested({"notice.received.lock": "Befehl Sperren von {device} empfangen"}),
             ["de: notice.received.lock: error: the name of the command stands in „…“ in de"]),
            ("French colon without its space", "fr", nested({"about.version": "Version: {appVersion}"}),
             ["fr: about.version: error: French sets a space before a colon"]),
            ("Chinese half-width colon", "zh-Hant", nested({"about.version": "版本: {appVersion}"}),
             ["zh-Hant: about.version: error: Chinese uses the full-width colon and stop (：。)"]),
        ]
        for name, tag, data, expected in rows:
            with self.subTest(name):
                self.write(tag, data)
                status, out = self.check("--incomplete-skips", tag)
                self.assertEqual(status, 1, out)
                self.assertEqual(self.lines(out, "error"), expected)
                self.assertEqual(out[-1], "0 passed, 1 failed, 0 skipped")

    def test_refuses_unreadable_files(self):
        for name, text, message in [("duplicate key", '{"languageName": "A", "languageName": "B"}', "duplicate key"),
                                    ("not JSON", '{"languageName": ', "Expecting value"),
                                    ("not an object", '["Deutsch"]', "the file must hold an object")]:
            with self.subTest(name):
                self.write("de", text)
                status, out = self.check("--incomplete-skips", "de")
                self.assertEqual(status, 1, out)
                self.assertEqual(len(self.lines(out, "error")), 1, out)
                self.assertIn("de: (file): error: ", out[0])
                self.assertIn(message, out[0])

    def test_accepts_what_the_languages_may_write(self):
        rows = [
            ("a case ending on the product name", "fi", {"tray.show": "Näytä Velvanen ikkuna"}),
            ("no-break spaces inside guillemets", "fr",
             {"settings.wakeOnLan.off.bodyWindows": "Activez «\u00a0Wake on Magic Packet\u00a0» pour votre carte réseau "
                                                     "et autorisez-la à réveiller l'ordinateur. Il peut aussi falloir "
                                                     "activer Wake-on-LAN dans le BIOS/UEFI."}),
            ("full-width parentheses around the count", "zh-Hans", {"notice.deletedCount": "（{count}）已永久删除"}),
            ("the language's own word for port after the hash", "it", {"networkSettings.portHint": "#porta (es. 41285)"}),
            ("a longer word for port after the hash", "fi", {"networkSettings.portHint": "#portti (esim. 41285)"}),
            ("Ethernet written in Chinese", "zh-Hans",
             {"welcome.slides.power.body": "Velvane 通过本地网络（以太网或 Wi-Fi）工作，无需互联网连接、云服务或用户帐户。"}),
            ("the language's own restart text in its marks", "ja",
             {"serverFailure.restartServer": "サーバーを再起動",
              "serverFailure.body": "他のデバイスが接続できません。「サーバーを再起動」を選択して修正してください。"}),
        ]
        for name, tag, cells in rows:
            with self.subTest(name):
                self.write(tag, nested(cells))
                status, out = self.check("--incomplete-skips", tag)
                self.assertEqual(self.lines(out, "error"), [])
                self.assertEqual(status, 77, out)

    def test_warnings_do_not_fail(self):
        rows = [
            ("same as English", "de", {"common.menu": "Menu"}, "de: common.menu: warning: same text as English"),
            ("Latin letters in Japanese", "ja", {"keepAwakeDialog.duration": "期間 Duration"},
             "ja: keepAwakeDialog.duration: warning: letters of another script (Latin) for ja"),
            ("a Latin letter hidden in Cyrillic", "ru", {"common.cancel": "Oтмена"},
             "ru: common.cancel: warning: letters of another script (Latin) for ru"),
            ("Cyrillic in a Latin language", "cs", {"common.cancel": "Zrušит"},
             "cs: common.cancel: warning: letters of another script (Cyrillic) for cs"),
            ("far longer than English", "de", {"common.cancel": "Abbrechen und zur vorherigen Seite zurückkehren"},
             "de: common.cancel: warning: 7.8 times the length of the English text"),
        ]
        for name, tag, cells, expected in rows:
            with self.subTest(name):
                self.write(tag, nested(cells))
                status, out = self.check("--incomplete-skips", tag)
                self.assertEqual(status, 77, out)
                self.assertEqual(self.lines(out, "warning"), [expected])

    def test_glossary_allows_a_text_identical_to_english(self):
        self.write("de", nested({"common.menu": "Menu", "settings.port": "Port"}))
        os.makedirs(os.path.join(self.assets, "glossary"))
        with open(os.path.join(self.assets, "glossary", "de.md"), "w", encoding="utf-8") as f:
            f.write("# Deutsch\n- `settings.port` - not allowed here\n\n"
                    "## Identical to English\n- `common.menu` - the same word\n- `tray.leave`\n")
        _, out = self.check("--incomplete-skips", "de")
        self.assertEqual(self.lines(out, "warning"), ["de: settings.port: warning: same text as English",
                                                      "de: tray.leave: warning: the glossary allows an unknown key"])

    def test_counts_languages_and_exit_status(self):
        self.write("cs", complete_czech())
        self.write("de", nested({"languageName": "Deutsch", "tray.quit": ""}))
        self.write("es", nested({"languageName": "Español", "common.ok": "Aceptar"}))  # partial, nothing wrong
        status, out = self.check("cs", "de", "es")
        self.assertEqual((status, out[-1]), (1, "1 passed, 2 failed"))
        self.assertIn("es: tray.quit: error: key missing", out)

        status, out = self.check("--incomplete-skips", "cs", "es")
        self.assertEqual((status, [l for l in out if ": warning: " not in l]),
                         (77, [f"es: (file): incomplete: {ALL_BUT_TWO} keys missing", "1 passed, 0 failed, 1 skipped"]))

        status, out = self.check("--incomplete-skips", "--summary", "cs", "de", "es")
        self.assertEqual(status, 1)
        self.assertRegex(out[0], r"^cs: passed: 0 errors, \d+ warnings, 0 keys missing$")
        self.assertEqual(out[1:], [f"de: failed: 1 errors, 0 warnings, {ALL_BUT_TWO} keys missing",
                               f"es: skipped: 0 errors, 0 warnings, {ALL_BUT_TWO} keys missing",
                               "1 passed, 1 failed, 1 skipped"])

    def test_rules_name_keys_of_the_schema(self):
        with open(os.path.join(self.assets, "schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        del schema["tray"]["quit"]
        self.write("schema", schema)
        en = copy.deepcopy(ENGLISH)
        del en["tray"]["quit"]
        self.write("en", en)
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status, _ = self.check()
        self.assertEqual(status, 2)
        self.assertIn("rules name unknown keys", errors.getvalue())
        self.assertIn("tray.quit", errors.getvalue())


if __name__ == "__main__":
    unittest.main()
