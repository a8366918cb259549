"""Fails if a test's check stands alone under an if without braces. The checks of GoogleTest expand to an if and an
else of their own, which the compiler then warns of as an else that could belong to either if."""

import re
import sys
from pathlib import Path

IF = re.compile(r"\bif\s*(?:constexpr\s*)?\(")
# The checks that expand to an if and an else; EXPECT_CALL and ON_CALL are plain calls.
CHECK = re.compile(r"\s*((?:EXPECT|ASSERT)_(?!CALL\b)[A-Z_]+)\s*\(")


# A string or character literal, whose brackets count for nothing, or a bracket.
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|[()]')


def closing_bracket(code, opening):
    """The index just past the bracket that closes the one at `opening`."""
    depth = 0
    for token in TOKEN.finditer(code, opening):
        depth += {"(": 1, ")": -1}.get(token[0], 0)
        if depth == 0:
            return token.end()
    return len(code)


def find_faults(root):
    for path in sorted((root / "tests").rglob("*.cpp")):
        code = path.read_text()
        for found in IF.finditer(code):
            check = CHECK.match(code, closing_bracket(code, found.end() - 1))
            if check:
                line = code.count("\n", 0, found.start()) + 1
                yield f"{path.relative_to(root)}:{line}: {check[1]} under an if without braces"


if __name__ == "__main__":
    sys.exit("\n".join(find_faults(Path(__file__).resolve().parent.parent)) or None)
