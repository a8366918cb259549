"""Directories that cannot live in the test's own, because a local socket's path in them must stay short. Each lasts
until its test ends."""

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
