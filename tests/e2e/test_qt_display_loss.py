"""A display that goes away while the graphical program starts, waits on the user or works: the toolkit ends the
program, and the node stops first, in order, whatever window is open, as a stop asked for does. The next start finds
the chain state, the wallets and the mempool as that stop wrote them."""

import base64
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import threading
from typing import Callable, NamedTuple

import pytest

from harness import programs
from harness.node import Node
from harness.rpc import RpcError, cut_off
from harness.screen_reader import ScreenReader
from harness.screen_reader import missing as screen_reader_missing
from harness.wait import TIMEOUT, wait_until
from harness.write_stops import NODE_FILES
from test_qt import GuiNode, start_virtual_screen, visible_window
from test_qt_wallets import legacy_wallet_file

# So many keys that a load, a restore or a creation that tops them up is seen at work on the screen.
KEYPOOL = 20000
SAID = "The graphical toolkit ends the program after its warning \"The X11 connection broke"
QUESTION = "Error opening coins database"


class Scene:
    """A program on a virtual screen of its own, read by a screen reader, with a chain, a wallet that has been paid
    and a payment of that wallet in the mempool."""

    def __init__(self, tmp_path):
        self.server, self.display = start_virtual_screen()
        self.reader = ScreenReader(self.display)
        # A fee that needs no estimate, for the send page's payment.
        config = {"fallbackfee": "0.0002"}
        self.node = GuiNode(tmp_path / "gui", display=self.display, reader=self.reader, config=config)
        self.backup = tmp_path / "w.backup"
        self.peers = []
        self.threads = []

    def prepare(self, blocks=101, peer=None):
        """Mines `blocks` that pay the wallet, on the program's own node, or on `peer`'s, which it then leaves."""
        node = self.node
        node.start()
        wallet = node.create_wallet("w", load_on_startup=True)
        if peer:
            node.rpc.addnode(peer.address, "onetry")
            wait_until(lambda: node.rpc.getpeerinfo(), "the peer to be connected")
            peer.rpc.generatetoaddress(blocks, wallet.getnewaddress())
            wait_until(lambda: node.rpc.getblockcount() == blocks, "the chain of the peer")
            node.rpc.disconnectnode(peer.address)
            wait_until(lambda: not node.rpc.getpeerinfo() and not peer.rpc.getpeerinfo(), "the peer to be left")
        else:
            address = wallet.getnewaddress()
            while node.rpc.getblockcount() < blocks:
                node.rpc.generatetoaddress(min(500, blocks - node.rpc.getblockcount()), address)
        self.payment = wallet.sendtoaddress(wallet.getnewaddress(), 1, fee_rate=10)
        wallet.backupwallet(str(self.backup))
        node.create_wallet("w2")
        node.rpc.unloadwallet("w2")
        self.tip = node.rpc.getbestblockhash()

    def restart(self, *arguments):
        self.node.stop()
        self.node.start(*arguments)
        # The start reloads the wallet that the settings name; its window is the main window's.
        self.reader.window("Quorvane Core - w - [regtest]", self.node.process, self.node.stderr)

    def type(self, title, text):
        """Types `text` into the field that has the focus in the window named `title`, as keys of the keyboard do."""
        window = visible_window(self.display, self.node.process, title, self.node.stderr)
        environment = {**os.environ, "DISPLAY": self.display}
        subprocess.run(["xdotool", "type", "--window", window, text], check=True, env=environment)

    def window(self, title):
        return self.reader.window(title, self.node.process, self.node.stderr)

    def click(self, left, top, width, height, times=1):
        """Clicks the middle of a place on the screen, with the mouse's first button, `times` times in a row."""
        self.xdotool("mousemove", left + width // 2, top + height // 2, "click", "--repeat", times, "--delay", 100, 1)

    def keys(self, *keys):
        """Presses `keys` in turn, in the window that has the keyboard."""
        self.xdotool("key", "--delay", 300, *keys)

    def xdotool(self, *arguments):
        environment = {**os.environ, "DISPLAY": self.display}
        subprocess.run(["xdotool", *map(str, arguments)], check=True, env=environment)

    def close(self):
        if self.node.process:
            self.node.kill()
        for thread in self.threads:
            thread.join(TIMEOUT)
        for peer in self.peers:
            peer.stop()
        self.reader.close()
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait(TIMEOUT)


@pytest.fixture
def scene(tmp_path):
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        pytest.skip("needs Xvfb and xdotool")
    if needed := screen_reader_missing():
        pytest.skip(f"needs {needed}")
    scene = Scene(tmp_path)
    yield scene
    scene.close()


def opened_by(*items, title):
    """A window that the menu items open in turn, and its title."""

    def open_window(scene):
        for item in items:
            scene.reader.press(item)
        return scene.window(title)

    return open_window


def create_wallet(encrypted):
    def open_window(scene):
        scene.restart(f"-keypool={KEYPOOL}")
        scene.reader.press("Create Wallet…")
        scene.window("Create Wallet")
        scene.type("Create Wallet", "made")
        if encrypted:
            scene.reader.press("Encrypt Wallet", role="check box", window="Create Wallet")
        scene.reader.press("Create", role="push button", window="Create Wallet")
        if encrypted:
            return scene.window("Encrypt wallet")
        return wait_until(lambda: busy(scene, "Create Wallet", "Creating Wallet"), "the creation's busy box")

    return open_window


def busy(scene, title, text):
    return next((w for w in scene.reader.windows(title) or [] if any(text in t for t in w.texts)), None)


def open_wallet(scene):
    scene.restart(f"-keypool={KEYPOOL}")
    # The list of wallets to open is made as its menu opens, from the File menu.
    for item in ("File", "Open Wallet", "w2"):
        scene.reader.press(item)
    return wait_until(lambda: busy(scene, "Open Wallet", "Opening Wallet"), "the load's busy box")


def restore_wallet_name(scene):
    scene.reader.press("Restore Wallet…")
    scene.window("Load Wallet Backup")
    scene.reader.type("Load Wallet Backup", str(scene.backup))
    scene.reader.press("Open", role="push button", window="Load Wallet Backup")
    return scene.window("Restore Wallet")


def restore_wallet(scene):
    scene.restart(f"-keypool={KEYPOOL}")
    restore_wallet_name(scene)
    scene.reader.type("Restore Wallet", "restored")
    scene.reader.press("OK", role="push button", window="Restore Wallet")
    return wait_until(lambda: busy(scene, "Restore Wallet", "Restoring Wallet"), "the restore's busy box")


def migrate_wallet_question(scene):
    # The menu lists the wallets of the old kind in the wallets directory as it opens.
    old = scene.node.chain_dir / "wallets" / "old"
    old.mkdir()
    (old / "wallet.dat").write_bytes(legacy_wallet_file(scene.node))
    for item in ("File", "Migrate Wallet", "old"):
        scene.reader.press(item)
    return scene.window("Migrate wallet")


def new_sending_address(scene):
    opened_by("Sending addresses", title="Sending addresses - w")(scene)
    scene.reader.press("New", role="push button", window="Sending addresses - w")
    return scene.window("New sending address")


def payment_request(scene):
    scene.reader.press("Receive", role="check box")
    scene.reader.press("Create new receiving address", role="push button")
    # The request's window is titled with the address that it asks to be paid to.
    return wait_until(
        lambda: next((w for w in scene.reader.windows() or [] if w.title.startswith("Request payment to ")), None),
        "the payment request's window",
    )


def send_confirmation(scene):
    # A payment URI fills the send page with its payee and amount.
    address = scene.node.wallet("w").getnewaddress()
    opened_by("Open URI…", title="Open quorvane URI")(scene)
    scene.reader.type("Open quorvane URI", f"quorvane:{address}?amount=1")
    scene.reader.press("OK", role="push button", window="Open quorvane URI")
    scene.reader.press("Send", role="push button", window="Quorvane Core - w - [regtest]")
    return scene.window("Confirm send coins")


def show_page(scene, page):
    """Shows the page of the main window's tool bar named `page`, with a click, as a user does: a press through the
    screen reader ticks the tool bar's button and leaves the page as it was."""
    scene.click(*scene.reader.extents("check box", page, MAIN_WINDOW))


def transaction_details(scene):
    show_page(scene, "Transactions")
    # The payment of the mempool, as its sender sees it.
    scene.click(*scene.reader.extents("cell", "Sent to", MAIN_WINDOW), times=2)
    return wait_until(
        lambda: next((w for w in scene.reader.windows() or [] if w.title.startswith("Details for ")), None),
        "the details of the payment",
    )


def coin_control(scene):
    # Coin control is one of the windows' own settings, off until it is switched on.
    settings = scene.node.environment["XDG_CONFIG_HOME"] + "/Quorvane/Quorvane-Qt-regtest.conf"
    with open(settings, "a") as file:
        file.write("\n[General]\nfCoinControlFeatures=true\n")
    scene.restart()
    show_page(scene, "Send")
    scene.reader.press("Inputs…", role="push button", window=MAIN_WINDOW)
    return scene.window("Coin Selection")


def psbt_operations(scene):
    wallet = scene.node.wallet("w")
    funded = wallet.walletcreatefundedpsbt([], [{wallet.getnewaddress(): 1}])["psbt"]
    path = scene.node.datadir / "payment.psbt"
    path.write_bytes(base64.b64decode(funded))
    opened_by("Load PSBT from file…", title="Load Transaction Data")(scene)
    scene.reader.type("Load Transaction Data", str(path))
    scene.reader.press("Open", role="push button", window="Load Transaction Data")
    return scene.window("PSBT Operations")


def font_chooser(scene):
    opened_by("Options…", title="Options")(scene)
    scene.reader.press("Display", role="page tab", window="Options")
    # The last choice of the overview's font asks for one in the toolkit's own dialog.
    scene.click(*scene.reader.extents("combo box", 'Embedded "DejaVu Sans Mono"', "Options"))
    scene.keys("End", "Return")
    return scene.window("Select Font")


MAIN_WINDOW = "Quorvane Core - w - [regtest]"


class Opens(NamedTuple):
    """How a row of the table opens its window, and the kinds of the program's or the toolkit's windows that it
    covers: the window's own, and that of the page or dialog that it is opened from."""

    window: Callable
    classes: tuple


# Every window that the running program opens from its menus, the windows that the pages open, and the windows of
# each wallet activity; `test_the_table_of_windows_has_a_row_for_each_kind_of_window_of_the_program` holds it to the
# program's windows. Changing a passphrase asks in the window that encryption does.
WINDOWS = {
    "main window": Opens(lambda scene: scene.window(MAIN_WINDOW), ("QuorvaneGUI",)),
    "create wallet": Opens(opened_by("Create Wallet…", title="Create Wallet"), ("CreateWalletDialog",)),
    "create wallet busy": Opens(create_wallet(encrypted=False), ("QProgressDialog",)),
    "create wallet passphrase": Opens(create_wallet(encrypted=True), ("AskPassphraseDialog",)),
    "open wallet busy": Opens(open_wallet, ("QProgressDialog",)),
    "restore wallet file": Opens(opened_by("Restore Wallet…", title="Load Wallet Backup"), ("QFileDialog",)),
    "restore wallet name": Opens(restore_wallet_name, ("QInputDialog",)),
    "restore wallet busy": Opens(restore_wallet, ("QProgressDialog",)),
    "migrate wallet question": Opens(migrate_wallet_question, ("MessageBox",)),
    "close wallet question": Opens(opened_by("Close Wallet…", title="Close wallet"), ("MessageBox",)),
    "close all wallets question": Opens(opened_by("Close All Wallets…", title="Close all wallets"), ("MessageBox",)),
    "backup": Opens(opened_by("Backup Wallet…", title="Backup Wallet"), ("QFileDialog",)),
    "watch-only export": Opens(
        opened_by("Export watch-only wallet", title="Save Watch-only Wallet Export"), ("QFileDialog",)
    ),
    "open URI": Opens(opened_by("Open URI…", title="Open quorvane URI"), ("OpenURIDialog",)),
    "sign message": Opens(
        opened_by("Sign message…", title="Signatures - Sign / Verify a Message"), ("SignVerifyMessageDialog",)
    ),
    "PSBT file": Opens(opened_by("Load PSBT from file…", title="Load Transaction Data"), ("QFileDialog",)),
    "PSBT clipboard error box": Opens(
        opened_by("Load PSBT from clipboard…", title="Quorvane Core - Error"), ("MessageBox",)
    ),
    "PSBT operations": Opens(psbt_operations, ("PSBTOperationsDialog",)),
    "encryption passphrase": Opens(opened_by("Encrypt Wallet…", title="Encrypt wallet"), ("AskPassphraseDialog",)),
    "options": Opens(opened_by("Options…", title="Options"), ("OptionsDialog",)),
    "font chooser": Opens(font_chooser, ("OptionsDialog", "QFontDialog")),
    "sending addresses": Opens(opened_by("Sending addresses", title="Sending addresses - w"), ("AddressBookPage",)),
    "receiving addresses": Opens(
        opened_by("Receiving addresses", title="Receiving addresses - w"), ("AddressBookPage",)
    ),
    "new sending address": Opens(new_sending_address, ("AddressBookPage", "EditAddressDialog")),
    "payment request": Opens(payment_request, ("ReceiveCoinsDialog", "ReceiveRequestDialog")),
    "send confirmation": Opens(send_confirmation, ("SendCoinsDialog", "SendConfirmationDialog")),
    "coin control": Opens(coin_control, ("SendCoinsDialog", "CoinControlDialog")),
    "transaction details": Opens(transaction_details, ("TransactionDescDialog",)),
    "node window": Opens(opened_by("Console", title="Node window - [regtest]"), ("RPCConsole",)),
    "command-line options": Opens(
        opened_by("Command-line options", title="Command-line options"), ("HelpMessageDialog",)
    ),
    "about": Opens(opened_by("About Quorvane Core", title="About Quorvane Core"), ("HelpMessageDialog",)),
    "about the toolkit": Opens(opened_by("About Qt", title="About Qt"), ("QMessageBox",)),
}

# The windows that no row opens while the program is idle, and where they are met instead.
ELSEWHERE = {
    "Intro": "the first start's dialog comes before the node exists: it is among the moments before the node starts, "
    "for a lost display as for a stop",
    "SplashScreen": "the moments of the start: the question and the wallets loading",
    "ShutdownWindow": "what every row's stop shows",
}

SOURCES = pathlib.Path(__file__).resolve().parents[2] / "src" / "qt"
# The toolkit's windows that the program's own derive from.
TOOLKIT_BASES = ("QDialog", "QMessageBox", "QProgressDialog", "QFileDialog", "QInputDialog", "QMainWindow")
# The toolkit's windows that the program shows as they stand, and how the sources show one.
TOOLKIT_WINDOWS = {
    "QProgressDialog": r"new QProgressDialog\(",
    "QFileDialog": r"QFileDialog::get\w+\(",
    "QInputDialog": r"QInputDialog::get\w+\(",
    "QFontDialog": r"QFontDialog::get\w+\(",
    "QColorDialog": r"QColorDialog::get\w+\(",
    "QMessageBox": r"\baboutQt\b|QMessageBox::(about|question|warning|critical|information)\(",
}
# The program's windows that are widgets of no window class.
WIDGET_WINDOWS = ("RPCConsole", "SplashScreen", "ShutdownWindow")


def program_windows():
    """The kinds of the program's windows by its sources: each class of src/qt that derives from one of the toolkit's
    windows, each form whose top is one, each widget that the program shows as a window of its own, and each of the
    toolkit's windows that the program shows as it stands."""
    bases = {}
    for header in SOURCES.rglob("*.h"):
        for name, base in re.findall(r"^class (\w+)\s*(?:final\s*)?:\s*public\s+(?:\w+::)?(\w+)", header.read_text(),
                                     re.M):
            bases[name] = base

    def is_window(name):
        while name in bases:
            name = bases[name]
            if name in TOOLKIT_BASES:
                return True
        return False

    windows = {name for name in bases if is_window(name)} | {name for name in WIDGET_WINDOWS if name in bases}
    for form in (SOURCES / "forms").glob("*.ui"):
        kind, top = re.search(r'<widget class="(\w+)" name="(\w+)"', form.read_text()).groups()
        if kind in TOOLKIT_BASES:
            windows.add(top)
    sources = "".join(path.read_text() for path in SOURCES.rglob("*.cpp"))
    windows |= {kind for kind, shown in TOOLKIT_WINDOWS.items() if re.search(shown, sources)}
    return windows


def test_the_table_of_windows_has_a_row_for_each_kind_of_window_of_the_program():
    """A window that the program gains gets its row, or its place among those met elsewhere, so that no new dialog is
    left out of the lost display's and the stop's tables."""
    covered = {name for row in WINDOWS.values() for name in row.classes} | set(ELSEWHERE)
    windows = program_windows()
    assert windows - covered == set(), "windows that no row opens"
    assert covered - windows == set(), "rows for windows that the program no longer has"


def at_the_question(scene, tmp_path):
    """The start asks whether to rebuild the coins database that it cannot open."""
    scene.prepare()
    scene.node.stop()
    for manifest in (scene.node.chain_dir / "chainstate").glob("MANIFEST-*"):
        manifest.write_bytes(b"\xff" * manifest.stat().st_size)
    scene.node.launch()
    box = scene.window("Quorvane Core")
    assert any(QUESTION in text for text in box.texts), box.texts


def at_a_refused_start(scene, tmp_path):
    """The box that tells why the start failed is open: the node's start, on its own thread, found no wallets
    directory where the option names one."""
    scene.prepare()
    scene.node.stop()
    scene.node.launch(f"-walletdir={tmp_path / 'missing'}")
    box = scene.window("Quorvane Core - Error")
    assert any("Specified -walletdir" in text for text in box.texts), box.texts


def with_wallets_loading(scene, tmp_path):
    """The splash screen is up while the start loads the wallets, which top up many keys each."""
    scene.prepare()
    scene.node.rpc.loadwallet("w2", load_on_startup=True)
    scene.node.stop()
    offset = log_size(scene.node)
    scene.node.launch(f"-keypool={KEYPOOL}")
    scene.window("Quorvane Core [regtest]")
    # The splash holds the first wallet once it is loaded, while the second one loads.
    wait_until(lambda: "[w2] Last client version" in scene.node.log(offset), "the start to load the second wallet",
               working=scene.node.spent)


def syncing(scene, tmp_path):
    """The main window is up while the node catches up with a peer whose chain is far ahead."""
    peer = Node(tmp_path / "peer")
    peer.start()
    scene.peers.append(peer)
    scene.prepare(peer=peer)
    peer.mine(LONG_CHAIN)
    scene.tip = None
    scene.node.rpc.addnode(peer.address, "onetry")
    wait_until(lambda: scene.node.rpc.getblockcount() > 101 + LONG_CHAIN // 10, "the node to catch up a little")
    scene.height = scene.node.rpc.getblockcount()
    assert scene.height < 101 + LONG_CHAIN, "the node caught up before its display went"


def rescanning(scene, tmp_path):
    """The main window is up while the wallet rescans a long chain, each of whose blocks pays it."""
    scene.prepare(blocks=101 + LONG_CHAIN)
    offset = log_size(scene.node)
    rescan = threading.Thread(target=rescan_until_cut_off, args=(scene.node.wallet("w"),))
    rescan.start()
    scene.threads.append(rescan)
    wait_until(lambda: "[w] Rescan started from block" in scene.node.log(offset), "the rescan to start")


def rescan_until_cut_off(wallet):
    with cut_off(RpcError):
        wallet.rescanblockchain()


# A chain so long that catching up with it or rescanning it is seen at work.
LONG_CHAIN = 3000

# The moments before the main window, and while the main window is up and the node or a wallet works; each window of
# the table opens while the program is idle.
MOMENTS = {
    "question": at_the_question,
    "refused start": at_a_refused_start,
    "wallets loading": with_wallets_loading,
    "syncing": syncing,
    "rescanning": rescanning,
}


def log_size(node):
    path = node.chain_dir / "debug.log"
    return path.stat().st_size if path.exists() else 0


def lose_the_display(scene):
    """Ends the X server, and expects the program to end after the node's stop, saying why; gives what it logged
    meanwhile. A program that hangs fails the wait, and one that crashes ends by a signal."""
    offset = log_size(scene.node)
    scene.server.kill()
    scene.server.wait(TIMEOUT)
    assert scene.node.wait_for_exit() == 1, scene.node.stderr()
    logged = scene.node.log(offset)
    assert "Shutdown done" in logged
    assert SAID in scene.node.stderr()
    assert_no_socket_is_left(scene)
    return logged


def assert_no_socket_is_left(scene):
    """No socket is left for a second instance to hand its payment requests to."""
    assert list(pathlib.Path(scene.node.environment["XDG_RUNTIME_DIR"]).iterdir()) == []


def expect_the_next_start_to_find_what_the_stop_wrote(scene):
    node = scene.node
    node.environment = {name: value for name, value in node.environment.items() if name != "DISPLAY"}
    node.environment["QT_QPA_PLATFORM"] = "offscreen"
    offset = log_size(node)
    node.start()
    logged = node.log(offset)
    for replayed in ("Replaying blocks", "Rolling forward", "Reindexing"):
        assert replayed not in logged, replayed
    if scene.tip:
        assert node.rpc.getbestblockhash() == scene.tip
        assert f"Loaded best chain: hashBestChain={scene.tip}" in logged
        assert "UpdateTip" not in logged
    else:
        # The node was catching up: the start finds at least the tip that it had reached, and may connect the blocks
        # that it had stored and not yet connected.
        assert node.rpc.getblockcount() >= scene.height
    # The mempool's payment is kept, and a box closed unanswered made no other.
    assert node.rpc.getrawmempool() == [scene.payment]
    node.stop()


@pytest.mark.parametrize("window", WINDOWS)
def test_a_display_lost_with_any_window_open_stops_the_node_in_order(scene, window):
    scene.prepare()
    WINDOWS[window].window(scene)
    lose_the_display(scene)
    expect_the_next_start_to_find_what_the_stop_wrote(scene)


@pytest.mark.parametrize("moment", MOMENTS)
def test_a_display_lost_while_the_program_starts_or_works_stops_the_node_in_order(scene, tmp_path, moment):
    MOMENTS[moment](scene, tmp_path)
    logged = lose_the_display(scene)
    if moment == "question":
        # The coins database is as damaged as before, and the next start asks again: an unanswered question rebuilds
        # nothing.
        assert "Reindexing" not in logged and "Wiping" not in logged
        return
    expect_the_next_start_to_find_what_the_stop_wrote(scene)


@pytest.mark.parametrize("moment", ["question", "refused start", "wallets loading", "idle", "syncing", "rescanning"])
def test_a_stop_asked_for_at_the_same_moment_ends_as_the_lost_display_does(scene, tmp_path, moment):
    if moment == "idle":
        scene.prepare()
        WINDOWS["main window"].window(scene)
    else:
        MOMENTS[moment](scene, tmp_path)
    # The question's box is closed unanswered, as Abort answers it: the start ends there, and fails; a refused start
    # fails whether its box is answered or not.
    logged = stop_by_signal(scene, status=1 if moment in ("question", "refused start") else 0)
    if moment == "question":
        assert "Reindexing" not in logged and "Wiping" not in logged
        return
    expect_the_next_start_to_find_what_the_stop_wrote(scene)


@pytest.mark.parametrize("window", WINDOWS)
def test_a_stop_asked_for_with_any_window_open_closes_its_boxes_unanswered_and_stops_the_node_in_order(scene, window):
    scene.prepare()
    WINDOWS[window].window(scene)
    stop_by_signal(scene, status=0)
    expect_the_next_start_to_find_what_the_stop_wrote(scene)


def stop_by_signal(scene, status):
    """Asks the program to stop with SIGTERM, whatever box is open, and expects it to end with `status` after the
    node's stop; gives what it logged meanwhile."""
    offset = log_size(scene.node)
    scene.node.process.send_signal(signal.SIGTERM)
    assert scene.node.wait_for_exit() == status, scene.node.stderr()
    logged = scene.node.log(offset)
    assert "Shutdown in progress..." in logged and "Shutdown done" in logged, logged[-3000:]
    assert logged.index("Shutdown in progress...") < logged.index("Shutdown done")
    assert_no_socket_is_left(scene)
    return logged


def test_a_stop_asked_for_while_the_box_of_refused_options_is_open_ends_the_program_before_the_node_starts(scene):
    """The options are checked on the GUI thread, in the box's own event loop, before the node has started anything:
    the box is closed unanswered, and the start ends there, as after OK."""
    scene.node.launch("-prune=1", "-txindex")
    box = scene.window("Quorvane Core - Error")
    assert any("Prune mode is incompatible with -txindex" in text for text in box.texts), box.texts
    scene.node.process.send_signal(signal.SIGTERM)
    assert scene.node.wait_for_exit() == 1, scene.node.stderr()


def first_run(scene, held):
    """Starts the program as on a user's first day: without -datadir, so that it asks for its data directory in its
    Welcome dialog, under a home of its own; changes to the settings files whose paths begin with `held` wait."""
    node = scene.node
    writes = node.datadir / f"writes{len(list(node.datadir.glob('writes*')))}"
    writes.mkdir()
    node.environment[NODE_FILES] = str(writes)
    if held:
        (writes / "hold").write_text(f"{held}\n")
    # No configuration file is read before the data directory is known: the command line keeps the node to itself.
    arguments = ["-regtest", "-listen=0", "-connect=0", "-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-discover=0"]
    with open(node.datadir / "stdout", "w") as stdout, open(node.datadir / "stderr", "w") as stderr:
        node.process = subprocess.Popen(
            [programs.BIN / "quorvane-qt", *arguments],
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=stderr,
            env=node.environment,
        )
    return writes


def default_data_directory(scene):
    return pathlib.Path(scene.node.environment["HOME"]) / ".quorvane"


def end_while_held(scene, writes, end):
    """Ends the program in the way `end` does while a change to the settings waits, then lets the change go."""
    process = scene.node.process
    wait_until(lambda: (writes / "held").exists() or process.poll() is not None, "a change to the settings to wait")
    assert process.poll() is None, scene.node.stderr()
    end(scene)
    (writes / "hold").unlink()


def at_the_welcome(scene, end):
    first_run(scene, held=None)
    scene.window("Welcome")
    end(scene)


def as_the_settings_are_written(scene, end):
    # A data directory that is there already is used without a question.
    default_data_directory(scene).mkdir(parents=True)
    end_while_held(scene, first_run(scene, held=default_data_directory(scene) / "regtest" / "settings.json"), end)


def after_a_pruned_store_was_chosen(scene, end):
    writes = first_run(scene, held=default_data_directory(scene) / "regtest" / "settings.json")
    scene.window("Welcome")
    scene.reader.press("Limit block chain storage to", role="check box", window="Welcome")
    scene.reader.press("OK", role="push button", window="Welcome")
    end_while_held(scene, writes, end)


def lost_display(scene):
    scene.server.kill()
    scene.server.wait(TIMEOUT)


def by_signal(number):
    return lambda scene: scene.node.process.send_signal(number)


# The ways that a start ends before the node's own start, and the status of each: the toolkit's for a lost display,
# and that of a stop for a signal.
FIRST_START_ENDINGS = {"lost display": (lost_display, 1), "SIGTERM": (by_signal(signal.SIGTERM), 0),
                       "SIGINT": (by_signal(signal.SIGINT), 0)}


class Kept(NamedTuple):
    """What a start that ended before the node's own start leaves: whether the data directory is made, whether the
    next start asks again in the Welcome dialog, and, when it does not, the prune size that the settings hold and that
    the node then runs with."""

    made: bool
    asks_again: bool
    prune: str | None = None


# The moments of a start before the node's own start, each with what each way of ending it may keep: the Welcome
# dialog closed as Cancel closes it makes no data directory, and the next start asks again; a change to the settings
# under way is made whole; and the user's answer to the dialog is stored whole, as it is when the start goes on, or not
# at all, so that the next start asks again. A lost display ends the program wherever the toolkit finds it lost, which
# may come before the answer is stored or after it.
BEFORE_THE_NODE = {
    "the welcome dialog": (at_the_welcome, {"": [Kept(False, True)]}),
    "a change of the settings": (as_the_settings_are_written, {"": [Kept(True, False)]}),
    # The dialog offers 2 GB, which the node's setting holds in MiB.
    "a change of the settings after the welcome dialog chose a pruned store": (
        after_a_pruned_store_was_chosen,
        {"": [Kept(True, False, "1907")], "lost display": [Kept(True, False, "1907"), Kept(True, True)]},
    ),
}


def new_screen(scene):
    """A virtual screen and a screen reader in place of the scene's, for a start after one whose display was lost."""
    scene.reader.close()
    if scene.server.poll() is None:
        scene.server.kill()
    scene.server.wait(TIMEOUT)
    scene.server, scene.display = start_virtual_screen()
    scene.reader = ScreenReader(scene.display)
    scene.node.environment |= {"DISPLAY": scene.display, **scene.reader.environment}


@pytest.mark.parametrize("ending", FIRST_START_ENDINGS)
@pytest.mark.parametrize("moment", BEFORE_THE_NODE)
def test_a_start_ended_before_the_node_starts_ends_in_order_and_the_next_start_keeps_or_asks_again(
    scene, moment, ending
):
    reach, outcomes = BEFORE_THE_NODE[moment]
    end, expected_status = FIRST_START_ENDINGS[ending]
    reach(scene, end)
    status = scene.node.process.wait(TIMEOUT)
    scene.node.process = None
    said = (scene.node.datadir / "stderr").read_text()
    assert status == expected_status, said
    if ending == "lost display":
        assert "The graphical toolkit ends the program" in said, said
    assert_no_socket_is_left(scene)
    data = default_data_directory(scene)
    made = data.exists()
    settings = data / "regtest" / "settings.json"
    prune = json.loads(settings.read_text()).get("prune") if settings.exists() else None
    if settings.exists():
        assert sorted(path.name for path in settings.parent.glob("settings.json*")) == ["settings.json"]

    new_screen(scene)
    first_run(scene, held=None)
    windows = ("Welcome", "Quorvane Core - [regtest]")

    def shown():
        assert scene.node.process.poll() is None, scene.node.stderr()
        return next((w.title for w in scene.reader.windows() or [] if w.title in windows), None)

    asks_again = wait_until(shown, "the Welcome dialog or the main window") == windows[0]
    logged = "" if asks_again else (data / "regtest" / "debug.log").read_text()
    scene.node.process.send_signal(signal.SIGTERM)
    assert scene.node.process.wait(TIMEOUT) == 0, scene.node.stderr()
    scene.node.process = None
    # An answer that the next start asks for again may have been stored in part.
    kept = Kept(made, asks_again, None if asks_again else prune)
    assert kept in outcomes.get(ending, outcomes[""]), said
    if not asks_again:
        assert ("Setting file arg: prune" in logged) == bool(prune), logged[-3000:]
