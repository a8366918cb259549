import contextlib
import http.client
import shlex
import subprocess

from . import programs, sanitizers, tracer
from .address import witness_address
from .ports import free_port
from .rpc import IN_WARMUP, RpcClient, RpcError, wallet_path
from .script import ANYONE_CAN_SPEND
from .wait import TIMEOUT, wait_until
from .work import Progress, working_seconds

CHAIN_DIRECTORIES = {"main": "", "test": "testnet3", "testnet4": "testnet4", "signet": "signet", "regtest": "regtest"}


class Node:
    """One daemon and its data directory, which outlives restarts."""

    def __init__(self, datadir, arguments=(), chain="regtest", config=None):
        """`config` changes the lines of quorvane.conf: a list repeats an option, and None removes one."""
        self.datadir = datadir
        self.chain = chain
        self.chain_dir = datadir / CHAIN_DIRECTORIES[chain]
        self.arguments = list(arguments)
        self.port, self.rpc_port = free_port(self), free_port(self)
        self.address = f"127.0.0.1:{self.port}"
        self.config = {
            "port": self.port,
            "rpcport": self.rpc_port,
            "bind": "127.0.0.1",
            "listen": 1,
            # Nothing may leave this machine.
            "connect": 0,
            "dnsseed": 0,
            "fixedseeds": 0,
            "natpmp": 0,
            "discover": 0,
            "listenonion": 0,
            # Mock time jumps must not time peers out.
            "peertimeout": 999_999_999,
            "rpcdoccheck": 1,
            "par": 2,
            "printtoconsole": 0,
            "shrinkdebugfile": 0,
            "logthreadnames": 1,
            "debug": 1,
            "debugexclude": ["leveldb", "rand"],
            "uacomment": datadir.name,
            **(config or {}),
        }
        self.process = None
        self.rpc = None
        datadir.mkdir(parents=True)
        self.write_config()

    def __str__(self):
        return self.datadir.name

    def write_config(self):
        lines = [f"chain={self.chain}", f"[{self.chain}]"]
        for name, values in self.config.items():
            values = values if isinstance(values, list) else [values]
            lines += [f"{name}={value}" for value in values if value is not None]
        (self.datadir / "quorvane.conf").write_text("\n".join(lines) + "\n")

    def launch(self, *arguments, **popen_options):
        """Starts the process, with the node's own arguments and then these, and does not wait for it."""
        assert self.process is None
        command = [programs.BIN / "quorvaned", f"-datadir={self.datadir}", *self.arguments, *arguments]
        with open(self.datadir / "stdout", "w") as stdout, open(self.datadir / "stderr", "w") as stderr:
            self.process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, **popen_options
            )

    def start(self, *arguments, **popen_options):
        """Starts the daemon, and waits until it has imported its blocks and loaded its mempool, for as long as the
        daemon works on them: a busy machine stretches a start that reads a large wallet or connects many blocks. A
        start that stops working without being done ends the process, so that one stuck start fails one test: a daemon
        left running would hold this node, and so a file's shared one, from every later start. A daemon that ended on
        its own is left for the caller to reap."""
        self.launch(*arguments, **popen_options)
        try:
            self.wait_for_rpc()
            wait_until(lambda: self.rpc.getmempoolinfo()["loaded"], f"{self} to load", working=self.spent)
        except TimeoutError:
            self.process.kill()
            self.process.wait()
            self.process = None
            raise
        return self

    def wait_for_rpc(self):
        wait_until(self._answers, f"{self} to answer", working=self.spent)

    def _answers(self):
        assert self.process.poll() is None, f"{self} ended with {self.process.returncode}: {self.stderr()}"
        try:
            self.rpc = RpcClient(self.rpc_port, self.credentials(), working=self.spent, stacks=self.stacks)
            self.rpc.uptime()
        except (OSError, http.client.HTTPException):
            return False
        except RpcError as error:
            # A killed daemon leaves its cookie behind, until the next one writes its own; and a daemon whose start
            # failed turns calls away while it shuts down, until it ends.
            if error.code not in (IN_WARMUP, http.client.UNAUTHORIZED, http.client.SERVICE_UNAVAILABLE):
                raise
            return False
        return True

    def wallet(self, name):
        """A client of the wallet of that name, at "/wallet/<name>" with the name percent-encoded."""
        return RpcClient(self.rpc_port, self.credentials(), wallet_path(name), working=self.spent, stacks=self.stacks)

    def spent(self):
        """The seconds that the running daemon has spent at work, on a processor or waiting for one, by which its
        clients and `wait_until` tell a long step that goes on from a hang; None when it does not run."""
        return working_seconds(self.process.pid) if self.process else None

    def stacks(self):
        """The stack of each thread of the running daemon, as the debugger prints them, for a call that waited on a
        daemon that did nothing; what went wrong where they cannot be taken."""
        process = self.process
        if not process or process.poll() is not None:
            return "the daemon does not run"
        return tracer.stacks(process.pid)

    def create_wallet(self, name, **options):
        """Creates and loads a wallet, and returns its client; `options` are those of `createwallet`."""
        self.rpc.createwallet(name, **options)
        return self.wallet(name)

    def credentials(self):
        if self.config.get("rpcpassword"):
            return f"{self.config['rpcuser']}:{self.config['rpcpassword']}"
        return (self.chain_dir / ".cookie").read_text()

    def wait_for_exit(self):
        """Waits for the daemon to end, as long as it works on its way there."""
        progress = Progress(self.spent, TIMEOUT)
        while True:
            try:
                status = self.process.wait(TIMEOUT)
                break
            except subprocess.TimeoutExpired:
                if not progress.moved():
                    raise
        self.process = None
        sanitizers.check_status(status, self.stderr())
        return status

    def stop(self):
        self.rpc.stop()
        assert self.wait_for_exit() == 0, self.stderr()

    def kill(self):
        self.process.kill()
        self.wait_for_exit()

    def restart(self, *arguments):
        self.stop()
        return self.start(*arguments)

    def start_to_its_end(self, *arguments):
        """Starts the daemon as `start` does, and waits as well for the last steps of its start, which follow its
        first answers: the wallets' start, which gives their unconfirmed payments to the mempool again, and the
        node's scheduled tasks, which `mockscheduler` moves on only once they exist. The start's notification
        command, run last, tells that they are done."""
        started = self.datadir / "started"
        started.unlink(missing_ok=True)
        self.start(*arguments, f"-startupnotify=touch {shlex.quote(str(started))}")
        wait_until(started.exists, f"{self} to end its start", working=self.spent)
        return self

    def start_fails(self, message, *arguments):
        """Expects a start with these arguments to end with status 1 and `message` on standard error."""
        self.launch(*arguments)
        assert self.wait_for_exit() == 1
        assert message in self.stderr()

    def cli(self, *arguments, **options):
        return programs.run("quorvane-cli", f"-datadir={self.datadir}", *arguments, **options)

    def mine(self, count=1, script=ANYONE_CAN_SPEND):
        """Mines blocks that pay to a witness script, and returns their hashes."""
        return self.rpc.generatetoaddress(count, witness_address(script))

    def stderr(self):
        return (self.datadir / "stderr").read_text()

    def log(self, offset=0):
        path = self.chain_dir / "debug.log"
        return path.read_bytes()[offset:].decode(errors="replace") if path.exists() else ""

    def log_tail(self):
        lines = [line for line in self.log().splitlines() if "[http]" not in line and "[rpc]" not in line]
        return "\n".join(lines[-40:])

    @contextlib.contextmanager
    def expect_log(self, *texts):
        """Waits, after the block, until each of `texts` has been logged since the block began."""
        path = self.chain_dir / "debug.log"
        offset = path.stat().st_size if path.exists() else 0
        yield
        wait_until(lambda: all(text in self.log(offset) for text in texts), f"{self} to log {texts}")
