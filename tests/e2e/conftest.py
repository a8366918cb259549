import pytest

pytest.register_assert_rewrite("harness")

from harness.clock import Clock  # noqa: E402
from harness.cluster import Cluster  # noqa: E402
from harness.wallet import Wallet  # noqa: E402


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


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    if report.failed:
        for value in (item.funcargs or {}).values():
            if isinstance(value, Cluster):
                report.sections += [(f"end of the log of {node}", node.log_tail()) for node in value.nodes]
