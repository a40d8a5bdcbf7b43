"""Checks of the translation generator: what it refuses and what it writes."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "i18n", "generate_translations.py")
ASSETS = os.path.join(ROOT, "assets", "i18n")


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.assets = os.path.join(self.dir, "assets")
        shutil.copytree(ASSETS, self.assets)
        self.out = os.path.join(self.dir, "out")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, tag, data):
        with open(os.path.join(self.assets, tag + ".json"), "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=False)

    def run_generator(self, mode="languages"):
        return subprocess.run([sys.executable, SCRIPT, mode, "--assets", self.assets, "--out", self.out],
                              capture_output=True, text=True)

    def source(self, stem):
        with open(os.path.join(self.out, "i18n", stem + ".cpp"), encoding="utf-8") as f:
            return f.read()

    def assertRefused(self, data, message, tag="de"):
        self.write(tag, data)
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(message, result.stderr)

    def test_refuses_bad_templates(self):
        self.assertRefused({"notice": {"pairedWith": "Gekoppelt"}}, "{device} must occur exactly once")
        self.assertRefused({"notice": {"pairedWith": "{device} {device}"}}, "{device} must occur exactly once")
        self.assertRefused({"notice": {"pairedWith": "{device} {error}"}}, "unknown placeholder {error}")
        self.assertRefused({"errors": {"pairingError": "{device} #"}}, "{status} must occur exactly once")

    def test_refuses_bad_shapes(self):
        self.assertRefused({"tray": {"leave": "x"}}, "unknown key tray.leave")
        self.assertRefused({"tray": "x"}, "tray must be an object")
        self.assertRefused({"deviceTypes": ["a"]}, "a list of 7 texts")
        self.assertRefused({"duration": {"minutesShort": {"one": "{count} m"}}}, "at least \"other\"")
        self.assertRefused({"duration": {"minutesShort": {"other": "{count}", "plenty": "{count}"}}}, "bad form")
        self.assertRefused({"duration": {"minutesShort": {"other": "min"}}}, "{count} must occur exactly once")

    def test_refuses_duplicate_keys(self):
        with open(os.path.join(self.assets, "de.json"), "w", encoding="utf-8") as f:
            f.write('{"languageName": "A", "languageName": "B"}')
        result = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("duplicate key", result.stderr)

    def test_keys_with_one_english_text_need_one_text(self):
        with open(os.path.join(self.assets, "de.json"), encoding="utf-8") as f:
            german = json.load(f)
        german["accessibilityAccess"]["openSettings"] = "A"
        german["automationAccess"]["openSettings"] = "B"
        self.assertRefused(german, "need one text")

    def test_a_shipped_language_lacking_a_key_is_refused(self):
        with open(os.path.join(self.assets, "de.json"), encoding="utf-8") as f:
            german = json.load(f)
        # Without its mark and a key, the language is refused by name instead of reading as English.
        del german["$complete"]
        del german["tray"]["quit"]
        self.assertRefused(german, "de.json lacks tray.quit: a shipped language has every key")
        # Every key but no mark: the mark is asked for.
        german["tray"]["quit"] = "Beenden"
        self.assertRefused(german, 'de.json has every key: mark it with "$complete": true')

    def test_a_language_marked_complete_keeps_every_key(self):
        with open(os.path.join(self.assets, "en.json"), encoding="utf-8") as f:
            complete = json.load(f)
        complete["$complete"] = True
        complete["tray"]["quit"] = "Ukončit"
        self.write("cs", complete)
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('QStringLiteral("Ukon\\u010Dit")', self.source("translations_cs"))
        # Losing a key later fails the build with the key's name instead of falling back to English.
        del complete["tray"]["quit"]
        self.assertRefused(complete, "cs.json is marked complete but lacks tray.quit", tag="cs")
        self.assertRefused({"$complete": "yes", "languageName": "Čeština"}, '"$complete" must be true', tag="cs")

    def test_right_to_left_keeps_hyphenated_terms_on_one_line(self):
        result = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        arabic = self.source("translations_ar")
        self.assertIn("Wake\\u2011on\\u2011LAN", arabic)
        self.assertIn("Wi\\u2011Fi", arabic)
        self.assertNotIn("Wi-Fi", arabic)
        self.assertNotIn("Wake-on-LAN", arabic)
        # Left-to-right languages break such a term as any hyphenated word.
        self.assertIn("Wake-on-LAN", self.source("translations_de"))

    def test_english_must_be_complete(self):
        with open(os.path.join(self.assets, "en.json"), encoding="utf-8") as f:
            en = json.load(f)
        del en["tray"]["quit"]
        self.write("en", en)
        result = self.run_generator("base")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("missing tray.quit", result.stderr)


if __name__ == "__main__":
    unittest.main()
