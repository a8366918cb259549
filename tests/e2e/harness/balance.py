"""Keeps every worker of a run busy to its end: the tests go out longest first, by the times that `durations.json`
records, one run at a time to whichever worker is ready for more; and the figures that tell how well a run was spread.

A run is one test, or a batch of the tests of a file that share a fixture of the file's own, which would otherwise be
made again by every worker that ran one of them. The order that `order` gives is what every worker collects, and the
scheduler reads the runs off it: consecutive tests of one file are a run, so `order` never puts a test next to one of
its own file unless the two belong together.

    python3 -m harness.balance ratio <junit.xml> <workers>    # wall time over the tests' time spread over the workers
    python3 -m harness.balance record <junit.xml>             # takes the run's times into durations.json
"""

import json
import statistics
import sys
import xml.etree.ElementTree as ElementTree
from collections import deque
from pathlib import Path

from xdist.scheduler import LoadScheduling

DURATIONS = Path(__file__).resolve().parent.parent / "durations.json"
# What a test is taken to last when neither it nor any test of its file has been timed.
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
    """The seconds that each test is expected to last: its recorded time, or else the median of those of its file's
    tests, or else that of every recorded test."""
    by_file = {}
    for nodeid, seconds in durations.items():
        by_file.setdefault(file_of(nodeid), []).append(seconds)
    overall = statistics.median(durations.values()) if durations else UNKNOWN_SECONDS
    medians = {file: statistics.median(times) for file, times in by_file.items()}
    return {nodeid: durations.get(nodeid, medians.get(file_of(nodeid), overall)) for nodeid in nodeids}


def shares_fixtures(item):
    """Whether the test uses a fixture that the other tests of its file or class share."""
    definitions = getattr(item, "_fixtureinfo", None)
    if definitions is None:
        return False
    return any(chain[-1].scope in SHARED_SCOPES for chain in definitions.name2fixturedefs.values() if chain)


def order(items, durations, sharing=shares_fixtures):
    """`items` in the order in which a run of many workers hands them out. The tests of a file that share a fixture
    form batches, in the file's order, each as long as the longest test at the most: no longer than what a worker may
    be left with at the end anyway, yet long enough that the fixture is made a few times only. Every other test is a
    batch of its own. The batches go longest first, except that a batch never follows one of its own file, where
    another is left to take."""
    seconds = estimates([item.nodeid for item in items], durations)
    limit = max(seconds.values(), default=0)
    files = {}
    for item in items:
        files.setdefault(file_of(item.nodeid), []).append(item)
    batches = []
    for file, tests in files.items():
        if not any(sharing(item) for item in tests):
            batches += [(seconds[item.nodeid], file, [item]) for item in tests]
            continue
        batch, total = [], 0.0
        for item in tests:
            if batch and total + seconds[item.nodeid] > limit:
                batches.append((total, file, batch))
                batch, total = [], 0.0
            batch.append(item)
            total += seconds[item.nodeid]
        batches.append((total, file, batch))
    # Python's sort is stable: among equal times the collection's order holds.
    waiting = sorted(batches, key=lambda batch: -batch[0])
    ordered, last = [], None
    while waiting:
        chosen = next((index for index, batch in enumerate(waiting) if batch[1] != last), 0)
        _, last, batch = waiting.pop(chosen)
        ordered += batch
    return ordered


def runs_of(nodeids, seconds=None):
    """The runs of the collection: its indices, grouped where consecutive tests are of one file, each as long as the
    longest test at the most, by the estimates in `seconds`, as `order` makes its batches. Tests of one file meet where
    no other file is left to part them, at the end or in a run of one file alone, and go to several workers still."""
    seconds = seconds or {}
    limit = max(seconds.values(), default=0)
    runs, total = [], 0.0
    for index, nodeid in enumerate(nodeids):
        lasting = seconds.get(nodeid, 0)
        if runs and file_of(nodeids[runs[-1][-1]]) == file_of(nodeid) and total + lasting <= limit:
            runs[-1].append(index)
            total += lasting
        else:
            runs.append([index])
            total = lasting
    return runs


class LongestFirst(LoadScheduling):
    """Hands out the runs of the collection in its order, one at a time to each worker that is about to run short. A
    worker holds the test that it runs and at least one more, since it must know the next test before it ends one;
    nothing else is promised to it, so that at the end no worker has a queue while another waits."""

    def __init__(self, config, log=None, durations=None):
        super().__init__(config, log)
        self.durations = read_durations() if durations is None else durations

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
        self.pending = deque(runs_of(self.collection, estimates(self.collection, self.durations)))
        for node in self.nodes:
            self.check_schedule(node)

    def check_schedule(self, node, duration=0):
        if node.shutting_down:
            return
        pending = self.node2pending[node]
        sent = []
        while self.pending and len(pending) + len(sent) < 2:
            sent += self.pending.popleft()
        if sent:
            pending.extend(sent)
            node.send_runtest_some(sent)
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


def junit_cases(path):
    """The whole run's seconds, and those of each test by its node id, from pytest's JUnit XML report."""
    root = ElementTree.parse(path).getroot()
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    cases = {}
    for case in suite.iter("testcase"):
        module, _, within = case.get("classname", "").partition(".")
        if not module:
            continue
        nodeid = "::".join([f"{module}.py", *filter(None, within.split(".")), case.get("name")])
        cases[nodeid] = float(case.get("time", 0))
    return float(suite.get("time")), cases


def spread(path, workers):
    """The run's wall time, the sum of its tests' times, and the ratio of the first to the second spread over the
    workers: 1 for a run in which every worker worked to the end."""
    wall, cases = junit_cases(path)
    total = sum(cases.values())
    return wall, total, wall / (total / workers) if total else float("nan")


def record(path, durations_path=DURATIONS):
    """Takes the times of the tests in the report into the durations file, and forgets those of files that are gone."""
    _, cases = junit_cases(path)
    durations = read_durations(durations_path)
    durations.update({nodeid: round(seconds, 1) for nodeid, seconds in cases.items()})
    directory = durations_path.parent
    kept = {nodeid: seconds for nodeid, seconds in durations.items() if (directory / file_of(nodeid)).exists()}
    durations_path.write_text(json.dumps(dict(sorted(kept.items())), indent=0) + "\n")
    return len(cases), len(kept)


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
        print(f"{measured} tests' times taken into {DURATIONS.name}, which now holds {kept}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
