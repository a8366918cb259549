"""Fails if a file of src/ includes from a higher layer, if the wallet or the GUI reaches past the seams that keep them
apart from the node, or if a file names an OS header outside src/platform/."""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)')
# The .h headers that are not the operating system's. Standard C++ headers have no extension.
DEPENDENCY_HEADER = re.compile(r"boost/|leveldb/|secp256k1|sqlite3\.h|qrencode\.h|\w*intrin\.h|cpuid\.h")


def read_layers(root):
    """Maps each directory of src/ to the rank and name of its layer, as CMakeLists.txt declares them."""
    rows = re.findall(r"^add_layer\((\w+) (.*)\)", (root / "CMakeLists.txt").read_text(), re.M)
    return {directory: (rank, name) for rank, (name, row) in enumerate(rows) for directory in row.split()}


# The wallet and the GUI see the node only through interfaces/, so that either could run in a process of its own.
NODE_INTERNALS = ("storage", "validation", "mempool", "peer", "node", "index", "init", "rpc/methods")
# Of the wallet, the GUI sees only the plain data types: not the wallet object, its key managers or its storage.
WALLET_INTERNALS = ("wallet/wallet.h", "wallet/keys/", "wallet/db/")


def layer_of(path, layers):
    return next((layers[str(parent)] for parent in Path(path).parents if str(parent) in layers), None)


def judge_include(file, bracket, header, layers):
    """Returns what is wrong with one include, or None."""
    used = None if ".." in header else layer_of(header, layers)
    if bracket == "<":
        if "." in header and not DEPENDENCY_HEADER.match(header) and file.parts[0] != "platform":
            return f"only platform/ may include <{header}>; the project's own headers are quoted"
    elif used is None:
        return f'"{header}" is not a path from src/'
    elif used > (own := layer_of(file, layers)):
        return f'the {own[1]} layer may not include "{header}" from the {used[1]} layer'
    return None


def judge_seam(file, header):
    """Returns how an include of the wallet or the GUI reaches past the interfaces, or None."""
    side = file.parts[0]
    if side not in ("wallet", "qt"):
        return None
    if any(header.startswith(directory + "/") for directory in NODE_INTERNALS):
        return f'{side}/ reaches the node only through interfaces/, not "{header}"'
    if side == "qt" and header.startswith(WALLET_INTERNALS):
        return f'qt/ may include only plain data types of the wallet, not "{header}"'
    return None


def find_faults(root):
    layers = read_layers(root)
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        file = path.relative_to(root / "src")
        if layer_of(file, layers) is None:
            yield f"src/{file}: lies in no layer"
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            if not (include := INCLUDE.match(line)):
                continue
            bracket, header = include.groups()
            if (fault := judge_include(file, bracket, header, layers)) or (
                bracket == '"' and (fault := judge_seam(file, header))
            ):
                yield f"src/{file}:{number}: {fault}"


if __name__ == "__main__":
    sys.exit("\n".join(find_faults(Path(__file__).resolve().parent.parent)) or None)
