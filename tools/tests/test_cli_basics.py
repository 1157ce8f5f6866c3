"""The command's own contract: help, version, usage errors."""

import re

from clitest import CliTestCase, main


class CliBasics(CliTestCase):
    def test_help_and_version_succeed(self):
        self.assertIn(b"usage: vantrel", self.run_vantrel("--help", check=0).stdout)
        self.assertRegex(self.run_vantrel("--version", check=0).stdout.decode(), r"^vantrel \d+\.\d+\.\d+\n$")

    def test_usage_errors_exit_2_with_usage_on_stderr(self):
        for args in [(), ("no-such-command",), ("help", "no-such-command")]:
            with self.subTest(args=args):
                result = self.run_vantrel(*args, check=2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"usage: vantrel", result.stderr)


if __name__ == "__main__":
    main()
