import contextlib
import ctypes
import errno
import os
import shutil
import subprocess
from pathlib import Path

import pytest


class Namespaces:
    """The user and mount namespaces that a holder process keeps, with what is mounted in them."""

    def __init__(self, holder_pid):
        self._holder_pid = holder_pid

    def enter(self):
        """For a child's `preexec_fn`: joins the namespaces, so that the child finds what is mounted there. Programs
        that resolve links in their paths, as SQLite does, need this."""
        libc = ctypes.CDLL(None, use_errno=True)
        for kind in ("user", "mnt"):
            descriptor = os.open(f"/proc/{self._holder_pid}/ns/{kind}", os.O_RDONLY)
            try:
                if libc.setns(descriptor, 0) != 0:
                    raise OSError(ctypes.get_errno(), f"cannot join the {kind} namespace of the holder")
            finally:
                os.close(descriptor)


class Disk(Namespaces):
    """A small file system at `path`, which a test can fill up."""

    def __init__(self, path, holder_pid=None, mount_point=None):
        super().__init__(holder_pid)
        self.path = path
        self.mount_point = mount_point
        self._filler = path / "filler"

    def fill(self, leave=0):
        """Takes all the room but `leave` bytes."""
        self.make_room()
        with open(self._filler, "wb") as filler:
            # A node that writes meanwhile may take some of the room between measuring it and asking for it.
            for _ in range(100):
                held = os.fstat(filler.fileno()).st_blocks * 512
                room = self.room() - leave
                try:
                    if room > 0:
                        os.posix_fallocate(filler.fileno(), 0, held + room)
                    return
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
            raise AssertionError("the node kept taking the room that the filler asked for")

    def room(self):
        """The bytes that are free on the disk."""
        return shutil.disk_usage(self.path).free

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
        yield Disk(Path(f"/proc/{holder.pid}/root{mount_point}"), holder.pid, mount_point)


@contextlib.contextmanager
def bind_mount(directory, mount_point, covered=None):
    """Shows `directory` at `mount_point` too, in a mount namespace of its own: a second path to the same files, as
    another mount of one file system gives. A child whose `preexec_fn` is the namespaces' `enter` sees both.

    `covered`, a directory under `directory`, first gets an empty memory file system of its own; the second path, a
    mount of the one file system alone, shows what lies beneath it instead.

    Skips the test where no mount namespace can be made.
    """
    if not shutil.which("unshare"):
        pytest.skip("unshare is not installed")
    mount_point.mkdir()
    script = 'mount --bind "$0" "$1" && echo mounted && cat'
    if covered is not None:
        script = 'mount -t tmpfs cover "$2" && ' + script
    command = ["unshare", "--map-root-user", "--mount", "sh", "-c", script, directory, mount_point]
    if covered is not None:
        command.append(covered)
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as holder:
        if not holder.stdout.readline():
            pytest.skip("cannot bind-mount a directory in a mount namespace of a user namespace")
        yield Namespaces(holder.pid)
