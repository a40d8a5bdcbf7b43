#!/usr/bin/env python3
"""Builds the translation classes from assets/i18n/*.json.

  base       the English root `Translations`, its 50 group classes and the key catalogue
  languages  one root class and 50 group classes per other language

Every language class overrides every member of the English class of the same place. Every shipped
language has every key and is marked "$complete": true: a key it lacks fails the build, naming the
key, instead of showing English in its place. Files are written only when their content changes.
"""

import argparse
import json
import os
import re
import sys

# The UI languages in AppLocale order; the first is the base.
TAGS = ["en", "ar", "cs", "de", "el", "es", "fi", "fr", "id", "it", "ja", "ko", "nl", "pl", "pt", "ro",
        "ru", "sv", "tr", "uk", "zh-Hans", "zh-Hant"]
CATEGORIES = ["zero", "one", "two", "few", "many", "other"]
LIST_LENGTH = 7  # one name per DeviceType
CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern false
float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr operator or
or_eq private protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename
union unsigned using virtual void volatile wchar_t while xor xor_eq signals slots emit""".split())
RESERVED = {"metadata", "groupLocale", "rootRef"}
PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)\}")


class Fail(Exception):
    pass


def load_json(path):
    def no_duplicates(pairs):
        seen = {}
        for k, v in pairs:
            if k in seen:
                raise Fail(f"{path}: duplicate key {k!r}")
            seen[k] = v
        return seen

    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=no_duplicates)
    except (OSError, ValueError) as e:
        raise Fail(f"{path}: {e}")


# ---- the schema tree -------------------------------------------------------------------------

class Leaf:
    def __init__(self, name, path, kind, params=()):
        self.name, self.path, self.kind, self.params = name, path, kind, list(params)


class Group:
    def __init__(self, name, path):
        self.name, self.path = name, path
        self.groups, self.leaves = [], []

    @property
    def keeps_root(self):
        return bool(self.groups) or any(l.kind == "plural" for l in self.leaves)

    def walk(self):
        """Groups in post-order: children before parents, so every class is complete when used."""
        for g in self.groups:
            yield from g.walk()
        yield self


def check_name(name, where):
    if not re.fullmatch(r"[a-z][A-Za-z0-9]*", name) or name in CPP_KEYWORDS or name in RESERVED:
        raise Fail(f"schema: {where}: {name!r} is not usable as a member name")


def parse_schema(node, name="", path=()):
    group = Group(name, list(path))
    names = set()
    for key, value in node.items():
        if key.startswith("$"):
            continue
        where = ".".join(list(path) + [key])
        check_name(key, where)
        names.add(key)
        if isinstance(value, dict):
            group.groups.append(parse_schema(value, key, list(path) + [key]))
        elif value in ("text", "list", "plural"):
            group.leaves.append(Leaf(key, list(path) + [key], value))
        elif isinstance(value, list):
            params = []
            for p in value:
                m = re.fullmatch(r"([a-z][A-Za-z0-9]*):(text|int)", p) if isinstance(p, str) else None
                if not m or m.group(1) in CPP_KEYWORDS:
                    raise Fail(f"schema: {where}: bad parameter {p!r}")
                params.append((m.group(1), m.group(2)))
            if not params or len({p[0] for p in params}) != len(params):
                raise Fail(f"schema: {where}: parameters must be present and distinct")
            group.leaves.append(Leaf(key, list(path) + [key], "message", params))
        else:
            raise Fail(f"schema: {where}: unknown kind {value!r}")
    return group


# ---- reading and checking one language file ---------------------------------------------------

def collect(schema, data, tag, out, path=()):
    """Checks a language's file against the schema and flattens it to {path: value}."""
    if not isinstance(data, dict):
        raise Fail(f"{tag}.json: {'.'.join(path) or 'top level'} must be an object")
    groups = {g.name: g for g in schema.groups}
    leaves = {l.name: l for l in schema.leaves}
    for key, value in data.items():
        where = ".".join(list(path) + [key])
        if key.startswith("$"):
            continue
        if key in groups:
            collect(groups[key], value, tag, out, list(path) + [key])
            continue
        leaf = leaves.get(key)
        if leaf is None:
            raise Fail(f"{tag}.json: unknown key {where}")
        check_value(leaf, value, f"{tag}.json: {where}")
        out[where] = value


def check_value(leaf, value, where):
    if leaf.kind == "text":
        if not isinstance(value, str):
            raise Fail(f"{where}: a text is expected")
    elif leaf.kind == "list":
        if not (isinstance(value, list) and len(value) == LIST_LENGTH and all(isinstance(v, str) for v in value)):
            raise Fail(f"{where}: a list of {LIST_LENGTH} texts is expected")
    elif leaf.kind == "message":
        if not isinstance(value, str):
            raise Fail(f"{where}: a template text is expected")
        check_placeholders(value, [p[0] for p in leaf.params], where)
    elif leaf.kind == "plural":
        if not isinstance(value, dict) or "other" not in value:
            raise Fail(f"{where}: forms by category with at least \"other\" are expected")
        for cat, form in value.items():
            if cat not in CATEGORIES or not isinstance(form, str):
                raise Fail(f"{where}: bad form {cat!r}")
            check_placeholders(form, ["count"], f"{where}.{cat}")


def check_placeholders(template, params, where):
    found = PLACEHOLDER.findall(template)
    for p in params:
        if found.count(p) != 1:
            raise Fail(f"{where}: {{{p}}} must occur exactly once")
    extra = [f for f in found if f not in params]
    if extra:
        raise Fail(f"{where}: unknown placeholder {{{extra[0]}}}")


def check_complete(root, data, own, tag):
    """A shipped language that loses a key is an error, not a silent fallback to English."""
    if "$complete" in data and data["$complete"] is not True:
        raise Fail(f'{tag}.json: "$complete" must be true when present')
    missing = [".".join(l.path) for l in all_leaves(root) if ".".join(l.path) not in own]
    if missing and "$complete" in data:
        raise Fail(f"{tag}.json is marked complete but lacks {', '.join(missing)}")
    if missing:
        raise Fail(f"{tag}.json lacks {', '.join(missing)}: a shipped language has every key")
    if "$complete" not in data:
        raise Fail(f'{tag}.json has every key: mark it with "$complete": true')


def resolve_language(leaves, english, own, distinct, tag):
    """Every key's value for a language: its own, a same-English sibling's, or the English one."""
    by_english = {}
    for leaf in leaves:
        key = ".".join(leaf.path)
        if leaf.kind == "text" and key not in distinct:
            by_english.setdefault(english[key], []).append(key)
    values = {}
    for leaf in leaves:
        key = ".".join(leaf.path)
        if key in own:
            values[key] = own[key]
            continue
        values[key] = english[key]
        if leaf.kind == "text" and key not in distinct:
            for sibling in by_english[english[key]]:
                if sibling in own:
                    values[key] = own[sibling]
                    break
    for text, keys in by_english.items():
        given = {own[k] for k in keys if k in own}
        if len(given) > 1:
            raise Fail(f"{tag}.json: {', '.join(keys)} share the English text {text!r} and need one text")
    return values


# ---- C++ output --------------------------------------------------------------------------------

def cpp_string(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif c < 0x20 or 0x7F <= c < 0xA0:
            out.append("\\%03o" % c)
        elif c < 0x7F:
            out.append(ch)
        elif c <= 0xFFFF:
            out.append("\\u%04X" % c)
        else:
            out.append("\\U%08X" % c)
    return '"' + "".join(out) + '"'


def qstr(text):
    return f"QStringLiteral({cpp_string(text)})"


def u16(text):
    return "u" + cpp_string(text)


def pascal(name):
    return name[0].upper() + name[1:]


def class_name(group, suffix=""):
    if not group.path:
        return "Translations" + suffix
    return "Tr" + "".join(pascal(p) for p in group.path) + suffix


def tag_suffix(tag):
    return "".join(pascal(p.lower()) for p in tag.split("-"))


def file_stem(tag):
    return "translations_" + tag.lower().replace("-", "_")


def locale_value(tag):
    parts = tag.split("-")
    return parts[0] + "".join(pascal(p) for p in parts[1:])


def signature(leaf):
    if leaf.kind in ("text",):
        return f"QString {leaf.name}() const"
    if leaf.kind == "list":
        return f"QStringList {leaf.name}() const"
    if leaf.kind == "plural":
        return f"QString {leaf.name}(qint64 count) const"
    args = ", ".join(f"qint64 {n}" if k == "int" else f"const QString &{n}" for n, k in leaf.params)
    return f"QString {leaf.name}({args}) const"


def body(leaf, value, code):
    if leaf.kind == "text":
        return [f"return {qstr(value)};"]
    if leaf.kind == "list":
        return ["return QStringList{" + ", ".join(qstr(v) for v in value) + "};"]
    if leaf.kind == "message":
        lines = [f"const QString {n}Text = QString::number({n});" for n, k in leaf.params if k == "int"]
        args = ", ".join("{u\"%s\", %s}" % (n, n + "Text" if k == "int" else n) for n, k in leaf.params)
        lines.append(f"return formatMessage({u16(value)}, {{{args}}});")
        return lines
    # plural
    lines = ["const QString number = QString::number(count);", "PluralForms forms;"]
    for cat in CATEGORIES:
        if cat in value:
            lines.append(f"forms.{cat} = formatMessage({u16(value[cat])}, {{{{u\"count\", number}}}});")
    lines.append(f"return resolvePlural(root_->metadata().cardinalResolver, u\"{code}\", PluralNumber(count), forms);")
    return lines


def declare_group(group, suffix, base):
    """The class of one group place; base is None for the English classes."""
    name = class_name(group, suffix)
    virt = "" if base else "virtual "
    lines = []
    if base:
        lines.append(f"class {name} final : public {class_name(group)} {{")
        lines.append("public:")
        if group.keeps_root:
            lines.append(f"    using {class_name(group)}::{class_name(group)};")
    else:
        lines.append(f"class {name} : public TranslationGroup {{")
        lines.append("public:")
        if group.keeps_root:
            lines.append(f"    explicit {name}(const Translations *root) : root_(root) {{}}")
            lines.append("    const Translations *rootRef() const override { return root_; }")
        else:
            lines.append(f"    {name}() = default;")
    lines.append("    AppLocale groupLocale() const override;")
    for g in group.groups:
        lines.append(f"    {virt}const {class_name(g)} &{g.name}() const{' override' if base else ''};")
    for leaf in group.leaves:
        lines.append(f"    {virt}{signature(leaf)}{' override' if base else ''};")
    if group.keeps_root and not base:
        lines.append("")
        lines.append("protected:")
        lines.append("    const Translations *root_;")
    if group.groups:
        lines.append("")
        lines.append("private:")
        for g in group.groups:
            lines.append(f"    mutable std::unique_ptr<{class_name(g, suffix)}> {g.name}{suffix}_;")
    lines.append("};")
    return lines


def define_group(group, suffix, values, code, locale):
    name = class_name(group, suffix)
    lines = [f"AppLocale {name}::groupLocale() const {{ return AppLocale::{locale}; }}", ""]
    for g in group.groups:
        child = class_name(g, suffix)
        slot = f"{g.name}{suffix}_"
        arg = "root_" if g.keeps_root else ""
        lines += [f"const {class_name(g)} &{name}::{g.name}() const", "{",
                  f"    if (!{slot})", f"        {slot} = std::make_unique<{child}>({arg});",
                  f"    return *{slot};", "}", ""]
    for leaf in group.leaves:
        sig = signature(leaf).replace(f" {leaf.name}(", f" {name}::{leaf.name}(", 1)
        lines += [sig, "{"] + ["    " + l for l in body(leaf, values[".".join(leaf.path)], code)] + ["}", ""]
    return lines


def declare_root(root, suffix, base):
    name = class_name(root, suffix)
    lines = []
    if base:
        lines += [f"class {name} final : public Translations {{", "public:",
                  f"    explicit {name}(PluralResolver cardinalResolver = {{}}, TranslationOverrides overrides = {{}});",
                  "    const TranslationMetadata &metadata() const override;"]
    else:
        lines += ["class Translations {", "public:",
                  "    explicit Translations(PluralResolver cardinalResolver = {}, TranslationOverrides overrides = {});",
                  "    virtual ~Translations();",
                  "    Translations(const Translations &) = delete;",
                  "    Translations &operator=(const Translations &) = delete;",
                  "    virtual const TranslationMetadata &metadata() const;"]
    virt, over = ("", " override") if base else ("virtual ", "")
    for leaf in root.leaves:
        lines.append(f"    {virt}{signature(leaf)}{over};")
    for g in root.groups:
        lines.append(f"    {virt}const {class_name(g)} &{g.name}() const{over};")
    lines += ["", "private:", f"    TranslationMetadata metadata{suffix}_;"]
    for g in root.groups:
        lines.append(f"    mutable std::unique_ptr<{class_name(g, suffix)}> {g.name}{suffix}_;")
    lines.append("};")
    return lines


def define_root(root, suffix, values, code, locale, base):
    name = class_name(root, suffix)
    if base:
        lines = [f"{name}::{name}(PluralResolver cardinalResolver, TranslationOverrides overrides)",
                 f"    : Translations(cardinalResolver),",
                 f"      metadata{suffix}_{{AppLocale::{locale}, std::move(overrides), std::move(cardinalResolver)}}",
                 "{", "}", ""]
    else:
        lines = ["Translations::Translations(PluralResolver cardinalResolver, TranslationOverrides overrides)",
                 "    : metadata_{AppLocale::en, std::move(overrides), std::move(cardinalResolver)}",
                 "{", "}", "", "Translations::~Translations() = default;", ""]
    lines += [f"const TranslationMetadata &{name}::metadata() const {{ return metadata{suffix}_; }}", ""]
    for leaf in root.leaves:
        sig = signature(leaf).replace(f" {leaf.name}(", f" {name}::{leaf.name}(", 1)
        lines += [sig, "{"] + ["    " + l for l in body(leaf, values[".".join(leaf.path)], code)] + ["}", ""]
    for g in root.groups:
        slot = f"{g.name}{suffix}_"
        arg = "this" if g.keeps_root else ""
        lines += [f"const {class_name(g)} &{name}::{g.name}() const", "{",
                  f"    if (!{slot})", f"        {slot} = std::make_unique<{class_name(g, suffix)}>({arg});",
                  f"    return *{slot};", "}", ""]
    return lines


HEADER = "// Generated by i18n/generate_translations.py from assets/i18n; edit the JSON files instead.\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def all_leaves(root):
    return [l for g in root.walk() for l in g.leaves]


def accessor_chain(path):
    return "".join(f".{p}()" for p in path)


def generate_base(root, english, out):
    header = [HEADER, "#pragma once", '#include "core/l10n/translation_metadata.h"', "",
              "#include <QString>", "#include <QStringList>", "#include <memory>", "", "namespace vv {", ""]
    for g in root.walk():
        if g is root:
            header += declare_root(root, "", False)
        else:
            header += declare_group(g, "", None) + [""]
    header += ["", "} // namespace vv", ""]
    source = [HEADER, '#include "core/l10n/translations.h"', "", '#include "core/l10n/message_format.h"', "",
              "namespace vv {", ""]
    for g in root.walk():
        if g is root:
            source += define_root(root, "", english, "en", "en", False)
        else:
            source += define_group(g, "", english, "en", "en")
    source += ["} // namespace vv", ""]
    write(os.path.join(out, "core/l10n/translations.h"), "\n".join(header))
    write(os.path.join(out, "core/l10n/translations.cpp"), "\n".join(source))
    write(os.path.join(out, "core/l10n/translation_catalog.cpp"), "\n".join(catalog(root)))


def catalog(root):
    lines = [HEADER, '#include "core/l10n/translation_catalog.h"', "", '#include "core/l10n/translations.h"', "",
             "namespace vv {", ""]
    texts, lists, messages, plurals = [], [], [], []
    for leaf in all_leaves(root):
        key = ".".join(leaf.path)
        chain = accessor_chain(leaf.path[:-1])
        if leaf.kind == "text":
            texts.append(f"        {{QStringLiteral(\"{key}\"), [](const Translations &t) {{ return t{chain}.{leaf.name}(); }}}},")
        elif leaf.kind == "list":
            lists.append(f"        {{QStringLiteral(\"{key}\"), [](const Translations &t) {{ return t{chain}.{leaf.name}(); }}}},")
        elif leaf.kind == "plural":
            plurals.append(f"        {{QStringLiteral(\"{key}\"), [](const Translations &t, qint64 n) {{ return t{chain}.{leaf.name}(n); }}}},")
        else:
            params = ", ".join(f"{{QStringLiteral(\"{n}\"), {'true' if k == 'int' else 'false'}}}" for n, k in leaf.params)
            args = ", ".join(f"a.at({i}).toLongLong()" if k == "int" else f"a.at({i}).toString()"
                             for i, (n, k) in enumerate(leaf.params))
            messages.append(f"        {{QStringLiteral(\"{key}\"), {{{params}}}, [](const Translations &t, const QVariantList &a) {{ return t{chain}.{leaf.name}({args}); }}}},")
    places = sorted((g for g in root.walk() if g is not root), key=lambda g: len(g.path))  # top level first
    groups = [f"        {{QStringLiteral(\"{'.'.join(g.path)}\"), [](const Translations &t) -> const TranslationGroup & "
              f"{{ return t{accessor_chain(g.path)}; }}}}," for g in places]
    for name, kind, rows in (("textKeys", "TextKeyInfo", texts), ("listKeys", "ListKeyInfo", lists),
                             ("formatterKeys", "FormatterKeyInfo", messages), ("pluralKeys", "PluralKeyInfo", plurals),
                             ("groupPlaces", "GroupPlaceInfo", groups)):
        lines += [f"const QList<{kind}> &{name}()", "{", f"    static const QList<{kind}> keys{{"] + rows + \
                 ["    };", "    return keys;", "}", ""]
    lines += ["} // namespace vv", ""]
    return lines


# In a right-to-left text a Latin term broken at its hyphen at the end of a line shows the hyphen
# on the wrong side of the part left behind ("-Wi" ... "Fi"); there the hyphens of these terms are
# written as non-breaking hyphens, so each term stays whole on one line.
RIGHT_TO_LEFT = {"ar"}
UNBROKEN_TERMS = ["Wake-on-LAN", "Wi-Fi"]


def keep_terms_whole(value):
    if isinstance(value, str):
        for term in UNBROKEN_TERMS:
            value = value.replace(term, term.replace("-", "\u2011"))
        return value
    if isinstance(value, list):
        return [keep_terms_whole(v) for v in value]
    if isinstance(value, dict):
        return {k: keep_terms_whole(v) for k, v in value.items()}
    return value


def generate_languages(root, english, own_by_tag, distinct, out):
    leaves = all_leaves(root)
    for tag in TAGS[1:]:
        values = resolve_language(leaves, english, own_by_tag[tag], distinct, tag)
        if tag in RIGHT_TO_LEFT:
            values = {key: keep_terms_whole(value) for key, value in values.items()}
        suffix, stem, locale = tag_suffix(tag), file_stem(tag), locale_value(tag)
        code = tag.split("-")[0]
        header = [HEADER, "#pragma once", '#include "core/l10n/translations.h"', "", "namespace vv {", ""]
        for g in root.walk():
            if g is root:
                header += declare_root(root, suffix, True)
            else:
                header += declare_group(g, suffix, True) + [""]
        factory = (f"std::shared_ptr<const Translations> makeTranslations{suffix}(PluralResolver cardinalResolver, "
                   "TranslationOverrides overrides)")
        header += ["", "// Built here, so that only this language's unit holds the code of its classes.",
                   factory + ";", "", "} // namespace vv", ""]
        source = [HEADER, f'#include "i18n/{stem}.h"', "", '#include "core/l10n/message_format.h"', "",
                  "namespace vv {", ""]
        for g in root.walk():
            if g is root:
                source += define_root(root, suffix, values, code, locale, True)
            else:
                source += define_group(g, suffix, values, code, locale)
        source += [factory, "{",
                   f"    return std::make_shared<const {class_name(root, suffix)}>(std::move(cardinalResolver), std::move(overrides));",
                   "}", "", "} // namespace vv", ""]
        write(os.path.join(out, "i18n", stem + ".h"), "\n".join(header))
        write(os.path.join(out, "i18n", stem + ".cpp"), "\n".join(source))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["base", "languages"])
    ap.add_argument("--assets", required=True, help="folder of schema.json and the <tag>.json files")
    ap.add_argument("--out", required=True, help="root of the generated include tree")
    args = ap.parse_args()
    try:
        schema = load_json(os.path.join(args.assets, "schema.json"))
        root = parse_schema(schema)
        distinct = set(schema.get("$distinct", []))
        english = {}
        collect(root, load_json(os.path.join(args.assets, "en.json")), "en", english)
        missing = [".".join(l.path) for l in all_leaves(root) if ".".join(l.path) not in english]
        if missing:
            raise Fail(f"en.json: missing {', '.join(missing)}")
        if args.mode == "base":
            generate_base(root, english, args.out)
        else:
            own = {}
            for tag in TAGS[1:]:
                own[tag] = {}
                data = load_json(os.path.join(args.assets, tag + ".json"))
                collect(root, data, tag, own[tag])
                check_complete(root, data, own[tag], tag)
            generate_languages(root, english, own, distinct, args.out)
    except Fail as e:
        print(f"generate_translations: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
