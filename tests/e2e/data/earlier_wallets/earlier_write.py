"""Writes records into a wallet file as the programs of 479ceaa and dd2fe52 write them, for the tests to kill it
part-way, at one of its writes, and judge the journal that it leaves.

Usage: earlier_write.py WALLET_FILE CHANGES [--before-the-command]

CHANGES names a JSON file: {"write": {key hex: value hex}, "erase": [key hex]}, the records that one command of the
wallet changes. Those versions hold the file on one connection for as long as the wallet is loaded, with the locking
mode exclusive and secure deletion on, and never touch the number kept where this version counts a file's commits.
On such a connection SQLite moves the file's change counter, in the first page, at the connection's first transaction
that writes only, and at the end of each transaction clears the journal's header rather than remove the journal. So
the journal of a later transaction holds a copy of the first page only when the transaction changes that page for
another reason (the file grows, or its list of free pages changes), and that copy holds the count that the file holds.

The connection first writes one record again as it stands, as the load does before any command, or with --again
the command's own records, as a command asked twice does; with --before-the-command it ends there, so that a
rehearsal under strace can number the writes that the command's own transaction makes after it. A record written
again is removed and added at the end of the table, as those versions write it, so that a command asked again finds
room where the first left it and leaves the first page alone.
"""

import json
import sqlite3
import sys

path, changes_file = sys.argv[1:3]
with open(changes_file) as source:
    changes = json.load(source)

db = sqlite3.connect(path, isolation_level=None)
db.execute("PRAGMA locking_mode = exclusive")
db.execute("BEGIN EXCLUSIVE TRANSACTION")
db.execute("COMMIT")
db.execute("PRAGMA fullfsync = true")
db.execute("PRAGMA secure_delete = true")


def command():
    db.execute("BEGIN TRANSACTION")
    for key in changes["erase"]:
        db.execute("DELETE FROM main WHERE key = ?", (bytes.fromhex(key),))
    for key, value in changes["write"].items():
        db.execute("INSERT or REPLACE into main values(?, ?)", (bytes.fromhex(key), bytes.fromhex(value)))
    db.execute("COMMIT TRANSACTION")


if "--again" in sys.argv:
    command()
else:
    db.execute("BEGIN TRANSACTION")
    db.execute("UPDATE main SET value = value WHERE key = (SELECT min(key) FROM main)")
    db.execute("COMMIT TRANSACTION")
if "--before-the-command" in sys.argv:
    sys.exit(0)
command()
db.close()
