"""The check behind scripts/lint that a test's check under an if stands in braces, run on a copy with one planted test:
GoogleTest's checks hold an if and an else of their own, and the compiler warns of an else that could belong to
either if."""

import shutil
import subprocess
import sys

import pytest

from harness.programs import ROOT


@pytest.mark.parametrize(
    "body, allowed",
    [
        ("if (x) EXPECT_EQ(a, b);", False),
        ("if (f(x) && (y))\n        ASSERT_TRUE(z);", False),
        ('if (text == ")") EXPECT_THAT(z, m);', False),
        ("if constexpr (true) ASSERT_NE(a, b);", False),
        ("if (x) {\n        EXPECT_EQ(a, b);\n    }", True),
        ("if (x) EXPECT_CALL(mock, Run());", True),
        ("if (x) return;\n    else EXPECT_EQ(a, b);", True),
        ("if (x) Check(a);", True),
    ],
)
def test_only_a_check_in_braces_may_stand_under_an_if(tmp_path, body, allowed):
    check = shutil.copy(ROOT / "scripts/check_braces.py", (tmp_path / "scripts").mkdir() or tmp_path / "scripts")
    test = tmp_path / "tests/unit/a/a_test.cpp"
    test.parent.mkdir(parents=True)
    test.write_text(f"TEST(A, B)\n{{\n    {body}\n}}\n")

    result = subprocess.run([sys.executable, check], capture_output=True, text=True)

    assert (result.returncode == 0) == allowed, result.stderr
    assert allowed or "tests/unit/a/a_test.cpp:3:" in result.stderr
