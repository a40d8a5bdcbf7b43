#!/usr/bin/env python3
"""Checks the language files of assets/i18n against en.json and schema.json.

With no tag, the 21 languages other than English are checked; "en" may be named to check the
English file itself. Each problem is one line, "<tag>: <key path>: error|warning: <what>", and a
closing line "N passed, N failed" counts the languages: a language fails on any error.

Errors: a key missing or unknown, a leaf of the wrong kind, an empty text, text not in NFC, line
breaks or the line layout unlike the English text, placeholders of a template not exactly the
schema's parameters (each once, in the English order), plural forms without "other" or with a
category the language lacks, a fixed term of the English text (Wake-on-LAN, MAC, IP, platform
names, Velvane, port numbers, sample values ...) missing, a text unlike its quote in
translation_quotes.json, keys that must share a text differing (or the two "Custom" keys not
differing in fr and ro), quotation marks other than the language's, "..." turned into an
ellipsis character, a device-type list not of seven items, a French template without a space
before a colon or a Chinese one with a half-width colon or stop, and the rules on where a language
puts a placeholder and what a text must hold (the tables at the top of this file).

Warnings: a text identical to English (beyond fixed terms and numbers), letters of another script
than the language's own (Latin beyond the fixed terms in ar, el, ja, ko, ru, uk, zh), a length over
2.5 or under 0.3 times the English (by display width, for English texts of 4 columns or more).
"""

EPILOG = """\
complete languages:
  A language file that has every key is marked with a top-level "$complete": true. From then on
  the generator refuses the file when a key goes missing (the build names the key) instead of
  falling back to English, and so does this checker. A file with every key but no mark is an
  error here, so that the mark is set as soon as the last key lands.

incomplete languages:
  --incomplete-skips turns the missing keys of an unmarked language into one line
  "<tag>: (file): incomplete: N keys missing"; such a language counts as skipped unless it has
  other errors, and the closing line adds "N skipped". The test suite runs the checker this way.

texts identical to English:
  assets/i18n/glossary/<tag>.md may hold a section whose heading says "Identical to English"; each
  list item in it starting with a key path (backticks optional, e.g. "- `settings.port` - same
  word") allows that key's text to equal the English one without a warning. No glossary is needed.

exit status: 0 when every language passed; 1 when one failed; 77 with --incomplete-skips when
none failed but one was skipped; 2 when the schema, en.json or the quotes cannot be used."""

import argparse
import json
import os
import re
import sys
import unicodedata

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_translations as gen  # noqa: E402  (the schema reader the build uses)

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ASSETS = os.path.join(os.path.dirname(HERE), "assets", "i18n")
QUOTES = os.path.join(HERE, "translation_quotes.json")
SKIPPED = 77
ALL = tuple(gen.TAGS[1:])

# Plural categories each language supplies (the base language too).
PLURAL_CATEGORIES = {"ar": {"zero", "one", "two", "few", "many", "other"},
                     "cs": {"one", "few", "many", "other"}, "pl": {"one", "few", "many", "other"},
                     "uk": {"one", "few", "many", "other"}, "ro": {"one", "few", "other"}}
DEFAULT_CATEGORIES = {"one", "other"}

# Kept as written wherever the English text has them; a language may put its own text instead.
FIXED_TERMS = ["Wake-on-LAN", "MAC", "IP", "UDP", "TCP", "Bonjour/mDNS", "BIOS/UEFI", "Wi-Fi", "Ethernet",
               "Android", "iOS", "Mac", "Windows", "Velvane", "49285", "41285", "192.168.0.1-99", "192.168.0.1",
               "224.0.0.192", "X.X.X.0-255"]
TERM_REPLACEMENTS = {"zh-Hans": {"Ethernet": "以太网"}}
# Latin words that need no warning in a text of another script, besides the fixed terms.
LATIN_NAMES = ["Linux", "PC", "System Events", "Wake on Magic Packet", "OK", "OS", "port", "Port"]
LATIN_NAMES_BY_TAG = {t: ["multicast", "Multicast"] for t in ("ar", "el", "ru", "uk")}

# Keys that show one text in the languages named (beyond keys with one English text).
SHARED = [
    (("power.action.logout", "tray.quit"), "id ru uk"),
    (("power.action.shutdown", "tray.quit"), "ko"),
    (("power.action.shutdown", "common.close"), "ro tr"),
    (("power.action.displayOff", "history.success.displayOff"), "it"),
    (("power.action.displayOn", "history.success.displayOn"), "it"),
    (("history.result.failed", "common.error"), "ru uk"),
    (("power.action.display", "networkLog.displays"), "id ja ko zh-Hans zh-Hant"),
    (("history.reason.badRequest", "history.reason.malformed"), "id"),
    (("history.details", "power.learnMore"), "ja"),
    (("common.set", "settings.title"), "ja ko zh-Hans zh-Hant"),
    (("common.submit", "history.direction.sent"), "ja"),
    (("settings.clearNow", "history.clear"), "it"),
    (("history.clear", "selection.remove"), "de id ro"),
    (("networkLog.title", "settings.networkLog"), "ar cs de el es fi fr it ja ko nl pl pt ro ru sv uk zh-Hans zh-Hant"),
]
DISTINCT_IN = ("fr", "ro")  # where the two "Custom" keys (schema "$distinct") differ

# A name inside the language's quotation marks: (key, inner text or "@key" for the language's text
# of that key, marks by language, else straight double quotes). A space in a mark is required;
# guillemets may always hold a space inside.
STRAIGHT = ('"', '"')
QUOTED_NAMES = [
    ("serverFailure.body", "@serverFailure.restartServer",
     {"fr": ("« ", " »"), "ru": ("«", "»"), "uk": ("«", "»"), "pl": ("„", "”"), "ja": ("「", "」"),
      "zh-Hant": ("「", "」"), "zh-Hans": ("“", "”")}),
    ("settings.wakeOnLan.off.bodyWindows", "Wake on Magic Packet",
     {"fr": ("«", "»"), "ru": ("«", "»"), "uk": ("«", "»"), "pl": ("„", "”"), "ja": ("「", "」"), "zh-Hans": ("“", "”")}),
]

# Formatters that name an action or the keep-awake mode, and the marks around that name.
_COMMANDS = [f"{g}.{a}" for g in ("notice.sent", "notice.received", "errors.failed")
             for a in ("sleep", "lock", "displayOn", "displayOff", "restart", "shutdown", "logout", "keepAwake",
                       "keepAwakeStop")]
_KEEP_AWAKE = [k for k in _COMMANDS if k.endswith((".keepAwake", ".keepAwakeStop"))]
NAMED_IN_MARKS = [
    (_COMMANDS, "de", ("„", "“")),
    (_KEEP_AWAKE + ["notice.keepAwakeStarted", "notice.keepAwakeStopped", "notice.keepAwakeStoppedAutomatically"],
     "ru uk", ("«", "»")),
    (["power.action.keepAwakeStop"], "ru", ("«", "»")),
]

# Where a language puts a placeholder: the text "starts" with one of the texts given, "ends" with
# one, or has the placeholder "inside" (not first, and letters after it).
_SENT_FOUR = ("notice.sent.wake", "notice.sent.logout", "notice.sent.keepAwake", "notice.sent.keepAwakeStop")
_RECEIVED_TWO = ("notice.received.wake", "notice.received.sleep")
_ALL_BUT_EL = " ".join(t for t in ALL if t != "el")
_ALL = " ".join(ALL)
# The port ends the sentence, save where the language goes on after it or ends with "。".
_PORT_LAST = " ".join(t for t in ALL if t not in ("ja", "ko", "zh-Hans", "zh-Hant"))
PLACEMENT = [
    (("errors.offline",), "starts", ("{device}",), _ALL_BUT_EL),
    (("history.keepAwakeFor",), "starts", ("{duration}",), "ja ko tr"),
    (("history.keepAwakeFor",), "inside", "{duration}", "fi"),
    (_SENT_FOUR, "starts", ("{device}",), "ja ko"),
    (_SENT_FOUR, "inside", "{device}", "de tr zh-Hans zh-Hant"),
    (("addByAddress.portHint",), "inside", "{port}", "ja ko"),
    (("addByAddress.portHint",), "ends", ("{port}.",), _PORT_LAST),
    (("addByAddress.portHint",), "ends", ("。",), "zh-Hans zh-Hant"),
    (_RECEIVED_TWO, "starts", ("{device}",), "ja ko tr"),
    (_RECEIVED_TWO, "inside", "{device}", "de zh-Hans zh-Hant"),
    (("deviceEdit.unavailableOn",), "starts", ("* ",), _ALL),
    (("deviceEdit.unavailableOn",), "inside", "{platform}", "ja ko tr zh-Hans zh-Hant"),
    (("errors.pairingError",), "inside", "{status}", "de ja ko tr"),
    (("notice.deletedCount",), "starts", ("({count})", "（{count}）"), _ALL),
    (("history.success.keepAwakeElapsedAfter",), "starts", ("{duration}",), "ja ko tr zh-Hans zh-Hant"),
    (("history.success.keepAwakeElapsedAfter",), "inside", "{duration}", "de fi"),
    (("notice.pairedWith",), "starts", ("{device}",), "ja ko tr"),
    (("notice.pairedWith",), "inside", "{device}", "de fi zh-Hans zh-Hant"),
    (("errors.invalidResponse",), "starts", ("{device}",), _ALL),
    (("errors.invalidResponse",), "starts", ("{device}：",), "zh-Hans zh-Hant"),
]

# Words a text must hold ("has", "has-any-case") or must not hold ("lacks") in the languages named.
_KEEPS_PORT = "ar cs el fr id ja pl ro sv tr uk zh-Hans zh-Hant"
_TRANSLATES_PORT = "es fi it ko nl pt ru"
_PORT_HINTS = ("addByAddress.addressHint", "networkSettings.multicastHint")
_PC_OR_MAC = "ar de es fr id it ja nl pt ro ru sv tr uk zh-Hans zh-Hant"
WORDING = [
    (_PORT_HINTS, "has", "IP[:port]", _KEEPS_PORT),
    (_PORT_HINTS, "has", "IP[:Port]", "de"),
    (_PORT_HINTS, "lacks", "[:port]", _TRANSLATES_PORT),
    (("networkSettings.portHint",), "has", "#port", _KEEPS_PORT),
    (("networkSettings.portHint",), "lacks", "#port", _TRANSLATES_PORT),
    (("about.tagline",), "has", "PC", " ".join(t for t in ALL if t not in ("ru", "uk", "nl"))),
    (("about.tagline",), "has", "ПК", "ru uk"),
    (("about.tagline",), "has", "pc", "nl"),
    (("welcome.body",), "has", "Mac", _PC_OR_MAC),
    (("welcome.body",), "lacks", "Mac", "cs el fi ko pl"),
    (("automationAccess.body",), "has", "System Events", " ".join(t for t in ALL if t not in ("fi", "it", "ja", "sv"))),
    (("automationAccess.body",), "has", "Järjestelmätapahtumat", "fi"),
    (("automationAccess.body",), "has", "Eventi di sistema", "it"),
    (("automationAccess.body",), "has", "システムイベント", "ja"),
    (("automationAccess.body",), "has", "Systemhändelser", "sv"),
    (("automationAccess.body",), "has", "«Автоматизація»", "uk"),
    (("accessibilityAccess.body",), "has", "«Доступність»", "uk"),
    (("tray.quit",), "lacks", "Velvane", " ".join(t for t in ALL if t != "it")),
    (("settings.wakeOnLan.off.bodyMac",), "has", ">", _ALL),
    (("networkSettings.mdnsBody",), "has-any-case", "multicast",
     " ".join(t for t in ALL if t not in ("ja", "ko", "zh-Hans", "zh-Hant"))),
    (("networkLog.os",), "lacks", "OS", "ar fi tr zh-Hant"),
]

# Punctuation of the fixed pieces of message formatters.
SPACE = " \u00a0\u202f"


class Fail(Exception):
    pass


# ---- reading ----------------------------------------------------------------------------------

def flat_leaves(root):
    return {".".join(leaf.path): leaf for leaf in gen.all_leaves(root)}


def load_quotes(path, leaves):
    data = gen.load_json(path)
    quotes = {}
    for tag, cells in data.items():
        if tag.startswith("$"):
            continue
        if tag not in ALL:
            raise Fail(f"{path}: unknown language {tag}")
        for key in cells:
            if key not in leaves:
                raise Fail(f"{path}: {tag}: unknown key {key}")
        quotes[tag] = cells
    return quotes


def check_rule_keys(leaves):
    """The rule tables name keys of the schema; a renamed key must not silently drop a rule."""
    keys = [k for pair, _ in SHARED for k in pair]
    keys += [k for k, inner, _ in QUOTED_NAMES] + [inner[1:] for _, inner, _ in QUOTED_NAMES if inner.startswith("@")]
    keys += [k for group, _, _ in NAMED_IN_MARKS for k in group]
    keys += [k for group, *_ in PLACEMENT for k in group] + [k for group, *_ in WORDING for k in group]
    unknown = sorted({k for k in keys if k not in leaves})
    if unknown:
        raise Fail(f"check_translations: rules name unknown keys {', '.join(unknown)}")


def glossary_allowed(assets, tag):
    path = os.path.join(assets, "glossary", tag + ".md")
    allowed, inside = set(), False
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("#"):
                    inside = "identical to english" in line.lower()
                    continue
                m = re.match(r"\s*[-*]\s+`?([A-Za-z][A-Za-z0-9.]*)`?", line) if inside else None
                if m:
                    allowed.add(m.group(1))
    except OSError:
        pass
    return allowed


# ---- one language -----------------------------------------------------------------------------

class Report:
    def __init__(self, tag):
        self.tag, self.errors, self.warnings, self.missing = tag, [], [], []

    def error(self, key, text):
        self.errors.append((key, text))

    def warning(self, key, text):
        self.warnings.append((key, text))


def kind_problem(leaf, value):
    if leaf.kind in ("text", "message"):
        return None if isinstance(value, str) else "a text is expected"
    if leaf.kind == "list":
        return None if isinstance(value, list) and all(isinstance(v, str) for v in value) else "a list of texts is expected"
    if isinstance(value, dict) and all(isinstance(v, str) for v in value.values()):
        return None
    return "plural forms by category are expected"


def walk(group, data, path, own, leaves, report):
    groups = {g.name: g for g in group.groups}
    names = {leaf.name: leaf for leaf in group.leaves}
    for key, value in data.items():
        where = ".".join(path + [key])
        if key == "$complete" and not path:
            continue
        if key in groups:
            if isinstance(value, dict):
                walk(groups[key], value, path + [key], own, leaves, report)
            else:
                report.error(where, "a group of keys is expected")
        elif key in names:
            problem = kind_problem(names[key], value)
            if problem:
                report.error(where, problem)
            else:
                own[where] = value
        else:
            report.error(where, "unknown key")


def pieces(leaf, value, english):
    """(label suffix, text, English text) for every text a value is made of."""
    if leaf.kind == "list":
        return [(f"[{i}]", v, english[i] if i < len(english) else None) for i, v in enumerate(value)]
    if leaf.kind == "plural":
        return [(f".{c}", v, english.get(c, english["other"])) for c, v in value.items()]
    return [("", value, english)]


def check_piece(key, text, english, report):
    if not text.strip():
        report.error(key, "empty text")
        return
    if not unicodedata.is_normalized("NFC", text):
        report.error(key, "text is not in Unicode NFC")
    if english is None:
        return
    if text.count("\n") != english.count("\n"):
        report.error(key, f"{text.count(chr(10))} line breaks where the English has {english.count(chr(10))}")
    else:
        for n, (line, en_line) in enumerate(zip(text.split("\n"), english.split("\n")), 1):
            if (en_line == "") != (line == ""):
                report.error(key, f"line {n} must be {'empty' if en_line == '' else 'a text'} as in English")
            elif en_line.startswith("- ") and not line.startswith("- "):
                report.error(key, f'line {n} must start with "- " as in English')
    if "..." in english and ("…" in text or "..." not in text or english.endswith("...") and not text.endswith("...")):
        report.error(key, 'three full stops "..." as in English, not "…"')


def check_placeholders(key, leaf, text, english, report):
    found = gen.PLACEHOLDER.findall(text)
    params = ["count"] if leaf.kind == "plural" else [p[0] for p in leaf.params]
    good = True
    for p in params:
        if found.count(p) != 1:
            report.error(key, f"{{{p}}} must occur exactly once, found {found.count(p)}")
            good = False
    for extra in sorted(set(found) - set(params)):
        report.error(key, f"unknown placeholder {{{extra}}}")
        good = False
    if good and len(params) > 1:
        order = gen.PLACEHOLDER.findall(english)
        if found != order:
            report.error(key, "placeholders must follow the English order " + " ".join("{%s}" % p for p in order))


def term_pattern(term):
    if term[0].isdigit():
        return re.compile(r"(?<![0-9])" + re.escape(term) + r"(?![0-9])")
    # Lower-case letters may follow: case endings as in "Velvanen".
    return re.compile(r"(?<![A-Za-z0-9])" + re.escape(term) + r"(?![A-Z0-9])")


TERM_PATTERNS = {t: term_pattern(t) for t in FIXED_TERMS}


def mark_pattern(inner, marks):
    def side(mark, opening):
        bare = mark.strip()
        space = f"[{SPACE}]" if bare != mark else f"[{SPACE}]?" if bare in ("«", "»") else ""
        return re.escape(bare) + space if opening else space + re.escape(bare)
    return re.compile(side(marks[0], True) + re.escape(inner) + side(marks[1], False))


def check_language(tag, data, ctx):
    """All problems of one language's file; data is the parsed file."""
    report = Report(tag)
    english, leaves, root = ctx["english"], ctx["leaves"], ctx["root"]
    base = tag == "en"
    if not isinstance(data, dict):
        report.error("(file)", "the file must hold an object")
        return report
    complete = data.get("$complete")
    if "$complete" in data and complete is not True:
        report.error("$complete", "must be true when present")
    own = {}
    walk(root, data, [], own, leaves, report)
    # A key inside a value of the wrong kind is reported there, not again as missing.
    wrong = [e[0] for e in report.errors]
    report.missing = [k for k in leaves if k not in own and not any(k == w or k.startswith(w + ".") for w in wrong)]
    if not base and not report.missing and not report.errors and complete is not True:
        report.error("$complete", 'every key is present: mark the file with "$complete": true')

    quotes = ctx["quotes"].get(tag, {})
    for key, value in own.items():
        leaf = leaves[key]
        if leaf.kind == "list" and len(value) != gen.LIST_LENGTH:
            report.error(key, f"{len(value)} device types where {gen.LIST_LENGTH} are expected")
        for suffix, text, en_text in pieces(leaf, value, english[key]):
            check_piece(key + suffix, text, en_text, report)
            if leaf.kind in ("message", "plural") and text.strip():
                check_placeholders(key + suffix, leaf, text, en_text or "", report)
        if leaf.kind == "plural":
            categories = PLURAL_CATEGORIES.get(tag.split("-")[0], DEFAULT_CATEGORIES)
            if "other" not in value:
                report.error(key, 'plural forms need "other"')
            for c in value:
                if c not in categories:
                    report.error(f"{key}.{c}", f"{tag} has no plural category {c!r}")
        if key in quotes and value != quotes[key]:
            report.error(key, "must be " + json.dumps(quotes[key], ensure_ascii=False))
        if isinstance(value, str) and not base:
            check_terms(tag, key, value, english[key], report)
            if leaf.kind == "message":
                check_message_punctuation(tag, key, value, report)

    if not base:
        check_shared(tag, own, ctx, report)
        check_rules(tag, own, report)
        warn(tag, own, ctx, report)
    return report


def check_terms(tag, key, text, english, report):
    replacements = TERM_REPLACEMENTS.get(tag, {})
    for term, pattern in TERM_PATTERNS.items():
        if not pattern.search(english):
            continue
        wanted = replacements.get(term, term)
        present = wanted in text if wanted != term else pattern.search(text)
        if not present:
            report.error(key, f"the fixed term {wanted!r} is missing or altered")


def check_message_punctuation(tag, key, text, report):
    if tag == "fr" and re.search(f"[^{SPACE}]:", text):
        report.error(key, "French sets a space before a colon")
    if tag.startswith("zh") and re.search(r"[:.]", text):
        report.error(key, "Chinese uses the full-width colon and stop (：。)")


def check_shared(tag, own, ctx, report):
    by_english = {}
    for key, leaf in ctx["leaves"].items():
        if leaf.kind == "text" and key not in ctx["distinct"] and key in own:
            by_english.setdefault(ctx["english"][key], []).append(key)
    for keys in by_english.values():
        for key in keys[1:]:
            if own[key] != own[keys[0]]:
                report.error(key, f"differs from {keys[0]}, which has the same English text")
    for pair, tags in SHARED:
        a, b = pair
        if tag in tags.split() and a in own and b in own and own[a] != own[b]:
            report.error(b, f"must have the same text as {a} in {tag}")
    distinct = sorted(ctx["distinct"])
    if len(distinct) == 2 and all(k in own for k in distinct):
        same = own[distinct[0]] == own[distinct[1]]
        if tag in DISTINCT_IN and same:
            report.error(distinct[1], f"must differ from {distinct[0]} in {tag}")
        elif tag not in DISTINCT_IN and not same:
            report.error(distinct[1], f"must have the same text as {distinct[0]} in {tag}")


def applies(tags, tag):
    return tag in tags.split()


def check_rules(tag, own, report):
    for key, inner, marks in QUOTED_NAMES:
        if key not in own:
            continue
        if inner.startswith("@"):
            if inner[1:] not in own:
                continue
            inner = own[inner[1:]]
        pair = marks.get(tag, STRAIGHT)
        if not mark_pattern(inner, pair).search(own[key]):
            report.error(key, f"must hold {inner!r} in the quotation marks {pair[0].strip()}…{pair[1].strip()}")
    for keys, tags, (opening, closing) in NAMED_IN_MARKS:
        for key in keys:
            named = re.escape(opening) + f"[^{re.escape(opening + closing)}]+" + re.escape(closing)
            if applies(tags, tag) and key in own and not re.search(named, own[key]):
                report.error(key, f"the name of the command stands in {opening}…{closing} in {tag}")
    for keys, how, what, tags in PLACEMENT:
        for key in keys:
            if not applies(tags, tag) or key not in own:
                continue
            text = own[key]
            if how == "starts" and not text.startswith(what):
                report.error(key, f"must start with {' or '.join(repr(w) for w in what)} in {tag}")
            elif how == "ends" and not text.endswith(what):
                report.error(key, f"must end with {' or '.join(repr(w) for w in what)} in {tag}")
            elif how == "inside":
                if text.startswith(what) or not any(c.isalpha() for c in text.partition(what)[2]):
                    report.error(key, f"{what} stands inside the sentence in {tag}")
    for keys, how, word, tags in WORDING:
        for key in keys:
            if not applies(tags, tag) or key not in own:
                continue
            text = own[key]
            if how == "has" and word not in text or how == "has-any-case" and word not in text.lower():
                report.error(key, f"must hold {word!r} in {tag}")
            elif how == "lacks" and holds_word(text, word):
                report.error(key, f"must not hold {word!r} in {tag}")


def holds_word(text, word):
    """The word, not as the start or end of a longer word ("#porta" does not hold "#port")."""
    letter = r"[^\W\d_]"
    before = f"(?<!{letter})" if word[:1].isalpha() else ""
    after = f"(?!{letter})" if word[-1:].isalpha() else ""
    return re.search(before + re.escape(word) + after, text) is not None


# ---- warnings ---------------------------------------------------------------------------------

def script_of(ch):
    name = unicodedata.name(ch, "")
    for prefix, script in (("LATIN", "Latin"), ("FULLWIDTH LATIN", "Latin"), ("CYRILLIC", "Cyrillic"),
                           ("GREEK", "Greek"), ("ARABIC", "Arabic"), ("CJK", "Han"), ("IDEOGRAPHIC", "Han"), ("HIRAGANA", "Kana"),
                           ("KATAKANA", "Kana"), ("HANGUL", "Hangul")):
        if name.startswith(prefix):
            return script
    return "other"


SCRIPTS = {"ar": {"Arabic"}, "el": {"Greek"}, "ru": {"Cyrillic"}, "uk": {"Cyrillic"}, "ja": {"Han", "Kana"},
           "ko": {"Hangul", "Han"}, "zh-Hans": {"Han"}, "zh-Hant": {"Han"}}


def strip_terms(text, terms):
    text = gen.PLACEHOLDER.sub(" ", text)
    for term in sorted(terms, key=len, reverse=True):
        text = text.replace(term, " ")
    return text


def width(text):
    text = gen.PLACEHOLDER.sub("", text)
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
               for c in text)


def warn(tag, own, ctx, report):
    quoted = ctx["quotes"].get(tag, {})
    allowed = ctx["glossary"](tag)
    own_scripts = SCRIPTS.get(tag, {"Latin"})
    latin_ok = FIXED_TERMS + LATIN_NAMES + LATIN_NAMES_BY_TAG.get(tag, [])
    for key, value in own.items():
        if key in quoted:
            continue
        leaf = ctx["leaves"][key]
        for suffix, text, en_text in pieces(leaf, value, ctx["english"][key]):
            where = key + suffix
            if not text.strip():
                continue  # already an error
            if en_text is not None and text == en_text and key not in allowed:
                if any(c.isalpha() for c in strip_terms(text, FIXED_TERMS + ["Linux", "PC"])):
                    report.warning(where, "same text as English")
            rest = strip_terms(text, latin_ok) if "Latin" not in own_scripts else text
            foreign = sorted({script_of(c) for c in rest if c.isalpha()} - own_scripts)
            if foreign:
                report.warning(where, f"letters of another script ({', '.join(foreign)}) for {tag}")
            if en_text is not None and width(en_text) >= 4:
                ratio = width(text) / width(en_text)
                if ratio > 2.5 or ratio < 0.3:
                    report.warning(where, f"{ratio:.1f} times the length of the English text")
    for key in sorted(allowed - set(ctx["leaves"])):
        report.warning(key, "the glossary allows an unknown key")


# ---- the run ----------------------------------------------------------------------------------

def context(assets):
    schema = gen.load_json(os.path.join(assets, "schema.json"))
    root = gen.parse_schema(schema)
    leaves = flat_leaves(root)
    english = {}
    gen.collect(root, gen.load_json(os.path.join(assets, "en.json")), "en", english)
    missing = [k for k in leaves if k not in english]
    if missing:
        raise Fail(f"en.json: missing {', '.join(missing)}")
    check_rule_keys(leaves)
    return {"root": root, "leaves": leaves, "english": english, "distinct": set(schema.get("$distinct", [])),
            "quotes": load_quotes(QUOTES, leaves), "glossary": lambda tag: glossary_allowed(assets, tag)}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, epilog=EPILOG,
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage="%(prog)s [--assets DIR] [--incomplete-skips] [--summary] [tag ...]")
    ap.add_argument("tags", nargs="*", metavar="tag", help="languages to check (default: all but en)")
    ap.add_argument("--assets", default=DEFAULT_ASSETS, help="folder of schema.json and the <tag>.json files")
    ap.add_argument("--incomplete-skips", action="store_true",
                    help="an unmarked language whose only errors are missing keys is skipped, not failed")
    ap.add_argument("--summary", action="store_true", help="one line per language instead of one per problem")
    args = ap.parse_args(argv)
    tags = args.tags or list(ALL)
    for tag in tags:
        if tag not in gen.TAGS:
            ap.error(f"unknown language {tag}")
    try:
        ctx = context(args.assets)
    except (Fail, gen.Fail) as e:
        print(f"check_translations: {e}", file=sys.stderr)
        return 2

    passed = failed = skipped = 0
    for tag in tags:
        try:
            data = gen.load_json(os.path.join(args.assets, tag + ".json"))
        except gen.Fail as e:
            data, report = None, Report(tag)
            report.error("(file)", str(e))
        else:
            report = check_language(tag, data, ctx)
        marked = isinstance(data, dict) and data.get("$complete") is True
        tolerated = args.incomplete_skips and report.missing and not marked
        lines = []
        if tolerated:
            lines.append(f"{tag}: (file): incomplete: {len(report.missing)} keys missing")
        else:
            lines += [f"{tag}: {k}: error: key missing" for k in report.missing]
        lines += [f"{tag}: {k}: error: {t}" for k, t in report.errors]
        lines += [f"{tag}: {k}: warning: {t}" for k, t in report.warnings]
        errors = len(report.errors) + (0 if tolerated else len(report.missing))
        if tolerated and not errors:
            skipped += 1
            verdict = "skipped"
        elif errors:
            failed += 1
            verdict = "failed"
        else:
            passed += 1
            verdict = "passed"
        if args.summary:
            print(f"{tag}: {verdict}: {errors} errors, {len(report.warnings)} warnings, "
                  f"{len(report.missing)} keys missing")
        else:
            for line in lines:
                print(line)
    closing = f"{passed} passed, {failed} failed"
    print(closing + (f", {skipped} skipped" if args.incomplete_skips else ""))
    if failed:
        return 1
    return SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
