"""What a running program makes of its environment, its configuration files and its settings file."""

import json

import pytest
from harness import programs


def write_settings(node, text):
    node.chain_dir.mkdir(exist_ok=True)
    path = node.chain_dir / "settings.json"
    path.write_text(text)
    return path


def comments(node):
    return node.rpc.getnetworkinfo()["subversion"].partition("(")[2].partition(")")[0].split("; ")


def test_an_invalid_locale_stops_no_program(cluster, monkeypatch):
    for variable in ("LC_ALL", "LC_CTYPE", "LANG"):
        monkeypatch.setenv(variable, "xx_XX.no-such-charset")
    node = cluster.add_node().start("-debuglogfile=d\u00e9bogage.log")
    assert (node.chain_dir / "d\u00e9bogage.log").stat().st_size > 0
    assert node.cli("getblockcount").stdout == "0\n"
    for program in ("quorvaned", "quorvane-cli", "quorvane-tx", "quorvane-util"):
        assert "The Quorvane Core developers" in programs.run(program, "-version").stdout


def test_every_source_reaches_the_node_in_order_and_no_secret_reaches_the_log(cluster):
    node = cluster.add_node(config={"uacomment": "section", "maxmempool": 30, "includeconf": "more.conf"})
    (node.datadir / "more.conf").write_text("uacomment=default\nmaxmempool=40\n")
    write_settings(node, json.dumps({"uacomment": ["stored"], "maxmempool": 20, "regtest.rpcpassword": "hunter2"}))

    node.start("-uacomment=given")
    assert comments(node) == ["given", "stored", "section", "default"]
    assert node.rpc.getmempoolinfo()["maxmempool"] == 20_000_000
    assert "Setting file arg: regtest.rpcpassword = ****" in node.log()
    assert "hunter2" not in node.log()

    node.restart("-nosettings", "-noincludeconf")
    assert comments(node) == ["section"]
    assert node.rpc.getmempoolinfo()["maxmempool"] == 30_000_000


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"maxmempool": ', "does not contain valid JSON"),
        ('{"par": 1, "par": 2}', "Found duplicate key par in settings file"),
    ],
)
def test_a_corrupt_settings_file_stops_the_node_and_is_left_alone(cluster, text, message):
    node = cluster.add_node()
    path = write_settings(node, text)
    node.start_fails(message)
    assert path.read_text() == text


def in_default_section(node, *lines):
    """Writes the node's configuration file again, with `lines` in its default section after its choice of network."""
    node.write_config()
    path = node.datadir / "quorvane.conf"
    choice, _, sections = path.read_text().partition("\n")
    path.write_text("\n".join([choice, *lines, sections]))


@pytest.mark.parametrize(
    "chain, listed", [("main", ["b", "a"]), ("regtest", ["b"]), ("testnet4", ["b"])], ids=["main", "regtest", "testnet4"]
)
@pytest.mark.parametrize("where", ["section", "command line"])
def test_a_wallet_of_the_default_section_is_loaded_on_the_main_network_alone(cluster, chain, listed, where):
    node = cluster.start_node(chain=chain)
    for name in ("a", "b"):
        node.rpc.createwallet(name)
    node.stop()

    arguments = ["-wallet=b"] if where == "command line" else []
    if where == "section":
        node.config["wallet"] = "b"
    in_default_section(node, "wallet=a")
    node.start(*arguments)
    assert node.rpc.listwallets() == listed


def test_a_wallet_of_the_main_network_named_in_the_default_section_stays_out_of_a_regtest_start(cluster, tmp_path):
    (tmp_path / "main").mkdir()
    made = programs.run("quorvane-wallet", f"-datadir={tmp_path / 'main'}", "-wallet=m", "create")
    assert made.returncode == 0, made
    node = cluster.start_node()
    node.rpc.createwallet("b")
    node.stop()

    node.config["wallet"] = "b"
    in_default_section(node, f"wallet={tmp_path / 'main' / 'm'}")
    node.start()
    assert node.rpc.listwallets() == ["b"]


TOR_REFUSAL = (
    "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is not "
    "provided: none of -proxy, -onion or -listenonion is given"
)


@pytest.mark.parametrize(
    "saved, config, refusal, kept, box, way_back, by_hand",
    [
        ({"listen": False}, {}, "Cannot set -bind or -whitebind together with -listen=0", "-listen is kept in",
         "Allow incoming connections", "-listen=1", "-listen=0"),
        ({"prune": "1907"}, {"txindex": 1}, "Prune mode is incompatible with -txindex.", "-prune is kept in",
         "Prune block storage to", "-prune=0", "-prune=1907"),
        # The proxy for onion services switched off takes the place of the configuration file's.
        ({"onion": "", "onion-prev": "127.0.0.1:9"}, {"onlynet": "onion", "onion": "127.0.0.1:9"}, TOR_REFUSAL,
         "-onion is kept empty in", "Use separate SOCKS5 proxy to reach peers via Tor onion services",
         "-onion=127.0.0.1:9", "-onion="),
        # The configuration file's first -onion is the one that the start would read.
        ({"onion": ""}, {"onlynet": "onion", "onion": ["127.0.0.1:9", "127.0.0.1:7"]}, TOR_REFUSAL,
         "-onion is kept empty in", "Use separate SOCKS5 proxy to reach peers via Tor onion services",
         "-onion=127.0.0.1:9", "-onion="),
        # A proxy switched off ends the one that the dialog had kept, not the configuration file's, which is in use.
        ({"proxy": "", "proxy-prev": "127.0.0.1:9"}, {"onlynet": "onion", "listenonion": 0, "proxy": "127.0.0.1:8=ipv4"},
         TOR_REFUSAL, "-proxy is kept empty in", "Connect through SOCKS5 proxy (default proxy)", "-onion=127.0.0.1:9",
         "-proxy="),
    ],
    ids=["listen", "prune", "onion", "onion-given-twice", "proxy"],
)
def test_a_kept_choice_that_the_start_refuses_names_the_settings_file_and_the_way_back(
    cluster, saved, config, refusal, kept, box, way_back, by_hand
):
    # The options dialog keeps its choices in the settings file, beside a configuration file that sets -bind.
    node = cluster.add_node(config=config)
    path = write_settings(node, json.dumps(saved))
    node.start_fails(f"{refusal}\n{kept} {path}, which the options dialog writes when \"{box}\"")
    assert f"Start once with {way_back} and set that option back" in node.stderr()
    assert "takes the place of -proxy" not in node.stderr()
    node.start(way_back)
    node.stop()

    # The same value given by hand is the user's own, and the refusal says nothing of the settings file.
    path.unlink()
    node.start_fails(refusal, by_hand)
    assert "settings.json" not in node.stderr()


def test_a_switched_off_proxy_that_changes_nothing_the_start_reads_is_not_named_in_its_refusal(cluster):
    # Only the configuration file's proxy, which reaches no onion service, counts: the start is refused as it would
    # be without the settings file, and naming that file would send the user to a way back that is no way.
    node = cluster.add_node(config={"onlynet": "onion", "listenonion": 0, "proxy": "127.0.0.1:8=ipv4"})
    write_settings(node, json.dumps({"proxy": ""}))
    node.start_fails(TOR_REFUSAL)
    assert "settings.json" not in node.stderr()


@pytest.mark.parametrize(
    "program, command",
    [
        ("quorvaned", ["-datadir={tmp}"]),
        ("quorvane-cli", ["-datadir={tmp}", "-noconf", "getblockcount"]),
        ("quorvane-wallet", ["-datadir={tmp}", "info"]),
        ("quorvane-tx", ["-create"]),
        ("quorvane-util", ["getchainparams"]),
    ],
)
@pytest.mark.parametrize("networks", [["-regtest", "-testnet"], ["-signet", "-chain=testnet4"]])
def test_every_program_refuses_two_networks_with_one_message(tmp_path, program, command, networks):
    result = programs.run(program, *networks, *(word.format(tmp=tmp_path) for word in command))
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == ("Error: Invalid combination of -regtest, -signet, -testnet, -testnet4 and -chain. "
                             "Can use at most one.\n")
