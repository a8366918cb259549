"""The help of every program, read as a user reads it: each heading stands over options, and every program and
option that a text names is one that the user can run or give."""

import os
import re

import pytest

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
