"""peers.dat across restarts."""

from harness.wire import sha256d

HOSTS = [f"{first}.{second}.0.1" for first in (8, 11, 12, 13) for second in range(10)] + ["2a01::1"]


def entries(node):
    """The position of each address in each table."""
    tables = node.rpc.getrawaddrman()
    return {name: {entry["address"]: at for at, entry in table.items()} for name, table in tables.items()}


def test_the_tables_survive_a_restart_and_are_rebucketed_for_an_as_map(cluster):
    node = cluster.start_node("-checkaddrman=1", "-test=addrman")
    for index, host in enumerate(HOSTS):
        assert node.rpc.addpeeraddress(host, 18444, index % 2 == 0)["success"]
    by_prefix = entries(node)
    assert entries(node.restart()) == by_prefix

    # The smallest of maps: one instruction, which answers AS 1 for every address.
    (node.chain_dir / "map").write_bytes(bytes(3))
    with node.expect_log("re-bucketing addrman entries", "mapped to 1 ASNs with 0 peers being unmapped"):
        by_system = entries(node.restart("-asmap=map"))

    def buckets(table):
        return {position.split("/")[0] for position in table.values()}

    assert len(buckets(by_system["new"])) == 1 < len(buckets(by_prefix["new"]))
    assert len(buckets(by_system["tried"])) <= 8 < len(buckets(by_prefix["tried"]))
    for name, table in entries(node.restart()).items():
        assert table and table == {host: by_prefix[name][host] for host in by_system[name]}


def test_a_file_that_cannot_be_read_stops_the_start_unless_it_is_of_a_later_format(node):
    node.rpc.addpeeraddress("11.1.0.1", 18444)
    node.stop()
    path = node.chain_dir / "peers.dat"
    sound = path.read_bytes()
    for damaged, reason in [
        (b"\0" + sound[1:], "Invalid network magic number"),
        (sound[:-1] + bytes([sound[-1] ^ 1]), "Checksum mismatch"),
        (sound[:50], "end of file"),
    ]:
        path.write_bytes(damaged)
        node.start_fails(reason)
        assert path.read_bytes() == damaged

    path.unlink()
    path.symlink_to(path)
    node.start_fails("Cannot open file")

    path.unlink()
    later = sound[:4] + bytes([5, 32 + 5]) + sound[6:-32]
    path.write_bytes(later + sha256d(later))
    assert node.start().rpc.getnodeaddresses() == []
    assert path.with_suffix(".dat.bak").read_bytes().startswith(later)
