#!/usr/bin/env python3
"""Checks every include of src/, tests/, fuzz/ and bench/ against the area graph.

The graph is src/areas.txt. A file of src/<area>/ may include only the areas its area may
see, and of the system libraries of src/system_libraries.txt only those its area names
after "|"; files directly in src/, tests, fuzz targets and benchmarks may include any. No
include anywhere may climb with ".." or name an absolute path: those walk round the
per-area include folders of the build. Headers are checked like sources, so a header that
only a higher area compiles cannot reach up either.

Usage: check_includes.py [ROOT]   (ROOT: the source tree, by default this script's ../)
Prints one line per fault and exits 1 when there is any; silent and 0 otherwise.
"""

import re
import sys
from pathlib import Path

CHECKED_FOLDERS = ("src", "tests", "fuzz", "bench")
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*(?:include|include_next|import)\s*([<"])([^">]*)[">]')
AREA_LINE = re.compile(r"^([a-z_]+):([^|]*)(?:\|(.*))?$")
LIBRARY_LINE = re.compile(r"^([a-z0-9_]+):([^=]*)=")


def table_lines(table):
    """(number, line) of each line that is neither blank nor a comment."""
    for number, line in enumerate(table.read_text().splitlines(), 1):
        if line.strip() and not line.lstrip().startswith("#"):
            yield number, line


def read_libraries(table):
    """{library: its header names and folders}; none when the tree has no such table."""
    if not table.is_file():
        return {}
    libraries = {}
    for number, line in table_lines(table):
        match = LIBRARY_LINE.match(line)
        if not match:
            raise ValueError(f"{table}:{number}: not 'name: headers = what the build links'")
        libraries[match.group(1)] = match.group(2).split()
    return libraries


def read_areas(table, libraries):
    """The table as {area: (the areas it names, the system libraries it uses)}, in order;
    raises ValueError on a bad table."""
    areas = {}
    for number, line in table_lines(table):
        match = AREA_LINE.match(line)
        if not match:
            raise ValueError(f"{table}:{number}: not 'area: areas it may include | libraries'")
        area, named = match.group(1), match.group(2).split()
        system = (match.group(3) or "").split()
        if area in areas:
            raise ValueError(f"{table}:{number}: {area} is listed twice")
        for other in named:
            if other not in areas:
                raise ValueError(
                    f"{table}:{number}: {area} names {other}, which is not listed above it")
        for library in system:
            if library not in libraries:
                raise ValueError(f"{table}:{number}: {area} uses {library}, which "
                                 "src/system_libraries.txt does not name")
        areas[area] = (named, system)
    return areas


def library_of(header, libraries):
    """The system library whose header `header` is, or None."""
    for library, headers in libraries.items():
        for own in headers:
            if header == own or (own.endswith("/") and header.startswith(own)):
                return library
    return None


def visible_areas(areas):
    """{area: every area it may include, itself included}."""
    seen = {}
    for area, (named, _) in areas.items():  # lowest first, so each named area is done already
        seen[area] = {area}.union(*(seen[other] for other in named))
    return seen


def include_faults(path, own_area, seen, src, uses, libraries):
    """The faults of one file: (line number, text) for each bad include. `uses`: the system
    libraries of its area (None outside the areas)."""
    faults = []
    try:
        lines = path.read_text(errors="replace").splitlines()
    except OSError as error:
        return [(0, f"cannot be read: {error}")]
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quoted, target = match.group(1) == '"', match.group(2)
        parts = target.replace("\\", "/").split("/")
        if ".." in parts or target.startswith(("/", "\\")):
            faults.append((number, f'"{target}" climbs out of the include folders; name it '
                                   "from its area (area/file.h)"))
            continue
        if own_area is None:
            continue
        library = None if quoted else library_of(target, libraries)
        if library and library not in uses:
            faults.append((number, f"{own_area} may not use {library} (<{target}>); "
                                   "see src/areas.txt"))
            continue
        if len(parts) < 2:
            continue
        # A path that names an area, or a file of src/ through angle brackets.
        names_area = parts[0] in seen and (quoted or (src / target).is_file())
        if names_area and parts[0] not in seen[own_area]:
            faults.append((number, f"{own_area} may not include {parts[0]} ({target}); "
                                   "see src/areas.txt"))
    return faults


def check(root):
    """Every fault in the tree as a printable line."""
    src = root / "src"
    try:
        libraries = read_libraries(src / "system_libraries.txt")
        areas = read_areas(src / "areas.txt", libraries)
    except (OSError, ValueError) as error:
        return [str(error)]
    out = []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for missing in sorted(folders - areas.keys()):
        out.append(f"src/areas.txt: the folder src/{missing} is not listed")
    for gone in sorted(areas.keys() - folders):
        out.append(f"src/areas.txt: {gone} is listed but src/{gone} does not exist")
    seen = visible_areas(areas)
    for folder in CHECKED_FOLDERS:
        top = root / folder
        if not top.is_dir():
            continue
        for path in sorted(top.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root)
            in_area = folder == "src" and len(relative.parts) > 2
            own_area = relative.parts[1] if in_area and relative.parts[1] in seen else None
            uses = areas[own_area][1] if own_area else None
            for number, text in include_faults(path, own_area, seen, src, uses, libraries):
                out.append(f"{relative}:{number}: {text}")
    return out


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
