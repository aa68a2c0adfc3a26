#!/usr/bin/env python3
"""Lists every call that shows a box or ends the process in the given folders, as file:line: text.

Below the front ends, code returns what happened and the front end decides what the player sees and
whether the program ends. Assertions (VASSERT, platform::AssertionFailed) show a box and end the process
too: the skin keeps them, the engine and the layers beneath it throw instead (VCHECK).

    front_end_calls.py ROOT FOLDER...     exit 1 when a .cpp or .h under ROOT/FOLDER makes such a call
    front_end_calls.py --assertions ROOT FOLDER...
                                          the same, assertions counted as such calls
    front_end_calls.py --check-sample FILE
        exit 1 unless the calls found in FILE are exactly on the lines marked "// call", and the
        assertions exactly on the lines marked "// assertion"
"""
import pathlib
import re
import sys

# Each pattern is matched in code with comments and literals blanked, so only real uses count. A member
# call (loop.exit(), process->terminate()) is no end of the process; a qualified one must name std or the
# global namespace.
FREE = r"(?<![\w.>])(?:(?:std)?::)?"
PATTERNS = [
    re.compile(r"(?<![\w.>])(?:platform::)?MessageBox\s*\("),
    re.compile(r"(?<![\w.>])(?:platform::)?ShowExceptionBox\s*\("),
    re.compile(r"(?<![\w.>])(?:platform::)?ExitProcess\s*\("),
    re.compile(FREE + r"(?:exit|_exit|_Exit|abort|quick_exit|terminate)\s*\("),
    re.compile(r"\bQ(?:Core|Gui)?Application::(?:quit|exit)\b"),
    re.compile(r"\b(?:qApp|qGuiApp|QCoreApplication::instance\(\))\s*->\s*(?:quit|exit)\s*\("),
]
ASSERTIONS = [
    re.compile(r"(?<![\w.>])VASSERT\s*\("),
    re.compile(r"(?<![\w.>])(?:platform::)?AssertionFailed\s*\("),
]


def blank_comments_and_literals(text):
    """The text with comments, string and character literals replaced by spaces; line breaks kept."""
    out = []
    i, n = 0, len(text)

    def blank(segment):
        out.append(re.sub(r"[^\n]", " ", segment))

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(text[i:end])
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(text[i:end])
            i = end
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and not re.match(r"\w", text[i - 1 : i] or " "):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            blank(text[i:end])
            i = end
        elif c in "\"'":
            # A quote inside a number is a digit separator (1'000'000).
            token = re.search(r"[\w.]*$", text[max(0, i - 64) : i]).group(0)
            if c == "'" and token[:1].isdigit():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(text[i : j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def calls(path, patterns=PATTERNS):
    """(line number, original line) of every offending call in the file."""
    text = path.read_text(encoding="utf-8", errors="replace")
    code = blank_comments_and_literals(text).split("\n")
    lines = text.split("\n")
    return [(k + 1, lines[k].strip()) for k, line in enumerate(code) if any(p.search(line) for p in patterns)]


def check_sample(path):
    """0 when the sample's marks and what the scan finds agree, else 1 with the differences printed."""
    marks = path.read_text(encoding="utf-8").split("\n")
    agree = True
    for mark, patterns in (("// call", PATTERNS), ("// assertion", ASSERTIONS)):
        found = {number for number, _ in calls(path, patterns)}
        marked = {k + 1 for k, line in enumerate(marks) if line.rstrip().endswith(mark)}
        for number in sorted(found - marked):
            print(f"{path}:{number}: found but not marked {mark!r}")
        for number in sorted(marked - found):
            print(f"{path}:{number}: marked {mark!r} but not found")
        agree = agree and found == marked
    return 0 if agree else 1


def main(argv):
    if len(argv) == 3 and argv[1] == "--check-sample":
        return check_sample(pathlib.Path(argv[2]))
    patterns = PATTERNS
    if len(argv) > 1 and argv[1] == "--assertions":
        patterns = PATTERNS + ASSERTIONS
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    offences = 0
    for folder in argv[2:]:
        if not (root / folder).is_dir():
            print(f"{root / folder}: no such folder", file=sys.stderr)
            return 2
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for number, line in calls(path, patterns):
                print(f"{path.relative_to(root)}:{number}: {line}")
                offences += 1
    if offences:
        print(f"{offences} call(s) that show a box or end the process; return a value and let the front end decide")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
