"""The graphical program's send page, driven as a user would: a payment URI handed over by a second instance fills
it, and sending it puts the payment into the mempool."""

import os
import subprocess
import time

from harness.wait import wait_until
from test_qt import PAYEE, GuiNode, display, hand_over, screen_reader  # noqa: F401  (display, screen_reader are fixtures)


def xdotool(display, *arguments):
    return subprocess.run(
        ["xdotool", *arguments], capture_output=True, text=True, env={**os.environ, "DISPLAY": display}
    ).stdout.split()


def visible(display, title):
    """The visible windows whose whole title is `title`."""
    return xdotool(display, "search", "--onlyvisible", "--name", f"^{title}$")


def focus(display, title):
    """Gives the keyboard focus to the visible window whose whole title is `title`, once it shows."""
    windows = wait_until(lambda: visible(display, title), title)
    # There is no window manager to give the focus.
    xdotool(display, "windowfocus", "--sync", windows[-1])


def press_until(display, key, done, what):
    """Presses `key` again each second until `done` gives a true value, and returns that. The program drops a key
    that comes before what it acts on, as a user would see who presses too soon and presses again."""

    def pressed():
        xdotool(display, "key", key)
        deadline = time.monotonic() + 1
        while not (value := done()):
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)
        return value

    return wait_until(pressed, what)


def labelled(wallet, label):
    """The addresses that the wallet files under `label`, none while it has no such label."""
    return wallet.getaddressesbylabel(label) if label in wallet.listlabels() else {}


def test_a_uri_from_a_second_instance_fills_the_send_page_and_is_sent(tmp_path, display, screen_reader):
    # Regtest has no fee estimates to go by.
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader, config={"fallbackfee": "0.0002"})
    node.start()
    wallet = node.create_wallet("spending")
    wallet.generatetoaddress(101, wallet.getnewaddress())

    hand_over(node, f"quorvane:{PAYEE}?amount=1.25&label=shop")

    # The first instance shows its send page with the payment in it; "S&end" asks for confirmation, which a page
    # without a valid recipient would not. The second instance exits once its URI is sent, before the first has read
    # it: until the page shows, the window has no "S&end" to press.
    main_window = r"Quorvane Core - spending - \[regtest\]"
    focus(display, main_window)

    def confirmation():
        # The page checks the amount against the balance that the window last fetched, which on a busy machine can
        # still be the one from before the coins matured: the program then says that the amount exceeds the balance,
        # and a user would close that message and press again once the balance shows.
        if visible(display, "Quorvane Core - Send Coins"):
            focus(display, "Quorvane Core - Send Coins")
            xdotool(display, "key", "Return")
            focus(display, main_window)
            return None
        return visible(display, "Confirm send coins")

    press_until(display, "alt+e", confirmation, "Confirm send coins")
    focus(display, "Confirm send coins")
    # Send is disabled, and out of the focus chain, until its countdown ends; Cancel has the focus.
    wait_until(lambda: "Send" in screen_reader.window("Confirm send coins").enabled, "Send to be enabled")
    xdotool(display, "key", "Tab")
    xdotool(display, "key", "Return")

    txids = wait_until(lambda: node.rpc.getrawmempool(), "the payment in the mempool")
    assert len(txids) == 1
    outputs = node.rpc.getrawtransaction(txids[0], True)["vout"]
    paid = {out["scriptPubKey"].get("address"): out["value"] for out in outputs}
    assert paid[PAYEE] == 1.25
    # The window files the payee under its label once the payment is committed, after the node has taken it.
    wait_until(lambda: PAYEE in labelled(wallet, "shop"), "the payee under its label")
    node.stop()
