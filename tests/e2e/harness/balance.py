"""Keeps every worker of a run busy to its end: the tests go out longest first, by the times that `durations.json`
records, one run at a time to whichever worker is ready for more; and the figures that tell how well a run was spread.

A run is one test, or a batch of the tests of a file that share a fixture of the file's own, which would otherwise be
made again by every worker that ran one of them. Every worker collects the tests in the order that `batches` gives and
writes the sizes of its batches where the scheduler, which sees only the tests' names, reads them.

    python3 -m harness.balance ratio <junit.xml> <workers>    # wall time over the tests' time spread over the workers
    python3 -m harness.balance record <junit.xml>             # takes the passed tests' times into durations.json
"""

import json
import os
import sys
import xml.etree.ElementTree as ElementTree
from collections import deque
from pathlib import Path

from xdist.scheduler import LoadScheduling

DURATIONS = Path(__file__).resolve().parent.parent / "durations.json"
# What a test is taken to last when no test of its file has been timed: longer than most, so that a new file goes out
# early, where however long its tests turn out to be they cannot keep the end of the run waiting.
UNKNOWN_SECONDS = 5.0
# The scopes of the fixtures that the tests of one file share; a session's are made once by each worker anyway.
SHARED_SCOPES = {"class", "module", "package"}


def file_of(nodeid):
    return nodeid.partition("::")[0]


def read_durations(path=DURATIONS):
    """The recorded seconds of each test by its node id; none where nothing is recorded."""
    try:
        return json.loads(path.read_text())
    except FileNotFoundError:
        return {}


def estimates(nodeids, durations):
    """The seconds that each test is expected to last: its recorded time, or else that of the longest recorded test of
    its file, which is never shorter than the file's median, or else `UNKNOWN_SECONDS`."""
    longest = {}
    for nodeid, seconds in durations.items():
        file = file_of(nodeid)
        longest[file] = max(longest.get(file, 0.0), seconds)
    return {nodeid: durations.get(nodeid, longest.get(file_of(nodeid), UNKNOWN_SECONDS)) for nodeid in nodeids}


def timed(nodeid, durations):
    """Whether the test has a time of its own to go by: one that was recorded, and is more than nothing. Any other
    goes out alone, as nothing tells how many such tests one worker could take at once."""
    return durations.get(nodeid, 0) > 0


def shares_fixtures(item):
    """Whether the test uses a fixture that the other tests of its file or class share."""
    definitions = getattr(item, "_fixtureinfo", None)
    if definitions is None:
        return False
    return any(chain[-1].scope in SHARED_SCOPES for chain in definitions.name2fixturedefs.values() if chain)


def batches(items, durations, sharing=shares_fixtures, workers=None):
    """`items` in batches, in the order in which a run of many workers hands them out. The timed tests of a file that
    share a fixture form batches, in the file's order, each as long as the longest test at the most: no longer than
    what a worker may be left with at the end anyway, yet long enough that the fixture is made a few times only. In a
    run of `workers` that is short beside its longest test, a batch is also no longer than half of what each worker
    has to do, so that the run still holds enough pieces to spread. Every other test is a batch of its own. The
    batches go longest first; among equal ones the collection's order holds."""
    seconds = estimates([item.nodeid for item in items], durations)
    limit = max(seconds.values(), default=0)
    if workers:
        limit = min(limit, sum(seconds.values()) / (2 * workers))
    files = {}
    for item in items:
        files.setdefault(file_of(item.nodeid), []).append(item)
    made = []
    for tests in files.values():
        shared = any(sharing(item) for item in tests)
        batch, total = [], 0.0
        for item in tests:
            lasting = seconds[item.nodeid]
            joins = (shared and batch and timed(batch[-1].nodeid, durations) and timed(item.nodeid, durations)
                     and total + lasting <= limit)
            if batch and not joins:
                made.append((total, batch))
                batch, total = [], 0.0
            batch.append(item)
            total += lasting
        made.append((total, batch))
    # Python's sort is stable.
    return [batch for _, batch in sorted(made, key=lambda made: -made[0])]


def write_sizes(directory, name, made):
    """Leaves the sizes of the batches `made` for the scheduler, in a file of the worker `name` in `directory`."""
    path = Path(directory) / f"{name}.json"
    written = path.with_suffix(".partial")
    written.write_text(json.dumps([len(batch) for batch in made]))
    os.replace(written, path)


def read_sizes(directory, tests):
    """The sizes of the batches that a worker collected, whose sizes add up to `tests`; none where no such file is."""
    for path in sorted(Path(directory).glob("*.json")):
        sizes = json.loads(path.read_text())
        if sum(sizes) == tests:
            return sizes
    return None


class LongestFirst(LoadScheduling):
    """Hands out the runs of the collection in its order, one at a time to each worker that is about to run short. A
    worker begins a test only once it knows the next one, so it holds the test that it runs and one more: that one is
    promised to it before anyone knows which worker will be free first. At the start every worker takes one of the
    longest runs before any takes a second, and a worker whose first run is a single test is promised one of the
    shortest beside it, so that no worker holds two long runs in turn while another has none. Where fewer runs are
    left than such workers, those whose first runs are shortest take them, and the longer of two promised runs goes
    beside the shorter of two first runs. Later each worker that is down to its last test takes the longest run
    waiting, and nothing else is promised, so that at the end no worker has a queue while another waits.

    The runs are the batches whose sizes the workers left in `directory`; where none are found, each test is a run."""

    def __init__(self, config, log=None, directory=None):
        super().__init__(config, log)
        self.directory = directory

    def schedule(self):
        assert self.collection_is_completed
        if self.collection is not None:
            for node in self.nodes:
                self.check_schedule(node)
            return
        if not self._check_nodes_have_same_collection():
            self.log("**Different tests collected, aborting run**")
            return
        self.collection = list(self.node2collection.values())[0]
        sizes = read_sizes(self.directory, len(self.collection)) if self.directory else None
        if sizes is None:
            self.log("no batches were left by the workers: every test goes out alone")
            sizes = [1] * len(self.collection)
        self.pending, start = deque(), 0
        for size in sizes:
            self.pending.append(list(range(start, start + size)))
            start += size
        for node in self.nodes:
            if self.pending:
                self.send(node, self.pending.popleft())
        # The workers took their first runs longest first, so the last of them holds the shortest; the runs left are
        # longest first as well, and each worker takes the shortest runs from the end, the longest of them first.
        alone = [node for node in reversed(self.nodes) if len(self.node2pending[node]) == 1]
        promised = [self.pending.pop() for _ in range(min(len(alone), len(self.pending)))]
        for node, run in zip(alone, reversed(promised)):
            self.send(node, run)
        for node in self.nodes:
            self.check_schedule(node)

    def send(self, node, run):
        self.node2pending[node].extend(run)
        node.send_runtest_some(run)

    def check_schedule(self, node, duration=0):
        if node.shutting_down:
            return
        while self.pending and len(self.node2pending[node]) < 2:
            self.send(node, self.pending.popleft())
        if not self.pending:
            node.shutdown()

    def mark_test_pending(self, item):
        self.pending.appendleft([self.collection.index(item)])
        for node in self.node2pending:
            self.check_schedule(node)

    def remove_node(self, node):
        """Gives the tests of a worker that crashed to the others; returns the one that it was running."""
        pending = self.node2pending.pop(node)
        if not pending:
            return None
        crashed = self.collection[pending.pop(0)]
        if pending:
            self.pending.appendleft(pending)
        for other in self.node2pending:
            self.check_schedule(other)
        return crashed


def lagging(ran, passed, durations, whole_files):
    """Where the durations lag behind a run: the tests in `passed`, whose times the run could record, that they do not
    name, and those that they name in one of `whole_files`, whose every test the run took, that are not in `ran`."""
    missing = sorted(nodeid for nodeid in passed if nodeid not in durations)
    gone = sorted(nodeid for nodeid in durations if file_of(nodeid) in whole_files and nodeid not in ran)
    return missing, gone


def junit_cases(path):
    """The whole run's seconds, the seconds of each test by its node id, and the node ids of the tests that passed,
    from pytest's JUnit XML report."""
    root = ElementTree.parse(path).getroot()
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    cases, passed = {}, set()
    for case in suite.iter("testcase"):
        module, _, within = case.get("classname", "").partition(".")
        if not module:
            continue
        nodeid = "::".join([f"{module}.py", *filter(None, within.split(".")), case.get("name")])
        cases[nodeid] = float(case.get("time", 0))
        if all(case.find(outcome) is None for outcome in ("skipped", "failure", "error")):
            passed.add(nodeid)
    return float(suite.get("time")), cases, passed


def spread(path, workers):
    """The run's wall time, the sum of its tests' times, and the ratio of the first to the second spread over the
    workers: 1 for a run in which every worker worked to the end."""
    wall, cases, _ = junit_cases(path)
    total = sum(cases.values())
    return wall, total, wall / (total / workers) if total else float("nan")


def record(path, durations_path=DURATIONS):
    """Takes the times of the tests that passed in the report into the durations file, and forgets those of files that
    are gone. A skipped or failed test took no time that its next run would take, so it keeps what it had."""
    _, cases, passed = junit_cases(path)
    durations = read_durations(durations_path)
    durations.update({nodeid: round(cases[nodeid], 1) for nodeid in passed})
    directory = durations_path.parent
    kept = {nodeid: seconds for nodeid, seconds in durations.items() if (directory / file_of(nodeid)).exists()}
    durations_path.write_text(json.dumps(dict(sorted(kept.items())), indent=0) + "\n")
    return len(passed), len(kept)


def main(arguments):
    try:
        return run(arguments)
    except (OSError, ElementTree.ParseError) as error:
        print(f"cannot read {arguments[1]}: {error}", file=sys.stderr)
        return 1


def run(arguments):
    if len(arguments) == 3 and arguments[0] == "ratio":
        workers = int(arguments[2])
        wall, total, ratio = spread(Path(arguments[1]), workers)
        print(f"{wall:.0f} s of wall time for {total:.0f} s of tests' time over {workers} workers "
              f"({total / workers:.0f} s each): a ratio of {ratio:.2f}")
        return 0
    if len(arguments) == 2 and arguments[0] == "record":
        measured, kept = record(Path(arguments[1]))
        print(f"{measured} passed tests' times taken into {DURATIONS.name}, which now holds {kept}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
