"""The forms of JSON-RPC requests, and the commands with which the server describes itself."""

import collections
import json
import os
import re
import shlex
import shutil
import subprocess

import pytest
from harness.address import private_key
from harness.curl import curl
from harness.programs import ROOT
from harness.rpc import RpcError, rpc_error


@pytest.fixture
def server(cluster):
    node = cluster.add_node()
    node.launch()
    node.wait_for_rpc()
    return node


def test_only_legacy_requests_show_failure_in_the_status(server):
    for request, status, code in [
        ({"method": "nonesuch"}, 404, -32601),
        ({"method": "uptime", "params": [1]}, 500, -1),
        ({"method": "help", "params": [1]}, 500, -3),
    ]:
        legacy, modern = curl(server, request), curl(server, {**request, "jsonrpc": "2.0", "id": 7})
        assert (legacy.status, list(legacy.json())) == (status, ["result", "error"])
        assert (modern.status, list(modern.json())) == (200, ["jsonrpc", "error", "id"])
        assert legacy.json()["error"]["code"] == modern.json()["error"]["code"] == code


def test_a_body_that_holds_no_request_is_answered_as_the_server_documents_it(server):
    # A malformed request object is a bad request; a body that is no JSON, or JSON that is neither a request nor a
    # batch, fails with a parse error.
    assert curl(server, {"method": "uptime", "jsonrpc": "1.1"}).status == 400
    for body, message in [
        ("{", "Parse error"),
        ('"uptime"', "Top-level object parse error"),
        ("5", "Top-level object parse error"),
        ("null", "Top-level object parse error"),
    ]:
        error = {"code": -32700, "message": message}
        answer = curl(server, body)
        assert (answer.status, answer.json()) == (500, {"result": None, "error": error, "id": None}), body


def test_notifications_are_not_answered_alone_or_in_a_batch(server):
    notification = {"jsonrpc": "2.0", "method": "uptime"}
    assert curl(server, notification)[:2] == curl(server, [notification] * 2)[:2] == (204, "")
    replies = curl(server, [{**notification, "id": "a"}, 5, notification, {"method": "nonesuch", "id": "b"}]).json()
    assert [reply["id"] for reply in replies] == ["a", None, "b"]


def test_parameters_may_be_positional_or_named(server):
    for params in (["uptime"], {"command": "uptime"}, {"args": ["uptime"]}):
        assert curl(server, {"method": "help", "params": params}).json()["result"].startswith("uptime\n\n")
    with rpc_error(-8, "specified twice both as positional and named argument"):
        server.rpc.help("uptime", command="stop")


def test_during_warm_up_every_call_is_told_what_the_node_is_doing(cluster):
    node = cluster.add_node()
    # Start-up reads the ban list after it has opened the server, and a pipe keeps it waiting there.
    ban_list = node.chain_dir / "banlist.json"
    node.chain_dir.mkdir()
    os.mkfifo(ban_list)
    node.launch()
    with open(ban_list, "w"):
        ban_list.unlink()
        for method in ("uptime", "stop", "nonesuch"):
            answer = curl(node, {"method": method})
            assert (answer.status, answer.json()["error"]) == (500, {"code": -28, "message": "Loading banlist…"})
    node.wait_for_rpc()


def test_a_method_name_cannot_forge_a_log_line(cluster):
    node = cluster.add_node("-rpcwhitelist=__cookie__:uptime")
    node.launch()
    node.wait_for_rpc()
    forged = "2026-01-01T00:00:00Z [init] forged"
    with node.expect_log("ThreadRPCServer method=x", "not allowed to call method x"):
        assert curl(node, {"method": "x\n" + forged}).status == 403
    assert not any(line.startswith(forged) for line in node.log().splitlines())


def test_stop_with_a_bad_argument_stops_nothing(server):
    with rpc_error(-1, "JSON integer out of range"):
        server.rpc.stop(0.5)
    assert [command["method"] for command in server.rpc.getrpcinfo()["active_commands"]] == ["getrpcinfo"]


def test_help_and_the_openrpc_document_cover_every_command(server):
    everything = server.rpc.getopenrpcinfo(True)["methods"]
    for method in everything:
        assert server.rpc.help(method["name"]).split()[0] == method["name"]

    public = [method["name"] for method in everything if method["x-quorvane-category"] != "hidden"]
    assert [method["name"] for method in getattr(server.rpc, "rpc.discover")()["methods"]] == public
    assert sorted(line.split()[0] for line in server.rpc.help().splitlines() if line and line[0] != "=") == public


def test_the_guide_names_hidden_commands_as_those_that_help_and_rpc_discover_leave_out(server):
    guide = " ".join((ROOT / "doc" / "rpc.md").read_text().split())
    told = re.search(r"`rpc\.discover` returns them as an OpenRPC document\. Both leave out the hidden commands[^:]*:"
                     r"[^.]*`getopenrpcinfo true` returns the document with them\.", guide)
    assert told, "doc/rpc.md does not say what help and rpc.discover leave out, and how to see it"
    everything = server.rpc.getopenrpcinfo(True)["methods"]
    hidden = {method["name"] for method in everything if method["x-quorvane-category"] == "hidden"}
    named = set(re.findall(r"`(\w+)`", told.group().split("hidden commands", 1)[1].split(":", 1)[0]))
    assert named and named <= hidden, named - hidden
    shown = {method["name"] for method in getattr(server.rpc, "rpc.discover")()["methods"]}
    assert not hidden & shown and len(shown) + len(hidden) == len(everything)
    for name in named:
        assert server.rpc.help(name).split()[0] == name

def schema_mismatches(value, schema, where):
    """Where `value` breaks the JSON schema of an argument, as a list of texts; a plain model of the schema's rules."""
    choices = schema.get("oneOf", schema.get("anyOf"))
    if choices is not None:
        if any(not schema_mismatches(value, choice, where) for choice in choices):
            return []
        return [f"{where}: {value!r} fits none of {choices}"]
    kinds = {"string": str, "boolean": bool, "object": dict, "array": list, "null": type(None)}
    kind = schema.get("type")
    if kind in ("number", "integer"):
        fits = isinstance(value, int if kind == "integer" else (int, float)) and not isinstance(value, bool)
    else:
        fits = kind is None or isinstance(value, kinds[kind])
    if not fits:
        return [f"{where}: {value!r} is not of type {kind}"]
    found = []
    if kind == "object":
        extra = schema.get("additionalProperties", True)
        for key, member in value.items():
            if key in schema.get("properties", {}):
                found += schema_mismatches(member, schema["properties"][key], f"{where}.{key}")
            elif extra is False:
                found.append(f"{where}: no member {key!r}")
            elif isinstance(extra, dict):
                found += schema_mismatches(member, extra, f"{where}.{key}")
    if kind == "array" and "items" in schema:
        items = schema["items"]
        for index, element in enumerate(value):
            item = items[min(index, len(items) - 1)] if isinstance(items, list) else items
            found += schema_mismatches(element, item, f"{where}[{index}]")
    return found


def example_requests(help_text):
    """The JSON-RPC requests of a help text's curl lines, with the shell's quoting taken off."""
    for line in help_text.splitlines():
        if line.startswith("> curl "):
            body = line.split("--data-binary '", 1)[1].rsplit("' -H ", 1)[0]
            yield json.loads(body.replace("'\\''", "'"))


def argument_faults(params, declared, where):
    """Why the server refuses these arguments before the command runs: a missing, extra or mistyped one.

    A top-level null stands for an optional argument that is left out; a member of the options is read as it is.
    """
    def names(param):
        return [param["name"], *param.get("x-quorvane-aliases", [])]

    if isinstance(params, list):
        faults = [f"{where}: {len(params)} arguments"] if len(params) > len(declared) else []
        faults += [f"{where}: no {param['name']}" for param in declared[len(params):] if param["required"]]
        for value, param in zip(params, declared):
            if value is not None or param["required"]:
                faults += schema_mismatches(value, param["schema"], f"{where} {param['name']}")
        return faults
    faults = [f"{where}: no {param['name']}" for param in declared
              if param["required"] and not set(names(param)) & params.keys()]
    # A name is an argument's, or a member's of the argument that takes the options by name.
    for name, value in params.items():
        arguments = [param for param in declared if name in names(param)]
        if arguments and (value is not None or arguments[0]["required"]):
            faults += schema_mismatches(value, arguments[0]["schema"], f"{where} {name}")
        members = [param["schema"]["properties"][name] for param in declared
                   if name in param["schema"].get("properties", {})]
        if not arguments:
            faults += schema_mismatches(value, members[0], f"{where} {name}") if members else [f"{where}: {name}?"]
    return faults


def test_every_json_rpc_example_passes_the_argument_checks_as_printed(server):
    faults = []
    for method in server.rpc.getopenrpcinfo(True)["methods"]:
        for request in example_requests(server.rpc.help(method["name"])):
            faults += argument_faults(request["params"], method["params"], method["name"])
    assert faults == [], "\n".join(faults)


def command_line_examples(help_text):
    """The words that a POSIX shell hands to the client for each command-line example of a help text, or the reason
    that a shell would not hand the example's arguments to the client as they stand: an unclosed quote, an unquoted
    operator such as `<`, or arguments separated by commas as in the JSON form."""
    for line in help_text.splitlines():
        if not line.startswith("> quorvane-cli "):
            continue
        lexer = shlex.shlex(line.removeprefix("> "), posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        lexer.commenters = ""
        try:
            words = list(lexer)[1:]
        except ValueError as fault:
            yield line, fault
            continue
        operators = [word for word in words if word and set(word) <= set(lexer.punctuation_chars)]
        commas = [word for word in words if word.endswith(",")]
        if operators:
            yield line, ValueError(f"the shell reads {operators[0]!r} as an operator")
        elif commas:
            yield line, ValueError(f"{commas[0]!r}: the client's arguments are separated by spaces, not commas")
        else:
            yield line, words


def command_line_call(words, methods):
    """The method and the arguments that the client sends for these words, or a fault where the words hold a value
    that the client cannot read. Arguments whose type is not text are read as JSON, as the client's table says."""
    named = "-named" in words
    method, *values = [word for word in words if not word.startswith("-")]
    declared = methods[method]["params"]

    def schema_of(name):
        for param in declared:
            if name in (param["name"], *param.get("x-quorvane-aliases", [])):
                return param["schema"]
            if name in param["schema"].get("properties", {}):
                return param["schema"]["properties"][name]
        return {"type": "string"}

    def read(text, schema):
        kinds = {choice.get("type") for choice in schema.get("oneOf", schema.get("anyOf", [schema]))}
        if kinds == {"string"}:
            return text
        try:
            return json.loads(text)
        except json.JSONDecodeError:
            # An argument that may be text, or whose type is not declared, is passed as text when it is not JSON.
            if "string" in kinds or kinds == {None}:
                return text
            raise ValueError(f"{text!r} is not JSON") from None

    # With -named, a word without a name is the argument at its place.
    pairs = [value.split("=", 1) if named and "=" in value else [None, value] for value in values]
    pairs = [[name or param["name"], text] for (name, text), param in zip(pairs, declared)] + pairs[len(declared):]
    try:
        if named:
            return method, {name: read(text, schema_of(name)) for name, text in pairs}
        return method, [read(text, param["schema"]) for (_, text), param in zip(pairs, declared)] + values[len(declared):]
    except ValueError as fault:
        return method, fault


def test_every_command_line_example_reaches_the_server_as_printed(server):
    methods = {method["name"]: method for method in server.rpc.getopenrpcinfo(True)["methods"]}
    faults = []
    for name in methods:
        for line, words in command_line_examples(server.rpc.help(name)):
            if isinstance(words, ValueError):
                faults.append(f"{line}: {words}")
                continue
            method, params = command_line_call(words, methods)
            if isinstance(params, ValueError):
                faults.append(f"{line}: {params}")
            else:
                faults += argument_faults(params, methods[method]["params"], line)
    assert faults == [], "\n".join(faults)


# Commands whose examples would change which wallets are loaded, what the wallet is, or write files: each runs in the
# test below against what it needs.
NOT_RUN = {"backupwallet", "createwallet", "encryptwallet", "exportwatchonlywallet", "loadwallet", "restorewallet",
           "setwalletflag", "unloadwallet", "walletlock", "walletpassphrase", "walletpassphrasechange",
           "createwalletdescriptor"}
# What the examples ask of a chain that a new node does not have: a transaction of its own.
NOT_HERE = ("unknown transaction",)


def test_the_wallet_examples_run_as_printed_against_a_new_wallet(cluster):
    # Example addresses belong to the main network, and one wallet stands behind the root endpoint.
    node = cluster.start_node(chain="main")
    node.rpc.createwallet("w")
    methods = node.rpc.getopenrpcinfo(True)["methods"]
    faults = []
    for name in [method["name"] for method in methods if method["x-quorvane-category"] == "wallet"]:
        for line, words in command_line_examples(node.rpc.help(name)):
            # A word in angle brackets stands for what the reader fills in; lines of other commands are checked above.
            if isinstance(words, ValueError) or name in NOT_RUN or name not in words:
                continue
            if any(word.startswith("<") and word.endswith(">") for word in words):
                continue
            result = node.cli(*words)
            # The client reads the arguments (1), and the server refuses a request that is malformed (-3, -8), names
            # no wallet (-19, -8) or asks for a feature that the wallet lacks.
            refused = result.returncode in (1, 3, 8, 19) or "feature enabled" in result.stderr
            if refused and not any(text in result.stderr for text in NOT_HERE):
                faults.append(f"{line}: {result.stderr.strip()}")
        for request in example_requests(node.rpc.help(name)):
            if request["method"] in NOT_RUN:
                continue
            reply = curl(node, request).json()
            error = reply.get("error") or {}
            if error.get("code") in (-1, -3, -8, -19) and not any(text in error["message"] for text in NOT_HERE):
                faults.append(f"{name} as JSON-RPC: {error['message']}")
    assert faults == [], "\n".join(faults)


def example_calls(node, name, placeholders):
    """Each printed example of the command `name`, both forms, with what the reader fills in put in place: a call of
    the wallet it is given (none for the node's own endpoint) that returns the result or raises the error."""
    def filled(text):
        for placeholder, value in placeholders.items():
            text = text.replace(placeholder, value)
        return text

    def cli(words):
        return lambda wallet: node.cli(*([f"-rpcwallet={wallet}"] if wallet else []), *map(filled, words))

    def json_rpc(method, params):
        positional, named = (params, {}) if isinstance(params, list) else ([], params)
        return lambda wallet: (node.wallet(wallet) if wallet else node.rpc)._call(method, *positional, **named)

    help_text = node.rpc.help(name)
    calls = [(line, cli(words)) for line, words in command_line_examples(help_text) if name in words]
    calls += [(f"{name} as JSON-RPC {json.dumps(request['params'])}",
               json_rpc(request["method"], json.loads(filled(json.dumps(request["params"])))))
              for request in example_requests(help_text) if request["method"] == name]
    assert calls, name
    return calls


def test_the_examples_that_change_wallets_and_files_run_as_printed(cluster, tmp_path):
    """Each against what its caption or its placeholders ask for: a wallet of that name or kind, in the state that the
    example needs, a file at that path, descriptors and keys of the reader's own. A relative path is taken from the
    node's working directory."""
    node = cluster.add_node()
    node.start(cwd=tmp_path)
    wallets = node.chain_dir / "wallets"
    placeholders = {"/path/to/": f"{tmp_path}/"}
    passphrase = "my pass phrase"

    def remove(*names):
        for name in names:
            if name in node.rpc.listwallets():
                node.rpc.unloadwallet(name)
            shutil.rmtree(wallets / name, ignore_errors=True)

    def made(name, passphrase=None, unlocked=False, blank=False, backup=None):
        """Before an example: the wallet `name` as new, encrypted, unlocked, blank or from a backup."""
        def make():
            remove(name)
            if backup:
                node.rpc.restorewallet(name, str(tmp_path / backup))
            else:
                node.rpc.createwallet(name, blank=blank, **({"passphrase": passphrase} if passphrase else {}))
            if unlocked:
                node.wallet(name).walletpassphrase(passphrase, 600)
        return make

    def unload_walletnames():
        for name in node.rpc.listwallets():
            if name.rstrip("/").endswith("walletname"):
                node.rpc.unloadwallet(name)

    for name in ("walletname", str(tmp_path / "walletname")):
        node.rpc.createwallet(name)
        node.rpc.unloadwallet(name)
    keys = node.create_wallet("keys")
    keys.backupwallet(str(tmp_path / "backup-file.bak"))
    private = {entry["desc"].split("(")[0]: entry["desc"] for entry in keys.listdescriptors(True)["descriptors"]
               if not entry["internal"]}
    single = f"wpkh({private_key(7)})"
    placeholders |= {"<my descriptor>": private["wpkh"],
                     "<my descriptor 2>": f"{single}#" + node.rpc.getdescriptorinfo(single)["checksum"]}
    # A wallet whose active descriptors are those of one key for one type, and a new one with a second key.
    node.rpc.createwallet("onetype", blank=True)
    imported = node.wallet("onetype").importdescriptors([
        {"desc": entry["desc"], "timestamp": "now", "active": True, "internal": entry["internal"]}
        for entry in keys.listdescriptors(True)["descriptors"] if entry["desc"].startswith("wpkh(")])
    assert all(entry["success"] for entry in imported), imported
    node.wallet("onetype").backupwallet(str(tmp_path / "onetype.dat"))
    added = node.create_wallet("added")
    placeholders["<xpub>"] = added.addhdkey()["xpub"]
    added.backupwallet(str(tmp_path / "added.dat"))

    runs = [
        ("loadwallet", None, unload_walletnames),
        ("restorewallet", None, lambda: remove("testwallet")),
        ("createwallet", None, lambda: remove("testwallet", "descriptors")),
        ("unloadwallet", None, made("wallet_name")),
        ("backupwallet", "keys", lambda: (tmp_path / "backup.dat").unlink(missing_ok=True)),
        ("exportwatchonlywallet", "keys", lambda: (tmp_path / "export.dat").unlink(missing_ok=True)),
        ("setwalletflag", "flags", made("flags")),
        ("encryptwallet", "plain", made("plain")),
        ("walletpassphrase", "locked", made("locked", passphrase)),
        ("walletlock", "locked", made("locked", passphrase, unlocked=True)),
        ("walletpassphrasechange", "changing", made("changing", "old one")),
        ("importdescriptors", "imports", made("imports", blank=True)),
        # Each caption of createwalletdescriptor names the wallet that its examples are for.
        ("createwalletdescriptor", "onetype", made("onetype", backup="onetype.dat")),
        ("createwalletdescriptor", "added", made("added", backup="added.dat")),
    ]
    faults, ran = [], collections.Counter()
    for name, wallet, before in runs:
        for line, call in example_calls(node, name, placeholders):
            if name == "createwalletdescriptor" and ("hdkey" in line) != (wallet == "added"):
                continue
            before()
            ran[name] += 1
            try:
                result = call(wallet)
            except RpcError as error:
                faults.append(f"{line}: {error}")
                continue
            if isinstance(result, subprocess.CompletedProcess):
                if result.returncode != 0:
                    faults.append(f"{line}: {result.stderr.strip()}")
                    continue
                result = json.loads(result.stdout) if result.stdout.startswith(("[", "{")) else result.stdout
            if name == "importdescriptors" and not all(entry["success"] for entry in result):
                faults.append(f"{line}: {result}")
    assert faults == [], "\n".join(faults)
    # Both forms of each example; importdescriptors shows the command line only.
    assert ran == {"loadwallet": 4, "restorewallet": 4, "createwallet": 4, "unloadwallet": 2, "backupwallet": 2,
                   "exportwatchonlywallet": 2, "setwalletflag": 2, "encryptwallet": 2, "walletpassphrase": 2,
                   "walletlock": 2, "walletpassphrasechange": 2, "importdescriptors": 2, "createwalletdescriptor": 4}
