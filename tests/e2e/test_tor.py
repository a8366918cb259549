"""The onion service, through a scripted control port."""

import base64
import contextlib
import hashlib
import hmac
import socket
import threading

import pytest

from harness.ports import free_port
from harness.wait import wait_until

COOKIE, SERVER_NONCE, PUBLIC_KEY = b"c" * 32, b"n" * 32, b"p" * 32
CHECKSUM = hashlib.sha3_256(b".onion checksum" + PUBLIC_KEY + b"\3").digest()[:2]
SERVICE_ID = base64.b32encode(PUBLIC_KEY + CHECKSUM + b"\3").decode().lower()
PRIVATE_KEY = "ED25519-V3:" + base64.b64encode(b"s" * 64).decode()


def proof(direction, client_nonce):
    key = f"Tor safe cookie authentication {direction} hash".encode()
    return hmac.new(key, COOKIE + client_nonce + SERVER_NONCE, "sha256").hexdigest()


class ControlPort:
    """Serves one controller at a time, and keeps the words of each ADD_ONION in `requests`."""

    def __init__(self, listener, cookie_file):
        self.address = "%s:%d" % listener.getsockname()
        self.cookie_file = cookie_file
        self.logins = {'"pass\\"word"'}
        self.requests = []
        self.connection = None
        cookie_file.write_bytes(COOKIE)
        threading.Thread(target=self._serve, args=(listener,), daemon=True).start()

    def _serve(self, listener):
        while listener.fileno() != -1:
            with contextlib.suppress(OSError):
                self.connection = listener.accept()[0]
                with self.connection, self.connection.makefile() as lines:
                    for line in lines:
                        self.connection.sendall("".join(f"{text}\r\n" for text in self._reply(*line.split())).encode())

    def _reply(self, command, *words):
        if command == "PROTOCOLINFO":
            return [f'250-AUTH METHODS=COOKIE,SAFECOOKIE,HASHEDPASSWORD COOKIEFILE="{self.cookie_file}"', "250 OK"]
        if command == "AUTHCHALLENGE":
            client_nonce = bytes.fromhex(words[1])
            self.logins.add(proof("controller-to-server", client_nonce))
            server_hash = proof("server-to-controller", client_nonce)
            return [f"250 AUTHCHALLENGE SERVERHASH={server_hash} SERVERNONCE={SERVER_NONCE.hex()}"]
        if command == "AUTHENTICATE":
            return ["250 OK" if words[0] in self.logins else "515 Authentication failed"]
        if command == "GETINFO":
            return ['250-net/listeners/socks="127.0.0.1:9150"', "250 OK"]
        self.requests.append(words)
        new_key = [f"250-PrivateKey={PRIVATE_KEY}"] if words[0].startswith("NEW:") else []
        return [f"250-ServiceID={SERVICE_ID}", *new_key, "250 OK"]


@pytest.fixture
def tor(tmp_path):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        yield ControlPort(listener, tmp_path / "control_auth_cookie")


def wait_for_onion_address(node):
    wait_until(lambda: node.rpc.getnetworkinfo()["localaddresses"], "an address of our own")
    (advertised,) = node.rpc.getnetworkinfo()["localaddresses"]
    assert advertised["address"] == f"{SERVICE_ID}.onion"
    return advertised


def test_the_onion_address_outlasts_a_lost_control_port_and_a_restart(cluster, tor):
    target_port = free_port()
    target = f"127.0.0.1:{target_port}"
    config = {"listenonion": 1, "torcontrol": tor.address, "bind": ["127.0.0.1", f"{target}=onion"]}
    node = cluster.start_node(config=config)
    advertised = wait_for_onion_address(node)
    assert tor.requests == [("NEW:ED25519-V3", "PoWDefensesEnabled=1", f"Port={advertised['port']},{target}")]
    (onion,) = (network for network in node.rpc.getnetworkinfo()["networks"] if network["name"] == "onion")
    assert (onion["reachable"], onion["proxy"], onion["proxy_randomize_credentials"]) == (True, "127.0.0.1:9150", True)
    key_file = node.chain_dir / "onion_v3_private_key"
    assert (key_file.read_text(), key_file.stat().st_mode & 0o777) == (PRIVATE_KEY, 0o600)

    with node.expect_log("retrying in 1.00 s", "Got tor service ID"):
        tor.connection.shutdown(socket.SHUT_RDWR)
    wait_for_onion_address(node)

    node.restart('-torpassword=pass"word')
    wait_for_onion_address(node)
    assert [request[0] for request in tor.requests[1:]] == [PRIVATE_KEY] * 2
    log = node.log()
    assert "Using HASHEDPASSWORD authentication" in log and 'pass"word' not in log and PRIVATE_KEY not in log
