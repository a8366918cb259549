"""The help of every program, read as a user reads it: each heading stands over options, and every program and
option that a text names is one that the user can run or give."""

import os
import re

import pytest

from harness.ports import free_port
from harness.programs import ROOT, run

# The programs, as the build makes them: one of each directory of src/apps that holds a `main`.
PROGRAMS = sorted(main.parent.name for main in (ROOT / "src" / "apps").glob("*/main.cpp"))
# The line that an option or a command begins with, or an option below a command; the lines of its text stand further in.
ENTRY_LINE = re.compile(r"^ {2}(?: {5}(?=-))?([\w?-]+)", re.M)
# A heading, at the start of a line and ended by a colon, followed by an empty line.
HEADING = re.compile(r"^(\S[^\n]*:)\n\n", re.M)
PROGRAM_NAME = re.compile(r"\bquorvane(?:d|-[a-z]+)\b")
OPTION_NAMED = re.compile(r"(?<![\w/.<-])-([a-z][a-z0-9-]*[a-z0-9])")


def helps(program, home):
    """The program's help texts: the plain one, and the one with the debugging options if the program offers it. The
    daemon reads its configuration first, in the data directory below `home`."""
    environment = {**os.environ, "HOME": str(home), "QT_QPA_PLATFORM": "offscreen"}
    plain = run(program, "-help", env=environment)
    assert plain.returncode == 0, plain.stderr
    texts = [plain.stdout]
    if "-help-debug" in ENTRY_LINE.findall(plain.stdout):
        texts.append(run(program, "-help-debug", env=environment).stdout)
    return texts


@pytest.fixture(scope="module")
def help_texts(tmp_path_factory):
    return {program: helps(program, tmp_path_factory.mktemp("home")) for program in PROGRAMS}


@pytest.mark.parametrize("program", PROGRAMS)
def test_every_heading_stands_over_options(help_texts, program):
    for text in help_texts[program]:
        for heading in HEADING.finditer(text):
            rest = text[heading.end() :]
            assert ENTRY_LINE.match(rest), f"{program}'s {heading.group(1)!r} stands over nothing"


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_programs_and_options_that_a_help_names_exist(help_texts, program):
    listed = {name for texts in help_texts.values() for text in texts for name in ENTRY_LINE.findall(text)}
    for text in help_texts[program]:
        prose = "\n".join(line for line in text.splitlines() if not ENTRY_LINE.match(line))
        assert {name for name in PROGRAM_NAME.findall(prose) if name not in PROGRAMS} == set()
        named = {f"-{name}" for name in OPTION_NAMED.findall(prose)}
        unknown = {name for name in named if name not in listed and f"-{name[3:]}" not in listed}
        assert unknown == set(), f"{program}'s help names options that no program takes"


def entry(text, name):
    """The text of the entry that begins with `name`, its lines joined."""
    start = re.search(rf"^ {{2}}{re.escape(name)}\n", text, re.M)
    assert start, f"no entry {name}"
    lines = []
    for line in text[start.end() :].splitlines():
        if not line.startswith("       "):
            break
        lines.append(line.strip())
    return " ".join(lines)


def test_the_clients_help_says_that_it_speaks_tcp_and_offers_only_the_values_that_it_takes(help_texts, tmp_path):
    text = help_texts["quorvane-cli"][0]
    # The client has no IPC transport, so no text may speak of its IPC connections as if it made them.
    prose = " ".join(line.strip() for line in text.splitlines())
    assert re.findall(r"[^.]*\b(?:through|over|for|via) IPC\b[^.]*", prose) == []
    ipc = entry(text, "-ipcconnect=<address>")
    offered = re.findall(r"'([^']+)'", ipc)
    assert offered, ipc
    port = free_port()
    for value in [*offered, "0"]:
        result = run("quorvane-cli", f"-datadir={tmp_path}", f"-rpcport={port}", f"-ipcconnect={value}", "-rpcuser=u",
                     "-rpcpassword=p", "getblockcount")
        assert result.returncode == 1
        assert f"Error while attempting to communicate with server 127.0.0.1:{port}" in result.stderr, value
    refused = run("quorvane-cli", f"-datadir={tmp_path}", "-ipcconnect=unix", "getblockcount")
    assert "error: quorvane-cli was not built with IPC support" in refused.stderr


def regtest_listing(document, listed_by, not_offered):
    """What a document says of where `-regtest` is listed: the programs whose `-help-debug` lists it, under which
    heading if it says, and the programs that have no `-help-debug` and whose `-help` offers regtest only as a value of
    `-chain`. `listed_by` and `not_offered` find the text that names each set of programs."""
    prose = " ".join((ROOT / document).read_text().split())
    listers, others = re.search(listed_by, prose), re.search(not_offered, prose)
    assert listers and others, f"{document} does not say where -regtest is listed"
    heading = re.search(r'^[, ]*under "([^"]+)"', prose[listers.end() :])
    return PROGRAM_NAME.findall(listers[1]), heading and heading[1], PROGRAM_NAME.findall(others[1])


@pytest.mark.parametrize("document, listed_by, not_offered", [
    ("README.md", r"it is listed only by ((?:`quorvane[\w-]* -help-debug`(?:,| and)? ?)+)",
     r"while ((?:`quorvane[\w-]*`(?:,| and)? ?)+) have no `-help-debug` and their `-help` offers regtest only as a "
     r"value of `-chain=<chain>`"),
    ("doc/wallet.md", r"listed only by the `-help-debug` of ((?:`quorvane[\w-]*`(?:,| and)? ?)+)",
     r"its `-help` names regtest only among the values of `-chain`.*?((?:`quorvane[\w-]*`(?:,| and)? ?)+) has no "
     r"`-help-debug`"),
], ids=["README.md", "doc/wallet.md"])
def test_the_documents_say_where_regtest_is_listed(help_texts, tmp_path, document, listed_by, not_offered):
    listers, heading, others = regtest_listing(document, listed_by, not_offered)
    assert listers and others
    for program in listers:
        plain, *debug = help_texts[program]
        assert "-regtest" not in ENTRY_LINE.findall(plain), f"{program} -help lists -regtest"
        assert debug and "-regtest" in ENTRY_LINE.findall(debug[0]), f"{program} -help-debug does not list -regtest"
        if heading:
            before = debug[0][: re.search(r"^ {2}-regtest\n", debug[0], re.M).start()]
            assert HEADING.findall(before)[-1] == f"{heading}:", f"{program} lists -regtest under another heading"
    for program in others:
        plain, *debug = help_texts[program]
        assert debug == [], f"{program} -help offers -help-debug"
        refused = run(program, "-help-debug", env={**os.environ, "HOME": str(tmp_path)})
        assert refused.returncode != 0, f"{program} takes -help-debug"
        assert "-regtest" not in plain, f"{program} -help names -regtest"
        assert re.search(r"\bregtest\b", entry(plain, "-chain=<chain>")), f"{program}'s -chain does not offer regtest"
