#!/usr/bin/env python3
"""Generates the built-in symbol tables from the JSW_ declaration lines of the given sources.

Each built-in is declared once, above its implementation, with one of the macros of
src/core/jswrapper.h. This script reads those lines, checks that every declared member can be
reached by the lookup, and writes one C++ file holding the sorted lists, the class records, the
library hooks in their fixed order and (with --callers) the exact caller for every word used.

    gen_wrappers.py --output FILE [--tables NAME] [--callers] SOURCE...

Any problem is reported as "file:line: message" and fails the build.
"""

import argparse
import os
import re
import sys

# Classes whose prototype list is chosen by the kind of value rather than by a constructor.
BY_KIND = {
    "String": "stringProto",
    "Function": "functionProto",
    "Pin": "pinProto",
    "ArrayBufferView": "arrayBufferViewProto",
    "Number": "numberProto",
    "Boolean": "booleanProto",
    "Array": "arrayProto",
    "Object": "objectProto",
}

# The order the libraries rely on: every kind of hook (init, kill, idle) runs in it, so pipes come
# before the waveforms and files they move data for, and the network last.
HOOK_ORDER = ["pipe", "waveform", "file", "graphics", "network"]

NAMESPACE_SPEC = 0x0001  # returns a cell, no arguments
MAX_LIST = 255           # 8-bit entry count
MAX_NAMES = 65535        # 16-bit name offsets

KINDS = {
    "FUNCTION": ("name", "fn", "spec"),
    "STATIC": ("cls", "name", "fn", "spec"),
    "METHOD": ("cls", "name", "fn", "spec"),
    "CLASS": ("cls", "fn", "spec"),
    "NAMESPACE": ("cls",),
    "LIBRARY": ("cls",),
    "INIT": ("library", "fn"),
    "KILL": ("library", "fn"),
    "IDLE": ("library", "fn"),
}

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
NAME = re.compile(r'"([\x20-\x21\x23-\x5b\x5d-\x7e]+)"\Z')  # printable, no quote or backslash
NUMBER = re.compile(r"(0[xX][0-9a-fA-F]+|[0-9]+)[uU]?\Z")


class Failure(Exception):
    pass


def strip_comments(text):
    """Blanks out comments (keeping line breaks); returns the text and the spans of its string and
    character literals, in which nothing is a declaration."""
    out, literals, length, i, n = [], [], 0, 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            length += len(out[-1])
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            literals.append((length, length + len(out[-1])))
            length += len(out[-1])
            i = j + 1
        else:
            out.append(c)
            length += 1
            i += 1
    return "".join(out), literals


def split_arguments(text, start, where):
    """The comma-separated arguments after the "(" at start, and the index after the ")"."""
    args, current, i = [], [], start
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and text[j] not in '"\n':
                j += 2 if text[j] == "\\" else 1
            current.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "(\n":
            break
        if c == ")":
            args.append("".join(current).strip())
            return args, i + 1
        if c == ",":
            args.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    raise Failure(f"{where}: a declaration must be on one line, with plain arguments")


def parse_declaration(kind, args, where):
    fields = KINDS[kind]
    if len(args) != len(fields):
        raise Failure(f"{where}: JSW_{kind} takes {len(fields)} arguments, got {len(args)}")
    decl = {"kind": kind, "where": where}
    for field, arg in zip(fields, args):
        if field == "name":
            m = NAME.match(arg)
            if not m:
                raise Failure(f"{where}: the name must be a plain string literal, got {arg}")
            decl["name"] = m.group(1)
        elif field == "spec":
            m = NUMBER.match(arg)
            if not m or int(m.group(1), 0) > 0xFFFF:
                raise Failure(f"{where}: the argument specification must be a 16-bit integer "
                              f"literal, got {arg}")
            decl["spec"] = int(m.group(1), 0)
        else:
            if not IDENT.match(arg):
                raise Failure(f"{where}: {field} must be an identifier, got {arg}")
            decl[field] = arg
    if decl.get("fn", "").startswith("jsw_namespace_"):
        raise Failure(f"{where}: names starting jsw_namespace_ are the generator's own")
    return decl


def read_declarations(path):
    with open(path, encoding="latin-1") as f:
        text, literals = strip_comments(f.read())
    for m in re.finditer(r"\bJSW_([A-Z_]+)\s*\(", text):
        if any(a <= m.start() < b for a, b in literals):
            continue
        where = f"{path}:{text.count(chr(10), 0, m.start()) + 1}"
        kind = m.group(1)
        if kind not in KINDS:
            raise Failure(f"{where}: unknown declaration JSW_{kind}")
        args, _ = split_arguments(text, m.end(), where)
        yield parse_declaration(kind, args, where)


def name_key(name):
    return name.encode("latin-1")  # byte order, as strcmp compares


class Tables:
    def __init__(self):
        self.classes = {}      # name -> {entry, spec, flags, where}
        self.lists = {}        # ("global",) / (cls, "static") / (cls, "proto") -> [member]
        self.hooks = {"INIT": {}, "KILL": {}, "IDLE": {}}
        self.functions = {}    # fn -> (spec, where): every declared entry point with a word
        self.generated = []    # generated namespace entry points

    def function(self, fn, spec, where):
        seen = self.functions.get(fn)
        if seen and seen[0] != spec:
            raise Failure(f"{where}: {fn} was declared with 0x{seen[0]:04x} at {seen[1]}")
        self.functions.setdefault(fn, (spec, where))

    def add_class(self, d, entry, spec, flags):
        if d["cls"] in self.classes:
            raise Failure(f"{d['where']}: class {d['cls']} is already declared at "
                          f"{self.classes[d['cls']]['where']}")
        for other, c in self.classes.items():
            if c["entry"] == entry:
                raise Failure(f"{d['where']}: {entry} is already the entry point of {other}; "
                              "a class is known by its entry point")
        self.classes[d["cls"]] = {"entry": entry, "spec": spec, "flags": flags,
                                  "where": d["where"]}

    def add(self, d):
        kind = d["kind"]
        if kind in ("FUNCTION", "STATIC", "METHOD", "CLASS"):
            self.function(d["fn"], d["spec"], d["where"])
        if kind == "FUNCTION":
            self.lists.setdefault(("global",), []).append(d)
        elif kind == "STATIC":
            self.lists.setdefault((d["cls"], "static"), []).append(d)
        elif kind == "METHOD":
            self.lists.setdefault((d["cls"], "proto"), []).append(d)
        elif kind == "CLASS":
            self.add_class(d, d["fn"], d["spec"], ["JSWC_GLOBAL"])
        elif kind in ("NAMESPACE", "LIBRARY"):
            entry = "jsw_namespace_" + d["cls"]
            self.generated.append(entry)
            self.add_class(d, entry, NAMESPACE_SPEC,
                           ["JSWC_GLOBAL" if kind == "NAMESPACE" else "JSWC_LIBRARY"])
        else:
            if d["library"] not in HOOK_ORDER:
                raise Failure(f"{d['where']}: library {d['library']} has no place in the hook "
                              f"order ({', '.join(HOOK_ORDER)}); add it in gen_wrappers.py")
            if d["library"] in self.hooks[kind]:
                raise Failure(f"{d['where']}: a second {kind.lower()} hook for {d['library']}")
            self.hooks[kind][d["library"]] = d["fn"]

    def finish(self):
        """Adds the global classes to the global list and checks that everything is reachable."""
        glob = self.lists.setdefault(("global",), [])
        for cls, c in self.classes.items():
            if cls in BY_KIND:
                c["flags"].append("JSWC_BY_KIND")
            if "JSWC_GLOBAL" in c["flags"]:
                glob.append({"name": cls, "fn": c["entry"], "spec": c["spec"], "where": c["where"]})
        for key, members in self.lists.items():
            if key[0] != "global":
                cls, part = key
                c = self.classes.get(cls)
                reachable = (c is not None) if part == "static" else (
                    cls in BY_KIND or (c is not None and "JSWC_GLOBAL" in c["flags"]))
                if not reachable:
                    need = ("JSW_CLASS, JSW_NAMESPACE or JSW_LIBRARY" if part == "static"
                            else "JSW_CLASS or JSW_NAMESPACE")
                    raise Failure(f"{members[0]['where']}: {cls} members are unreachable: "
                                  f"declare the class with {need}")
            members.sort(key=lambda m: name_key(m["name"]))
            for a, b in zip(members, members[1:]):
                if a["name"] == b["name"]:
                    raise Failure(f"{b['where']}: {list_title(key)} already has {a['name']!r} "
                                  f"({a['where']})")
            if len(members) > MAX_LIST:
                raise Failure(f"{members[0]['where']}: {list_title(key)} has {len(members)} "
                              f"entries, more than {MAX_LIST}")
            if sum(len(m["name"]) + 1 for m in members) > MAX_NAMES:
                raise Failure(f"{members[0]['where']}: the names of {list_title(key)} exceed "
                              f"{MAX_NAMES} bytes")
            assert all(name_key(a["name"]) < name_key(b["name"])
                       for a, b in zip(members, members[1:]))


def list_title(key):
    return "the global list" if key == ("global",) else (
        key[0] if key[1] == "static" else key[0] + ".prototype")


def list_ident(key):
    return "global" if key == ("global",) else f"{key[0]}_{key[1]}"


def c_string(name):
    return '"' + name + '\\0"'


def entry(fn):
    return f"reinterpret_cast<JsNativeFunction>(&{fn})"


def emit(t, tables_name, callers, sources):
    out = ["// Generated by scripts/gen_wrappers.py from the JSW_ declaration lines of:"]
    out += [f"//   {os.path.basename(s)}" for s in sources]
    out += ["// Do not edit.", '#include "jswrapper.h"', ""]

    out.append("// ---- entry points, declared as their modules declare them")
    for fn, (spec, _) in sorted(t.functions.items()):
        out.append(f"JsnFunction<0x{spec:04x}> {fn};")
    hooks = {k: [(lib, t.hooks[k][lib]) for lib in HOOK_ORDER if lib in t.hooks[k]]
             for k in t.hooks}
    for kind, ret in (("INIT", "void"), ("KILL", "void"), ("IDLE", "bool")):
        out += [f"{ret} {fn}();" for _, fn in hooks[kind]]
    out.append("")

    out.append("// ---- one marker per declaration line (a line not read here fails to link)")
    marked = sorted(set(t.functions) | set(t.generated) |
                    {fn for k in hooks for _, fn in hooks[k]})
    for fn in marked:
        out.append(f"extern const char jswDeclared_{fn};")
        out.append(f"const char jswDeclared_{fn} = 0;")
    out += ["", "namespace {"]

    for fn in t.generated:
        out.append(f"JsVar *{fn}() {{ return jswNewNamespaceObject(); }}")

    # Lists with identical contents share one list (the error classes' toString, for example).
    keys, canonical, seen = [], {}, {}
    for key in sorted(t.lists, key=lambda k: (k != ("global",), list_ident(k))):
        content = tuple((m["name"], m["fn"], m["spec"]) for m in t.lists[key])
        if key != ("global",) and content in seen:
            canonical[key] = seen[content]
            continue
        seen.setdefault(content, key)
        canonical[key] = key
        keys.append(key)
    for key in keys:
        members, ident = t.lists[key], list_ident(key)
        shared = [list_title(k) for k in t.lists if canonical[k] == key and k != key]
        out.append("")
        out.append(f"// {', '.join([list_title(key)] + shared)}")
        if not members:
            out.append(f'const JswSymbolList jswList_{ident} = {{nullptr, 0, ""}};')
            continue
        out.append(f"const char jswNames_{ident}[] =")
        out += [f"    {c_string(m['name'])}" for m in members]
        out[-1] += ";"
        out.append(f"const JswSymbol jswSymbols_{ident}[] = {{")
        offset = 0
        for m in members:
            out.append(f"    {{{offset}, {entry(m['fn'])}, 0x{m['spec']:04x}}}, // {m['name']}")
            offset += len(m["name"]) + 1
        out.append("};")
        out.append(f"const JswSymbolList jswList_{ident} = "
                   f"{{jswSymbols_{ident}, {len(members)}, jswNames_{ident}}};")

    out += ["", "const JswSymbolList *const jswAllLists[] = {"]
    out += [f"    &jswList_{list_ident(k)}," for k in keys]
    out.append("};")

    def list_ref(cls, part):
        key = (cls, part)
        return f"&jswList_{list_ident(canonical[key])}" if key in t.lists else "nullptr"

    classes = sorted(t.classes.items(), key=lambda kv: name_key(kv[0]))
    if classes:
        out += ["", "const JswClass jswClasses[] = {"]
        for cls, c in classes:
            out.append(f'    {{"{cls}", {entry(c["entry"])}, 0x{c["spec"]:04x}, '
                       f'{"|".join(c["flags"])}, {list_ref(cls, "static")}, '
                       f'{list_ref(cls, "proto")}}},')
        out.append("};")

    for kind, typ in (("INIT", "JswHook"), ("KILL", "JswHook"), ("IDLE", "JswIdleHook")):
        if hooks[kind]:
            out.append(f"const {typ} jsw{kind.title()}Hooks[] = {{" +
                       ", ".join(f"&{fn}" for _, fn in hooks[kind]) + "};")
    out += ["} // namespace", ""]

    def hook_fields(kind):
        return (f"jsw{kind.title()}Hooks, {len(hooks[kind])}" if hooks[kind] else "nullptr, 0")

    kind_lists = [f"/* {cls} */ {list_ref(cls, 'proto')}" for cls in BY_KIND]
    out += [f"extern const JswTables {tables_name};",
            f"const JswTables {tables_name} = {{",
            "    &jswList_global,",
            f"    jswAllLists, {len(keys)},",
            f"    {'jswClasses' if classes else 'nullptr'}, {len(classes)},",
            "    " + ",\n    ".join(kind_lists) + ",",
            f"    {hook_fields('INIT')},",
            f"    {hook_fields('KILL')},",
            f"    {hook_fields('IDLE')},",
            "};"]

    if callers:
        specs = sorted({spec for spec, _ in t.functions.values()} |
                       ({NAMESPACE_SPEC} if t.generated else set()))
        out += ["", "JsnCaller jsnFindExactCaller(uint16_t spec) {", "  switch (spec) {"]
        out += [f"  case 0x{s:04x}: return &jsnCallExact<0x{s:04x}>;" for s in specs]
        out += ["  default: return nullptr;", "  }", "}"]
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", required=True)
    ap.add_argument("--tables", default="jswTables", help="name of the JswTables record")
    ap.add_argument("--callers", action="store_true", help="also define jsnFindExactCaller")
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args(argv)
    tables = Tables()
    try:
        for path in args.sources:
            for decl in read_declarations(path):
                tables.add(decl)
        tables.finish()
    except (Failure, OSError) as e:
        print(f"gen_wrappers: {e}", file=sys.stderr)
        return 1
    text = emit(tables, args.tables, args.callers, args.sources)
    with open(args.output, "w", encoding="latin-1") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
