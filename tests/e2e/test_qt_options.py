"""The options dialog of the graphical program shows what its node uses, as the node's own commands say it, for options
given on the command line and in the configuration file, and beside the options whose rules turn others at the start."""

import contextlib
import json
import re
import socket

import pytest

from test_qt import GuiNode, answer_box, display, screen_reader  # noqa: F401 (fixtures)
from test_qt_wallets import Screen

MAIN = "Quorvane Core - \\[regtest\\]"
PROXY = "127.0.0.7:1081"
# The harness's configuration file binds and listens; these forms leave listening and port mapping to the node's rules,
# which switch both off beside the options given, so that the node neither listens nor maps a port.
TO_THE_RULES = {"listen": None, "bind": None, "natpmp": None}

# Each form: the command line, the changes to the configuration file, and the options whose rules switch listening and
# port mapping off, which the tool tips of those boxes name. The harness's configuration file connects to no peer
# (connect=0), and the first rule of the start to set an option wins.
FORMS = {
    "-prune=1": (["-prune=1"], {}, None),
    "-prune=600": (["-prune=600"], {}, None),
    "prune=600 in the configuration file": ([], {"prune": 600}, None),
    "-lang=de_DE": (["-lang=de_DE"], {}, None),
    "-proxy alone on the command line": ([f"-proxy={PROXY}"], {}, None),
    "connect=0 in the configuration file": ([], TO_THE_RULES, ("-connect=0", "-connect=0")),
    "proxy in the configuration file": ([], {**TO_THE_RULES, "proxy": PROXY}, ("-connect=0", f"-proxy={PROXY}")),
}


def listens(port):
    with contextlib.closing(socket.socket()) as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def find(controls, role, name):
    return next(control for control in controls if control.role == role and control.name == name)


def box_before(controls, label):
    """The check box that has no name of its own and is captioned by the label after it."""
    index = next(i for i, control in enumerate(controls) if control.role == "label" and control.name == label)
    return controls[index - 1]


def ok_writes_nothing(node, screen):
    """Presses OK in the open dialog, whose every box shows what the node uses already, and checks that it wrote
    nothing."""
    settings = node.chain_dir / "settings.json"
    before = json.loads(settings.read_text()) if settings.exists() else {}
    screen.close("Options", "alt+o")
    assert (json.loads(settings.read_text()) if settings.exists() else {}) == before


@pytest.mark.parametrize("form", FORMS)
def test_the_options_dialog_shows_what_the_node_uses(tmp_path, display, screen_reader, form):  # noqa: F811
    arguments, config, rules = FORMS[form]
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader, config=config)
    english = [] if any(argument.startswith("-lang=") for argument in arguments) else ["-lang=en"]
    node.start(*english, *arguments)
    chain = node.rpc.getblockchaininfo()
    networks = {network["name"]: network["proxy"] for network in node.rpc.getnetworkinfo()["networks"]}
    listening = listens(node.port)

    screen = Screen(display, node)
    screen.open(MAIN, ["alt+s", "o"], "Options")
    controls = screen_reader.window("Options").controls

    prune = find(controls, "check box", "Prune block storage to")
    assert prune.checked == chain["pruned"]
    notes = [control.name for control in controls if control.role == "label" and "(-prune=" in control.name]
    if chain["pruned"] and not chain["automatic_pruning"]:
        assert notes == ["only when asked to (-prune=1)"]
    elif chain["pruned"]:
        mib = chain["prune_target_size"] >> 20
        gigabytes = -(-chain["prune_target_size"] // 10**9)
        assert find(controls, "spin box", "").value == str(gigabytes)
        assert notes == ([] if gigabytes * 10**9 // 2**20 == mib else [f"the client keeps {mib} MiB (-prune={mib})"])

    incoming = find(controls, "check box", "Allow incoming connections")
    mapping = find(controls, "check box", "Map port using PCP or NAT-PMP")
    assert incoming.checked == listening
    # Nothing here maps a port: the configuration file or the node's rules switch it off.
    assert not mapping.checked
    if rules:
        assert not listening
        assert "-> setting -listen=0" in node.log() and "-> setting -natpmp=0" in node.log()
        for box, rule in zip((incoming, mapping), rules):
            # The tool tip is rich text that keeps each option whole on its line.
            tip = re.sub("<[^>]*>", "", box.description).replace("\u2060", "")
            assert box.enabled and f" while {rule} is set" in tip, box

    proxy = find(controls, "check box", "Connect through SOCKS5 proxy (default proxy):")
    assert proxy.checked == bool(networks["ipv4"])
    if proxy.checked:
        address = find(controls, "text", "Proxy IP:").value + ":" + find(controls, "text", "Port:").value
        assert address == networks["ipv4"]
        for label, network in (("IPv4", "ipv4"), ("IPv6", "ipv6"), ("Tor", "onion")):
            assert box_before(controls, label).checked == (networks[network] == address), label
    def after(label):
        return controls[controls.index(find(controls, "label", label)) + 1]

    overridden = after("Options set in this dialog are overridden by the command line:").name
    for argument in arguments:
        assert argument in overridden.split(), overridden

    language = "Deutsch - Deutschland (de_DE)" if "-lang=de_DE" in arguments else "American English (en)"
    assert after("User Interface language:").name == language

    ok_writes_nothing(node, screen)
    node.stop()


# Each option given an empty value, or a proxy the value that names none, alone on the command line, and how the start
# with it ends: with no proxy for any network, or refused for an address that it cannot resolve.
EMPTY_VALUES = {
    "-proxy=": None,
    "-proxy=0": None,
    "-onion=": None,
    "-onion=0": None,
    "-i2psam=": None,
    "-bind=": "Cannot resolve -bind address: ''",
    "-externalip=": "Cannot resolve -externalip address: ''",
}


@pytest.mark.parametrize("form", EMPTY_VALUES)
def test_an_option_given_an_empty_value_is_shown_as_the_node_uses_it(tmp_path, display, screen_reader, form):  # noqa: F811
    node = GuiNode(tmp_path / "gui", display=display, reader=screen_reader)
    if refusal := EMPTY_VALUES[form]:
        node.launch("-lang=en", form)
        box = screen_reader.window("Quorvane Core - Error", node.process, stderr=node.stderr)
        assert (box.texts, box.buttons) == ([f"Error: {refusal}"], ["OK"]), box
        answer_box(display, node.process, "Quorvane Core - Error", stderr=node.stderr)
        assert node.wait_for_exit() == 1
        return
    node.start("-lang=en", form)
    networks = {network["name"]: network["proxy"] for network in node.rpc.getnetworkinfo()["networks"]}
    assert set(networks.values()) == {""}, networks
    listening = listens(node.port)

    screen = Screen(display, node)
    screen.open(MAIN, ["alt+s", "o"], "Options")
    controls = screen_reader.window("Options").controls
    proxy = find(controls, "check box", "Connect through SOCKS5 proxy (default proxy):")
    tor = find(controls, "check box", "Use separate SOCKS5 proxy to reach peers via Tor onion services:")
    assert not proxy.checked and not tor.checked, (proxy, tor)
    # As with -noproxy, the fields keep the proxy that the dialog would use, here the default one.
    address = find(controls, "text", "Proxy IP:").value + ":" + find(controls, "text", "Port:").value
    assert address == "127.0.0.1:9050"
    # The tool tip says that the command line's proxy is none, where it gives one.
    tip = re.sub("<[^>]*>", "", proxy.description).replace("\u2060", "")
    if form.startswith("-proxy="):
        assert f"The client uses no proxy, as {form} from the command line gives none" in tip, tip
    else:
        assert "The client uses" not in tip, tip
    assert find(controls, "check box", "Allow incoming connections").checked == listening
    ok_writes_nothing(node, screen)
    node.stop()
