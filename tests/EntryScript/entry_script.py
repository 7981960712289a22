"""The entry script `x`: what `./x run` and `./x test` ask the build for.

Runs a copy of the script in a scratch tree with stand-ins for cmake,
ctest, dpkg-query and krosim on PATH that record their arguments."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.environ["KRO_SOURCE_DIR"]

STAND_IN = """#!/bin/sh
printf '%s' "$(basename "$0")" >> "$KRO_X_LOG"
for a in "$@"; do printf ' %s' "$a" >> "$KRO_X_LOG"; done
echo >> "$KRO_X_LOG"
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class EntryScript(unittest.TestCase):
    def run_x(self, command):
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "tree")
            os.makedirs(tree)
            shutil.copy(os.path.join(SOURCE, "x"), tree)
            bin_dir = os.path.join(tmp, "bin")
            for tool in ("cmake", "ctest", "ccache"):
                write(os.path.join(bin_dir, tool), STAND_IN)
            # Every package counts as installed.
            write(os.path.join(bin_dir, "dpkg-query"), "#!/bin/sh\nprintf 'install ok installed'\n")
            write(os.path.join(tree, "build", "bin", "krosim"), STAND_IN)
            write(os.path.join(tree, "scripts", "summary.py"), "")
            log = os.path.join(tmp, "log")
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], KRO_X_LOG=log, JOBS="2")
            r = subprocess.run([os.path.join(tree, "x"), command], env=env, capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            with open(log) as f:
                return [line.split() for line in f.read().splitlines()]

    def builds(self, calls):
        return [c for c in calls if c[:2] == ["cmake", "--build"]]

    def test_run_builds_only_the_cli_and_what_it_boots(self):
        calls = self.run_x("run")
        self.assertEqual(self.builds(calls), [["cmake", "--build", "build", "-j", "2", "--target", "krosim-cli"]])
        self.assertIn(["krosim", "boot", "--out", "out"], calls)

    def test_test_builds_everything(self):
        calls = self.run_x("test")
        self.assertEqual(self.builds(calls), [["cmake", "--build", "build-asan", "-j", "2"],
                                              ["cmake", "--build", "build-fuzz", "-j", "2", "--target", "kro-fuzzers"]])
        fuzz_config = [c for c in calls if c[:2] == ["cmake", "-S"] and "build-fuzz" in c]
        self.assertEqual(len(fuzz_config), 1)
        self.assertIn("-DKRO_FUZZ=ON", fuzz_config[0])
        self.assertIn("-DCMAKE_CXX_COMPILER=clang++", fuzz_config[0])
        asan_config = [c for c in calls if c[:2] == ["cmake", "-S"] and "build-asan" in c][0]
        self.assertTrue(any(a.startswith("-DKRO_FUZZ_BUILD_DIR=") and a.endswith("/build-fuzz") for a in asan_config))
        self.assertTrue(any(c[0] == "ctest" for c in calls))


if __name__ == "__main__":
    unittest.main()
