"""Helpers of the packaging tests: install the build into a scratch root
(DESTDIR), read the installed units and environment files as systemd reads
them, and run a unit's ExecStart line with the unit's environment."""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

BINARY_DIR = os.environ.get("ZARN_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("ZARN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "blackbox"))

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these tests


def install(root):
    """cmake --install of the build into `root`; the tree as it lands."""
    env = dict(os.environ, DESTDIR=root)
    subprocess.run(["cmake", "--install", BINARY_DIR], env=env, check=True, stdout=subprocess.DEVNULL)


def find_installed(root, name):
    for base, _, files in os.walk(root):
        if name in files:
            return os.path.join(base, name)
    raise FileNotFoundError(name)


def read_unit(path):
    """{section: [(key, value), ...]} of a unit file (continuation lines joined)."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"\\\n", " ", f.read())
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), [])
        else:
            key, _, value = line.partition("=")
            current.append((key.strip(), value.strip()))
    return sections


def unit_values(unit, key, section="Service"):
    return [v for k, v in unit.get(section, []) if k == key]


def read_environment_file(path):
    """KEY=VALUE lines, values optionally in double or single quotes."""
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            key, _, value = line.partition("=")
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
                value = value[1:-1]
            env[key.strip()] = value
    return env


def unit_environment(unit, root):
    """Environment= assignments, then the EnvironmentFile= files (read below
    `root`), later ones overriding earlier ones as in systemd."""
    env = {}
    for value in unit_values(unit, "Environment"):
        for word in shlex.split(value):
            key, _, v = word.partition("=")
            env[key] = v
    for value in unit_values(unit, "EnvironmentFile"):
        optional = value.startswith("-")
        path = root + value.lstrip("-")
        if os.path.exists(path):
            env.update(read_environment_file(path))
        elif not optional:
            raise FileNotFoundError(path)
    return env


def expand_exec_start(line, env):
    """systemd's expansion: $VAR as its own word splits at blanks, ${VAR} is
    substituted as it stands."""
    words = []
    for word in shlex.split(line):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            words.extend(env.get(whole.group(1), "").split())
        else:
            words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m.group(1), ""), word))
    return words


def run_suite(module_name):
    """Runs the tests of a module; exits SKIPPED when every test was skipped,
    so CTest shows the skip (with the reason in the output)."""
    suite = unittest.defaultTestLoader.loadTestsFromName(module_name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED)
    sys.exit(0)


def scratch_dir():
    return tempfile.mkdtemp(prefix="zarn-pkg-")
