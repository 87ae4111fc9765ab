"""docs/python.md runs as it stands, in order, and makes the figures committed beside it."""
import os
import re

import numpy as np
import pytest

from conftest import SOURCE

PAGE = os.path.join(SOURCE, "docs", "python.md")
FIGURES = ("python-raster.png", "python-map.png")


def code_blocks(text):
    return re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)


def test_the_page_runs_and_makes_its_figures(tmp_path, monkeypatch):
    import matplotlib.image

    with open(PAGE, encoding="utf-8") as f:
        blocks = code_blocks(f.read())
    assert len(blocks) >= 8
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__docs__"}
    for k, block in enumerate(blocks):
        try:
            exec(compile(block, "%s, block %d" % (PAGE, k + 1), "exec"), namespace)
        except Exception as e:
            pytest.fail("block %d of docs/python.md fails: %r" % (k + 1, e))
    for name in FIGURES:
        made = matplotlib.image.imread(tmp_path / name)
        committed = matplotlib.image.imread(os.path.join(SOURCE, "docs", name))
        assert made.shape == committed.shape, name
        assert np.array_equal(made, committed), "docs/%s is not what the page's code makes" % name
