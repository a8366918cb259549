import contextlib
import errno
import os
import shutil
import subprocess
from pathlib import Path

import pytest


class Disk:
    """A small file system at `path`, which a test can fill up."""

    def __init__(self, path):
        self.path = path
        self._filler = path / "filler"

    def fill(self, leave=0):
        """Takes all the room but `leave` bytes."""
        self.make_room()
        with open(self._filler, "wb") as filler:
            # A node that writes meanwhile may take some of the room between measuring it and asking for it.
            for _ in range(100):
                held = os.fstat(filler.fileno()).st_blocks * 512
                room = shutil.disk_usage(self.path).free - leave
                try:
                    if room > 0:
                        os.posix_fallocate(filler.fileno(), 0, held + room)
                    return
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
            raise AssertionError("the node kept taking the room that the filler asked for")

    def make_room(self):
        self._filler.unlink(missing_ok=True)


@contextlib.contextmanager
def small_disk(mount_point, size):
    """Mounts memory in a namespace of its own, and reaches it through the process that holds that open.

    Skips the test where an ordinary user may not do so.
    """
    if not shutil.which("unshare"):
        pytest.skip("unshare is not installed")
    mount_point.mkdir()
    script = f'mount -t tmpfs -o size={size} disk "$0" && echo mounted && cat'
    command = ["unshare", "--map-root-user", "--mount", "sh", "-c", script, mount_point]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as holder:
        if not holder.stdout.readline():
            pytest.skip("cannot mount a file system in a user namespace")
        yield Disk(Path(f"/proc/{holder.pid}/root{mount_point}"))
