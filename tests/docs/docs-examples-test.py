#!/usr/bin/env python3
"""Runs the examples of README.md and docs/*.md as they are written.

    docs-examples-test.py examples SOURCE_DIR BIN_DIR
    docs-examples-test.py links SOURCE_DIR
    docs-examples-test.py man SOURCE_DIR BIN_DIR

A fenced block is run when the line before its fence is one of

    <!-- example -->             the block's commands, without a program running
    <!-- example: service -->    the same, with doorlock-service serving the run folder
    <!-- example: Option.ini -->        the block is the run folder's Option.ini (GBK)
    <!-- example: Option.ini utf-8 -->  the same, saved as UTF-8

Each document gets a fresh run folder: a copy of BIN_DIR as build/bin in a temporary
folder, which is the commands' working folder. A line "$ COMMAND" (continued by lines
ending in a backslash) is a command, the lines after it up to the next command are its
standard output. All commands of a block run in one shell, so that a variable set by one
is seen by the next. A command's exit status must be the one its comment names
("# ... status N"), 0 when it names none. The day's date and time in FIAS records (the
fields DA, TI, GA, GD) are the day of the run and are compared without their digits.

The examples listen on the ports the documents name (8886, 5010), so the whole run is in
a network namespace of its own (unshare -rn): other tests on this machine and the
programs of the documents never meet.

"links" checks that every relative link of the documents names a file that is there.
"man" checks each manual page of docs/man against its program's --help: the same long
options, and no warning from man's formatter.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARKER = re.compile(r"^<!-- example(?:: (service|Option\.ini(?: utf-8)?))? -->$")
STATUS = re.compile(r"#.*\bstatus (\d+)\b")
DAY_FIELDS = re.compile(r"(?<=\|)(DA|TI|GA|GD)\d{6}(?=\|)")
LISTENING = "门锁接口监听服务器已经启动"


def documents(source):
    return [source / "README.md"] + sorted((source / "docs").glob("*.md"))


def blocks(path):
    """Yields (line number, kind, lines) of each marked block of a document."""
    lines = path.read_text(encoding="utf-8").split("\n")
    i = 0
    while i < len(lines):
        marker = MARKER.match(lines[i].strip())
        if marker and i + 1 < len(lines) and lines[i + 1].startswith("```"):
            start = i + 2
            end = start
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            if end == len(lines):
                raise SystemExit(f"{path}:{i + 1}: the example's block is not closed")
            yield start, marker.group(1) or "", lines[start:end]
            i = end
        i += 1


def commands(block):
    """Splits a console block into [command text, expected output lines]."""
    result = []
    i = 0
    while i < len(block):
        line = block[i]
        if line.startswith("$ "):
            text = [line[2:]]
            while text[-1].endswith("\\") and i + 1 < len(block):
                i += 1
                text.append(block[i])
            result.append(["\n".join(text), []])
        elif result:
            result[-1][1].append(line)
        elif line.strip():
            raise ValueError(f"output before the first command: {line!r}")
        i += 1
    return result


def normalised(lines):
    return [DAY_FIELDS.sub(lambda m: m.group(1) + "……", line) for line in lines]


class RunFolder:
    def __init__(self, bin_dir):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="docs-examples-"))
        self.bin = self.top / "build" / "bin"
        shutil.copytree(bin_dir, self.bin, symlinks=True)
        for leftover in ["Option.ini", "WrenSim.ini", "WrenSim.log"]:
            (self.bin / leftover).unlink(missing_ok=True)
        for log in self.bin.glob("*.LOG"):
            log.unlink()
        self.service = None

    def start_service(self):
        self.service_err = open(self.top / "service.err", "w+b")
        self.service = subprocess.Popen(["build/bin/doorlock-service"], cwd=self.top,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.service_err)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if LISTENING in self.service_text():
                return
            if self.service.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("doorlock-service did not start:\n" + self.service_text())

    def service_text(self):
        self.service_err.flush()
        return (self.top / "service.err").read_bytes().decode("utf-8", "replace")

    def stop_service(self):
        if self.service is None:
            return []
        service, self.service = self.service, None
        service.send_signal(signal.SIGTERM)
        try:
            status = service.wait(timeout=30)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
            return ["doorlock-service did not end within 30 s of SIGTERM"]
        if status != 0:
            return [f"doorlock-service ended with status {status}:\n" + self.service_text()]
        return []

    def remove(self):
        self.stop_service()
        shutil.rmtree(self.top, ignore_errors=True)


def run_block(folder, where, block):
    """Runs a console block; returns the list of its failures."""
    steps = commands(block)
    work = folder.top / "steps"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    script = []
    for n, (text, _) in enumerate(steps):
        script.append(f"{{\n{text}\n}} >'{work}/{n}.out' 2>'{work}/{n}.err' </dev/null\n"
                      f"echo $? >'{work}/{n}.status'\n")
    try:
        subprocess.run(["bash", "-c", "".join(script)], cwd=folder.top, timeout=120,
                       check=False)
    except subprocess.TimeoutExpired:
        return [f"{where}: the block did not end within 120 s"]
    failures = []
    for n, (text, expected) in enumerate(steps):
        status_file = work / f"{n}.status"
        if not status_file.exists():
            failures.append(f"{where}: `{text}` did not run")
            continue
        status = int(status_file.read_text())
        output = (work / f"{n}.out").read_bytes().decode("utf-8", "replace")
        errors = (work / f"{n}.err").read_bytes().decode("utf-8", "replace")
        want_status = STATUS.search(text.split("\n")[-1])
        want_status = int(want_status.group(1)) if want_status else 0
        got = output.split("\n")
        if got and got[-1] == "":
            got.pop()
        while expected and expected[-1] == "":
            expected = expected[:-1]
        problems = []
        if status != want_status:
            problems.append(f"exit status {status}, the document says {want_status}")
        if normalised(got) != normalised(expected):
            problems.append("its output differs from the document's:\n  document:\n    " +
                            "\n    ".join(expected) + "\n  output:\n    " +
                            "\n    ".join(got))
        if problems:
            failures.append(f"{where}: `{text}`: " + "; ".join(problems) +
                            ("\n  standard error:\n    " + errors.replace("\n", "\n    ")
                             if errors else ""))
    return failures


def examples(source, bin_dir):
    failures = []
    count = 0
    for path in documents(source):
        marked = list(blocks(path))
        if not marked:
            continue
        folder = RunFolder(bin_dir)
        try:
            for line, kind, block in marked:
                where = f"{path.relative_to(source)}:{line}"
                if kind.startswith("Option.ini"):
                    encoding = "utf-8" if kind.endswith("utf-8") else "gbk"
                    (folder.bin / "Option.ini").write_bytes(
                        ("\n".join(block) + "\n").encode(encoding))
                    continue
                count += 1
                if kind == "service":
                    folder.start_service()
                failures += run_block(folder, where, block)
                failures += [f"{where}: {f}" for f in folder.stop_service()]
                print(f"{where}: {len(commands(block))} commands run")
        finally:
            folder.remove()
    if count == 0:
        failures.append("no example found in the documents")
    return failures


LINK = re.compile(r"\]\(([^)\s]+)\)")


def links(source):
    failures = []
    for path in documents(source):
        text = path.read_text(encoding="utf-8")
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            file = (path.parent / target.split("#")[0]).resolve()
            if file.exists():
                continue
            failures.append(f"{path.relative_to(source)}: the link {target} names no file")
    return failures


LONG_OPTION = re.compile(r"(?<![\w-])--([a-z][a-z0-9-]*)")


def help_commands(help_text):
    """The commands a --help lists under "Commands:" or "Subcommands:"."""
    commands, listing = [], False
    for line in help_text.split("\n"):
        if re.match(r"^(Sub)?[Cc]ommands:$", line):
            listing = True
        elif listing and not line.strip():
            listing = False
        elif listing and re.match(r"^  [a-z]", line):
            commands.append(line.split()[0])
    return commands


def man_pages(source, bin_dir):
    failures = []
    pages = sorted((source / "docs" / "man").glob("*.[1-8]"))
    if len(pages) < 4:
        failures.append(f"only {len(pages)} manual pages in docs/man")
    for page in pages:
        program = bin_dir / page.stem
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        help_run = subprocess.run([str(program), "--help"], capture_output=True, env=env,
                                  timeout=30)
        if help_run.returncode != 0:
            failures.append(f"{program.name} --help: status {help_run.returncode}")
            continue
        help_text = help_run.stdout.decode("utf-8", "replace")
        help_options = set(LONG_OPTION.findall(help_text))
        roff = page.read_text(encoding="utf-8").replace("\\-", "-").replace("\\fB", "")
        man_options = set(LONG_OPTION.findall(roff))
        for missing in sorted(help_options - man_options):
            failures.append(f"{page.name}: --{missing} of --help is missing")
        for extra in sorted(man_options - help_options):
            failures.append(f"{page.name}: --{extra} is no option of {program.name} --help")
        for command in help_commands(help_text):
            if not re.search(rf"^\.BR? {re.escape(command)}\b", roff, re.M):
                failures.append(f"{page.name}: the command {command} of --help is missing")
        formatted = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)],
                                   capture_output=True, env=dict(env, MANWIDTH="80"),
                                   timeout=30)
        warnings = formatted.stderr.decode("utf-8", "replace").strip()
        if formatted.returncode != 0 or warnings:
            failures.append(f"{page.name}: man says:\n{warnings}")
        print(f"{page.name}: {len(man_options)} options, as --help")
    return failures


def main():
    mode, source = sys.argv[1], pathlib.Path(sys.argv[2])
    if mode == "examples":
        if os.environ.get("DOCS_EXAMPLES_NAMESPACE") != "1":
            probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
            if probe.returncode != 0:
                print("NOT RUN: no network namespace (unshare -rn: " +
                      probe.stderr.decode(errors="replace").strip() +
                      "); the documents' examples were not run", file=sys.stderr)
                return 77
            env = dict(os.environ, DOCS_EXAMPLES_NAMESPACE="1")
            return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv,
                                  env=env).returncode
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        failures = examples(source, pathlib.Path(sys.argv[3]))
    elif mode == "links":
        failures = links(source)
    elif mode == "man":
        failures = man_pages(source, pathlib.Path(sys.argv[3]))
    else:
        raise SystemExit(f"unknown mode {mode}")
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
