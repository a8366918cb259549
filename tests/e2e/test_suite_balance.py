"""The order in which a run of many workers hands out its tests, and the figures that tell how well it was spread."""

import heapq
import json
import shutil
import statistics
import tempfile
from types import SimpleNamespace
from xml.sax.saxutils import escape

import pytest
from harness import balance
from test_temporary_files import run_planted


def items(*nodeids):
    return [SimpleNamespace(nodeid=nodeid) for nodeid in nodeids]


def sharing_in(*files):
    return lambda item: balance.file_of(item.nodeid) in files


def test_the_longest_go_first_and_a_files_shared_fixture_is_made_once_for_each_batch_of_timed_tests():
    durations = {
        "a.py::one": 30, "a.py::two": 30, "a.py::three": 1,
        "b.py::x": 20,
        "s.py::t0": 0, "s.py::t1": 10, "s.py::t2": 10, "s.py::t3": 10, "s.py::t4": 10,
        "c.py::known": 3, "c.py::also": 6,
    }
    collected = items(*durations, "s.py::new", "c.py::new", "d.py::new")
    made = [[item.nodeid for item in batch] for batch in balance.batches(collected, durations, sharing_in("s.py"))]

    # The batches of s.py are as long as the longest test at the most, in the file's order, and a test of no time, or
    # of none recorded, stands alone; a new test of a timed file counts as its file's longest, and that of a file never
    # timed as 5 s; the other files' tests go out one by one.
    assert made == [
        ["a.py::one"], ["a.py::two"], ["s.py::t1", "s.py::t2", "s.py::t3"],
        ["b.py::x"],
        ["s.py::t4"], ["s.py::new"],
        ["c.py::also"], ["c.py::new"],
        ["d.py::new"],
        ["c.py::known"],
        ["a.py::three"],
        ["s.py::t0"],
    ]
    assert balance.estimates(["c.py::new", "d.py::new", "s.py::new"], durations) == {
        "c.py::new": 6, "d.py::new": 5, "s.py::new": 10}


def test_the_tests_of_one_file_that_share_nothing_go_to_several_workers():
    durations = {"f.py::long": 3, **{f"f.py::t{case}": 1 for case in range(6)}}
    made = balance.batches(items(*durations), durations, sharing_in())
    assert [len(batch) for batch in made] == [1] * 7
    # The first worker runs the longest test and then one of the shortest, while the second runs the others in turn,
    # until they share the last two.
    assert simulated_wall_time(durations, 2, sharing_in()) == (5, 9)


class Worker:
    """A worker as the scheduler sees it, which runs its tests in simulated time: as a real one, it begins a test
    only once it knows the next one or has been told to stop."""

    def __init__(self, name):
        self.gateway = SimpleNamespace(id=name)
        self.shutting_down = False
        self.queue = []
        self.busy_until = None

    def send_runtest_some(self, indices):
        self.queue += indices

    def shutdown(self):
        self.shutting_down = True

    def __repr__(self):
        return self.gateway.id


def simulated_wall_time(durations, workers, sharing, known=None):
    """The seconds that a run of the tests of `durations` takes with the scheduler of the suite, which reads the times
    in `known` (by default the same), and the sum of the tests' times."""
    known = durations if known is None else known
    made = balance.batches(items(*durations), known, sharing, workers)
    collection = [item.nodeid for batch in made for item in batch]
    config = SimpleNamespace(getvalue=lambda name: [f"{workers}*popen"] if name == "tx" else None)
    nodes = [Worker(f"gw{number}") for number in range(workers)]
    with tempfile.TemporaryDirectory() as directory:
        balance.write_sizes(directory, "gw0", made)
        scheduler = balance.LongestFirst(config, directory=directory)
        for node in nodes:
            scheduler.add_node(node)
            scheduler.add_node_collection(node, collection)
        scheduler.schedule()
    now, running, ran = 0.0, [], []

    def begin(node):
        if node.busy_until is None and (len(node.queue) >= 2 or node.queue and node.shutting_down):
            node.busy_until = now + durations[collection[node.queue[0]]]
            heapq.heappush(running, (node.busy_until, node.gateway.id, node))

    for node in nodes:
        begin(node)
    while running:
        now, _, node = heapq.heappop(running)
        index = node.queue.pop(0)
        node.busy_until = None
        ran.append(index)
        scheduler.mark_test_complete(node, index)
        for other in nodes:
            begin(other)
    assert sorted(ran) == list(range(len(collection))) and scheduler.tests_finished
    return now, sum(durations.values())


def spread_where_the_longest_allows(durations, workers, sharing, known=None):
    """The simulated wall time over the least that the run could take: its work spread over the workers, or its
    longest test where that is longer."""
    wall, total = simulated_wall_time(durations, workers, sharing, known)
    return wall / max(total / workers, max(durations.values()))


def test_a_small_run_ends_as_soon_as_its_pieces_allow():
    # Five tests on four workers: one worker runs two of them, and the two shortest together end soonest.
    five = {f"f.py::t{number}": seconds for number, seconds in enumerate([5.5, 4.6, 4.2, 4.1, 3.9])}
    assert simulated_wall_time(five, 4, sharing_in())[0] == 4.1 + 3.9
    # One file that shares a fixture, whose short tests, batched up to its longest test, would make a few long
    # batches, one of which a worker with a single long test would be promised.
    shared = {f"s.py::t{number}": seconds for number, seconds in enumerate(
        [2.5, 0.9, 1.3, 1.8, 0.3, 4.7, 1.6, 1.1, 1.6, 1.6, 3.9, 3.9, 9.9, 10.7])}
    assert spread_where_the_longest_allows(shared, 4, sharing_in("s.py")) <= 1.35, simulated_wall_time(
        shared, 4, sharing_in("s.py"))


RECORDED = balance.read_durations()
DAMAGED, ENCRYPTION, JOURNALS = "test_wallet_damaged_files.py", "test_wallet_encryption.py", "test_wallet_journals.py"
FAILED_CREATIONS = "test_wallet_failed_creations.py"


def recorded(*files):
    return {nodeid: seconds for nodeid, seconds in RECORDED.items() if balance.file_of(nodeid) in files}


def without(durations, drop):
    return {nodeid: seconds for nodeid, seconds in durations.items() if not drop(nodeid)}


def recorded_from_a_run_that_skipped_or_failed(directory, durations, skipped, failed):
    """What `record` keeps of a run of the tests of `durations` in which those of `skipped` were skipped, at no time,
    and those of `failed` failed early, a tenth of their time, over a file that held the times of an earlier run."""
    cases = []
    for nodeid, seconds in durations.items():
        file, name = nodeid.split("::")
        outcome = "<skipped/>" if nodeid in skipped else '<failure message="no"/>' if nodeid in failed else ""
        time = 0.0 if nodeid in skipped else seconds / 10 if nodeid in failed else seconds
        cases.append(f'<testcase classname="{file[:-3]}" name="{escape(name, {chr(34): "&quot;"})}" time="{time}">'
                     f"{outcome}</testcase>")
    report = directory / "run.xml"
    report.write_text(f'<testsuites><testsuite name="pytest" time="1">{"".join(cases)}</testsuite></testsuites>')
    times = directory / "durations.json"
    times.write_text(json.dumps(durations))
    for file in {balance.file_of(nodeid) for nodeid in durations}:
        (directory / file).touch()
    balance.record(report, times)
    return json.loads(times.read_text())


# Each case: the tests of a run with their real times, and what the scheduler knows of them.
RUNS = {
    "one file alone": lambda _: (recorded(DAMAGED), None, sharing_in()),
    "one file alone that shares a fixture": lambda _: (recorded(ENCRYPTION), None, sharing_in(ENCRYPTION)),
    "a few files": lambda _: (recorded(DAMAGED, ENCRYPTION, JOURNALS), None, sharing_in(JOURNALS)),
    "-k encrypt": lambda _: (without(RECORDED, lambda nodeid: "encrypt" not in nodeid.lower()), None, sharing_in()),
    "a file whose times are missing": lambda _: (
        recorded(DAMAGED, ENCRYPTION, FAILED_CREATIONS), recorded(DAMAGED, ENCRYPTION), sharing_in()),
    "a file whose times are missing that holds the longest test": lambda _: (
        recorded(DAMAGED, ENCRYPTION), recorded(ENCRYPTION), sharing_in()),
    "a file's longest test whose time is missing": lambda _: (
        recorded(DAMAGED, ENCRYPTION), without(recorded(DAMAGED, ENCRYPTION), lambda nodeid: "million" in nodeid),
        sharing_in()),
    "a file whose tests were recorded while skipped": lambda _: (
        recorded(DAMAGED), dict.fromkeys(recorded(DAMAGED), 0.0), sharing_in()),
    "skipped and failed tests recorded": lambda directory: (
        recorded(DAMAGED, ENCRYPTION),
        recorded_from_a_run_that_skipped_or_failed(
            directory, recorded(DAMAGED, ENCRYPTION), skipped=recorded(DAMAGED),
            failed=[nodeid for nodeid in recorded(ENCRYPTION) if "long_hardened_range" in nodeid]),
        sharing_in(ENCRYPTION)),
}


@pytest.mark.parametrize("workers", [4, 15])
@pytest.mark.parametrize("run", RUNS)
def test_every_run_is_spread_over_its_workers_as_far_as_its_longest_test_allows(tmp_path, run, workers):
    durations, known, sharing = RUNS[run](tmp_path)
    assert len(durations) >= 10 and max(durations.values()) > 10, durations
    ratio = spread_where_the_longest_allows(durations, workers, sharing, known)
    assert ratio <= 1.35, simulated_wall_time(durations, workers, sharing, known)


RECORDING = """
import os

@pytest.fixture(scope="session")
def record():
    def record(what):
        with open(os.environ["RECORD"], "a") as log:
            log.write(f"{os.environ['PYTEST_XDIST_WORKER']} {what}\\n")
    return record
"""
PLANTED = {
    "recording.py": RECORDING,
    "test_a.py": """
from recording import record

@pytest.mark.parametrize("case", range(3))
def test_case(case, record):
    record(f"a{case}")
""",
    "test_b.py": """
from recording import record

@pytest.mark.parametrize("case", range(3))
def test_case(case, record):
    record(f"b{case}")
""",
    "test_shared.py": """
from recording import record

@pytest.fixture(scope="module")
def made(record):
    record("made")

@pytest.mark.parametrize("case", range(4))
def test_case(case, made, record):
    record(f"s{case}")
""",
    "test_new.py": """
from recording import record

def test_new(record):
    record("new")
""",
}
PLANTED_DURATIONS = {
    **{f"test_a.py::test_case[{case}]": seconds for case, seconds in enumerate([100, 90, 80])},
    **{f"test_b.py::test_case[{case}]": seconds for case, seconds in enumerate([95, 85, 75])},
    **{f"test_shared.py::test_case[{case}]": 30 for case in range(4)},
}


def test_a_run_of_two_workers_takes_the_longest_first_and_a_shared_fixtures_tests_together(tmp_path):
    (tmp_path / "suite").mkdir()
    gone = "test_b.py::test_case[3]"
    (tmp_path / "suite" / "durations.json").write_text(json.dumps({**PLANTED_DURATIONS, gone: 1.0}))
    log = tmp_path / "record"
    result, _, _ = run_planted(tmp_path, PLANTED, "--numprocesses", "2", environment={"RECORD": str(log)})
    assert result.returncode == 0, result.stdout + result.stderr
    # The run says which of its tests the recorded times lack, and which that they name its files no longer hold.
    assert "durations.json lags behind the tests" in result.stdout, result.stdout
    assert "tests that passed with no time recorded (1): test_new.py::test_new\n" in result.stdout, result.stdout
    assert f"recorded tests that no longer exist (1): {gone}\n" in result.stdout, result.stdout
    # A run narrowed by -k does not take what it did not select for gone.
    (tmp_path / "narrowed" / "suite").mkdir(parents=True)
    shutil.copy(tmp_path / "suite" / "durations.json", tmp_path / "narrowed" / "suite")
    narrowed, _, _ = run_planted(tmp_path / "narrowed", PLANTED, "--numprocesses", "2", "-k",
                                 "test_b or test_new", environment={"RECORD": str(tmp_path / "narrowed" / "record")})
    assert narrowed.returncode == 0, narrowed.stdout + narrowed.stderr
    assert "tests that passed with no time recorded (1): test_new.py::test_new\n" in narrowed.stdout, narrowed.stdout
    assert "recorded tests that no longer exist" not in narrowed.stdout, narrowed.stdout
    # Nor does a run that its first failure stopped, in one process or over workers: what it left undone still exists.
    failing = {**PLANTED, "test_a.py": """
@pytest.mark.parametrize("case", range(3))
def test_case(case):
    assert case != 0
"""}
    for workers in ([], ["--numprocesses", "2"]):
        stopped_at = tmp_path / f"stopped over {len(workers)}"
        (stopped_at / "suite").mkdir(parents=True)
        shutil.copy(tmp_path / "suite" / "durations.json", stopped_at / "suite")
        stopped, _, _ = run_planted(stopped_at, failing, *workers, "-x",
                                    environment={"RECORD": str(stopped_at / "record")})
        assert "1 failed" in stopped.stdout, stopped.stdout + stopped.stderr
        assert "recorded tests that no longer exist" not in stopped.stdout, stopped.stdout

    by_worker = {}
    for line in log.read_text().splitlines():
        worker, what = line.split()
        by_worker.setdefault(worker, []).append(what)
    assert set(by_worker) == {"gw0", "gw1"}, by_worker
    tests = {worker: [what for what in done if what != "made"] for worker, done in by_worker.items()}
    # Each worker begins with one of the two longest tests and then one of the shortest runs, the new test, counted as
    # 5 s, and the shared file's last batch; after that the runs go out longest first: the shared file's tests in
    # batches as long as the longest test at the most, 90 s and 30 s.
    assert sorted(done[0] for done in tests.values()) == ["a0", "b0"], by_worker
    assert sorted(done[1] for done in tests.values()) == ["new", "s3"], by_worker
    longest_first = ["a1", "s0", "s1", "s2", "b1", "a2", "b2"]
    for done in tests.values():
        assert done[2:] == [what for what in longest_first if what in done[2:]], by_worker
    assert sorted(sum(tests.values(), [])) == sorted(["a0", "b0", "new", "s3", *longest_first])
    # Each batch runs on one worker, after its fixture is made, which a worker that runs the first batch right after
    # the second keeps.
    kept = any(done[index : index + 2] == ["s3", "s0"] for done in by_worker.values() for index in range(len(done)))
    assert sum(done.count("made") for done in by_worker.values()) == (1 if kept else 2), by_worker
    assert any(done[index : index + 4] in (["made", "s0", "s1", "s2"], ["s3", "s0", "s1", "s2"])
               for done in by_worker.values() for index in range(len(done))), by_worker
    assert any(done[done.index("s3") - 1] == "made" for done in by_worker.values() if "s3" in done), by_worker


JUNIT = """<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" errors="1" failures="1" skipped="1" tests="6" time="30.0">
<testcase classname="test_a" name="test_one" time="20.0"/>
<testcase classname="test_a" name="test_case[x y]" time="10.5"><failure message="no"/></testcase>
<testcase classname="test_a" name="test_skipped" time="0.0"><skipped message="no strace"/></testcase>
<testcase classname="test_a" name="test_torn_down_badly" time="0.5"><error message="teardown"/></testcase>
<testcase classname="test_b.TestGroup" name="test_in_a_class" time="9.5"/>
<testcase classname="" name="test_gone.py" time="0"><error message="not found"/></testcase>
</testsuite></testsuites>
"""


def test_the_spread_of_a_run_and_the_times_of_its_passed_tests_are_read_from_its_report(tmp_path):
    report = tmp_path / "run.xml"
    report.write_text(JUNIT)
    # 40.5 s of tests over 2 workers could have ended in 20.25 s.
    assert balance.spread(report, 2) == (30.0, 40.5, 30.0 / 20.25)

    durations = tmp_path / "durations.json"
    durations.write_text(json.dumps({"test_a.py::test_one": 3.0, "test_a.py::test_old": 1.0, "test_gone.py::t": 1.0,
                                     "test_a.py::test_skipped": 4.0, "test_a.py::test_torn_down_badly": 2.0}))
    for name in ("test_a.py", "test_b.py"):
        (tmp_path / name).write_text("")
    # A skipped test, a failed one and one whose teardown failed keep the time that they had, or stay without one.
    assert balance.record(report, durations) == (2, 5)
    assert json.loads(durations.read_text()) == {
        "test_a.py::test_old": 1.0,
        "test_a.py::test_one": 20.0,
        "test_a.py::test_skipped": 4.0,
        "test_a.py::test_torn_down_badly": 2.0,
        "test_b.py::TestGroup::test_in_a_class": 9.5,
    }
