import pytest

pytest.register_assert_rewrite("harness")

from harness.clock import Clock  # noqa: E402
from harness.cluster import Cluster  # noqa: E402
from harness import ports, sanitizers  # noqa: E402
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
