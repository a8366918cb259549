"""Directories that cannot live in the test's own, because a local socket's path in them must stay short. Each lasts
until its test ends; one made outside a test, as a measurement of bench/whole_node.py makes one for its graphical
node, lasts until its process ends."""

import atexit
import shutil
import tempfile
from pathlib import Path

_made = []


def short_directory(prefix="qzn-"):
    """A new empty directory under the system's temporary directory, removed when the test ends."""
    path = Path(tempfile.mkdtemp(prefix=prefix))
    _made.append(path)
    return path


def remove_short_directories():
    while _made:
        shutil.rmtree(_made.pop(), ignore_errors=True)


# Only a test's end removes them otherwise, and a program that is not a test run would leave each behind, empty once
# the programs that made sockets there have ended.
atexit.register(remove_short_directories)
