import gc
import os
import shlex
import shutil
import tempfile

import pytest

pytest.register_assert_rewrite("harness")

from harness.clock import Clock  # noqa: E402
from harness.cluster import Cluster  # noqa: E402
from harness.node import Node  # noqa: E402
from harness import balance, ports, sanitizers  # noqa: E402
from harness.scratch import remove_short_directories  # noqa: E402
from harness.wallet import Wallet  # noqa: E402


@pytest.fixture(autouse=True)
def _ports_of_the_test():
    yield
    ports.release_the_tests_ports()
    # A node lets its ports go when it is collected, and the cycles between a test's objects put that off until the
    # collector runs: a worker that runs many tests would otherwise run out of its range.
    gc.collect()


@pytest.fixture
def cluster(tmp_path):
    cluster = Cluster(tmp_path)
    yield cluster
    cluster.close()


@pytest.fixture
def node(cluster):
    """A running regtest node with nothing but the genesis block."""
    return cluster.start_node()


@pytest.fixture
def wallet(node):
    """Mature coins on the chain of `node`."""
    return Wallet(node)


@pytest.fixture
def clock(node):
    """Stops the time of `node` until the test advances it."""
    return Clock(node)


def pytest_configure():
    sanitizers.install()


# A run of many workers hands its tests out longest first, one run at a time, where it distributes them with
# `--dist=load`, as it does by default; another mode keeps its own order. The workers leave the sizes of their batches
# in a directory of the run's own, where the scheduler reads them.
_batches_directory = None


def _balanced(config):
    return config.getvalue("dist") == "load"


def _batches():
    global _batches_directory
    if _batches_directory is None:
        _batches_directory = tempfile.mkdtemp(prefix="quorvane-batches-")
    return _batches_directory


@pytest.hookimpl(optionalhook=True)
def pytest_configure_node(node):
    node.workerinput["batches"] = _batches() if _balanced(node.config) else None


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    # Only the workers collect; each puts the tests in the same order and leaves the sizes of its batches beside it.
    workerinput = getattr(config, "workerinput", {})
    if workerinput.get("batches"):
        made = balance.batches(items, balance.read_durations(), workers=workerinput["workercount"])
        items[:] = [item for batch in made for item in batch]
        balance.write_sizes(workerinput["batches"], workerinput["workerid"], made)


@pytest.hookimpl(tryfirst=True, optionalhook=True)
def pytest_xdist_make_scheduler(config, log):
    return balance.LongestFirst(config, log, _batches()) if _balanced(config) else None


def pytest_unconfigure():
    sanitizers.uninstall()
    if _batches_directory is not None:
        shutil.rmtree(_batches_directory, ignore_errors=True)


# A whole run writes gigabytes of data directories. What a test that passed wrote is removed once it ends, and what
# the fixtures that its file shares made once the run ends, unless one of that file's tests failed: their reader
# finds everything that they and the file's shared fixtures left.
_failed_tests = set()
_failed_files = set()
_shared_directories = {}


def _base_directory(config):
    factory = getattr(config, "_tmp_path_factory", None)
    return factory.getbasetemp() if factory else None


def _remove(directory):
    """Removes the directory and the links to it that pytest keeps beside it."""
    shutil.rmtree(directory, ignore_errors=True)
    for link in directory.parent.iterdir():
        if link.is_symlink() and link.parent / link.readlink() == directory:
            link.unlink()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    base = _base_directory(item.config)
    before = set(base.iterdir()) if base else set()
    yield
    if base:
        own = (item.funcargs or {}).get("tmp_path")
        made = set(base.iterdir()) - before - {own}
        _shared_directories.setdefault(item.path, set()).update(made)


# Whether the run ended before it had run every test that it collected: stopped by -x or --maxfail, or interrupted.
_stopped_early = False


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_sessionfinish(session, exitstatus):
    global _stopped_early
    _stopped_early = bool(session.shouldstop or session.shouldfail) or exitstatus == pytest.ExitCode.INTERRUPTED
    # The terminal's summary is written in there: what follows ends the run's output.
    yield
    _remove_what_passed(session)
    if not hasattr(session.config, "workerinput"):
        _say_how_to_run_again(session.config.pluginmanager.get_plugin("terminalreporter"))


def _remove_what_passed(session):
    for path, directories in _shared_directories.items():
        if path not in _failed_files:
            for directory in directories:
                _remove(directory)
    # The end of a run removes every base directory but the last three by their numbers. A run that left nothing in
    # its own, beside pytest's lock, removes it first, so that only runs that left something count among those three.
    base = _base_directory(session.config)
    if base and base.exists() and {path.name for path in base.iterdir()} <= {".lock"}:
        _remove(base)


_OUTCOMES = ("passed", "failed", "skipped", "error", "xfailed", "xpassed")


def pytest_terminal_summary(terminalreporter, config):
    """Says where durations.json lags behind the tests that the run found, so that the next run is not spread by
    guesses."""
    if hasattr(config, "workerinput"):
        return
    ran = {report.nodeid for outcome in _OUTCOMES for report in terminalreporter.stats.get(outcome, [])
           if "::" in report.nodeid}
    # A file's gone tests show only where the run took every test of it, and ran them all.
    narrowed = (config.option.keyword or config.option.markexpr or terminalreporter.stats.get("deselected")
                or _stopped_early)
    named = {balance.file_of(argument) for argument in config.args if "::" in argument}
    whole = set() if narrowed else {balance.file_of(nodeid) for nodeid in ran} - named
    passed = {report.nodeid for report in terminalreporter.stats.get("passed", [])}
    missing, gone = balance.lagging(ran, passed, balance.read_durations(), whole)
    if not missing and not gone:
        return
    terminalreporter.write_sep("-", f"{balance.DURATIONS.name} lags behind the tests")
    if missing:
        terminalreporter.write_line(f"tests that passed with no time recorded ({len(missing)}): {_some(missing)}")
    if gone:
        terminalreporter.write_line(f"recorded tests that no longer exist ({len(gone)}): {_some(gone)}")
    terminalreporter.write_line(f"A run with --junitxml=<report> and then scripts/test durations <report> records the "
                                f"times of the tests that pass; a test that no longer exists is removed from "
                                f"{balance.DURATIONS.name} by hand.")


def _some(names, shown=5):
    return ", ".join(names[:shown]) + (f" and {len(names) - shown} more" if len(names) > shown else "")


NOT_FOUND = "not found:"


@pytest.hookimpl(tryfirst=True)
def pytest_collection_finish(session):
    """Reports each file asked for that does not exist, and each test asked for by a name that its file does not hold,
    as a collection that failed, which a run of many workers shows too, rather than a run in which no test ran."""
    missing = {}
    for argument in session.config.args:
        path = argument.partition("::")[0]
        if not (session.config.invocation_params.dir / path).exists():
            missing[path] = f"{NOT_FOUND} {path}: no such file"
    for argument, _ in getattr(session, "_notfound", []):
        path, _, name = argument.partition("::")
        nodeid = f"{os.path.relpath(path, session.config.rootpath)}::{name}" if name else argument
        missing[nodeid] = f"{NOT_FOUND} {nodeid}: no test named {name!r} in that file" if name else f"{NOT_FOUND} {nodeid}"
    for nodeid, message in missing.items():
        session.ihook.pytest_collectreport(report=pytest.CollectReport(nodeid, "failed", message, []))


def _say_how_to_run_again(terminalreporter):
    """Ends the output with the commands that run each failed test again."""
    if terminalreporter is None:
        return
    reports = terminalreporter.stats.get("failed", []) + terminalreporter.stats.get("error", [])
    # A name that was not found is no test to run again.
    failed = dict.fromkeys(report.nodeid for report in reports if not str(report.longrepr).startswith(NOT_FOUND))
    if not failed:
        return
    preset = f"PRESET={shlex.quote(os.environ['PRESET'])} " if os.environ.get("PRESET") else ""
    terminalreporter.write_sep("-", "to run a failed test again, from the repository's root")
    for nodeid in failed:
        terminalreporter.write_line(f"{preset}scripts/test e2e {shlex.quote(nodeid)}")


def _nodes_of(value, depth=1):
    """The nodes that a fixture's value is, holds in its cluster, or holds in one of its attributes, as a file's shared
    fixture keeps its node or cluster in an object of its own."""
    if isinstance(value, Node):
        return [value]
    if isinstance(value, Cluster):
        return value.nodes
    if depth == 0 or not hasattr(value, "__dict__"):
        return []
    return [node for attribute in vars(value).values() for node in _nodes_of(attribute, depth - 1)]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    # A report written during this phase fails it, whatever the test made of the program's status.
    if reports := sanitizers.new_reports():
        if not report.failed:
            report.outcome, report.longrepr = "failed", "a sanitizer reported a fault"
        report.sections.append(("sanitizer reports", reports))
    if report.failed:
        nodes = dict.fromkeys(node for value in (item.funcargs or {}).values() for node in _nodes_of(value))
        report.sections += [(f"end of the log of {node}", node.log_tail()) for node in nodes]
        _failed_tests.add(item.nodeid)
        _failed_files.add(item.path)
    if report.when == "teardown":
        remove_short_directories()
        own = (item.funcargs or {}).get("tmp_path")
        if own and item.nodeid not in _failed_tests:
            _remove(own)
