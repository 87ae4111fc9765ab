"""The Python recipes of docs/tools.md, run as they stand on the files that the
command each names in its first line ("# FILE from: COMMAND") makes: each
command and block runs, and the hashes come back as strings, a hash of all
digits (leading zero included) too; a shard reads with comment="#".

    docs_recipes_test.py DOCS_TOOLS_MD ONDREL_SWEEPS ONDREL_MAP
Exits 77 (skipped) when pandas or numpy is not installed."""
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy  # noqa: F401
    import pandas
except ImportError:
    print("pandas or numpy is not installed")
    sys.exit(77)

doc, sweeps_tool, map_tool = sys.argv[1:4]
blocks = re.findall(r"```python\n(.*?)```", open(doc).read(), re.S)
assert len(blocks) >= 3, "the recipes are gone from %s" % doc

# The tools by name, as the doc calls them.
tools_path = os.path.dirname(os.path.abspath(sweeps_tool)) + os.pathsep + os.path.dirname(os.path.abspath(map_tool))
environment = dict(os.environ, PATH=tools_path + os.pathsep + os.environ.get("PATH", ""))

with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    for block in blocks:
        made = re.match(r"# (\S+) from: (.+)\n", block)
        assert made, "a recipe does not say how its file is made: " + block.splitlines()[0]
        subprocess.run(made.group(2), shell=True, env=environment, stdout=subprocess.DEVNULL, check=True)
        assert os.path.exists(made.group(1)), made.group(2) + " did not make " + made.group(1)
    grid = ["--current", "10:30:10", "--strength", "30"]
    subprocess.run([map_tool, *grid, "--shard", "1/2", "-o", "shard.tsv"], check=True)
    # A hash of all digits with a leading zero, as a sweep may well have one.
    text = open("map.tsv").read().splitlines()
    fields = text[1].split("\t")
    fields[-1] = "0123456789012345"
    text[1] = "\t".join(fields)
    open("map.tsv", "w").write("\n".join(text) + "\n")

    names = {}
    for block in blocks:
        exec(block, names)
    assert list(names["sweeps"]["hash"]) == ["77a0324ff5c19480", "e847e451b1cb59d6"], names["sweeps"]
    assert names["sweeps"]["hash"].dtype == object and names["sweeps"]["state"].dtype == object
    assert len(names["spikes"]) == 32158 and list(names["spikes"].columns) == ["sweep", "step", "neuron"]
    assert names["rows"].shape == (32158, 3)
    assert names["m"]["hash"][0] == "0123456789012345", names["m"]["hash"][0]
    assert names["a"].shape == (3, 8)
    shard = pandas.read_csv("shard.tsv", sep="\t", comment="#", dtype={"hash": str})
    assert len(shard) == 2 and list(shard.columns) == list(names["m"].columns), shard
    shard_rows = numpy.loadtxt("shard.tsv", delimiter="\t", skiprows=2, usecols=range(8))
    assert shard_rows.shape == (2, 8)
    assert len(names["trials"]) == 9 and "seed" in names["trials"].columns, names["trials"]
    assert names["spread"].shape == (3, 2), names["spread"]
print("the recipes of docs/tools.md read the tools' files, hashes as strings")
