"""tools/check_includes.py on small trees: a clean tree passes, and each way round the area
graph is caught."""

import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "check_includes.py"

TABLE = "# lowest first\nbase:\nshell: base | gtk\nconfig: base\nclient: shell config | gtk\n"
LIBRARIES = "# name: headers = links\ngtk: gtk/ gdk/ = gtk+-3.0\nsodium: sodium.h = libsodium\n"


def make_tree(root, files, table=TABLE):
    (root / "src").mkdir()
    (root / "src" / "areas.txt").write_text(table)
    (root / "src" / "system_libraries.txt").write_text(LIBRARIES)
    for area in ("base", "shell", "config", "client"):
        (root / "src" / area).mkdir()
        (root / "src" / area / "own.h").write_text("#pragma once\n")
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run(root):
    done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True,
                          text=True, timeout=60)
    return done.returncode, done.stderr


def test_a_tree_that_keeps_the_graph_passes(tmp_path):
    make_tree(tmp_path, {
        "src/base/a.cpp": '#include "base/own.h"\n#include <string>\n#include <net/if.h>\n',
        "src/shell/a.h": '#include "base/own.h"\n#include "own.h"\n',
        "src/client/a.cpp": '#include "shell/own.h"\n#include "config/own.h"\n#include <gtk/gtk.h>\n',
        "src/shell/b.cpp": '#include <gdk/gdk.h>\n#include <gtkmm.h>\n#include "sodium.h"\n',
        "src/main.cpp": '#include "client/own.h"\n',
        "tests/unit/a_test.cpp": '#include "client/own.h"\n#include "fake.h"\n',
        "fuzz/a_fuzz.cpp": '#include "shell/own.h"\n',
    })
    assert run(tmp_path) == (0, "")


@pytest.mark.parametrize("name, text, fault", [
    # Up, relative to the file: builds, since the compiler looks beside the file first.
    ("src/base/a.cpp", '#include "../config/own.h"\n', "src/base/a.cpp:1: \"../config/own.h\" climbs"),
    # Through an area the file may see.
    ("src/client/a.cpp", '#include "shell/../client/own.h"\n', "src/client/a.cpp:1:"),
    ("src/base/a.cpp", '#include "/abs/config/own.h"\n', "climbs"),
    ("tests/unit/a_test.cpp", '#include "../../src/base/own.h"\n', "tests/unit/a_test.cpp:1:"),
    ("fuzz/a_fuzz.cpp", '  #  include <../src/base/own.h>\n', "fuzz/a_fuzz.cpp:1:"),
    # Sideways and up, in a header that only a higher area compiles.
    ("src/base/a.h", '#pragma once\n#include "shell/own.h"\n', "src/base/a.h:2: base may not include shell"),
    ("src/shell/a.h", '#include "config/own.h"\n', "shell may not include config"),
    ("src/config/a.cpp", '#include "client/own.h"\n', "config may not include client"),
    # A file of src/ in angle brackets.
    ("src/base/a.cpp", '#include <config/own.h>\n', "base may not include config"),
    # A system library the area does not name, though an area it sees does.
    ("src/config/config_file.cpp", '#include <gtk/gtk.h>\n',
     "src/config/config_file.cpp:1: config may not use gtk (<gtk/gtk.h>)"),
    ("src/base/a.h", '#pragma once\n#include <gdk/gdkx.h>\n', "base may not use gtk"),
    ("src/client/a.cpp", '#include <sodium.h>\n', "client may not use sodium"),
])
def test_each_way_round_is_caught(tmp_path, name, text, fault):
    make_tree(tmp_path, {name: text})
    code, out = run(tmp_path)
    assert code == 1
    assert fault in out


@pytest.mark.parametrize("table, fault", [
    ("base: shell\nshell: base\nconfig: base\nclient: shell config\n",
     "base names shell, which is not listed above it"),
    ("base:\nshell: base\nclient: shell\n", "the folder src/config is not listed"),
    ("base:\nshell: base\nconfig: base\nclient: shell config\nsound: base\n",
     "sound is listed but src/sound does not exist"),
    ("base:\nbase:\nshell: base\nconfig: base\nclient: shell config\n", "base is listed twice"),
    ("base: | webkit\nshell: base\nconfig: base\nclient: shell config\n",
     "base uses webkit, which src/system_libraries.txt does not name"),
])
def test_a_table_with_a_cycle_or_a_missing_folder_fails(tmp_path, table, fault):
    make_tree(tmp_path, {}, table)
    code, out = run(tmp_path)
    assert code == 1
    assert fault in out
