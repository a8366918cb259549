"""The graphical program's own ways of making a wallet from its menus, a restore, a migration and a restore of an
old backup that migrates it, with one of their changes failed, as test_wallet_write_failures.py fails the wallet's
commands: each says so in its box, or stops the program with its fatal error, and leaves the wallets as their files
hold them. The program runs the command, and the checks that follow run on the daemon, as for the commands. The
options that concern a wallet are shown, by a run with the write log, to change none of its files.
"""

import json
import os
import re
import subprocess

import pytest
from harness.disk import small_disk
from harness.programs import BIN
from harness.rpc import RpcError
from harness.scratch import short_directory
from harness.write_stops import WALLET_FILES, logged_lines
from harness.wait import wait_until
from test_qt import GuiNode, answer_box, display, screen_reader  # noqa: F401 (fixtures)
from test_qt_wallets import Screen, legacy_wallet_file
from test_wallet_crashes import OUTSIDE
from test_wallet_management import BEST_BLOCK_NOT_WRITTEN
from test_wallet_write_failures import (
    FATAL,
    FailureSweep,
    Made,
    check_point,
    failures_at,
    sweep_points,
)

MAIN = "Quorvane Core - .*\\[regtest\\]"


class GuiFailureSweep(FailureSweep):
    """The sweep of wallets with history, whose command runs in the graphical program on `display`."""

    def __init__(self, directory, display, reader):
        super().__init__(directory)
        self.display = display
        self.screen = Screen(display, self.node)
        self.reader = reader
        self.gui = False
        home = directory / "gui-home"
        self.gui_environment = {
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_RUNTIME_DIR": str(short_directory()),
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            **reader.environment,
        }
        node = self.node
        daemon = node.launch

        def launch(*arguments, env=None, **popen_options):
            if not self.gui:
                return daemon(*arguments, env=env, **popen_options)
            command = [BIN / "quorvane-qt", f"-datadir={node.datadir}", "-server", "-lang=en", *node.arguments,
                       *arguments]
            with open(node.datadir / "stdout", "w") as stdout, open(node.datadir / "stderr", "w") as stderr:
                node.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                                env={**(env or os.environ), **self.gui_environment}, **popen_options)

        node.launch = launch

    def fail_at(self, command, point):
        self.gui = True
        try:
            return super().fail_at(command, point)
        finally:
            self.gui = False

    def count(self, command):
        self.gui = True
        try:
            return super().count(command)
        finally:
            self.gui = False

    def settle(self, offset):
        # A fatal error waits in its box until the user answers it.
        if self.gui and FATAL in self.node.log(offset) and self.node.process.poll() is None:
            answer_box(self.display, self.node.process, "Quorvane Core - Error")
        return super().settle(offset)


class InTheProgram(Made):
    """A command of the program's File menu, which makes a wallet; asked again after a failure that left the wallet
    unmade, it is asked again of the program, which the daemon makes way for. `ask` drives the menus, and the boxes
    that end it are those of `boxes`: their titles, each with the whole text of a success that has nothing more to
    tell, or None for a box that tells of a failure. A success that tells more holds the warnings that the program
    added to its text."""

    def __init__(self, made, ask, boxes, shares, again=None):
        super().__init__(None, made, [])
        self.ask = ask
        self.boxes = boxes
        self.shares = shares
        self.again = again

    def run(self, sweep):
        if not sweep.gui:
            if self.again and self.again(sweep) is not None:
                return None
            return self.run_again(sweep)
        screen = sweep.screen
        node = sweep.node
        offset = (node.chain_dir / "debug.log").stat().st_size
        self.ask(sweep, screen)

        def ended():
            if node.process.poll() is not None or FATAL in node.log(offset):
                return "fatal"
            return next((title for title in self.boxes if screen.visible(title)), None)

        shown = wait_until(ended, "the program to answer", working=node.spent)
        if shown == "fatal":
            return None
        text = " ".join(sweep.reader.window(shown, node.process).texts)
        screen.keys(shown, "Return")
        screen.gone(shown)
        if self.boxes[shown] is None:
            raise AssertionError(f"the program said in its box {shown}: {text}")
        return {"box": shown, "warnings": [] if re.fullmatch(self.boxes[shown], text) else [text]}

    def run_again(self, sweep):
        """Runs the command in the program in place of the running daemon, which then starts again."""
        sweep.node.stop()
        sweep.gui = True
        try:
            sweep.start()
            sweep.screen.window(MAIN)
            result = self.run(sweep)
            sweep.node.stop()
        finally:
            sweep.gui = False
        sweep.start()
        return result

    def prepare(self, sweep):
        super().prepare(sweep)
        if sweep.gui:
            sweep.screen.window(MAIN)


# With no wallet open, File's entries that the keys reach are Create, Open, Migrate and Restore.
def restore(sweep, screen):
    screen.open(MAIN, ["alt+f", *["Down"] * 3, "Return"], "Load Wallet Backup")
    screen.type("Load Wallet Backup", str(sweep.node.chain_dir / "w.backup"))
    screen.accept("Load Wallet Backup", "Restore Wallet")
    screen.type("Restore Wallet", "restored")
    screen.keys("Restore Wallet", "Return")


def migrate(sweep, screen):
    screen.open(MAIN, ["alt+f", *["Down"] * 2, "Right", "Return"], "Migrate wallet")
    screen.keys("Migrate wallet", "Return")


def restore_and_migrate(sweep, screen):
    backup = sweep.node.chain_dir / "old.backup"
    if not backup.exists():
        backup.write_bytes(legacy_wallet_file(sweep.node))
    screen.open(MAIN, ["alt+f", *["Down"] * 2, "Right", "Up", "Return"], "Restore and Migrate Wallet Backup")
    screen.type("Restore and Migrate Wallet Backup", str(backup))
    screen.accept("Restore and Migrate Wallet Backup", "Restore and Migrate Wallet")
    screen.type("Restore and Migrate Wallet", "renewed")
    screen.keys("Restore and Migrate Wallet", "Return")
    screen.keys("Restore and Migrate wallet", "Return")


MIGRATED = "The wallet '{}' was migrated successfully."


def migrate_the_restored(sweep):
    """A restore that went through, beside a migration that failed and put the old wallet back, leaves the old wallet
    under its new name, which a migration of that name then makes whole, as the user would ask for it."""
    if (sweep.node.chain_dir / "wallets" / "renewed" / "wallet.dat").exists():
        return sweep.node.rpc.migratewallet("renewed")
    return None


# Each command's points are split into this many cases, so that each takes well under a minute.
GUI_COMMANDS = {
    "restore": InTheProgram(("restored",), restore,
                            {"Restore wallet message": r"Wallet restored successfully\s*",
                             "Restore wallet warning": None, "Restore wallet failed": None}, shares=6),
    "migrate": InTheProgram(("old", "old_watchonly"), migrate,
                            {"Migration Successful": re.escape(MIGRATED.format("old") + " Watchonly scripts have been "
                                                               "migrated to a new wallet named 'old_watchonly'."),
                             "Migration failed": None}, shares=10),
    # Restored without loading it, the old backup is migrated under its new name.
    "restore and migrate": InTheProgram(("renewed",), restore_and_migrate,
                                        {"Migration Successful": re.escape(MIGRATED.format("renewed")),
                                         "Migration failed": None}, shares=5, again=migrate_the_restored),
}
CASES = [pytest.param(name, share, command.shares, id=f"{name}-{share + 1}of{command.shares}")
         for name, command in GUI_COMMANDS.items() for share in range(command.shares)]


@pytest.fixture
def gui_sweep(tmp_path, display, screen_reader):  # noqa: F811
    sweep = GuiFailureSweep(tmp_path, display, screen_reader)
    yield sweep
    sweep.close()


@pytest.mark.parametrize(("name", "share", "of"), CASES)
def test_a_failed_write_of_a_wallet_made_from_the_menus_is_said_and_leaves_the_wallet_as_its_file(gui_sweep, name,
                                                                                                   share, of):
    sweep = gui_sweep
    command = GUI_COMMANDS[name]
    changes = sweep.count(command)
    assert changes, f"{name} changed no file"
    points = sweep_points(changes)[share::of]

    def fail_and_check(point):
        answer, alive = sweep.fail_at(command, point)
        if answer is not None:
            check_point(sweep, command, answer, alive)

    failures = failures_at(sweep, points, changes, fail_and_check, caught=(AssertionError, RpcError, TimeoutError))
    summary = f"the program's {name}: {len(changes)} changes, {len(points)} failed, {len(failures)} not as the file"
    print(summary)
    assert not failures, "\n".join([summary] + failures)


def test_the_options_of_the_wallet_tab_change_no_file_of_an_open_wallet(gui_sweep):
    """Spending unconfirmed change and the external signer's script are the node's settings, which a wallet reads as
    it loads: set in the options with a wallet open, they change none of its files."""
    sweep = gui_sweep
    sweep.fresh()
    sweep.gui = True
    try:
        directory = sweep.start_counting()
        node = sweep.node
        node.rpc.loadwallet("w")
        node.rpc.syncwithvalidationinterfacequeue()
        before = len(sweep.changes(directory))
        screen = sweep.screen
        screen.open(MAIN, ["alt+s", "o"], "Options")
        # The second tab is the wallet's; its labels' keys set the two options, and that of OK stores them.
        screen.keys("Options", "ctrl+Tab", "alt+s", "alt+e")
        screen.type("Options", "/bin/true")
        screen.keys("Options", "alt+o")
        screen.gone("Options")
        stored = node.chain_dir / "settings.json"
        wait_until(lambda: stored.exists() and {"spendzeroconfchange", "signer"} <= set(json.loads(stored.read_text())),
                   "the options to be stored")
        node.rpc.syncwithvalidationinterfacequeue()
        made = sweep.changes(directory)[before:]
        node.stop()
    finally:
        sweep.gui = False
    assert not made, f"the options changed the wallet's files: {made}"


@pytest.fixture
def gui_on_a_small_disk(tmp_path, display, screen_reader):  # noqa: F811
    """The program, with a wallet "w" open whose directory is a small disk, which the program also sees."""
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
        node.start("-lang=en", f"-walletdir={disk.mount_point}", preexec_fn=disk.enter)
        try:
            node.create_wallet("w")
            Screen(display, node).window("Quorvane Core - w - \\[regtest\\]")
            yield node, disk
        finally:
            if node.process:
                node.stop()


def box_text(reader, node, title):
    return " ".join(reader.window(title, node.process).texts)


def test_a_backup_from_the_menu_onto_a_full_disk_says_why_in_its_box(gui_on_a_small_disk, display, screen_reader):
    node, disk = gui_on_a_small_disk
    screen = Screen(display, node)
    destination = disk.mount_point / "w-backup.dat"
    disk.fill()
    # With a wallet open, File's sixth entry is Backup Wallet.
    screen.open(MAIN, ["alt+f", *["Down"] * 5, "Return"], "Backup Wallet")
    screen.type("Backup Wallet", str(destination))
    screen.keys("Backup Wallet", "Return")
    title = "Quorvane Core - Backup Failed"
    text = box_text(screen_reader, node, title)
    assert text.startswith(f"There was an error trying to save the wallet data to {destination}."), text
    assert text.endswith(". The disk is full: no backup was made, and the wallet is as it was."), text
    screen.keys(title, "Return")
    screen.gone(title)
    assert not (disk.path / destination.name).exists()
    disk.make_room()
    node.wallet("w").backupwallet(str(destination))


def test_an_encryption_from_the_menu_onto_a_full_disk_says_why_and_no_internal_error(gui_on_a_small_disk, display,
                                                                                    screen_reader):
    node, disk = gui_on_a_small_disk
    screen = Screen(display, node)
    disk.fill()
    screen.open(MAIN, ["alt+s", "e"], "Encrypt wallet")
    screen.type("Encrypt wallet", "passphrase")
    screen.keys("Encrypt wallet", "Tab")
    screen.type("Encrypt wallet", "passphrase")
    screen.keys("Encrypt wallet", "Return")
    # "Back" is the default: the user must step to "Continue".
    screen.keys("Confirm wallet encryption", "shift+Tab", "space")
    title = "Wallet encryption failed"
    text = box_text(screen_reader, node, title)
    assert "internal error" not in text, text
    assert text.startswith("Wallet encryption failed."), text
    assert text.endswith(". The disk is full: the wallet was not encrypted, and is as it was."), text
    screen.keys(title, "Return")
    screen.gone(title)
    assert "unlocked_until" not in node.wallet("w").getwalletinfo()


@pytest.mark.parametrize("written", [True, False], ids=["the best block written", "the best block not written"])
def test_a_close_from_the_menu_says_when_the_best_block_could_not_be_written(tmp_path, display, screen_reader,
                                                                            written):
    changes = tmp_path / "changes"
    changes.mkdir()
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    node.environment[WALLET_FILES] = str(changes)
    node.start("-lang=en")
    screen = Screen(display, node)
    try:
        node.create_wallet("w")
        screen.window("Quorvane Core - w - \\[regtest\\]")
        # A block that pays no wallet moves the best block along in memory only.
        node.rpc.generatetoaddress(1, OUTSIDE)
        node.rpc.syncwithvalidationinterfacequeue()
        if not written:
            (changes / "fail").write_text(f"{len(logged_lines(changes / 'writes')) + 1}\n")
        # File > Close Wallet…; Yes is the default answer.
        screen.keys(MAIN, "alt+f", "Down", "Down", "Return")
        screen.keys("Close wallet", "Return")
        wait_until(lambda: node.rpc.listwallets() == [], "the wallet to close")
        title = "Close wallet warning"
        if not written:
            assert box_text(screen_reader, node, title) == BEST_BLOCK_NOT_WRITTEN
            screen.keys(title, "Return")
            screen.gone(title)
        # The wallet's window goes only once no box waits for the user.
        screen.window("Quorvane Core - \\[regtest\\]")
        assert not screen.visible(title)
        node.rpc.loadwallet("w")
        assert node.wallet("w").getwalletinfo()["lastprocessedblock"]["hash"] == node.rpc.getbestblockhash()
    finally:
        if node.process:
            node.stop()
