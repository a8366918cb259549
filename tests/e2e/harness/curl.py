import json
import subprocess
from typing import NamedTuple

from .wait import TIMEOUT


class Answer(NamedTuple):
    status: int
    body: str
    seconds: float

    def json(self):
        return json.loads(self.body)


def curl(node, body, *options, user=None, host="127.0.0.1"):
    """Posts `body`, as JSON unless it is text. The status is 0 if the node did not answer."""
    command = ["curl", "--silent", "--noproxy", "*", "--user", user or node.credentials(), "--data-binary", "@-"]
    command += ["--write-out", "\n%{http_code} %{time_total}", *options, f"http://{host}:{node.rpc_port}/"]
    text = body if isinstance(body, str) else json.dumps(body)
    output = subprocess.run(command, input=text, capture_output=True, text=True, timeout=TIMEOUT).stdout
    reply, _, summary = output.rpartition("\n")
    status, seconds = summary.split()
    return Answer(int(status), reply, float(seconds))
