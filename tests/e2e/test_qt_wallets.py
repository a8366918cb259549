"""The graphical program follows the wallets that others load and unload, without holding up either side."""

from test_qt import GuiNode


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

