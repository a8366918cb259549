"""What a start makes of what stands in the blocks directory beside the node's own files: things that are no block
file, and files that hold nothing."""

import os
import signal
import stat

import pytest
from harness.wait import wait_until
from test_block_storage import ends_when_stopped, extend, last_number, node_with_blocks

# Far longer than a start of a few hundred blocks takes; one that is held up is held for ever.
START_PATIENCE = 30
SPARSE_SIZE = 16 << 30
# Long enough that a start takes seconds to read it through.
COPY_SIZE = 64 << 20


def make_fifo(path):
    os.mkfifo(path)


def make_link_to_zeros(path):
    os.symlink("/dev/zero", path)


def make_sparse(path):
    with open(path, "wb") as file:
        file.truncate(SPARSE_SIZE)


# How each is made, and what the log calls it; a link is what it leads to.
SPECIAL = {
    "a FIFO": (make_fifo, "a FIFO"),
    "a link to /dev/zero": (make_link_to_zeros, "a character device"),
    "16 GiB of zeros, sparse": (make_sparse, None),
}


def what_stands_at(path):
    status = os.lstat(path)
    return stat.S_IFMT(status.st_mode), status.st_size, os.readlink(path) if stat.S_ISLNK(status.st_mode) else None


def bytes_read(node):
    """What the daemon has read so far through its reads of files, pipes and sockets, from its whole life."""
    for line in open(f"/proc/{node.process.pid}/io"):
        if line.startswith("rchar:"):
            return int(line.split()[1])
    raise AssertionError("no rchar")


def answers_soon(node):
    """Waits for the started daemon to answer and finish its start, for a fixed time: one that is stuck may spend
    nothing or spin, and neither ends."""
    try:
        wait_until(node._answers, f"{node} to answer", timeout=START_PATIENCE)
        wait_until(lambda: node.rpc.getmempoolinfo()["loaded"], f"{node} to load", timeout=START_PATIENCE)
    except TimeoutError:
        node.process.kill()
        node.wait_for_exit()
        raise AssertionError(f"{node} did not finish its start; its log ends:\n{node.log_tail()}") from None


@pytest.mark.parametrize(
    "options", [(), ("-prune=1",), ("-reindex",)], ids=["a plain start", "a pruned start", "a reindex"]
)
@pytest.mark.parametrize("prefix", ["blk", "rev"])
@pytest.mark.parametrize("kind", SPECIAL)
def test_what_stands_past_the_last_block_file_is_left_as_it_is_by_a_start_that_answers_and_stops(
    cluster, kind, prefix, options
):
    node = node_with_blocks(cluster, 60)
    blocks = node.chain_dir / "blocks"
    last = last_number(blocks)
    path = blocks / f"{prefix}{last + 1:05d}.dat"
    make, described = SPECIAL[kind]
    make(path)
    before = what_stands_at(path)

    node.launch(*options)
    answers_soon(node)
    assert node.rpc.getblockcount() == 60
    if described:
        said = node.log()
        assert f"{path.name} in {blocks} is {described}, not a block file: it is left as it is" in said, said
    else:
        # Nothing in it is worth reading whole, however large it says it is.
        assert bytes_read(node) < SPARSE_SIZE // 16

    # A pruned node removes a file that the index does not know and that holds nothing. Anything else stays, and new
    # blocks go past it.
    removed = "-prune=1" in options and not described and not os.path.lexists(path)
    extend(node, 40)
    assert node.rpc.getblockcount() == 100
    assert removed or last_number(blocks) > last + 1
    node.process.send_signal(signal.SIGTERM)
    assert ends_when_stopped(node) == 0, node.stderr()
    assert removed or what_stands_at(path) == before
    node.start()
    assert node.rpc.getblockcount() == 100



def records(blocks):
    """The records of the node's own block files, each the network's message start, the size and the block, as they
    lie in files that no key obfuscates."""
    found = []
    for path in sorted(blocks.glob("blk?????.dat")):
        data, pos = path.read_bytes(), 0
        while pos + 8 <= len(data) and data[pos : pos + 4] != b"\0\0\0\0":
            size = int.from_bytes(data[pos + 4 : pos + 8], "little")
            found.append(data[pos : pos + 8 + size])
            pos += 8 + size
    return found


def test_a_stop_while_a_pruned_start_reads_a_large_copy_of_known_blocks_ends_the_read_and_keeps_the_copy(cluster):
    # The node's own blocks again and again, as a user may put in a long file of blocks that the index already has:
    # a pruned start reads such a file through before it removes it, which takes a while.
    node = cluster.start_node("-prune=1", "-fastprune", "-blocksxor=0")
    extend(node, 150, padding=0)
    node.stop()
    blocks = node.chain_dir / "blocks"
    copy = blocks / f"blk{last_number(blocks) + 1:05d}.dat"
    chunk = b"".join(records(blocks))
    with open(copy, "wb") as file:
        for _ in range(COPY_SIZE // len(chunk)):
            file.write(chunk)
    before = what_stands_at(copy)

    with node.expect_log("Checking all blk files are present..."):
        node.launch()
    node.process.send_signal(signal.SIGTERM)
    assert ends_when_stopped(node) == 0, node.stderr()
    # The stop came before the read could end, so nothing in the file was found to be known, and it stays.
    assert what_stands_at(copy) == before, node.log_tail()
