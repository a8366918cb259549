import hashlib
import os
import time
from pathlib import Path

from harness.rpc import rpc_error
from harness.wait import wait_until


def test_added_nodes_are_connected_counted_and_dropped(cluster):
    node, other = cluster.start_node(), cluster.start_node()
    node.rpc.addnode(other.address, "add")
    with rpc_error(-23, "Node already added"):
        node.rpc.addnode(other.address, "add")
    wait_until(lambda: any("pingtime" in peer for peer in node.rpc.getpeerinfo()), "the first pong")
    (added,) = node.rpc.getaddednodeinfo(other.address)
    assert added["addresses"] == [{"address": other.address, "connected": "outbound"}]
    assert (node.rpc.getconnectioncount(), other.rpc.getnetworkinfo()["connections_in"]) == (1, 1)

    node.rpc.addnode(other.address, "remove")
    with rpc_error(-24):
        node.rpc.getaddednodeinfo(other.address)
    with rpc_error(-32602, "Only one of"):
        node.rpc.disconnectnode(other.address, 0)
    node.rpc.disconnectnode(other.address)
    wait_until(lambda: other.rpc.getconnectioncount() == 0, "the disconnection")
    with rpc_error(-29):
        node.rpc.disconnectnode(nodeid=99)


def test_bytes_are_counted_by_message_type(cluster, node):
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("strange", b"12345")
    assert node.rpc.sendmsgtopeer(0, "mempool", "abcd") == {}
    assert peer.wait_for("mempool") == b"\xab\xcd"
    pings = len(peer.all("ping"))
    node.rpc.ping()
    wait_until(lambda: len(peer.all("ping")) > pings, "a ping")

    (info,) = node.rpc.getpeerinfo()
    assert (info["bytesrecv_per_msg"]["*other*"], info["bytessent_per_msg"]["mempool"]) == (24 + 5, 24 + 2)
    assert (info["subver"], info["servicesnames"]) == ("/scripted/", ["NETWORK", "WITNESS"])
    assert node.rpc.getnettotals()["totalbytesrecv"] >= info["bytesrecv"] > 0
    with rpc_error(-1, "Could not send message"):
        node.rpc.sendmsgtopeer(1, "ping", "")


def test_switching_the_network_off_drops_peers_until_it_is_on_again(cluster, node):
    peer = cluster.inbound_peer(node)
    assert node.rpc.setnetworkactive(False) is False
    peer.wait_for_disconnect()
    assert not node.rpc.getnetworkinfo()["networkactive"]
    assert node.rpc.setnetworkactive(True) is True
    cluster.inbound_peer(node)


def test_bans_disconnect_and_saturate(cluster, node):
    now = int(time.time())
    node.rpc.setmocktime(now)
    peer = cluster.inbound_peer(node)
    node.rpc.setban("127.0.0.0/8", "add")
    peer.wait_for_disconnect()
    node.rpc.setban("192.0.2.1", "add", 2**63 - 1)
    assert [(ban["address"], ban["banned_until"]) for ban in node.rpc.listbanned()] == [
        ("127.0.0.0/8", now + 86400),
        ("192.0.2.1/32", 2**63 - 1),
    ]
    for arguments, code, message in [
        (("127.0.0.1", "add"), -23, "already banned"),
        (("127.0.0.1", "remove"), -30, "Unban failed"),
        (("127.0.0.1/33", "add"), -30, "Invalid IP/Subnet"),
        (("192.0.2.2", "add", now - 1, True), -8, "in the past"),
    ]:
        with rpc_error(code, message):
            node.rpc.setban(*arguments)
    node.rpc.setban("192.0.2.1", "remove")
    node.rpc.clearbanned()
    assert node.rpc.listbanned() == []


def test_added_addresses_appear_in_the_address_manager(node):
    assert node.rpc.addpeeraddress("1.2.3.4", 1, True) == {"success": True}
    assert node.rpc.addpeeraddress("2a01::1", 2) == {"success": True}
    assert node.rpc.addpeeraddress("127.0.0.1", 3) == {"error": "failed-adding-to-new", "success": False}

    assert node.rpc.getaddrmaninfo()["all_networks"] == {"new": 1, "tried": 1, "total": 2}
    assert [(entry["address"], entry["services"]) for entry in node.rpc.getnodeaddresses(0, "IPv6")] == [("2a01::1", 9)]
    assert [entry["port"] for entry in node.rpc.getrawaddrman()["tried"].values()] == [1]
    with rpc_error(-8, "Network not recognized: internal"):
        node.rpc.getnodeaddresses(1, "internal")


def test_an_exported_as_map_loads_again(node):
    file = node.chain_dir / "map"
    file.write_text("old")
    (node.chain_dir / "link").symlink_to(file)
    os.mkfifo(node.chain_dir / "pipe")
    for path in ("absent/map", "", "pipe", "map\0"):
        with rpc_error(-1, "Failed to open asmap file"):
            node.rpc.exportasmap(path)
    assert file.read_text() == "old"

    export = node.rpc.exportasmap("link")
    data = file.read_bytes()
    assert (export["bytes_written"], export["file_hash"]) == (len(data), hashlib.sha256(data).hexdigest())
    assert Path(node.rpc.exportasmap("new")["path"]).read_bytes() == data
    assert node.restart("-asmap=new").rpc.getnetworkinfo()["asmap_version"] == export["file_hash"]
