"""The README's first hour, typed in two terminals at the same moment: whichever terminal's build takes the tree
first, the other waits for it, so each terminal's commands may run only what its own build made. And what a newcomer
reads before it: which tests `-k` selects, and which directories the unit tests leave to the end-to-end tests."""

import os
import re
import subprocess
import sys

from harness.programs import ROOT

PROGRAMS = sorted(main.parent.name for main in (ROOT / "src" / "apps").glob("*/main.cpp"))
PROGRAM_NAME = re.compile(r"\bquorvane(?:d|-[a-z]+)\b")


def first_hour_section():
    readme = (ROOT / "README.md").read_text()
    return readme.split("\n## A first hour\n", 1)[1].split("\n## ", 1)[0]


def first_hour_blocks():
    return re.findall(r"```sh\n(.*?)```", first_hour_section(), re.S)


def built_by(line, script):
    """The programs that a line which runs `scripts/<script>` builds before anything after it runs."""
    if script == "run":
        # scripts/run builds with the one build line of its own.
        targets = re.search(r"^build (.*)$", (ROOT / "scripts" / "run").read_text(), re.M)[1].split()
    else:
        targets = line.split("scripts/build", 1)[1].split()
    return set(PROGRAMS) if "programs" in targets else set(targets)


def test_each_terminal_builds_every_program_that_its_commands_run():
    first, *second = first_hour_blocks()
    assert "scripts/run" in first and second, "the first hour no longer starts the node in a terminal of its own"
    lines = [line for block in second for line in block.splitlines()]
    builds = [line for line in lines if line.startswith("scripts/build")]
    assert builds and lines.index(builds[0]) < min(i for i, line in enumerate(lines) if PROGRAM_NAME.search(line)
                                                   and not line.startswith("scripts/"))
    used = {name for line in lines if not line.startswith("scripts/") for name in PROGRAM_NAME.findall(line)}
    assert used <= built_by(builds[0], "build"), used - built_by(builds[0], "build")
    first_line = next(line for line in first.splitlines() if line.startswith("scripts/run"))
    assert "quorvaned" in built_by(first_line, "run")


def test_each_block_is_typed_in_a_terminal_that_finds_its_programs():
    """The text before a block that speaks of a terminal says in which one the block is typed; the first block starts
    the node in the first terminal, and a block typed there runs no program by its bare name, since only the second
    terminal puts the programs on its PATH."""
    pieces = re.split(r"```sh\n(.*?)```", first_hour_section(), flags=re.S)
    terminal, path_set = None, set()
    for number, (text, block) in enumerate(zip(pieces[0::2], pieces[1::2])):
        named = re.findall(r"\bin\s+(?:a|the)\s+(first|second)\s+terminal\b", text, re.I)
        if number == 0:
            terminal = "first"
        elif "terminal" in text:
            assert named, f"the text before block {number + 1} speaks of a terminal but not of the one to type it in"
            terminal = named[-1].lower()
        if re.search(r"^PATH=\$PWD/build/bin:", block, re.M):
            path_set.add(terminal)
        bare = {name for line in block.splitlines() if not line.startswith("scripts/")
                for name in PROGRAM_NAME.findall(line)}
        assert not bare or terminal in path_set, (number + 1, terminal, bare)
    assert path_set == {"second"}


def test_the_layout_names_the_directories_of_src_that_have_no_unit_tests():
    layout = (ROOT / "doc" / "architecture.md").read_text()
    unit = re.search(r"^tests/unit/ +(.*?)\n(?=\S)", layout, re.M | re.S)[1]
    named = re.search(r"in directories named as those of src/ \(([^)]*?) have none", " ".join(unit.split()))
    assert named, "doc/architecture.md does not say which directories of src/ have no unit tests"
    directories = {path: {entry.name for entry in (ROOT / path).iterdir() if entry.is_dir()}
                   for path in ("src", "tests/unit")}
    assert directories["tests/unit"] <= directories["src"], directories["tests/unit"] - directories["src"]
    assert set(re.findall(r"(\w+)/", named[1])) == directories["src"] - directories["tests/unit"]


def test_what_the_readme_says_that_k_selects_is_what_pytest_selects():
    """The README's examples of `-k`: a word in another case selects the tests whose names hold it, and the word of a
    file's name selects every test of that file."""
    readme = " ".join((ROOT / "README.md").read_text().split())
    claim = re.search(r"`-k (\w+)` selects `(test_\w+?)\.\.\.` too, and `(test_\w+\.py) -k (\w+)` every test of that "
                      r"file", readme)
    assert claim, "the README does not say what -k selects"
    word, prefix, file, file_word = claim.groups()

    def collected(*arguments):
        environment = {name: value for name, value in os.environ.items() if not name.startswith("PYTEST_")}
        result = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider",
                                 *arguments], cwd=ROOT / "tests" / "e2e", env=environment, capture_output=True,
                                text=True, check=False)
        assert result.returncode == 0, result.stdout + result.stderr
        return {line for line in result.stdout.splitlines() if "::" in line}

    assert word != word.lower() and word.lower() in prefix
    assert any(nodeid.split("::")[-1].startswith(prefix) for nodeid in collected("-k", word)), prefix
    # Some of the file's tests do not hold the word in their own names: only the file's name selects them.
    tests = collected(file)
    assert file_word in file and any(file_word not in nodeid.split("::", 1)[1].lower() for nodeid in tests)
    assert collected(file, "-k", file_word) == tests
