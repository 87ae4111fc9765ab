"""docs/python.md runs as a reader runs it: its code blocks put together by the page's own
command into page.py, run by a fresh Python in a directory of its own, making the figures
committed beside the page."""
import os
import re
import shutil
import subprocess
import sys

import numpy as np

from conftest import SOURCE

PAGE = os.path.join(SOURCE, "docs", "python.md")
FIGURES = ("python-raster.png", "python-map.png", "python-trace.png", "python-trials.png")


def the_pages_commands(text):
    """The shell block that tells a reader how to run the page: its sed and python lines."""
    block = re.search(r"^```sh\ncd docs\n(.*?)^```", text, flags=re.S | re.M).group(1)
    lines = block.strip().splitlines()
    assert lines[0].startswith("sed ") and lines[0].endswith("python.md > page.py")
    assert lines[1].endswith("python3 page.py")
    return lines[0]


def test_the_page_runs_as_a_script_and_makes_its_figures(tmp_path):
    import matplotlib.image

    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    extract = the_pages_commands(text)
    shutil.copy(PAGE, tmp_path / "python.md")
    subprocess.run(["sh", "-c", extract], cwd=tmp_path, check=True)
    page = (tmp_path / "page.py").read_text()
    assert len(re.findall(r"^```python$", text, flags=re.M)) >= 12
    assert 'if __name__ == "__main__":' in page
    env = dict(os.environ)
    env.pop("MPLBACKEND", None)  # the page chooses its own
    done = subprocess.run([sys.executable, "page.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=280)
    assert done.returncode == 0, "page.py failed:\n" + done.stderr[-3000:]
    for name in FIGURES:
        made = matplotlib.image.imread(tmp_path / name)
        committed = matplotlib.image.imread(os.path.join(SOURCE, "docs", name))
        assert made.shape == committed.shape, name
        assert np.array_equal(made, committed), "docs/%s is not what the page's code makes" % name
