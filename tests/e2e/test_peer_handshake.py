"""How a connection opens, and what becomes of a peer that breaks the rules."""

import struct

from harness import messages
from harness.block import build_chain, fetch_block
from harness.compact import sendcmpct
from harness.messages import MSG_TX, NODE_NETWORK, Inv
from harness.peer import Peer
from harness.wire import NULL_HASH, compact_size, sized

OPENING = {"version", "wtxidrelay", "sendaddrv2", "sendtxrcncl", "verack", "getaddr", "alert", "sendcmpct", "feefilter"}


def opening_of(peer):
    return [kind for kind, _ in peer.received if kind in OPENING]


def half_open(cluster, node, **version):
    """A peer that has exchanged "version", and has yet to send "verack"."""
    peer = cluster.inbound_peer(node, handshake=False)
    peer.send("version", messages.version(**version))
    peer.wait_for("verack")
    return peer


def test_features_are_offered_by_version_and_kind_of_connection(cluster):
    node = cluster.start_node("-txreconciliation")
    negotiation = ["version", "wtxidrelay", "sendaddrv2", "sendtxrcncl", "verack"]
    for protocol, expected in [
        (70012, ["version", "verack", "alert"]),
        (70013, ["version", "verack"]),
        (110013, ["version", "verack", "feefilter"]),
        (110015, ["version", "verack", "sendcmpct", "feefilter"]),
        (110016, [*negotiation, "sendcmpct", "feefilter"]),
    ]:
        assert opening_of(cluster.inbound_peer(node, protocol=protocol)) == expected, protocol
    assert len(cluster.peers[0].wait_for("alert")) == 168

    full = cluster.outbound_peer(node)
    assert opening_of(full) == [*negotiation, "getaddr", "sendcmpct", "feefilter"]
    quiet = cluster.outbound_peer(node, "block-relay-only")
    assert opening_of(quiet) == ["version", "wtxidrelay", "sendaddrv2", "verack", "sendcmpct"]
    for peer, relay in ((full, 1), (quiet, 0)):
        version = peer.wait_for("version")
        assert (struct.unpack_from("<i", version), version[-1]) == ((110017,), relay)


def test_unfit_versions_are_dropped(cluster, node):
    with node.expect_log("peer using obsolete version 31799"):
        obsolete = cluster.inbound_peer(node, handshake=False)
        obsolete.send("version", messages.version(protocol=31799))
        obsolete.wait_for_disconnect()
    assert obsolete.received == []
    half_open(cluster, node, protocol=31800)

    with node.expect_log("does not offer the expected services (00000001 offered, 00000009 expected)"):
        poor = cluster.outbound_peer(node, handshake=False)
        poor.send("version", messages.version(services=NODE_NETWORK))
        poor.wait_for_disconnect()
    with node.expect_log("connected to self"):
        node.rpc.addconnection(node.address, "outbound-full-relay", False)


def test_early_and_undecodable_messages_are_ignored(cluster):
    # Otherwise a first message other than "version" would be taken for the start of the encrypted transport.
    node = cluster.start_node("-v2transport=0")
    peer = cluster.inbound_peer(node, handshake=False)
    with node.expect_log("non-version message before version", "end of data", '"ping" prior to verack', "redundant"):
        peer.send("verack")
        peer.send("version", messages.version()[:47])
        peer.send("version", messages.version()[:46])
        peer.send("ping", bytes(8))
        peer.send("version", messages.version())
        peer.send("feature", sized(b"four") + sized(b"data"))
        peer.send("verack")
    for kind in ("headers", "inv", "getdata", "block", "tx", "getheaders", "getblocktxn", "blocktxn", "sendcmpct"):
        peer.send(kind, b"\x01")
    peer.sync()
    assert bytes(8) not in peer.all("pong")
    assert node.rpc.getpeerinfo()[0]["subver"] == ""


def test_late_or_malformed_negotiation_drops_the_peer(cluster):
    node = cluster.start_node("-txreconciliation")
    feature, reconciliation = sized(b"four") + sized(b""), struct.pack("<IQ", 1, 7)
    negotiation = {"wtxidrelay": b"", "sendaddrv2": b"", "feature": feature, "sendtxrcncl": reconciliation}
    for kind, payload in negotiation.items():
        peer = cluster.inbound_peer(node)
        with node.expect_log(f"{kind} received after verack"):
            peer.send(kind, payload)
        peer.wait_for_disconnect()

    for version, kind, payloads, reason in [
        ({"protocol": 110016}, "feature", [feature], "incompatible version 110016"),
        ({}, "feature", [sized(b"two") + sized(b"")], "invalid feature payload"),
        ({}, "feature", [feature + b"\0"], "invalid feature payload"),
        ({"relay": False}, "sendtxrcncl", [reconciliation], "indicated no tx relay to us"),
        ({}, "sendtxrcncl", [reconciliation] * 2, "from already registered peer"),
    ]:
        peer = half_open(cluster, node, **version)
        with node.expect_log(reason):
            for payload in payloads:
                peer.send(kind, payload)
        peer.wait_for_disconnect()


def offences(node):
    """Each as a message, and the reason that is logged for it."""
    first, _, third = build_chain(fetch_block(node), 3)
    heavy = build_chain(fetch_block(node), 1)[0].merge_mine(padding=6 << 20)
    unproven = first.child().merge_mine()
    unproven.time += 1
    mutated = fetch_block(node).child()
    mutated.transactions *= 2
    too_many = compact_size(50_001) + bytes(Inv(MSG_TX, NULL_HASH)) * 50_001
    return [
        ("headers", compact_size(2001), "headers message size = 2001"),
        ("headers", messages.headers([heavy]), f"headers message size = {len(heavy.header())}"),
        ("headers", messages.headers([first, third]), "non-continuous headers sequence"),
        ("headers", messages.headers([unproven]), "header with invalid proof of work"),
        ("inv", too_many, "inv message size = 50001"),
        ("getdata", too_many, "getdata message size = 50001"),
        ("block", mutated, "mutated block"),
        ("sendcmpct", sendcmpct(2, version=1), "invalid sendcmpct announce field"),
    ]


def test_one_offence_is_enough(cluster, node):
    for kind, payload, reason in offences(node):
        peer = cluster.inbound_peer(node)
        with node.expect_log(reason, "disconnecting but not discouraging local peer"):
            peer.send(kind, payload)
        peer.wait_for_disconnect()
    assert node.rpc.getblockchaininfo()["headers"] == 0


def test_noban_and_manual_peers_are_spared(cluster):
    node = cluster.start_node("-whitelist=noban@127.0.0.1")
    manual = Peer()
    cluster.peers.append(manual)
    manual.be_dialled(lambda address: node.rpc.addnode(address, "onetry", False))
    noban = cluster.inbound_peer(node)
    spared = [(manual, "Not punishing manually connected peer"), (noban, "Not punishing noban peer")]
    for kind, payload, reason in offences(node):
        for peer, verdict in spared:
            with node.expect_log(reason, verdict):
                peer.send_and_sync(kind, payload)


def test_the_limits_themselves_are_allowed(cluster, node):
    peer = cluster.inbound_peer(node)
    peer.send_and_sync("inv", compact_size(50_000) + bytes(Inv(0, NULL_HASH)) * 50_000)
    peer.send_and_sync("getheaders", messages.locator([NULL_HASH] * 101))
    peer.send("getheaders", messages.locator([NULL_HASH] * 102))
    peer.wait_for_disconnect()

    # Peers from before the limit on size cannot be held to it.
    heavy = fetch_block(node).child().merge_mine(padding=6 << 20)
    cluster.inbound_peer(node, protocol=109_999).send_and_sync("headers", messages.headers([heavy]))
    assert node.rpc.getblockchaininfo()["headers"] == 1
