#!/usr/bin/env python3
"""Writes the list of third-party components the program links or ships, with their licences,
from the installed Debian packages' copyright files.

usage: gather_licenses.py OUTPUT.json [--libraries FILE...] [--packages PACKAGE...]

--libraries: shared objects the program links or loads; each one and everything ldd says it
             loads is looked up among the installed packages.
--packages:  packages whose files are built into the program (headers, fonts) or that it
             loads at run time without linking them.

Components are the distinct copyright files: the binary packages of one source package share
theirs. Texts the copyright files point to under /usr/share/common-licenses are added once.
"""
import json
import os
import re
import subprocess
import sys

COMMON = "/usr/share/common-licenses"
COMMON_REF = re.compile(re.escape(COMMON) + r"/([A-Za-z0-9][A-Za-z0-9.+_-]*[A-Za-z0-9+])")
LDD_LINE = re.compile(r"^\s*(?:(\S+)\s+=>\s+)?(/\S+)\s+\(0x[0-9a-f]+\)")
# Licence names for copyright files without the machine-readable format, by telling phrases.
PHRASES = [
    ("GNU Lesser General Public License", "LGPL"),
    ("GNU Library General Public License", "LGPL"),
    ("GNU General Public License", "GPL"),
    ("Apache License", "Apache"),
    ("Permission is hereby granted, free of charge", "MIT"),
    ("Redistribution and use in source and binary forms", "BSD"),
    ("Permission to use, copy, modify, distribute, and sell this software", "HPND"),
]


def run(argv):
    return subprocess.run(argv, check=False, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C"))


def soname(path):
    """The name the loader knows a library by; the file name for a plugin without one."""
    result = run(["readelf", "-d", "-W", path])
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", result.stdout)
    return m.group(1) if m else os.path.basename(path)


def linked_files(libraries):
    """(name, path) of every library the given objects are or load, by ldd: the name as the
    loader asks for it (the soname), the path where it was found."""
    found = {}
    for lib in libraries:
        found.setdefault(soname(lib), lib)
        result = run(["ldd", lib])
        if result.returncode != 0:
            sys.exit(f"ldd {lib} failed: {result.stderr.strip()}")
        for line in result.stdout.splitlines():
            m = LDD_LINE.match(line)
            if m:
                path = m.group(2)
                found.setdefault(os.path.basename(m.group(1) or path), path)
    return found


def path_variants(path):
    """The names dpkg may know a file by on a merged-/usr system."""
    out = [path, os.path.realpath(path)]
    for p in list(out):
        if p.startswith("/usr/lib/") or p.startswith("/usr/lib64/"):
            out.append(p[4:])
        elif p.startswith("/lib/") or p.startswith("/lib64/"):
            out.append("/usr" + p)
    seen = []
    for p in out:
        if p not in seen:
            seen.append(p)
    return seen


def owners(paths):
    """dpkg's owning package of each path (without the architecture), where it has one."""
    candidates = {p: path_variants(p) for p in paths}
    every = sorted({v for vs in candidates.values() for v in vs})
    owned = {}
    # dpkg -S prints "pkg[:arch][, pkg2]: path"; unknown paths go to standard error.
    for i in range(0, len(every), 200):
        result = run(["dpkg-query", "-S"] + every[i:i + 200])
        for line in result.stdout.splitlines():
            head, sep, path = line.partition(": ")
            if sep and path in every:
                owned.setdefault(path, head.split(",")[0].strip().split(":")[0])
    return {p: next((owned[v] for v in vs if v in owned), None) for p, vs in candidates.items()}


def package_facts(packages):
    """Version and source package of each installed package, by name."""
    fmt = "${Package}\t${Version}\t${source:Package}\t${source:Version}\t${db:Status-Abbrev}\n"
    result = run(["dpkg-query", "-W", "-f=" + fmt] + packages)
    facts = {}
    for line in result.stdout.splitlines():
        name, version, source, source_version, status = line.split("\t")
        if status.startswith("ii"):
            facts[name] = {"package": name, "version": version, "source": source or name,
                           "sourceVersion": source_version or version}
    missing = [p for p in packages if p not in facts]
    if missing:
        sys.exit(f"not installed: {' '.join(missing)}")
    return facts


def paragraphs(text):
    """The stanzas of a machine-readable copyright file as lists of (field, value) pairs."""
    out, current, field = [], [], None
    for line in text.splitlines():
        if not line.strip():
            if current:
                out.append(current)
            current, field = [], None
        elif line[0] in " \t" and field is not None:
            current[-1] = (field, current[-1][1] + "\n" + line.strip())
        elif ":" in line:
            field, value = line.split(":", 1)
            current.append((field.strip(), value.strip()))
    if current:
        out.append(current)
    return out


def licence_names(text):
    """The licences a copyright file names: that of "Files: *" first, then the others."""
    if text.startswith("Format:"):
        names = []
        for stanza in paragraphs(text):
            fields = dict(stanza)
            if "Files" not in fields or "License" not in fields:
                continue
            name = fields["License"].split("\n", 1)[0].strip()
            if fields["Files"].split() == ["*"]:
                names.insert(0, name)
            else:
                names.append(name)
        unique = []
        for n in names:
            if n and n not in unique:
                unique.append(n)
        if unique:
            return unique
    names = sorted(set(COMMON_REF.findall(text)))
    if names:
        return names
    return [name for phrase, name in PHRASES if phrase in text][:1]


def upstream_name(text):
    if text.startswith("Format:"):
        for field, value in paragraphs(text)[0]:
            if field == "Upstream-Name" and value:
                return value
    return None


def display_name(upstream, source):
    """The name a user looks for: the upstream name, else the source package's; Qt's modules
    (upstream "qtbase-everywhere-src", source "qt6-base") as "Qt Base"."""
    m = re.fullmatch(r"qt6-(.+)", source)
    if m:
        return "Qt " + " ".join(part.capitalize() for part in m.group(1).split("-"))
    if not upstream or upstream.endswith("-src"):
        return source
    return upstream


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    out_path = argv[1]
    libraries, packages, mode = [], [], None
    for arg in argv[2:]:
        if arg in ("--libraries", "--packages"):
            mode = arg
        elif mode == "--libraries":
            libraries.append(arg)
        elif mode == "--packages":
            packages.append(arg)
        else:
            sys.exit(f"unexpected argument {arg}")

    files = linked_files(libraries)
    owner = owners(sorted(set(files.values())))
    libs_of = {}
    for name, path in sorted(files.items()):
        pkg = owner[path]
        if pkg is None:
            sys.exit(f"{path} belongs to no installed package: its licence is unknown")
        libs_of.setdefault(pkg, []).append(name)
    for pkg in packages:
        libs_of.setdefault(pkg, [])
    every_fact = package_facts(sorted(libs_of))

    components = {}
    common = {}
    for pkg in sorted(libs_of):
        facts = every_fact[pkg]
        copyright_path = f"/usr/share/doc/{facts['package']}/copyright"
        try:
            with open(copyright_path, encoding="utf-8", errors="replace") as f:
                text = f.read().strip()
        except OSError:
            sys.exit(f"{pkg} has no copyright file at {copyright_path}")
        c = components.get(text)
        if c is None:
            refs = sorted(set(COMMON_REF.findall(text)))
            for ref in refs:
                path = os.path.join(COMMON, ref)
                if ref not in common and os.path.isfile(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        common[ref] = f.read().strip()
            name = display_name(upstream_name(text), facts["source"])
            c = components[text] = {
                "name": name,
                "source": facts["source"],
                "version": facts["sourceVersion"],
                "packages": [],
                "libraries": [],
                "licenses": licence_names(text),
                "text": text,
                "commonLicenses": [r for r in refs if r in common],
            }
        c["packages"].append(facts["package"])
        for lib in libs_of[pkg]:
            if lib not in c["libraries"]:
                c["libraries"].append(lib)

    listed = sorted(components.values(), key=lambda c: (c["name"].casefold(), c["source"]))
    for c in listed:
        c["packages"].sort()
        c["libraries"].sort()
    doc = {"components": listed, "commonLicenses": common}
    text = json.dumps(doc, ensure_ascii=False, indent=None, separators=(",", ":"), sort_keys=False)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
