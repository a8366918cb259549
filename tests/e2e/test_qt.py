"""The graphical program from outside: it runs the node in its own process, and stops and fails as the daemon does."""

import contextlib
import http.client
import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from harness import programs
from harness.address import witness_address
from harness.disk import small_disk
from harness.node import Node
from harness.ports import free_port
from harness.rpc import RpcClient, RpcError, cut_off
from harness.scratch import short_directory
from harness.screen_reader import ScreenReader
from harness.screen_reader import missing as screen_reader_missing
from harness.script import ANYONE_CAN_SPEND
from harness.transaction import COIN, TxOut
from harness.wait import TIMEOUT, wait_until
from harness.wallet import Wallet as Coins
from harness.wallet import spend
from harness.work import working_seconds
from test_startup import shutdowns_during_start_up


# A valid address: one that is not would be reported in a box that holds the program up until it is answered.
PAYEE = witness_address(ANYONE_CAN_SPEND)


class GuiNode(Node):
    """A node run by quorvane-qt, on a display of the test's choosing and with settings of its own."""

    def __init__(self, datadir, display=None, reader=None, **options):
        super().__init__(datadir, ("-server",), **options)
        home = datadir.parent / f"{datadir.name}-home"
        # The local socket's path must stay short, as the user's own runtime directory is.
        runtime = short_directory()
        self.environment = {
            **os.environ,
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_RUNTIME_DIR": str(runtime),
        }
        if display:
            self.environment |= {"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"}
        else:
            self.environment |= {"QT_QPA_PLATFORM": "offscreen"}
        if reader:
            self.environment |= reader.environment

    def launch(self, *arguments, **popen_options):
        assert self.process is None
        command = [programs.BIN / "quorvane-qt", f"-datadir={self.datadir}", *self.arguments, *arguments]
        with open(self.datadir / "stdout", "w") as stdout, open(self.datadir / "stderr", "w") as stderr:
            self.process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, env=self.environment, **popen_options
            )


def start_virtual_screen():
    """A started X server on a virtual screen, and its display."""
    # Xvfb picks a free display itself and names it, so that tests running side by side never share one. A server
    # that its last client leaves starts afresh, and refuses whoever connects meanwhile: a program starting while a
    # search for its window ends would find no display, so the server keeps running as it is.
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    number = server.stdout.readline().strip()
    if not number:
        server.kill()
        server.wait(TIMEOUT)
        raise AssertionError("Xvfb did not start")
    return server, f":{number}"


@pytest.fixture
def display():
    """A virtual screen, for the message boxes that must be answered."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        pytest.skip("needs Xvfb and xdotool")
    server, display = start_virtual_screen()
    yield display
    server.terminate()
    server.wait(TIMEOUT)


@pytest.fixture
def screen_reader(display):
    """Reads the windows on `display` as assistive technology does, for a `GuiNode` made with it."""
    if needed := screen_reader_missing():
        pytest.skip(f"needs {needed}")
    reader = ScreenReader(display)
    yield reader
    reader.close()


def visible_window(display, process, title="Quorvane Core", stderr=None):
    """Waits for a window named `title` that the user can see, as long as `process` works, and gives its identifier.
    A `process` that ends before the window is found has failed to show it: the wait fails at once, with what `stderr`
    gives of its standard error."""
    environment = {**os.environ, "DISPLAY": display}

    def window():
        if (status := process.poll()) is not None:
            said = stderr() if stderr else "(its standard error is not kept)"
            raise AssertionError(f"the program ended with {status} before showing a window named {title}: {said}")
        # A search that meets a window as it goes may never return; the next one is asked afresh.
        with contextlib.suppress(subprocess.TimeoutExpired):
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                capture_output=True,
                text=True,
                env=environment,
                timeout=5,
            )
            return found.stdout.split()
        return []

    return wait_until(window, f"a window named {title}", working=lambda: working_seconds(process.pid))[0]


def answer_box(display, process, title="Quorvane Core", stderr=None):
    """Presses Return in the first window named `title` that the user can see, as `visible_window` finds it."""
    window = visible_window(display, process, title, stderr)
    # The box may close on the key press, so that the release finds no window: that is not a failure.
    environment = {**os.environ, "DISPLAY": display}
    subprocess.run(["xdotool", "key", "--window", window, "Return"], capture_output=True, env=environment)


def test_runs_the_node_in_process_and_stops_on_request(tmp_path):
    node = GuiNode(tmp_path / "gui")
    node.start()
    assert node.rpc.getblockcount() == 0
    node.mine(1)
    assert node.cli("getblockcount").stdout.strip() == "1"
    node.stop()
    node.expect_log("initializeResult : Initialization result:  true", "Shutdown finished")

    node.start()
    node.process.send_signal(signal.SIGTERM)
    assert node.wait_for_exit() == 0


def test_a_stop_asked_for_over_rpc_waits_while_a_box_waits_for_the_user(tmp_path, display, screen_reader):
    """`stop` answers at once, and the node refuses further commands, but the program begins to stop only once no box
    waits for the user: until then its windows stay, and answer."""
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    node.start("-lang=en")
    screen_reader.press("About Quorvane Core")
    screen_reader.window("About Quorvane Core", node.process, node.stderr)
    assert node.rpc.stop() == "Quorvane Core stopping"
    with pytest.raises(RpcError, match="Shutting down"):
        node.rpc.getblockcount()
    for title in ("About Quorvane Core", "Quorvane Core - [regtest]", "About Quorvane Core"):
        screen_reader.window(title, node.process, node.stderr)
    assert "Shutdown in progress" not in node.log()
    screen_reader.press("OK", role="push button", window="About Quorvane Core")
    assert node.wait_for_exit() == 0, node.stderr()
    assert "Shutdown done" in node.log()


def test_prints_help_and_version_without_a_display(tmp_path):
    environment = {**os.environ, "QT_QPA_PLATFORM": "xcb", "DISPLAY": ":9999", "HOME": str(tmp_path)}
    for argument, text in (("-version", "Quorvane Core version"), ("-help", "Usage: quorvane-qt [options] [URI]")):
        result = programs.run("quorvane-qt", argument, env=environment)
        assert result.returncode == 0, result.stderr
        assert text in result.stdout
    assert "-qzntheme=<theme>" in programs.run("quorvane-qt", "-help", env=environment).stdout


def test_without_a_display_it_says_which_it_needs(tmp_path):
    environment = {name: value for name, value in os.environ.items() if "DISPLAY" not in name and "QT_" not in name}
    result = programs.run("quorvane-qt", f"-datadir={tmp_path}", env={**environment, "HOME": str(tmp_path)})
    assert result.returncode == 1, result.stderr
    assert "needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set" in result.stderr
    assert "Reinstalling" not in result.stderr



# No server answers at display 9999, and no Xvfb of a test takes it.
@pytest.mark.parametrize(
    "given, message",
    [
        ({"DISPLAY": ":9999"}, 'could not reach the display ":9999" (DISPLAY).'),
        ({"DISPLAY": ":9999", "QT_QPA_PLATFORM": "xcb"}, 'could not reach the display ":9999" (DISPLAY).'),
        ({"QT_QPA_PLATFORM": "xcb"}, "could not reach a display: QT_QPA_PLATFORM asks for xcb, and DISPLAY is not set."),
        ({"QT_QPA_PLATFORM": "bogus"}, 'could not open its windows on the platform "bogus" that QT_QPA_PLATFORM names.'),
    ],
)
def test_a_display_that_cannot_be_reached_is_named_and_the_program_exits_1(tmp_path, given, message):
    environment = {name: value for name, value in os.environ.items() if "DISPLAY" not in name and "QT_" not in name}
    result = programs.run("quorvane-qt", f"-datadir={tmp_path}", env={**environment, "HOME": str(tmp_path), **given})
    assert result.returncode == 1, result.stderr
    assert f"Error: quorvane-qt {message}" in result.stderr
    assert "Reinstalling" not in result.stderr

def test_a_look_that_is_not_known_is_warned_of_and_the_platforms_is_used(tmp_path, display, screen_reader):
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    node.launch("-qzntheme=bogus")
    warning = "Unknown look -qzntheme=bogus: the platform's own look is used. The looks are dark and system."
    box = screen_reader.window("Quorvane Core", node.process, stderr=node.stderr)
    assert (box.texts, box.buttons) == ([warning], ["OK"]), box
    answer_box(display, node.process, stderr=node.stderr)
    node.wait_for_rpc()
    node.stop()
    assert warning in node.log()


# The box gives the reason as standard error does; a configuration error and one of the start-up put "Error: " before it.
@pytest.mark.parametrize(
    "arguments, message, shown, title",
    [
        (["foo"], "Command line contains unexpected token 'foo', see quorvane-qt -h for a list of options.", "{}", None),
        (["quorvane:abc", "-min"], "Options ('-min') cannot follow a ZQP-21 payment URI", "{}", None),
        (["-datadir={tmp}/missing"], 'Specified data directory "{tmp}/missing" does not exist.', "Error: {}", None),
        (["-daemon"], "-daemon is not supported on this operating system: quorvane-qt runs in the foreground, with its "
         "window.", "Error: {}", None),
        # Found by the node's start-up on its own thread, while the window waits for the result.
        (["-walletdir={tmp}/missing"], 'Specified -walletdir "{tmp}/missing" does not exist', "Error: {}",
         "Quorvane Core - Error"),
    ],
)
def test_a_failed_start_tells_why_and_exits_1(tmp_path, display, screen_reader, arguments, message, shown, title):
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    message = message.format(tmp=tmp_path)
    node.launch(*(argument.format(tmp=tmp_path) for argument in arguments))
    box = screen_reader.window(title or "Quorvane Core", node.process, stderr=node.stderr)
    assert (box.texts, box.buttons) == ([shown.format(message)], ["OK"]), box
    answer_box(display, node.process, *filter(None, [title]), stderr=node.stderr)
    assert node.wait_for_exit() == 1
    assert message in node.stderr()


def test_a_damaged_wallet_that_the_start_up_names_is_named_in_the_box(tmp_path, display, screen_reader):
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    wallet = node.chain_dir / "wallets" / "cut" / "wallet.dat"
    wallet.parent.mkdir(parents=True)
    wallet.write_bytes(b"not a wallet")
    node.launch("-wallet=cut")
    box = screen_reader.window("Quorvane Core - Error", node.process, stderr=node.stderr)
    # Several wallets may be listed for the start-up to load, so the box says which one it could not read, and how
    # to start without it.
    reason = (f"Failed to load database path '{wallet.parent}'. Data is not in recognized format. Its file is "
              f'"{wallet}". To start without this wallet, leave out -wallet=cut, on the command line and in the '
              "configuration file.")
    assert (box.role, box.texts, box.buttons) == ("alert message", [f'Error: Wallet "cut": {reason}'], ["OK"])
    answer_box(display, node.process, "Quorvane Core - Error", stderr=node.stderr)
    assert node.wait_for_exit() == 1
    assert f'Error: Wallet "cut": {reason}' in node.stderr()


def test_a_damaged_wallet_on_the_start_up_list_is_named_with_its_file_and_how_to_start_without_it(
        tmp_path, display, screen_reader):
    daemon = Node(tmp_path / "daemon")
    daemon.start()
    for name in ("ok", "dmg"):
        daemon.create_wallet(name, load_on_startup=True)
    daemon.stop()
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    shutil.copytree(daemon.chain_dir / "wallets", node.chain_dir / "wallets")
    settings = node.chain_dir / "settings.json"
    shutil.copyfile(daemon.chain_dir / "settings.json", settings)
    wallet = node.chain_dir / "wallets" / "dmg" / "wallet.dat"
    # Cut short by a page, as an interrupted copy leaves it.
    wallet.write_bytes(wallet.read_bytes()[:-4096])

    node.launch()
    box = screen_reader.window("Quorvane Core - Error", node.process, stderr=node.stderr)
    assert (box.role, box.buttons, len(box.texts)) == ("alert message", ["OK"], 1), box
    assert box.texts[0].startswith('Error: Wallet "dmg": SQLiteDatabase: The wallet file is corrupted'), box
    assert box.texts[0].endswith(
        f' Its file is "{wallet}". To start without this wallet, take "dmg" out of the "wallet" list in "{settings}", '
        "or move its directory out of the wallets directory."), box
    answer_box(display, node.process, "Quorvane Core - Error", stderr=node.stderr)
    assert node.wait_for_exit() == 1

    # Done as the box says, the program starts with the healthy wallet beside it.
    listed = json.loads(settings.read_text())
    listed["wallet"].remove("dmg")
    settings.write_text(json.dumps(listed))
    node.start()
    assert node.rpc.listwallets() == ["ok"]
    node.stop()


def hand_over(node, uri):
    """Starts a second instance on the data directory of `node` with `uri`, and expects it to hand it over."""
    second = subprocess.run(
        [programs.BIN / "quorvane-qt", f"-datadir={node.datadir}", uri],
        env=node.environment,
        capture_output=True,
        timeout=TIMEOUT,
    )
    assert second.returncode == 0, second.stderr


def test_a_second_instance_hands_its_uri_over_and_exits(tmp_path):
    node = GuiNode(tmp_path / "gui")
    node.start()
    hand_over(node, f"quorvane:{PAYEE}?amount=1")
    # It handed over before making the node: the running one still holds the data directory alone.
    assert node.rpc.getblockcount() == 0
    node.stop()


def test_a_second_instance_without_a_first_starts_itself(tmp_path):
    node = GuiNode(tmp_path / "gui")
    node.launch(f"quorvane:{PAYEE}")
    node.wait_for_rpc()
    time.sleep(0.5)
    assert node.process.poll() is None
    node.stop()


# The network, an option given, and whether the next start shows the Welcome dialog once more: a reset of the GUI
# settings asks for it again where it clears the settings that name the data directory, those of the main network.
FIRST_RUNS = {
    "no option": (["-regtest"], None, False),
    "a manual prune": (["-regtest"], "-prune=1", False),
    "a reset of another network's settings": (["-regtest"], "-resetguisettings", False),
    "a reset of the settings that name the data directory": ([], "-resetguisettings", True),
}


@pytest.mark.parametrize("first_run", FIRST_RUNS)
def test_the_first_run_asks_for_the_data_directory_and_records_it_with_what_was_chosen(tmp_path, display, first_run):
    network, given, asks_again = FIRST_RUNS[first_run]
    home = tmp_path / "home"
    runtime = short_directory()
    environment = {
        **os.environ,
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_RUNTIME_DIR": str(runtime),
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
    }
    rpc_port = free_port()
    options = [*network, "-server", f"-rpcport={rpc_port}", "-rpcuser=u", "-rpcpassword=p", f"-port={free_port()}"]
    options += ["-listen=0", "-connect=0", "-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-discover=0"]
    process = subprocess.Popen(
        [programs.BIN / "quorvane-qt", *options, *([given] if given else [])],
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        answer_box(display, process, "Welcome")
        rpc = RpcClient(rpc_port, "u:p")

        def answers():
            try:
                return rpc.getblockcount() == 0
            except (OSError, http.client.HTTPException, RpcError):
                return False

        wait_until(answers, "the node to answer")
        rpc.stop()
        assert process.wait(TIMEOUT) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    data = home / ".quorvane"
    assert (data / "wallets").is_dir()
    settings = (home / "config" / "Quorvane" / "Quorvane-Qt.conf").read_text()
    assert f"strDataDir={data}" in settings
    assert f"fReset={'true' if asks_again else 'false'}" in settings, settings
    if network:
        node_settings = json.loads((data / "regtest" / "settings.json").read_text())
        # The dialog offers a pruned store when -prune is given, but a choice made on the command line stands; a
        # choice of no pruning changes nothing that was stored.
        assert "prune" not in node_settings


DAEMON_REFUSAL = "-daemon is not supported on this operating system: quorvane-qt runs in the foreground, with its window."


# A first start asks for the data directory before it reads the configuration file there; a -daemon on the command
# line is refused before the question. One in the configuration file is refused once the file is read.
@pytest.mark.parametrize("where", ["command line", "configuration file"])
def test_daemon_is_refused_before_the_data_directory_is_asked_for(tmp_path, display, screen_reader, where):
    home = tmp_path / "home"
    environment = {
        **os.environ,
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_RUNTIME_DIR": str(short_directory()),
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        **screen_reader.environment,
    }
    if where == "command line":
        arguments = ["-daemon"]
    else:
        data = tmp_path / "data"
        data.mkdir()
        (data / "quorvane.conf").write_text("daemon=1\n")
        arguments = [f"-datadir={data}"]
    errors = tmp_path / "stderr"
    with open(errors, "w") as stderr:
        process = subprocess.Popen(
            [programs.BIN / "quorvane-qt", "-regtest", *arguments],
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=stderr,
        )
    try:
        def first_windows():
            if (status := process.poll()) is not None:
                raise AssertionError(f"the program ended with {status} before showing a window: {errors.read_text()}")
            return screen_reader.windows()

        shown = wait_until(first_windows, "a window to be read")
        assert [(window.title, window.texts, window.buttons) for window in shown] == [
            ("Quorvane Core", [f"Error: {DAEMON_REFUSAL}"], ["OK"])
        ]
        answer_box(display, process, stderr=errors.read_text)
        assert process.wait(TIMEOUT) == 1
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert DAEMON_REFUSAL in errors.read_text()
    assert not (home / ".quorvane").exists()


@pytest.mark.parametrize("leave", [0, 64 << 10])
def test_a_payment_that_cannot_be_recorded_is_shown_and_the_program_stops(tmp_path, display, screen_reader, leave):
    """The window shows each payment of a block as the wallet records it, so that it reads the wallet while the
    failure of a later one is being reported."""
    with small_disk(tmp_path / "disk", 16 << 20) as disk:
        node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
        node.start(f"-walletdir={disk.mount_point}", preexec_fn=disk.enter)
        try:
            coins = Coins(node, count=200)
            wallet = node.create_wallet("w")
            scripts = [bytes.fromhex(wallet.getaddressinfo(wallet.getnewaddress())["scriptPubKey"]) for _ in range(200)]
            payments = [spend(coins.coin(), pay=[TxOut(COIN // 100, script)]) for script in scripts]
            disk.fill(leave=leave)
            with cut_off(RpcError):
                node.rpc.generateblock(f"raw({ANYONE_CAN_SPEND.hex()})", [payment.hex() for payment in payments])
            # A program that waits on itself never shows the box, and ends only when killed.
            box = screen_reader.window("Quorvane Core - Error", node.process, stderr=node.stderr)
            [text] = box.texts
            assert text.startswith("Error: A fatal internal error occurred"), text
            assert "Wallet w could not record an event of the chain: " in text, text
            answer_box(display, node.process, "Quorvane Core - Error", stderr=node.stderr)
            assert node.wait_for_exit() == 1
        finally:
            if node.process:
                node.kill()
    assert "Wallet w could not record an event of the chain: " in node.stderr()
    assert "A fatal internal error occurred" in node.log() and "Shutdown done" in node.log()


def test_a_shutdown_asked_for_at_any_moment_of_start_up_ends_with_the_ordinary_shutdown(tmp_path, display):
    """The splash, asked to close or told q, asks the node to stop at once from the GUI thread, while start-up goes on
    in its own thread."""
    environment = {**os.environ, "DISPLAY": display}

    def xdotool(*arguments):
        # A search that meets a window as it goes may never return; the caller asks again.
        with contextlib.suppress(subprocess.TimeoutExpired):
            return subprocess.run(
                ["xdotool", *arguments], capture_output=True, text=True, env=environment, timeout=5
            ).stdout.split()
        return []

    def visible(node):
        return xdotool("search", "--onlyvisible", "--pid", str(node.process.pid))

    def request(node, offset):
        window = wait_until(lambda: visible(node), "a window")[0]
        if " ".join(xdotool("getwindowname", window)) == "Quorvane Core [regtest]":
            # The key that a close request also comes down to; a shortcut would need a window manager to focus the
            # splash.
            xdotool("key", "--window", window, "q")
            wait_until(lambda: node.process.poll() is not None or window not in visible(node), "the splash to go")
        # A key that reached the splash as start-up ended it asked for nothing.
        if node.process.poll() is None and "Requesting shutdown" not in node.log(offset):
            node.process.send_signal(signal.SIGTERM)

    node = GuiNode(tmp_path / "gui", display=display)
    node.start()
    node.create_wallet("w")
    node.mine(10)
    node.stop()
    assert shutdowns_during_start_up(node, request) == []


def test_a_display_that_goes_away_stops_the_node_in_order_and_says_why(tmp_path):
    """The toolkit ends the program when its connection to the X server breaks; the node shuts down first, as a stop
    does, so that the next start finds the chain state and the wallet as they were written at the stop."""
    if not shutil.which("Xvfb"):
        pytest.skip("needs Xvfb")
    server, display = start_virtual_screen()
    try:
        node = GuiNode(tmp_path / "gui", display=display)
        node.start()
        wallet = node.create_wallet("w")
        node.rpc.generatetoaddress(20, wallet.getnewaddress())
        tip = node.rpc.getbestblockhash()
        balance = wallet.getbalances()["mine"]
        offset = (node.chain_dir / "debug.log").stat().st_size
    finally:
        server.kill()
        server.wait(TIMEOUT)
    try:
        assert node.wait_for_exit() == 1
    finally:
        if node.process:
            node.kill()
    assert "Shutdown done" in node.log(offset)
    said = "The graphical toolkit ends the program after its warning \"The X11 connection broke"
    assert said in node.stderr() and said in node.log(offset), node.stderr()

    # The stop wrote everything: the next start finds the tip in its chain state, connecting no block again, and the
    # wallet whole.
    node.environment = {name: value for name, value in node.environment.items() if name != "DISPLAY"}
    node.environment["QT_QPA_PLATFORM"] = "offscreen"
    offset = (node.chain_dir / "debug.log").stat().st_size
    node.start()
    try:
        assert node.rpc.getbestblockhash() == tip
        node.rpc.loadwallet("w")
        assert node.wallet("w").getbalances()["mine"] == balance
        assert f"Loaded best chain: hashBestChain={tip}" in node.log(offset)
        assert "UpdateTip" not in node.log(offset)
    finally:
        node.stop()
