# Every test session gets its own registry and configuration folder, set
# before the module is imported, so that no test touches the user's.
import os
import shutil
import subprocess
import tempfile

import pytest

_home = tempfile.mkdtemp(prefix="vantrel-python-")
os.environ["VANTREL_REGISTRY"] = os.path.join(_home, "registry")
os.environ["XDG_CONFIG_HOME"] = os.path.join(_home, "config")
os.makedirs(os.environ["VANTREL_REGISTRY"])

SOURCE_DIR = os.environ.get("VANTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE_3DS = os.path.join(SOURCE_DIR, "examples", "table.3ds")
CHECKER_BMP = os.path.join(SOURCE_DIR, "examples", "Maps", "Checker.bmp")


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(_home, ignore_errors=True)


def run_cli(*args):
    """Runs the vantrel command on the session's registry; its stdout."""
    result = subprocess.run([os.environ["VANTREL"], *args], capture_output=True, text=True, check=True)
    return result.stdout


@pytest.fixture
def registered():
    """libvantrel.so registered in the session's registry for one test."""
    module = os.environ["VANTREL_MODULE"]
    run_cli("register", module)
    yield
    run_cli("unregister", module)
