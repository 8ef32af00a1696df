#!/usr/bin/env python3
"""Stand-ins for the language toolchain in tests: the build tool, the compiler and the formatter.

The three programs (bin/vorn, bin/vornc, bin/vornfmt) answer exactly the command lines that the
system gives them and nothing else: any other command line exits with status 97. Each run
appends one JSON line to the log of the test process that started it. README.md beside this
file gives the command lines, the markers that steer the answers, and the log format. Only the
standard library is used, and nothing is shared with the code under test.
"""

import json
import os
import resource
import signal
import sys

UNEXPECTED_COMMAND_LINE = 97
# The directory of the per-process run logs; a run started without it logs nothing.
LOG_DIR_VARIABLE = "TAVIK_FAKE_TOOLCHAIN_LOG_DIR"
SOURCE_SUFFIXES = (".trw", ".trw.md")
SEGMENT_MARKER = "///|"

# Markers in source lines and the diagnostics they stand for: (level, code, message).
CHECK_MARKERS = {
    "@warning": ("warning", 1001, "unused value"),
    "@error": ("error", 2001, "type mismatch"),
}
# A warning filed under a blank path, and one under a path relative to the module directory.
BLANK_PATH_MARKER = "@blank-path"
RELATIVE_PATH_MARKER = "@relative-path"
SYNTAX_MARKER = "@syntax-error"
FORMAT_ERROR_MARKER = "@format-error"
FORMAT_WARNING_MARKER = "@format-warning"
# A text to check holding it makes `vornc` and `vorn check` crash as a failed assertion ends a
# program: a message on standard error, then SIGABRT.
CRASH_MARKER = "@crash"
# Present in the working directory of `vorn publish`, it makes the publication fail.
PUBLISH_FAILS_FILE = "PUBLISH_FAILS"
# Present there, its text becomes the "version" of the module file the publication leaves.
PUBLISH_VERSION_FILE = "PUBLISH_VERSION"
MODULE_FILE = "vorn.mod.json"
# What a build check leaves in its target directory.
BUILD_OUTPUT_FILE = "fake-build-output.txt"


def log_run(program, args):
    directory = os.environ.get(LOG_DIR_VARIABLE)
    if not directory:
        return
    os.makedirs(directory, exist_ok=True)
    record = {"argv": [program] + args, "cwd": os.getcwd(), "env": sorted(os.environ)}
    line = (json.dumps(record, ensure_ascii=False) + "\n").encode()
    # One append per run keeps the lines of runs that overlap apart.
    fd = os.open(os.path.join(directory, f"{os.getppid()}.jsonl"),
                 os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)


def utf16_column(text, index):
    """The 1-based column, in UTF-16 code units, of the character at `index` of `text`."""
    return len(text[:index].encode("utf-16-le")) // 2 + 1


def diagnostic(level, path, line, col, end_col, message, code):
    return json.dumps({
        "level": level,
        "loc": {"path": path, "start": {"line": line, "col": col},
                "end": {"line": line, "col": end_col}},
        "message": message,
        "error_code": code,
    }, ensure_ascii=False)


def marker_diagnostics(lines, path, markers):
    """One diagnostic per marker occurrence, line by line; `markers` maps a marker to
    (level, code, message, path or None for `path`)."""
    out = []
    for number, text in enumerate(lines, start=1):
        for marker, (level, code, message, where) in markers.items():
            index = text.find(marker)
            if index < 0:
                continue
            col = utf16_column(text, index)
            end = utf16_column(text, index + len(marker))
            out.append((level, diagnostic(level, path if where is None else where, number, col,
                                          end, message, code)))
    return out


def write_out(stdout, stderr):
    sys.stdout.buffer.write(stdout.encode())
    sys.stdout.buffer.flush()
    sys.stderr.buffer.write(stderr.encode())
    sys.stderr.buffer.flush()


def crash(program):
    write_out("", f"{program}: internal error: assertion failed\n")
    # A crash under test leaves no core file behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(signal.SIGABRT, signal.SIG_DFL)
    os.abort()


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def segments_of(lines):
    """(offset, count) of each segment: the lines before the first marker line, then one
    segment per marker line up to the next."""
    starts = [i for i, line in enumerate(lines) if line.startswith(SEGMENT_MARKER)]
    bounds = [0] + starts + [len(lines)]
    return [(bounds[i], bounds[i + 1] - bounds[i]) for i in range(len(bounds) - 1)]


def without_segment(lines, index):
    segments = segments_of(lines)
    if not 0 <= index < len(segments):
        raise ValueError(f"segment {index} out of range")
    offset, count = segments[index]
    return lines[:offset] + lines[offset + count:]


def source_files(directory, recursive):
    found = []
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if d != ".vornagent")
        found.extend(os.path.join(root, f) for f in sorted(files) if f.endswith(SOURCE_SUFFIXES))
        if not recursive:
            break
    return found


def parse_check_args(args):
    """The options of `vorn check`, or None when the command line is not the system's."""
    if args[:2] != ["check", "--output-json"]:
        return None
    rest = args[2:]
    options = {}
    for name in ("--package-path", "--patch-file", "--target-dir"):
        if len(rest) >= 2 and rest[0] == name:
            options[name] = rest[1]
            rest = rest[2:]
    if len(rest) != 2 or rest[0] != "--directory":
        return None
    options["--directory"] = rest[1]
    return options


def check_markers():
    markers = {m: (level, code, message, None) for m, (level, code, message)
               in CHECK_MARKERS.items()}
    markers[BLANK_PATH_MARKER] = ("warning", 1002, "filed nowhere", "  ")
    return markers


def vorn_check(options):
    directory = options["--directory"]
    package = options.get("--package-path")
    drops, patches = [], []
    if "--patch-file" in options:
        try:
            patch = json.loads(read_text(options["--patch-file"]))
            drops = [(d["file"], d["index"]) for d in patch["drops"]]
            patches = [(p["content"], p["name"]) for p in patch["patches"]]
        except (OSError, ValueError, KeyError, TypeError) as e:
            write_out("", f"vorn: bad patch file: {e}\n")
            return 3
    found = []
    markers = check_markers()
    for path in source_files(package or directory, recursive=package is None):
        real = os.path.realpath(path)
        lines = read_text(path).split("\n")
        for file, index in drops:
            if file in (path, real):
                try:
                    lines = without_segment(lines, index)
                except ValueError as e:
                    write_out("", f"vorn: bad drop for {file}: {e}\n")
                    return 3
        if any(CRASH_MARKER in line for line in lines):
            crash("vorn")
        file_markers = dict(markers)
        file_markers[RELATIVE_PATH_MARKER] = ("warning", 1003, "relative path",
                                              os.path.relpath(real, directory))
        found += marker_diagnostics(lines, real, file_markers)
    for content, name in patches:
        if CRASH_MARKER in content:
            crash("vorn")
        found += marker_diagnostics(content.split("\n"), os.path.join(package or directory, name),
                                    markers)
    if "--target-dir" in options:
        with open(os.path.join(options["--target-dir"], BUILD_OUTPUT_FILE), "w") as f:
            f.write("built\n")
    warnings = [text for level, text in found if level == "warning"]
    errors = [text for level, text in found if level == "error"]
    # Warnings on standard output, the last one without a line end; errors on standard error.
    stdout = f"Checking {directory}\r\n" + "\n".join(warnings)
    stderr = "".join(e + "\n" for e in errors)
    stderr += f"Finished: {len(warnings)} warning(s), {len(errors)} error(s)"
    write_out(stdout, stderr)
    return 1 if found else 0


def vorn_ide(command, query):
    if query == "empty":
        return 0
    if query in ("fail-1", "fail-2"):
        what = "matching symbols" if command == "goto-definition" else "references"
        write_out(f"No {what} found for query '{query}'\n", "vorn ide: the query failed\n")
        return int(query[-1])
    if command == "goto-definition":
        write_out(f"Found 1 symbols match query '{query}':\n  fn @lib.{query} (src/lib.trw:1:1)\n",
                  "")
    else:
        write_out(f"src/lib.trw:3:5: {query}\n", "")
    return 0


def vorn_publish():
    if os.path.exists(PUBLISH_FAILS_FILE):
        write_out("Publishing...\n", "error: the registry refused the module\n")
        return 1
    if os.path.exists(PUBLISH_VERSION_FILE):
        with open(MODULE_FILE, encoding="utf-8") as f:
            module = json.load(f)
        module["version"] = read_text(PUBLISH_VERSION_FILE).strip()
        with open(MODULE_FILE, "w", encoding="utf-8") as f:
            json.dump(module, f)
    write_out(f"Published the module in {os.getcwd()}\n", "")
    return 0


def vorn(args):
    options = parse_check_args(args)
    if options is not None:
        return vorn_check(options)
    if (len(args) == 4 and args[0] == "ide" and args[1] in ("goto-definition", "find-references")
            and args[2] == "-query"):
        return vorn_ide(args[1], args[3])
    if args == ["publish"]:
        return vorn_publish()
    return None


def vornc(args):
    if len(args) != 6 or args[:5] != ["compile", "-no-intermediate-file", "-stop-after-parsing",
                                      "-error-format", "json"]:
        return None
    path = args[5]
    try:
        lines = read_text(path).split("\n")
    except (OSError, ValueError) as e:
        write_out("", f"vornc: cannot read {path}: {e}\n")
        return 2
    if any(CRASH_MARKER in line for line in lines):
        crash("vornc")
    found = [text for _, text in marker_diagnostics(
        lines, path, {SYNTAX_MARKER: ("error", 3001, "unexpected token", None)})]
    # Diagnostics on standard output, the last one without a line end.
    write_out(f"vornc: parsing {path}\r\n" + "\n".join(found),
              f"vornc: {len(found)} syntax error(s)\n")
    return 1 if found else 0


def normalise(text):
    lines = [line.rstrip(" \t\r") for line in text.split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    return "\n".join(lines) + "\n" if lines else ""


def vornfmt(args):
    if args != ["-"]:
        return None
    text = sys.stdin.buffer.read().decode("utf-8", errors="replace")
    for number, line in enumerate(text.split("\n"), start=1):
        if FORMAT_ERROR_MARKER in line:
            write_out("partial output", f"vornfmt: cannot format line {number}")
            return 2
    warning = "vornfmt: warning: odd layout\n" if FORMAT_WARNING_MARKER in text else ""
    write_out(normalise(text), warning)
    return 0


PROGRAMS = {"vorn": vorn, "vornc": vornc, "vornfmt": vornfmt}


def main(program):
    args = sys.argv[1:]
    log_run(program, args)
    status = PROGRAMS[program](args)
    if status is None:
        write_out("", f"fake {program}: unexpected command line: {json.dumps(args)}\n")
        status = UNEXPECTED_COMMAND_LINE
    sys.exit(status)
