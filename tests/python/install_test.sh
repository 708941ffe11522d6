#!/bin/sh
# Installs the Python package with pip into a fresh virtual environment (with
# the system's site packages for numpy, Pillow, pytest and setuptools, as a
# machine without a package index has them) and runs the package's tests
# against the installed copy rather than the source tree.
set -eu
python=$1
source_dir=$2
library=$3
scratch=$(mktemp -d "${BRISOLENT_SCRATCH:-/tmp}/brisolent-pip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cp -r "$source_dir/python" "$scratch/src"  # pip builds in the tree it is given
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-deps "$scratch/src" \
    >"$scratch/pip.log" 2>&1 || { cat "$scratch/pip.log"; exit 1; }

installed=$("$scratch/venv/bin/python" -c 'import brisolent, os; print(os.path.dirname(brisolent.__file__))')
case $installed in
    "$scratch/venv/"*) ;;
    *) echo "brisolent imported from $installed, not from the venv"; exit 1 ;;
esac
[ -f "$installed/py.typed" ] || { echo "py.typed not installed"; exit 1; }

cd "$scratch"
BRISOLENT_LIBRARY=$library BRISOLENT_TEST_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 \
    "$scratch/venv/bin/python" -m pytest -q -p no:cacheprovider "$scratch/src/tests"
