"""Every parameterised GoogleTest case carries a name of its own, so that ctest lists it as
Instance/Suite.Test/Case. A case whose instantiation has no name generator is named by its index
(Test/0, Test/1, ...), which says nothing of what failed. The programs come as arguments."""
import re
import subprocess
import sys
import unittest

PROGRAMS = []


def parameterised_cases(program):
    """(suite, test) of each value-parameterised case, from the program's own listing."""
    listing = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True,
                             text=True).stdout
    suite = None
    for line in listing.splitlines():
        if not line.startswith(" "):
            suite = line.split("#")[0].strip().rstrip(".")
        elif "# GetParam() = " in line:
            yield suite, line.split("#")[0].strip()


class CaseNames(unittest.TestCase):
    def test_every_parameterised_case_is_named(self):
        self.assertTrue(PROGRAMS)
        unnamed = []
        for program in PROGRAMS:
            cases = list(parameterised_cases(program))
            unnamed += [f"{program}: {suite}.{test}" for suite, test in cases
                        if re.search(r"/[0-9]+$", test)]
        self.assertEqual(unnamed, [], "cases named by their index: give their instantiation a "
                         "name generator")


if __name__ == "__main__":
    PROGRAMS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
