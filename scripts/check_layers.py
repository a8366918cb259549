"""Fails if a file of src/ includes from a higher layer, or names an OS header outside src/platform/."""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)')
# The .h headers that are not the operating system's. Standard C++ headers have no extension.
DEPENDENCY_HEADER = re.compile(r"boost/|leveldb/|secp256k1|sqlite3\.h|\w*intrin\.h|cpuid\.h")


def read_layers(root):
    """Maps each directory of src/ to the rank and name of its layer, as CMakeLists.txt declares them."""
    rows = re.findall(r"^add_layer\((\w+) (.*)\)", (root / "CMakeLists.txt").read_text(), re.M)
    return {directory: (rank, name) for rank, (name, row) in enumerate(rows) for directory in row.split()}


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
            if (include := INCLUDE.match(line)) and (fault := judge_include(file, *include.groups(), layers)):
                yield f"src/{file}:{number}: {fault}"


if __name__ == "__main__":
    sys.exit("\n".join(find_faults(Path(__file__).resolve().parent.parent)) or None)
