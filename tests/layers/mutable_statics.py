#!/usr/bin/env python3
"""Lists the mutable variables of static storage in static libraries, as reported by binutils' nm.

State belongs to the object that does the job: the engine, the window and the skin hold no variable at
namespace scope, no class-static and no function-local static that can change after start-up.

    mutable_statics.py LIBRARY...         exit 1 when a library defines such a variable
    mutable_statics.py --check-sample LIBRARY
        exit 1 unless the variables found are exactly those whose names begin with "mutable"
"""
import re
import subprocess
import sys

# nm's letters for data objects: uninitialised (B, b), initialised (D, d), GNU unique (u: inline and
# template statics) and weak (V, v).
OBJECT_CLASSES = set("BbDduVv")

# Sections that cannot change once the program is loaded: literals and constants, and tables of pointers
# the loader fixes up and then protects (constexpr tables, vtables, typeinfo).
READ_ONLY_SECTION = re.compile(r"^\.(?:rodata|data\.rel\.ro)(?:\.|$)")

# What lands in a writable section and is constant all the same, or is no variable of ours. By pattern,
# each for its reason:
ALLOWED = [
    # The compiler's own: one-time initialisation flags, references to exception personalities, and
    # what vtables and typeinfo are made of.
    re.compile(r"^guard variable for "),
    re.compile(r"^DW\.ref\."),
    re.compile(r"^(?:vtable|VTT|construction vtable|typeinfo|typeinfo name) for "),
    # Qt's own: moc's meta-object data, the meta-type interfaces and the version tag.
    re.compile(r"(?:^|::)staticMetaObject$"),
    re.compile(r"^qt_(?:incomplete_metaTypeArray|meta_stringdata|meta_data)"),
    re.compile(r"^QtPrivate::QMetaTypeInterfaceWrapper<.*>::metaType$"),
    re.compile(r"^qt_version_tag"),
    # The sanitizers' own bookkeeping in an instrumented build.
    re.compile(r"^__(?:odr_asan|asan|tsan|ubsan)"),
    # Constants, named kUpperCamelCase by our rules: a QString or table built at start-up lands in .bss
    # though nothing writes it afterwards.
    re.compile(r"(?:^|::)k[A-Z]\w*$"),
]


def symbols(library):
    """(object file, name, nm class, section) of every defined symbol of the library."""
    out = subprocess.run(
        ["nm", "--demangle", "--format=sysv", "--defined-only", library],
        check=True, capture_output=True, text=True,
    ).stdout
    member = library
    for line in out.splitlines():
        m = re.match(r"^Symbols from .*\[(.*)\]:$", line)
        if m:
            member = m.group(1)
            continue
        fields = line.split("|")
        if len(fields) < 7:
            continue
        # A demangled name may hold "|" itself (operator|): the six columns are counted from the right.
        name = re.sub(r"\[abi:\w+\]", "", "|".join(fields[:-6]).strip())
        kind, section = fields[-5].strip(), fields[-1].strip()
        yield member, name, kind, section


def mutable_statics(library):
    found = set()
    for member, name, kind, section in symbols(library):
        if kind not in OBJECT_CLASSES or READ_ONLY_SECTION.match(section):
            continue
        if any(p.search(name) for p in ALLOWED):
            continue
        found.add((member, name, section))
    return sorted(found)


def main(argv):
    if len(argv) == 3 and argv[1] == "--check-sample":
        found = {name for _, name, _ in mutable_statics(argv[2])}
        short = {re.sub(r".*::", "", name) for name in found}
        expected = {"mutableCounter", "mutableHidden", "mutableShared", "mutableInline", "mutablePerThread",
                    "mutableLocal", "mutableInTemplate"}
        for name in sorted(short - expected):
            print(f"found but not meant to be: {name}")
        for name in sorted(expected - short):
            print(f"missed: {name}")
        return 0 if short == expected else 1
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    offences = 0
    for library in argv[1:]:
        for member, name, section in mutable_statics(library):
            print(f"{library}[{member}]: {name} ({section})")
            offences += 1
    if offences:
        print(f"{offences} mutable static variable(s): make each a member of the object that does the job")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
