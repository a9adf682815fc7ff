#!/usr/bin/env bash
# The package as a user installs it, offline: python3 -m venv, then pip install of the
# source folder python/ into one venv and of a wheel built from it into another. In
# each: the metadata (version, pip show), the library found as an installed one (by
# its soname, on LD_LIBRARY_PATH), the example station against sim:, and the pytest
# plugin's fixture, loaded through its entry point, with the trace of a failed test.
#     venv_test.sh PYTHON SOURCE_DIR LIBRARY_DIR VERSION
set -euo pipefail
python=$1 src=$2 libdir=$(cd "$3" && pwd) version=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

unset PYTHONPATH KRX_LIBRARY
for n in $(seq 1 10); do unset "KRX_COM$n"; done
export LD_LIBRARY_PATH=$libdir PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
# Debian's setuptools, wheel and pytest come from the system's site-packages.
pip_install=(-m pip install -q --no-deps --no-build-isolation)

echo "== the wheel"
"$python" -m pip wheel -q --no-deps --no-build-isolation -w "$scratch/dist" "$src/python"
wheel=$(echo "$scratch"/dist/krx-"$version"-py3-none-any.whl)
[ -f "$wheel" ] || fail "no wheel of version $version: $(ls "$scratch/dist")"

cat > "$scratch/test_plugin.py" <<'EOF'
def test_the_phone_answers(krx_port):
    krx_port.ping()
    assert (krx_port.port, krx_port.device) == (3, "sim:")


def test_a_failed_test_shows_the_trace(krx_port):
    krx_port.ping()
    assert krx_port.identification() == 0x80  # the phone is 0x1E
EOF

for from in "$src/python" "$wheel"; do
  venv=$scratch/venv-$(basename "$from" .whl)
  echo "== pip install $from"
  "$python" -m venv --system-site-packages --without-pip "$venv"
  py=$venv/bin/python
  "$py" "${pip_install[@]}" "$from"

  "$py" - "$version" "$venv" <<'EOF' || fail "metadata or library of the installed package"
import importlib.metadata, sys
import krx
version, venv = sys.argv[1:]
assert importlib.metadata.version("krx") == krx.__version__ == version, krx.__version__
assert krx.__file__.startswith(venv + "/"), krx.__file__
assert krx.lib.path == "libkrx.so.1", krx.lib.path
EOF
  shown=$("$py" -m pip show krx)
  grep -qx "Version: $version" <<<"$shown" || fail "pip show krx: $shown"

  # examples/station.py imports the venv's krx: nothing puts the tree on its path.
  out=$("$py" "$src/examples/station.py" --device sim: --contrast 44 2>"$scratch/station.err") ||
    fail "station: $(cat "$scratch/station.err")"
  [ "$(tail -n1 <<<"$out")" = "result: success" ] || fail "station: $out"

  (cd "$scratch" && "$py" -m pytest -p no:cacheprovider -q --krx-port 3 test_plugin.py \
     >"$scratch/pytest.out" 2>&1) && fail "the failing plugin test passed"
  grep -q "1 failed, 1 passed" "$scratch/pytest.out" || fail "plugin: $(cat "$scratch/pytest.out")"
  # The failed test's report holds its trace: the identification request 05 21.
  report=$(sed -n '/krx trace COM3/,$p' "$scratch/pytest.out")
  grep -Eq '^1: T:[0-9]+ S:05 L:01 C:04 D:21$' <<<"$report" ||
    fail "no trace in the report: $(cat "$scratch/pytest.out")"
done
echo "ok: the source folder and the wheel install, and run the station and the plugin"
