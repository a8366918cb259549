"""The order in which a run of many workers hands out its tests, and the figures that tell how well it was spread."""

import heapq
import json
import statistics
from types import SimpleNamespace

import pytest
from harness import balance
from test_temporary_files import run_planted


def items(*nodeids):
    return [SimpleNamespace(nodeid=nodeid) for nodeid in nodeids]


def sharing_in(*files):
    return lambda item: balance.file_of(item.nodeid) in files


def test_the_longest_go_first_and_a_files_shared_fixture_is_made_once_for_each_batch():
    durations = {
        "a.py::one": 30, "a.py::two": 30, "a.py::three": 1,
        "b.py::x": 20,
        "s.py::t1": 10, "s.py::t2": 10, "s.py::t3": 10, "s.py::t4": 10,
        "c.py::known": 3, "c.py::also": 5,
    }
    collected = items(*durations, "c.py::new", "d.py::new")
    ordered = [item.nodeid for item in balance.order(collected, durations, sharing_in("s.py"))]

    # The batches of s.py are as long as the longest test at the most, in the file's order; the two longest tests,
    # of one file, are parted by a batch as long; the new test of a timed file counts as its file's median, 4 s, and
    # that of a file never timed as the median of all, 10 s; the tests of c.py meet only at the end.
    assert ordered == [
        "a.py::one",
        "s.py::t1", "s.py::t2", "s.py::t3",
        "a.py::two",
        "b.py::x",
        "s.py::t4",
        "d.py::new",
        "c.py::also",
        "a.py::three",
        "c.py::new",
        "c.py::known",
    ]
    runs = [[ordered[index] for index in run] for run in balance.runs_of(ordered)]
    assert runs[:3] == [["a.py::one"], ["s.py::t1", "s.py::t2", "s.py::t3"], ["a.py::two"]]
    assert sorted(ordered) == sorted(item.nodeid for item in collected)
    assert balance.estimates(["c.py::new", "d.py::new"], durations) == {"c.py::new": 4, "d.py::new": 10}


def test_the_tests_of_one_file_that_share_nothing_go_to_several_workers():
    # A run of one file alone, or the last tests of the suite, all of one file: each run is as long as the longest test
    # at the most, as a batch is, so that one worker is not left with the rest of the file while the others stop.
    durations = {"f.py::long": 3, **{f"f.py::t{case}": 1 for case in range(6)}}
    ordered = [item.nodeid for item in balance.order(items(*durations), durations, sharing_in())]
    runs = [[ordered[index] for index in run] for run in balance.runs_of(ordered, durations)]
    assert runs == [["f.py::long"], ["f.py::t0", "f.py::t1", "f.py::t2"], ["f.py::t3", "f.py::t4", "f.py::t5"]]
    # Of two workers, the first holds the longest test and the run after it; the second takes the last run.
    assert simulated_wall_time(durations, 2, sharing_in()) == (6, 9)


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


def simulated_wall_time(durations, workers, sharing):
    """The seconds that a run of the tests of `durations` takes with the scheduler of the suite, and the sum of the
    tests' times."""
    collection = [item.nodeid for item in balance.order(items(*durations), durations, sharing)]
    config = SimpleNamespace(getvalue=lambda name: [f"{workers}*popen"] if name == "tx" else None)
    scheduler = balance.LongestFirst(config, durations=durations)
    nodes = [Worker(f"gw{number}") for number in range(workers)]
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


@pytest.mark.parametrize("workers", [8, 15])
def test_the_recorded_suite_keeps_every_worker_busy_to_its_end(workers):
    durations = balance.read_durations()
    assert len(durations) > 1000
    # The file of the most tests, as though they all shared a fixture.
    most = statistics.mode(balance.file_of(nodeid) for nodeid in durations)
    for sharing in (sharing_in(), sharing_in(most)):
        wall, total = simulated_wall_time(durations, workers, sharing)
        assert wall / (total / workers) <= 1.1, (wall, total)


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
    (tmp_path / "suite" / "durations.json").write_text(json.dumps(PLANTED_DURATIONS))
    log = tmp_path / "record"
    result, _, _ = run_planted(tmp_path, PLANTED, "--numprocesses", "2", environment={"RECORD": str(log)})
    assert result.returncode == 0, result.stdout + result.stderr

    by_worker = {}
    for line in log.read_text().splitlines():
        worker, what = line.split()
        by_worker.setdefault(worker, []).append(what)
    assert set(by_worker) == {"gw0", "gw1"}, by_worker
    # The longest first: the shared file's tests in batches as long as the longest test at the most, 90 s and 30 s,
    # and the new test as long as the median of all, 77.5 s.
    order = ["a0", "b0", "a1", "s0", "s1", "s2", "b1", "a2", "new", "b2", "s3"]
    for done in by_worker.values():
        tests = [what for what in done if what != "made"]
        assert tests == [what for what in order if what in tests], by_worker
    # Each batch runs on one worker, after its fixture is made. A worker that the other leaves behind may be handed the
    # last batch right after the first, while it still holds the fixture, which is then made once.
    kept = any(done[index : index + 2] == ["s2", "s3"] for done in by_worker.values() for index in range(len(done)))
    made = ["made"] * (1 if kept else 2)
    assert sorted(what for done in by_worker.values() for what in done) == sorted([*order, *made]), by_worker
    assert any(done[index : index + 4] == ["made", "s0", "s1", "s2"] for done in by_worker.values() for index in
               range(len(done))), by_worker
    assert any(done[done.index("s3") - 1] in ("made", "s2") for done in by_worker.values() if "s3" in done), by_worker


JUNIT = """<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" errors="0" failures="1" skipped="1" tests="4" time="30.0">
<testcase classname="test_a" name="test_one" time="20.0"/>
<testcase classname="test_a" name="test_case[x y]" time="10.5"><failure message="no"/></testcase>
<testcase classname="test_b.TestGroup" name="test_in_a_class" time="9.5"/>
<testcase classname="" name="test_gone.py" time="0"><error message="not found"/></testcase>
</testsuite></testsuites>
"""


def test_the_spread_of_a_run_and_its_times_are_read_from_its_report(tmp_path):
    report = tmp_path / "run.xml"
    report.write_text(JUNIT)
    # 40 s of tests over 2 workers could have ended in 20 s.
    assert balance.spread(report, 2) == (30.0, 40.0, 1.5)

    durations = tmp_path / "durations.json"
    durations.write_text(json.dumps({"test_a.py::test_one": 3.0, "test_a.py::test_old": 1.0, "test_gone.py::t": 1.0}))
    for name in ("test_a.py", "test_b.py"):
        (tmp_path / name).write_text("")
    assert balance.record(report, durations) == (3, 4)
    assert json.loads(durations.read_text()) == {
        "test_a.py::test_case[x y]": 10.5,
        "test_a.py::test_old": 1.0,
        "test_a.py::test_one": 20.0,
        "test_b.py::TestGroup::test_in_a_class": 9.5,
    }
