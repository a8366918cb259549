"""The REST interface, held against RPC and against bytes put together here."""

import http.client
import json
import os
import random
import re
import socket
import struct
import unicodedata
from decimal import Decimal
from typing import NamedTuple

import pytest
from harness.block import build_chain, fetch_block, submit_blocks
from harness.cluster import Cluster
from harness.programs import ROOT
from harness.transaction import coins
from harness.wait import TIMEOUT, wait_until
from harness.wallet import Wallet, coins_of, spend
from harness.wire import compact_size, hash_bytes, sized, vector

IMMUTABLE = "public, immutable, max-age=86400"
UNCACHED = "no-store"
CONTENT_TYPES = {"bin": "application/octet-stream", "hex": "text/plain", "json": "application/json"}
UNKNOWN = "ab" * 32


class Reply(NamedTuple):
    status: int
    content_type: str
    caching: str
    body: bytes


def request(node, target, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=TIMEOUT)
    try:
        connection.request("GET" if body is None else "POST", "/rest/" + target, body)
        reply = connection.getresponse()
        return Reply(reply.status, reply.getheader("Content-Type"), reply.getheader("Cache-Control"), reply.read())
    finally:
        connection.close()


def get(node, path, suffix, query="", caching=UNCACHED, body=None):
    reply = request(node, f"{path}.{suffix}{query}", body)
    assert reply[:3] == (200, CONTENT_TYPES[suffix], caching), reply
    return reply.body


def get_json(node, path, query="", caching=UNCACHED):
    return json.loads(get(node, path, "json", query, caching), parse_float=Decimal)


def get_bytes(node, path, query="", caching=UNCACHED, body=None):
    """The binary answer, after checking that the hexadecimal one is the same."""
    data = get(node, path, "bin", query, caching, body)
    assert get(node, path, "hex", query, caching, body and body.hex()) == data.hex().encode() + b"\n"
    return data


def refused(node, target, status, message, body=None):
    assert request(node, target, body) == (status, "text/plain", UNCACHED, message.encode() + b"\r\n"), target


def without_auxpow(result):
    return {key: value for key, value in result.items() if key != "auxpow"}


def outpoint(coin):
    return hash_bytes(coin.txid) + struct.pack("<I", coin.vout)


class Chain:
    """A node whose last three blocks are plain, merged-mined and plain. The middle one holds `confirmed`, which spends
    two outputs of `split`, and the mempool holds `pending`."""

    def __init__(self, cluster):
        self.node = cluster.start_node("-rest", "-txindex", "-blockfilterindex")
        self.wallet = Wallet(self.node)
        before = fetch_block(self.node)
        self.split = before.transactions[1]
        self.spent = [self.wallet.coin(), self.wallet.coin()]
        self.confirmed = spend(*self.spent, outputs=2)
        self.merged = before.child([self.confirmed]).merge_mine()
        self.blocks = [before, self.merged, self.merged.child()]
        submit_blocks(self.node, self.blocks[1:])
        self.pending = self.wallet.send(coins_of(self.confirmed)[0])
        wait_until(lambda: all(index["synced"] for index in self.node.rpc.getindexinfo().values()), "the indexes")


@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    with Cluster(tmp_path_factory.mktemp("rest")) as cluster:
        yield Chain(cluster)


def test_blocks_and_their_parts(chain):
    node = chain.node
    for block in chain.blocks:
        for path, verbosity in ((f"block/{block.hash}", 3), (f"block/notxdetails/{block.hash}", 1)):
            assert get_bytes(node, path, caching=IMMUTABLE) == bytes(block)
            assert get_json(node, path) == without_auxpow(node.rpc.getblock(block.hash, verbosity))

        size = len(bytes(block))
        for offset, length in ((0, 80), (0, size), (size - 1, 1), (70, 50)):
            part = get_bytes(node, f"blockpart/{block.hash}", f"?offset={offset}&size={length}", IMMUTABLE)
            assert part == bytes(block)[offset : offset + length]
        for offset, length in ((0, 0), (1, size), (size, 1), (2**64 - 1, 2)):
            message = f"Bad block part offset/size {offset}/{length} for {block.hash}"
            refused(node, f"blockpart/{block.hash}.bin?offset={offset}&size={length}", 400, message)

        path = f"blockhashbyheight/{block.height}"
        assert get(node, path, "bin") == hash_bytes(block.hash)
        assert get(node, path, "hex") == block.hash.encode() + b"\n"
        assert get_json(node, path) == {"blockhash": block.hash}


def test_headers_carry_their_merged_mining_proofs(chain):
    node, first = chain.node, chain.blocks[0].hash
    assert len(chain.merged.header()) > 80
    for path, query, blocks in (
        (f"headers/{first}", "?count=2000", chain.blocks),
        (f"headers/{first}", "?count=1", chain.blocks[:1]),
        (f"headers/2/{first}", "", chain.blocks[:2]),
        (f"headers/{UNKNOWN}", "", []),
    ):
        assert get_bytes(node, path, query) == b"".join(block.header() for block in blocks)
        assert get_json(node, path, query) == [without_auxpow(node.rpc.getblockheader(block.hash)) for block in blocks]
    assert len(get_json(node, f"headers/{node.rpc.getblockhash(0)}")) == 5


def test_transactions_and_spent_outputs(chain):
    node = chain.node
    for tx, extra in ((chain.confirmed, {"blockhash": chain.merged.hash}), (chain.pending, {})):
        assert get_bytes(node, f"tx/{tx.txid}") == tx.serialize()
        assert get_json(node, f"tx/{tx.txid}") == {**node.rpc.decoderawtransaction(tx.hex()), "hex": tx.hex(), **extra}

    path = f"spenttxouts/{chain.merged.hash}"
    outputs = [chain.split.outputs[coin.vout] for coin in chain.spent]
    assert get_bytes(node, path, caching=IMMUTABLE) == vector([[], outputs], vector)
    inputs = node.rpc.getblock(chain.merged.hash, 3)["tx"][1]["vin"]
    expected = [{key: txin["prevout"][key] for key in ("value", "scriptPubKey")} for txin in inputs]
    assert get_json(node, path, caching=IMMUTABLE) == [[], expected]
    assert get_bytes(node, f"spenttxouts/{node.rpc.getblockhash(0)}", caching=IMMUTABLE) == b"\x01\x00"


def test_unspent_outputs_with_and_without_the_mempool(chain):
    node, tip = chain.node, chain.blocks[-1]
    asked = [*coins_of(chain.confirmed), chain.spent[0], *coins_of(chain.pending)]
    fields = "/".join(f"{coin.txid}-{coin.vout}" for coin in asked)
    in_chain = [(chain.merged.height, output) for output in chain.confirmed.outputs]
    in_mempool = (0x7FFFFFFF, chain.pending.outputs[0])

    for path, bitmap, found in (
        (f"getutxos/{fields}", "1100", in_chain),
        (f"getutxos/checkmempool/{fields}", "0101", [in_chain[1], in_mempool]),
    ):
        answer = get_json(node, path)
        assert (answer["chainHeight"], answer["chaintipHash"], answer["bitmap"]) == (tip.height, tip.hash, bitmap)
        listed = [(utxo["height"], utxo["value"], utxo["scriptPubKey"]["hex"]) for utxo in answer["utxos"]]
        assert listed == [(height, coins(output.value), output.script.hex()) for height, output in found]

        records = [struct.pack("<II", 0, height) + bytes(output) for height, output in found]
        bits = bytes([int(bitmap[::-1], 2)])
        position = struct.pack("<i", tip.height) + hash_bytes(tip.hash)
        assert get_bytes(node, path) == position + sized(bits) + vector(records)

    # A body is read behind the compact size of its length, whose first byte is the flag: below 253 bytes, as a count
    # and that many outpoints.
    for count in (1, 6):
        posted = (asked * 4)[:count]
        path = "getutxos/checkmempool/" + "/".join(f"{coin.txid}-{coin.vout}" for coin in posted)
        answer = get_bytes(node, "getutxos", body=vector(posted, outpoint))
        assert answer == get_bytes(node, path)
    # Hits at the odd positions, lowest bit first, across the byte boundary from the ninth outpoint on.
    for count in (1, 6, 7, 15):
        path = "getutxos/checkmempool/" + "/".join(f"{coin.txid}-{coin.vout}" for coin in (asked * 4)[:count])
        bitmap = ("0101" * 4)[:count]
        assert get_json(node, path)["bitmap"] == bitmap
        size = (count + 7) // 8
        assert get_bytes(node, path)[36 : 37 + size] == sized(int(bitmap[::-1], 2).to_bytes(size, "little"))
    # From 253 bytes on, which seven outpoints take, the count is read from the length's second byte and the
    # outpoints start at its third: the count of seven or fifteen outpoints is then past the end of the body.
    for count in (7, 15):
        refused(node, "getutxos.bin", 400, "Parse error", vector((asked * 4)[:count], outpoint))
    # A body of n * 256 + 1 bytes is read as the count 1 and one outpoint whose first byte is n, the length's last.
    coin = next(coin for coin in asked if outpoint(coin)[0])
    first, rest = outpoint(coin)[0], outpoint(coin)[1:]
    answer = get_bytes(node, "getutxos", body=rest.ljust(first * 256 + 1, b"\xff"))
    assert answer == get_bytes(node, f"getutxos/checkmempool/{coin.txid}-{coin.vout}")
    # A hexadecimal body that is not hexadecimal holds no outpoints.
    position = struct.pack("<i", tip.height) + hash_bytes(tip.hash)
    assert get(node, "getutxos", "hex", body=b"not hex") == (position + sized(b"") + vector([])).hex().encode() + b"\n"

    one = vector(asked[:1], outpoint)
    too_many = "Error: max outpoints exceeded (max: 15, tried: 16)"
    for target, body, message in (
        # Read as the count 16, the length's second byte.
        ("getutxos.bin", bytes(3 * 256 + 16), too_many),
        (f"getutxos/{'/'.join([fields] * 4)}.json", None, too_many),
        ("getutxos.bin", one[:-1], "Parse error"),
        ("getutxos.bin", compact_size(30_000_000), "Parse error"),
        ("getutxos.json", one, "Error: empty request"),
        (f"getutxos/{fields}.bin", one, "Combination of URI scheme inputs and raw post data is not allowed"),
    ):
        refused(node, target, 400, message, body)


def test_filters_and_filter_headers(chain):
    node = chain.node
    known = [node.rpc.getblockfilter(block.hash) for block in chain.blocks]
    for block, expected in zip(chain.blocks, known):
        path = f"blockfilter/basic/{block.hash}"
        assert get_json(node, path, caching=IMMUTABLE) == {"filter": expected["filter"]}
        encoded = b"\0" + hash_bytes(block.hash) + sized(bytes.fromhex(expected["filter"]))
        assert get_bytes(node, path, caching=IMMUTABLE) == encoded

    first, headers = chain.blocks[0].hash, [entry["header"] for entry in known]
    for path, query, count in ((first, "", 3), (first, "?count=1", 1), (f"2/{first}", "", 2), (UNKNOWN, "", 0)):
        path = f"blockfilterheaders/basic/{path}"
        assert get_json(node, path, query) == headers[:count]
        assert get_bytes(node, path, query) == b"".join(map(hash_bytes, headers[:count]))


def test_chain_and_mempool_state_match_rpc(chain):
    node, rpc = chain.node, chain.node.rpc
    # The estimate of progress moves with the clock.
    rpc.setmocktime(chain.blocks[-1].time)
    assert get_json(node, "chaininfo") == rpc.getblockchaininfo()
    rpc.setmocktime(0)
    assert get_json(node, "deploymentinfo") == rpc.getdeploymentinfo()
    old = rpc.getblockhash(3)
    assert get_json(node, f"deploymentinfo/{old}", caching=IMMUTABLE) == rpc.getdeploymentinfo(old)
    assert get_json(node, "mempool/info") == rpc.getmempoolinfo()
    assert get_json(node, "mempool/contents") == rpc.getrawmempool(True)
    assert get_json(node, "mempool/contents", "?verbose=false") == [chain.pending.txid]
    assert get_json(node, "mempool/contents", "?verbose=false&mempool_sequence=true") == rpc.getrawmempool(False, True)


def test_bad_requests(chain):
    known = chain.merged.hash
    any_format = "output format not found (available: .bin, .hex, .json)"
    only_json = "output format not found (available: json)"
    bad_count = "Header count is invalid or out of acceptable range (1-2000): "
    hashed = ("tx", "block", "block/notxdetails", "spenttxouts", "blockfilter/basic")
    runs = ("headers", "blockfilterheaders/basic")
    cases = [
        *((f"{path}/abc.json", 400, "Invalid hash: abc") for path in (*hashed, *runs, "deploymentinfo")),
        *((f"{path}/{UNKNOWN}.json", 404, f"{UNKNOWN} not found") for path in hashed),
        *((f"{path}/{known}", 404, any_format) for path in (*hashed[1:], *runs)),
        *((f"{path}/{known}.json?count={n}", 400, bad_count + n) for path in runs for n in ("0", "2001", "-1", "5x")),
        *((f"{path}.bin", 404, only_json) for path in ("chaininfo", "deploymentinfo", "mempool/info")),
        *((f"getutxos/{known}{n}.json", 400, "Parse error") for n in ("", "-4294967296", "--1", "-+1", "0-0")),
        (f"tx/{chain.pending.txid}.", 404, any_format),
        (f"block/{known}.JSON", 400, f"Invalid hash: {known}.JSON"),
        (f"blockpart/{known}.bin?size=1", 400, "Block part offset missing or invalid"),
        (f"blockpart/{known}.bin?offset=0&size=-1", 400, "Block part size missing or invalid"),
        (f"blockpart/{known}.json?offset=0&size=1", 400, "JSON output is not supported for this request type"),
        (f"blockpart/{known}?offset=0&size=1", 404, "output format not found (available: .bin, .hex)"),
        (f"headers/1/2/{known}.json", 400, "Invalid URI format. Expected /rest/headers/<hash>.<ext>?count=<count>"),
        ("blockhashbyheight/-1.json", 400, "Invalid height: -1"),
        ("blockhashbyheight/<b>.json", 400, "Invalid height: b"),
        (f"blockhashbyheight/{chain.blocks[-1].height + 1}.json", 404, "Block height out of range"),
        (f"blockfilter/{known}.json", 400, "Invalid URI format. Expected /rest/blockfilter/<filtertype>/<blockhash>"),
        (f"blockfilter/fancy/{known}.json", 400, "Unknown filtertype fancy"),
        (f"deploymentinfo/{UNKNOWN}.json", 400, "Block not found"),
        ("getutxos.bin", 400, "Error: empty request"),
        ("getutxos/checkmempool.json", 400, "Error: empty request"),
        (f"getutxos/{known}-0", 404, any_format),
        ("mempool/all.json", 400, "Invalid URI format. Expected /rest/mempool/<info|contents>.json"),
        ("mempool/contents.json?verbose=yes", 400, 'The "verbose" query parameter must be either "true" or "false".'),
        (
            "mempool/contents.json?mempool_sequence=true",
            400,
            'Verbose results cannot contain mempool sequence values. (hint: set "verbose=false")',
        ),
    ]
    for case in cases:
        refused(chain.node, *case)


def errors_table():
    """The rows of doc/rest.md's table of errors by their status: what the row says of when it is answered, and its
    examples, each a path and the text answered."""
    text = (ROOT / "doc" / "rest.md").read_text()
    section = text[text.index("## Errors and caching") :]
    rows = {}
    for status, when, examples in re.findall(r"^\| (\d{3}) \| (.*?) \| (.*?) ?\|$", section, re.M):
        rows[int(status)] = when, re.findall(r"`([^`]+)`: `([^`]*)`", examples)
    return rows


def test_the_documents_table_of_errors_is_what_the_node_answers(chain):
    rows = errors_table()
    placeholders = {"<hash>": chain.merged.hash, "<txid>": UNKNOWN, "<unknown hash>": UNKNOWN}
    asked = 0
    for status in (400, 404):
        for path, message in rows[status][1]:
            for placeholder, value in placeholders.items():
                path, message = path.replace(placeholder, value), message.replace(placeholder, value)
            refused(chain.node, path, status, message)
            asked += 1
    assert asked >= 6, rows
    # A block that the node does not know is refused with 404 by every endpoint that names one, but for those that
    # the row of 404 names as exceptions, which refuse it with 400.
    excepted = set(re.findall(r"No such block \(but for `(\w+)`\)", rows[404][0]))
    for path, suffix in (("block", "bin"), ("block/notxdetails", "bin"), ("blockpart", "bin?offset=0&size=1"),
                         ("spenttxouts", "bin"), ("blockfilter/basic", "bin"), ("deploymentinfo", "json")):
        reply = request(chain.node, f"{path}/{UNKNOWN}.{suffix}")
        assert reply.status == (400 if path in excepted else 404), (path, reply, excepted)


def raw_request(node, target):
    """The status and body of a GET of `target`, sent as it stands, control characters and all."""
    with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=TIMEOUT) as connection:
        connection.sendall(b"GET /rest/" + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = http.client.HTTPResponse(connection)
        reply.begin()
        return reply.status, reply.read()


def test_an_error_echoes_what_it_was_asked_for_in_one_printable_line(chain):
    known = chain.merged.hash
    bad_count = "Header count is invalid or out of acceptable range (1-2000): "
    for path in (f"headers/{known}", f"blockfilterheaders/basic/{known}"):
        for query, echoed in (
            ("%0d%0aInjected:%20line", "%0D%0AInjected: line"),
            ("%00", "%00"),
            ("5%00", "5%00"),
            ("%7f%1b[31m", "%7F%1B[31m"),
            ("%255", "%5"),
            # The C1 controls are written byte by byte, and so is every byte that begins no character: an overlong
            # form, a surrogate, a code point above U+10FFFF, a character cut short, a byte that never begins one.
            ("a%C2%9Bb", "a%C2%9Bb"),
            ("%C2%85", "%C2%85"),
            ("%C2%80%C2%9F%C2%A0", "%C2%80%C2%9F\u00a0"),
            ("%80", "%80"),
            ("%C0%AF", "%C0%AF"),
            ("%ED%A0%80", "%ED%A0%80"),
            ("%F4%90%80%80", "%F4%90%80%80"),
            ("%E2%82", "%E2%82"),
            ("%E2%82%C3%A9", "%E2%82\u00e9"),
            ("%FF", "%FF"),
            ("%C3%A95", "\u00e95"),
            ("%E2%82%AC%F0%9F%98%80", "\u20ac\U0001f600"),
            # So are the characters that break a line or turn the order of what follows where UTF-8 is shown: the
            # line and paragraph separators and the bidirectional marks, embeddings, overrides and isolates.
            ("a%E2%80%A8b", "a%E2%80%A8b"),
            ("%E2%80%A9", "%E2%80%A9"),
            ("x%E2%80%AEcba", "x%E2%80%AEcba"),
            ("%E2%81%A6%E2%81%A9", "%E2%81%A6%E2%81%A9"),
            ("%E2%80%8F%D8%9C", "%E2%80%8F%D8%9C"),
            ("%E2%80%A7%E2%80%AF%E2%81%A5", "\u2027\u202f\u2065"),
        ):
            refused(chain.node, f"{path}.json?count={query}", 400, bad_count + echoed)
    # The request line ends at its line feed alone, so a path may hold any other control character.
    for target, message in (
        (b"tx/ab\rInjected:line.json", "Invalid hash: ab%0DInjected:line"),
        (b"block/\x1b[2J.bin", "Invalid hash: %1B[2J"),
        (b"blockfilter/ba\tsic/" + known.encode() + b".json", "Unknown filtertype ba%09sic"),
        (b"headers/2\x7f/" + known.encode() + b".json", bad_count + "2%7F"),
        (b"spenttxouts/" + known.encode() + b"\x01.json", f"Invalid hash: {known}%01"),
        (b"tx/ab\x80cd.json", "Invalid hash: ab%80cd"),
        (b"block/\xc2\x9b[2J.bin", "Invalid hash: %C2%9B[2J"),
        (b"blockfilter/b\xc3\xa9sic\xc2\x85/" + known.encode() + b".json", "Unknown filtertype b\u00e9sic%C2%85"),
        (b"headers/2\xc2\x9b/" + known.encode() + b".json", bad_count + "2%C2%9B"),
        # The height keeps only what a URI may hold, and so drops each control character rather than write it.
        (b"blockhashbyheight/1\x01.json", "Invalid height: 1"),
        (b"blockhashbyheight/1\t%01\x7f2.json", "Invalid height: 1%012"),
        (b"blockhashbyheight/1\xc2\x9b\x80.json", "Invalid height: 1"),
    ):
        assert raw_request(chain.node, target) == (400, message.encode() + b"\r\n"), target


# The characters beside the controls that would break the line or turn the order of what follows where it is shown.
LAYOUT = {"\u061c", "\u200e", "\u200f", *map(chr, range(0x2028, 0x202F)), *map(chr, range(0x2066, 0x206A))}


def unprintable(character):
    return unicodedata.category(character) == "Cc" or character in LAYOUT


def echo_of(text):
    """What an error repeats of `text`: each byte of a control or layout character, and each byte that begins no
    character of UTF-8, as %XX; every other character as it is."""
    shown, at = [], 0
    while at < len(text):
        for length in (1, 2, 3, 4):
            try:
                character = text[at : at + length].decode("utf-8")
                break
            except UnicodeDecodeError:
                continue
        else:
            character, length = None, 1
        piece = text[at : at + length]
        shown.append(piece.decode() if character and not unprintable(character) else
                     "".join(f"%{byte:02X}" for byte in piece))
        at += length
    return "".join(shown)


def assert_one_printable_line(body):
    assert body.endswith(b"\r\n"), body
    text = body[:-2].decode("utf-8")
    assert not [character for character in text if unprintable(character)], body


def test_an_error_echoes_hostile_values_as_one_line_of_printable_utf8(chain):
    known = chain.merged.hash
    bad_count = "Header count is invalid or out of acceptable range (1-2000): "
    # Hostile values of a fixed seed: a query's decoded value may hold any byte, a path any but those that end or
    # split it and the NUL, for which the HTTP server refuses the request before the REST interface sees it.
    choose = random.Random(20270104)
    path_bytes = bytes(byte for byte in range(256) if byte not in b"\0 \n/?#%.")
    for _ in range(1000):
        value = bytes(choose.choice(range(256) if choose.random() < 0.5 else range(0x80, 0x100))
                      for _ in range(choose.randint(1, 6)))
        if value.isdigit():
            continue
        status, body = raw_request(
            chain.node, f"headers/{known}.json?count=".encode() + "".join(f"%{b:02X}" for b in value).encode())
        assert (status, body) == (400, (bad_count + echo_of(value)).encode() + b"\r\n"), value
        assert_one_printable_line(body)
        raw = bytes(choose.choice(path_bytes) for _ in range(choose.randint(1, 6)))
        status, body = raw_request(chain.node, b"tx/" + raw + b".json")
        assert (status, body) == (400, ("Invalid hash: " + echo_of(raw)).encode() + b"\r\n"), raw
        assert_one_printable_line(body)


def test_the_first_question_mark_begins_the_query(chain):
    node, first = chain.node, chain.blocks[0].hash
    assert get_json(node, "chaininfo", "?a")["blocks"] == chain.blocks[-1].height
    assert get_json(node, "chaininfo", "?a?b")["blocks"] == chain.blocks[-1].height
    assert get_json(node, f"tx/{chain.pending.txid}", "?a?b")["txid"] == chain.pending.txid
    assert len(get_json(node, f"headers/{first}", "?count=1&x=?")) == 1
    assert len(get_json(node, f"headers/{first}", "?x=?&count=2")) == 2
    refused(node, f"headers/{first}.json?count=2?", 400, "Header count is invalid or out of acceptable range (1-2000): 2?")
    refused(node, f"headers/{first}?.json", 404, "output format not found (available: .bin, .hex, .json)")


def endpoint_prefixes():
    source = (ROOT / "src/rest/service.cpp").read_text()
    return re.findall(r'\{"/rest/([^"]*)"', source[source.index("ENDPOINTS") :])


def answered_but_for_the_format(chain):
    """For each prefix of the endpoint table, a path and a query that the endpoint behind it answers but for the
    format."""
    known = chain.merged.hash
    targets = {
        "tx/": (f"tx/{chain.pending.txid}", ""),
        "block/notxdetails/": (f"block/notxdetails/{known}", ""),
        "block/": (f"block/{known}", ""),
        "blockpart/": (f"blockpart/{known}", "?offset=0&size=1"),
        "blockfilter/": (f"blockfilter/basic/{known}", ""),
        "blockfilterheaders/": (f"blockfilterheaders/basic/{known}", ""),
        "chaininfo": ("chaininfo", ""),
        "mempool/": ("mempool/info", ""),
        "headers/": (f"headers/{known}", ""),
        "getutxos": (f"getutxos/checkmempool/{chain.pending.txid}-0", ""),
        "deploymentinfo/": (f"deploymentinfo/{known}", ""),
        "deploymentinfo": ("deploymentinfo", ""),
        "blockhashbyheight/": (f"blockhashbyheight/{chain.merged.height}", ""),
        "spenttxouts/": (f"spenttxouts/{known}", ""),
    }
    assert sorted(targets) == sorted(endpoint_prefixes()), "an endpoint of the table that this test does not ask"
    return targets


def test_each_endpoint_asked_for_no_format_lists_exactly_the_formats_that_it_serves(chain):
    for path, query in answered_but_for_the_format(chain).values():
        reply = request(chain.node, path + query)
        listed = re.fullmatch(rb"output format not found \(available: (.*)\)\r\n", reply.body)
        assert reply.status == 404 and listed, (path, reply)
        served = {suffix for suffix in CONTENT_TYPES if request(chain.node, f"{path}.{suffix}{query}").status == 200}
        assert {name.lstrip(".") for name in listed.group(1).decode().split(", ")} == served, (path, reply)


def test_a_path_has_one_format_after_the_endpoints_name_or_its_parameter(chain):
    targets = answered_but_for_the_format(chain)
    no_endpoint = request(chain.node, "nonesuch.json")
    assert (no_endpoint.status, no_endpoint.body) == (404, b"")
    bad_hash = (400, "Invalid hash: {}")
    mempool_uri = (400, "Invalid URI format. Expected /rest/mempool/<info|contents>.json")
    # An endpoint that serves JSON alone looks at the format first.
    only_json = (404, "output format not found (available: json)")
    json_first = {"bin": only_json, "hex": only_json, "json": bad_hash}
    # Of each prefix: the format that it serves, what its path with a second format after the first is refused with
    # ("{}" the parameter with the first; by the second format, where it matters; None a path that names no endpoint),
    # and a path with an empty parameter before the format, with its refusal.
    cases = {
        "tx/": ("json", bad_hash, ("tx/", bad_hash)),
        "block/notxdetails/": ("json", bad_hash, ("block/notxdetails/", bad_hash)),
        "block/": ("json", bad_hash, ("block/", bad_hash)),
        "blockpart/": ("bin", bad_hash, ("blockpart/", bad_hash)),
        "blockfilter/": ("json", bad_hash, ("blockfilter/basic/", bad_hash)),
        "blockfilterheaders/": ("json", bad_hash, ("blockfilterheaders/basic/", bad_hash)),
        "chaininfo": ("json", None, ("chaininfo/", None)),
        "mempool/": ("json", mempool_uri, ("mempool/", mempool_uri)),
        "headers/": ("json", bad_hash, ("headers/", bad_hash)),
        "getutxos": ("json", (400, "Parse error"), ("getutxos/checkmempool/", (400, "Parse error"))),
        "deploymentinfo/": ("json", json_first, ("deploymentinfo/", bad_hash)),
        "deploymentinfo": ("json", None, ("deploymentinfo/", bad_hash)),
        "blockhashbyheight/": ("json", (400, "Invalid height: {}"), ("blockhashbyheight/", (400, "Invalid height: {}"))),
        "spenttxouts/": ("json", bad_hash, ("spenttxouts/", bad_hash)),
    }
    assert sorted(cases) == sorted(targets)
    for prefix, (suffix, doubled, (empty_path, empty)) in cases.items():
        path, query = targets[prefix]
        assert request(chain.node, f"{path}.{suffix}{query}").status == 200, path
        parameter = path.removeprefix(prefix).split("/")[-1]
        for second in CONTENT_TYPES:
            target = f"{path}.{suffix}.{second}{query}"
            answer = doubled[second] if isinstance(doubled, dict) else doubled
            if answer is None:
                assert request(chain.node, target) == no_endpoint, target
            else:
                refused(chain.node, target, answer[0], answer[1].format(f"{parameter}.{suffix}"))
        target = f"{empty_path}.{suffix}{query}"
        if empty is None:
            assert request(chain.node, target) == no_endpoint, target
        else:
            refused(chain.node, target, empty[0], empty[1].format(""))


def test_a_path_that_only_begins_with_an_endpoints_name_names_no_endpoint(chain):
    prefixes = endpoint_prefixes()
    # Each name of the top level; one below it, such as block/notxdetails, lies under the path of another endpoint.
    names = {prefix.rstrip("/") for prefix in prefixes if "/" not in prefix.rstrip("/")}
    unknown = request(chain.node, "nonesuch.json")
    assert (unknown.status, unknown.body) == (404, b"")
    targets = [f"{name}{tail}" for name in names for tail in ("XYZ.json", "-evil.json", "x")]
    targets += ["chaininfo/anything/at/all.json", "chaininfo/.json", "chaininfo/", "deploymentinfoXYZ/.json"]
    targets += ["getutxos.bin.bin", "chaininfo..json", "deploymentinfo.xml.json"]
    for target in targets:
        assert request(chain.node, target) == unknown, target
    # The name itself, followed by its format, its query or its own paths, still reaches the endpoint.
    for target in ("chaininfo.json", "chaininfo.json?x=1", "deploymentinfo.json", "getutxos/checkmempool.json"):
        assert request(chain.node, target).status in (200, 400), target
    refused(chain.node, "chaininfo", 404, "output format not found (available: json)")
    refused(chain.node, "chaininfo.xml", 404, "output format not found (available: json)")


def test_blocks_that_are_pruned_or_not_yet_downloaded(cluster):
    node = cluster.start_node("-rest", "-prune=1", "-fastprune", "-blockfilterindex")
    node.mine()
    plain, merged = build_chain(fetch_block(node), 2, merge_mine_every=2)
    submit_blocks(node, [plain, merged])
    before = get_json(node, f"headers/{merged.hash}")[0]
    node.mine(600)
    wait_until(lambda: node.rpc.getindexinfo()["basic block filter index"]["best_block_height"] == 603, "the index")
    node.restart()
    assert node.rpc.pruneblockchain(300) >= merged.height

    pruned = f"{merged.hash} not available (pruned data)"
    refused(node, f"block/{merged.hash}.bin", 404, pruned)
    for suffix in ("bin", "hex"):
        refused(node, f"headers/{plain.hash}.{suffix}", 404, pruned)
    assert get_bytes(node, f"headers/1/{plain.hash}") == plain.header()
    assert get_json(node, f"headers/{merged.hash}")[0].items() >= (before | {"confirmations": 601}).items()

    announced = fetch_block(node).child()
    node.rpc.submitheader(announced.header().hex())
    refused(node, f"block/{announced.hash}.bin", 404, f"{announced.hash} not available (not fully downloaded)")
    message = "Filter not found. Block was not connected to active chain."
    refused(node, f"blockfilter/basic/{announced.hash}.bin", 404, message)
    assert get_json(node, f"headers/{announced.hash}") == []

    # A block that has no undo data is no fault of the files, and anyone may ask for one: it costs no log line.
    tip = node.rpc.getblockheader(node.rpc.getbestblockhash())
    rival = fetch_block(node, tip["previousblockhash"]).child(tag=b"rival")
    submit_blocks(node, [rival])
    assert node.rpc.getblockheader(rival.hash)["confirmations"] == -1
    logged = (node.chain_dir / "debug.log").stat().st_size
    for block in (merged, announced, rival):
        for suffix in ("bin", "hex", "json"):
            refused(node, f"spenttxouts/{block.hash}.{suffix}", 404, f"{block.hash} undo not available")
    assert "block undo" not in node.log(logged)


def test_unavailable_without_the_option_and_during_warm_up(node):
    assert request(node, "chaininfo.json").status == 404
    node.stop()

    # Start-up reads the ban list after it has opened the server, and a pipe keeps it waiting there.
    ban_list = node.chain_dir / "banlist.json"
    ban_list.unlink(missing_ok=True)
    os.mkfifo(ban_list)
    node.launch("-rest")
    with open(ban_list, "w"):
        ban_list.unlink()
        for target in ("chaininfo.json", "block/abc", "getutxos.bin", "blockpart/abc.bin?offset=0&size=1"):
            reply = request(node, target)
            assert reply.status == 503 and reply.body.startswith(b"Service temporarily unavailable: ")
        refused(node, "blockpart/abc.bin", 400, "Block part offset missing or invalid")
    node.wait_for_rpc()
    assert get_json(node, "chaininfo")["blocks"] == 0
    refused(node, f"blockfilter/basic/{UNKNOWN}.bin", 400, "Index is not enabled for filtertype basic")
