"""How the crash tests read the daemon's numbered log of its changes while the daemon goes on writing it.

The daemon appends each line with one write, but a read of the file beside that write can end inside the line: the
system makes each page of it visible in turn, and a busy machine may leave the writer between two of them for a while.
Such a line names a change that the daemon has not yet reached, since it looks at the stop and fail files only once the
whole line is written.
"""

from harness.write_stops import NODE_FILES, Change, WriteStops

WRITTEN = (
    b"1 create /data/regtest/chainstate/000026.ldb 0 0\n",
    b"2 write /data/regtest/chainstate/000026.ldb 0 4142\n",
)
# A path may hold spaces and letters of more than one byte.
BEING_WRITTEN = "3 rename /data/regtest/wallets/caf\u00e9 \u20ac/chainstate_todelete 4096 512\n".encode()


class Unstarted:
    """Stands for a node whose daemon the test does not need: the log is written by the test."""

    def launch(self, *arguments, **popen_options):
        pass


def test_a_line_that_the_daemon_is_still_writing_is_not_yet_a_change(tmp_path):
    stops = WriteStops(Unstarted(), tmp_path, NODE_FILES)
    stops.launch()
    log = stops.current / "writes"
    before = [
        Change("create", "/data/regtest/chainstate/000026.ldb", 0, 0),
        Change("write", "/data/regtest/chainstate/000026.ldb", 0, 4142),
    ]
    # Cut at each byte, inside a letter of the path too, and just before the line's end.
    for length in range(len(BEING_WRITTEN)):
        log.write_bytes(b"".join(WRITTEN) + BEING_WRITTEN[:length])
        assert stops.changes() == before, BEING_WRITTEN[:length]
    log.write_bytes(b"".join(WRITTEN) + BEING_WRITTEN)
    assert stops.changes() == [
        *before,
        Change("rename", "/data/regtest/wallets/caf\u00e9 \u20ac/chainstate_todelete", 4096, 512),
    ]
