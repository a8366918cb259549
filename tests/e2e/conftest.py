import os
import shlex
import shutil

import pytest

pytest.register_assert_rewrite("harness")

from harness.clock import Clock  # noqa: E402
from harness.cluster import Cluster  # noqa: E402
from harness import ports, sanitizers  # noqa: E402
from harness.scratch import remove_short_directories  # noqa: E402
from harness.wallet import Wallet  # noqa: E402


@pytest.fixture(autouse=True)
def _ports_of_the_test():
    yield
    ports.release_the_tests_ports()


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


def pytest_unconfigure():
    sanitizers.uninstall()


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


def pytest_sessionfinish(session):
    for path, directories in _shared_directories.items():
        if path not in _failed_files:
            for directory in directories:
                _remove(directory)
    base = _base_directory(session.config)
    if base and base.exists() and not any(base.iterdir()):
        base.rmdir()


def pytest_terminal_summary(terminalreporter):
    reports = terminalreporter.stats.get("failed", []) + terminalreporter.stats.get("error", [])
    failed = dict.fromkeys(report.nodeid for report in reports)
    if not failed:
        return
    preset = f"PRESET={shlex.quote(os.environ['PRESET'])} " if os.environ.get("PRESET") else ""
    terminalreporter.write_sep("-", "to run a failed test again, from the repository's root")
    for nodeid in failed:
        terminalreporter.write_line(f"{preset}scripts/test e2e {shlex.quote(nodeid)}")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    # A report written during this phase fails it, whatever the test made of the program's status.
    if reports := sanitizers.new_reports():
        if not report.failed:
            report.outcome, report.longrepr = "failed", "a sanitizer reported a fault"
        report.sections.append(("sanitizer reports", reports))
    if report.failed:
        for value in (item.funcargs or {}).values():
            if isinstance(value, Cluster):
                report.sections += [(f"end of the log of {node}", node.log_tail()) for node in value.nodes]
        _failed_tests.add(item.nodeid)
        _failed_files.add(item.path)
    if report.when == "teardown":
        remove_short_directories()
        own = (item.funcargs or {}).get("tmp_path")
        if own and item.nodeid not in _failed_tests:
            _remove(own)
