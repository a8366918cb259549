"""The graphical program follows the wallets that others load and unload, without holding up either side, and makes,
opens, closes, restores and migrates wallets from its menus."""

import contextlib
import os
import subprocess
import time

from harness.keys import public_key
from harness.rpc import in_background
from harness.wait import FACTOR, TIMEOUT, wait_until
from harness.work import processor_seconds
from harness.wire import sha256d
from test_qt import GuiNode, display, screen_reader  # noqa: F401 (fixtures)
from test_wallet_lifecycle import der_private_key
from test_wallet_tool import old_wallet_file, serialized_text


def test_wallets_loaded_and_unloaded_over_rpc_keep_the_program_answering(tmp_path):
    node = GuiNode(tmp_path / "gui")
    node.start()
    node.create_wallet("first")
    node.create_wallet("second", disable_private_keys=True, blank=True)
    assert sorted(node.rpc.listwallets()) == ["first", "second"]
    for _ in range(3):
        node.rpc.unloadwallet("first")
        node.rpc.loadwallet("first")
    node.rpc.unloadwallet("second")
    assert node.rpc.listwallets() == ["first"]
    node.mine(1)
    assert node.rpc.getblockcount() == 1
    node.stop()


class Screen:
    """Drives the program's windows on a virtual screen, with the keys a user would press. There is no window manager
    to give a window the keyboard: the screen gives it, and presses a key only while the window that it is meant for
    has it. Given the `program` (a `GuiNode`), a window that keys open is waited for as long as the program works."""

    def __init__(self, display, program=None):
        self.environment = {**os.environ, "DISPLAY": display}
        self.program = program

    def window(self, title):
        """The id of the visible window whose whole title is `title`, once it shows."""

        def found():
            return self.visible(title)[-1:] or None

        return wait_until(found, f"a window named {title}", working=self._working())[0]

    def visible(self, title):
        return self._xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()

    def gone(self, title):
        """Waits until no window named `title` shows, such as a busy dialog that holds the others up."""
        wait_until(lambda: not self.visible(title), f"the window named {title} to go", working=self._working())

    def focus(self, window, afresh=False):
        """Gives the window `window` the keyboard, and waits until it has it. `afresh` first takes the keyboard away
        from every window, so that the toolkit hears the window gain it even where the server had given it already."""
        if afresh:
            self._xdotool("windowfocus", "--sync", self._xdotool("search", "--maxdepth", "0", "").split()[0])

        def focused():
            if self._focused() != window:
                self._xdotool("windowfocus", "--sync", window)
            return self._focused() == window

        wait_until(focused, f"the window {window} to have the keyboard")

    def keys(self, title, *keys, afresh=False):
        """Gives the window named `title` the keyboard, `afresh` as `focus` does, and presses `keys` one after the
        other in it, each while it has the keyboard."""
        window = self.window(title)
        self.focus(window, afresh)
        for key in keys:
            time.sleep(0.3)
            self.focus(window)
            self._xdotool("key", key)
        time.sleep(0.3)

    def open(self, title, keys, opened):
        """Presses `keys` in the window named `title` until the window named `opened` shows, and returns its id; a
        menu that keys pressed before may have left open is first closed with Escape."""
        return self._press_until(title, keys, lambda: self.visible(opened)[-1:], f"a window named {opened}",
                                 again=["Escape"])[0]

    def close(self, title, *keys):
        """Presses `keys` in the window named `title` until it goes."""
        self._press_until(title, keys, lambda: not self.visible(title), f"the window named {title} to go")

    def accept(self, title, opened):
        """Presses Return in the file dialog `title` until the window named `opened` shows, and returns its id. On a
        busy machine the list of names that the dialog offers for a typed path may show only after the path, and take
        the first Return for itself, leaving the dialog open."""
        return self._press_until(title, ["Return"], lambda: self.visible(opened)[-1:], f"a window named {opened}")[0]

    def _press_until(self, title, keys, done, what, again=()):
        """Presses `keys` in the window named `title`, while it shows, until `done` gives a true value, and gives that.
        The keyboard is given afresh each time, since the toolkit of a window just shown may not yet have heard that
        the window has it, and drop the keys. What they do is waited for while the program spends time on a processor
        after them, and once it spends none they are pressed again, after `again`."""
        tries = 0

        def pressed():
            nonlocal tries
            if not done() and self.visible(title):
                self.keys(title, *(again if tries else ()), *keys, afresh=True)
                tries += 1
            with contextlib.suppress(TimeoutError):
                wait_until(done, what, 10 * FACTOR, working=self._computing())
            return done()

        return wait_until(pressed, what, 3 * TIMEOUT, working=self._computing())

    def type(self, title, text):
        window = self.window(title)
        self.focus(window)
        self._xdotool("type", "--delay", "30", text)

    def _focused(self):
        # The server answers a keyboard given to no window, or to the window under the pointer, with an id that is no
        # window's, and xdotool fails on it.
        return self._xdotool("getwindowfocus").strip()

    def _working(self):
        return self.program.spent if self.program else None

    def _computing(self):
        """The program's time on a processor alone, which an idle program, waking for its timers, does not raise however
        busy the machine, unlike its time waiting in line for one."""
        if not self.program:
            return None
        return lambda: processor_seconds(self.program.process.pid) if self.program.process else None

    def _xdotool(self, *arguments):
        """What xdotool prints; nothing when it fails, or when it meets a window as it goes and never returns."""
        with contextlib.suppress(subprocess.TimeoutExpired):
            return subprocess.run(["xdotool", *arguments], capture_output=True, text=True, env=self.environment,
                                  timeout=10).stdout
        return ""


def test_wallets_loaded_and_unloaded_over_rpc_while_a_dialog_is_open(tmp_path, display):  # noqa: F811
    node = GuiNode(tmp_path / "gui", display=display)
    node.start("-lang=en")
    screen = Screen(display, node)
    screen.open("Quorvane Core - \\[regtest\\]", ["alt+s", "o"], "Options")
    node.create_wallet("first")
    # The window lets an unloaded wallet go only once no dialog waits for the user, and the command waits for that;
    # meanwhile the node goes on answering, and loads other wallets.
    unloaded = []
    unloading = in_background(lambda: node.rpc.unloadwallet("first"), unloaded)
    # The command takes the wallet out of the list before it waits for the window to let it go.
    wait_until(lambda: node.rpc.listwallets() == [], "the unload to take the wallet out of the list",
               working=node.spent)
    node.create_wallet("second")
    assert node.rpc.getblockcount() == 0
    # Still held once the node has made and loaded another wallet beside it, which an unload that did not wait for
    # the window would have long answered by.
    assert unloading.is_alive() and not unloaded
    screen.keys("Options", "Escape")
    # A window manager would give the focus back to the main window once the dialog is gone; the window waits for
    # that change, and a change that comes while the dialog still shows is not one.
    screen.gone("Options")
    screen.keys("Quorvane Core - .*\\[regtest\\]")
    # The command waits as long as the program works on the unload, and gives up once it no longer does.
    unloading.join()
    assert unloaded == [{}]
    assert node.rpc.listwallets() == ["second"]
    screen.window("Quorvane Core - second - \\[regtest\\]")
    node.rpc.unloadwallet("second")
    screen.window("Quorvane Core - \\[regtest\\]")
    node.stop()


def legacy_wallet_file(node):
    """An old-format wallet holding one key, which only a migration turns into a wallet the node can load."""
    secret = 1001
    key = bytes.fromhex(public_key(node, secret))
    privkey = der_private_key(secret, key)
    return old_wallet_file({
        serialized_text(b"flags"): (0).to_bytes(8, "little"),
        serialized_text(b"key") + serialized_text(key): serialized_text(privkey) + sha256d(key + privkey),
    })


def restore_and_migrate(screen, backup, name):
    """Answers the dialogs of Restore and Migrate Wallet File…, once it shows its file dialog: the old wallet's
    `backup` becomes the wallet `name`."""
    screen.type("Restore and Migrate Wallet Backup", str(backup))
    screen.accept("Restore and Migrate Wallet Backup", "Restore and Migrate Wallet")
    screen.type("Restore and Migrate Wallet", name)
    screen.keys("Restore and Migrate Wallet", "Return")
    screen.keys("Restore and Migrate wallet", "Return")
    screen.keys("Migration Successful", "Return")


def test_wallets_are_made_opened_closed_restored_and_migrated_from_the_menus(tmp_path, display):  # noqa: F811
    node = GuiNode(tmp_path / "gui", display=display)
    node.start("-lang=en")
    screen = Screen(display, node)
    main = "Quorvane Core - .*\\[regtest\\]"

    def wallets():
        return sorted(node.rpc.listwallets())

    def create(name, *choices, passphrase=None):
        """File > Create Wallet…, with the check boxes reached by Tab from the name."""
        screen.open(main, ["alt+f", "Return"], "Create Wallet")
        screen.type("Create Wallet", name)
        for tabs in choices:
            screen.keys("Create Wallet", *["Tab"] * tabs, "space")
        screen.keys("Create Wallet", "Return")
        if passphrase:
            screen.type("Encrypt wallet", passphrase)
            screen.keys("Encrypt wallet", "Tab")
            screen.type("Encrypt wallet", passphrase)
            screen.keys("Encrypt wallet", "Return")
            # "Back" is the default: the user must step to "Continue", then say Yes to encrypting.
            screen.keys("Confirm wallet encryption", "shift+Tab", "space")
            screen.keys("Wallet to be encrypted", "alt+y")
        wait_until(lambda: name in wallets(), f"wallet {name} to be made")
        screen.gone("Create Wallet")

    create("locked", 1, passphrase="correct horse")
    create("blank", 3)
    # Tab reaches "Disable Private Keys" after the encryption box; the rules then leave it alone.
    create("watching", 2)
    assert wallets() == ["blank", "locked", "watching"]
    locked = node.wallet("locked").getwalletinfo()
    assert "unlocked_until" in locked and locked["private_keys_enabled"]
    # The pass phrase typed twice is the one that unlocks it.
    node.wallet("locked").walletpassphrase("correct horse", 60)
    assert node.wallet("locked").getwalletinfo()["unlocked_until"] > 0
    blank = node.wallet("blank").getwalletinfo()
    assert blank["blank"] and blank["private_keys_enabled"]
    watching = node.wallet("watching").getwalletinfo()
    assert not watching["private_keys_enabled"] and "unlocked_until" not in watching

    # File > Close Wallet… closes the wallet shown, which is the one made last; Yes is the default answer.
    screen.keys(main, "alt+f", "Down", "Down", "Return")
    screen.keys("Close wallet", "Return")
    wait_until(lambda: wallets() == ["blank", "locked"], "the wallet to close")

    # File > Open Wallet lists the wallets of the directory, and offers only those that are not open.
    screen.keys(main, "alt+f", "Down", "Right", "Return")
    wait_until(lambda: wallets() == ["blank", "locked", "watching"], "the wallet to open")
    screen.gone("Open Wallet")

    # File > Restore Wallet… takes a backup file and a new name.
    backup = tmp_path / "blank-backup.dat"
    node.wallet("blank").backupwallet(str(backup))
    screen.keys(main, "alt+f", *["Down"] * 6, "Return")
    screen.type("Load Wallet Backup", str(backup))
    screen.accept("Load Wallet Backup", "Restore Wallet")
    screen.type("Restore Wallet", "restored")
    screen.keys("Restore Wallet", "Return")
    screen.keys("Restore wallet message", "Return")
    wait_until(lambda: "restored" in wallets(), "the wallet to be restored")
    assert node.wallet("restored").getwalletinfo()["blank"]

    # File > Migrate Wallet lists the old-format wallets of the directory; migrating loads the result by default.
    old = node.chain_dir / "wallets" / "old"
    old.mkdir(parents=True)
    (old / "wallet.dat").write_bytes(legacy_wallet_file(node))
    screen.keys(main, "alt+f", *["Down"] * 4, "Right", "Return")
    screen.keys("Migrate wallet", "Return")
    screen.keys("Migration Successful", "Return")
    wait_until(lambda: "old" in wallets(), "the old wallet to be migrated")
    assert node.wallet("old").getwalletinfo()["descriptors"]

    # Its last entry restores an old-format backup under a new name and migrates that.
    old_backup = tmp_path / "old-backup.dat"
    old_backup.write_bytes(legacy_wallet_file(node))
    screen.keys(main, "alt+f", *["Down"] * 4, "Right", "Up", "Return")
    restore_and_migrate(screen, old_backup, "renewed")
    wait_until(lambda: "renewed" in wallets(), "the backup to be restored and migrated")
    assert node.wallet("renewed").getwalletinfo()["descriptors"]
    assert wallets() == ["blank", "locked", "old", "renewed", "restored", "watching"]
    node.stop()


def test_the_migration_box_names_the_backup_that_it_makes_and_the_way_that_restores_it(  # noqa: F811
        tmp_path, display, screen_reader):
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    node.start("-lang=en")
    screen = Screen(display, node)
    main = "Quorvane Core - \\[regtest\\]"
    wallets_directory = node.chain_dir / "wallets"
    # A wallet in a directory of its own below the wallets directory: its backup goes to the wallets directory, named
    # after the wallet's last part alone.
    (wallets_directory / "oldsub" / "legacy").mkdir(parents=True)
    (wallets_directory / "oldsub" / "legacy" / "wallet.dat").write_bytes(legacy_wallet_file(node))
    # With no wallet open, File's third entry is Migrate Wallet, whose first entry is the old wallet.
    screen.open(main, ["alt+f", "Down", "Down", "Right", "Return"], "Migrate wallet")
    told = " ".join(screen_reader.window("Migrate wallet", node.process).texts)
    assert "This backup file will be named after the last part of the wallet's path, followed by _<seconds since " \
           "1970>.legacy.bak (the default wallet's begins with default_wallet), and can be found in the wallets " \
           "directory, whichever directory holds the wallet; the box that reports the migration names it." in told, told
    way = "restored and migrated again with \"Restore and Migrate Wallet File…\" in the \"Migrate Wallet\" menu."
    assert way in told, told
    screen.keys("Migrate wallet", "Return")
    reported = " ".join(screen_reader.window("Migration Successful", node.process).texts)
    [backup] = wallets_directory.glob("legacy_*.legacy.bak")
    assert backup.stem.split("_")[1].split(".")[0].isdigit(), backup
    assert f"The old wallet was saved as '{backup}'." in reported, reported
    screen.keys("Migration Successful", "Return")
    wait_until(lambda: "oldsub/legacy" in node.rpc.listwallets(), "the old wallet to be migrated")

    # The way that the box names restores the backup, under a new name, and migrates it.
    screen.open("Quorvane Core - oldsub/legacy - \\[regtest\\]", ["alt+f", *["Down"] * 4, "Right", "Up", "Return"],
                "Restore and Migrate Wallet Backup")
    restore_and_migrate(screen, backup, "again")
    wait_until(lambda: "again" in node.rpc.listwallets(), "the backup to be restored and migrated")

    def descriptors(name):
        """Those of the old wallet's key: the migration makes its ranged ones from a new key of its own."""
        return sorted(entry["desc"] for entry in node.wallet(name).listdescriptors()["descriptors"]
                      if "range" not in entry)

    assert descriptors("again") == descriptors("oldsub/legacy")
    node.stop()
