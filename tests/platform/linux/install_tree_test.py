#!/usr/bin/python3
"""`cmake --install` of a build, for a table of prefixes: each lays out the tree a Linux
distribution expects, writes nothing outside its prefix (but /etc for /usr), and the desktop
presenter's start files name the companion command where it was installed. The installed agent
runs from the tree, the private session bus starts the installed presenter from the installed
D-Bus service file (a prefix with a space in it), and systemd reads the installed user unit. A
prefix those files cannot name is refused before anything is copied.

Usage: install_tree_test.py BUILD_FOLDER
"""

import gzip
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[3]
BUILD = Path(sys.argv[1]).resolve()
DEADLINE = 60.0  # seconds; only to stop a hang
CENTER_NAME = "com.tamberlo.quorvel.NotificationCenter"
SERVICE_FILE = f"share/dbus-1/services/{CENTER_NAME}.service"
USER_UNIT = "lib/systemd/user/quorvel-notifications-presenter.service"
AUTOSTART = "xdg/autostart/quorvel-notifications-presenter.desktop"
# Relative to the prefix: what must be there (other files may be too).
EXPECTED = [
    "bin/quorvel-notifications",
    "bin/quorvel-notifications-center",
    "share/quorvel-notifications/schema/reminders.schema.json",
    "share/doc/quorvel-notifications/README.md.gz",
    "share/doc/quorvel-notifications/copyright",
    "share/doc/quorvel-notifications/changelog.gz",
    "share/man/man1/quorvel-notifications.1.gz",
    "share/man/man1/quorvel-notifications-center.1.gz",
    "share/bash-completion/completions/quorvel-notifications-center",
    "share/bash-completion/completions/quorvel-notifications",
    SERVICE_FILE,
    USER_UNIT,
]

failures = []


def fail(case, message):
    failures.append(f"[{case}] {message}")


def install(prefix, destdir=None):
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    manifest = BUILD / "install_manifest.txt"
    manifest.unlink(missing_ok=True)
    done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)],
                          capture_output=True, text=True, env=env, timeout=600)
    lines = manifest.read_text().splitlines() if manifest.exists() else []
    return done, lines


def key_value(path, section, key):
    current = None
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if line.startswith("["):
            current = line.strip("[]")
        elif current == section and line.startswith(key + "="):
            return line[len(key) + 1:]
    return None


def exec_words(path, section, key):
    value = key_value(path, section, key)
    return None if value is None else shlex.split(value)


def check_tree(case, prefix, destdir, autostart_dir):
    done, manifest = install(prefix, destdir)
    if done.returncode != 0:
        fail(case, f"cmake --install failed:\n{done.stdout}{done.stderr}")
        return None
    root = Path(destdir) if destdir else Path("/")

    def on_disk(path):  # an absolute installed path, where it is in this test
        return root / str(path).lstrip("/")

    # Nothing outside the prefix; only a /usr installation keeps its configuration in /etc.
    allowed = [f"{prefix}/"] + (["/etc/"] if str(prefix) == "/usr" else [])
    outside = [f for f in manifest if not any(f.startswith(a) for a in allowed)]
    if outside:
        fail(case, f"installed outside {prefix}: {outside}")
    missing = [f for f in manifest if not on_disk(f).exists()]
    if missing:
        fail(case, f"listed in the install manifest but not there: {missing}")
    expected = [f"{prefix}/{f}" for f in EXPECTED] + [f"{autostart_dir}/{Path(AUTOSTART).name}"]
    for path in expected:
        if path not in manifest:
            fail(case, f"not installed: {path}")
    for path in (f"{prefix}/bin/quorvel-notifications", f"{prefix}/bin/quorvel-notifications-center"):
        if not os.access(on_disk(path), os.X_OK):
            fail(case, f"not executable: {path}")
    if any(f"{prefix}/{f}" not in manifest for f in EXPECTED):
        return None

    # The start files name the installed companion command.
    center = f"{prefix}/bin/quorvel-notifications-center"
    for path, section, key in ((f"{prefix}/{SERVICE_FILE}", "D-BUS Service", "Exec"),
                               (f"{prefix}/{USER_UNIT}", "Service", "ExecStart"),
                               (f"{autostart_dir}/{Path(AUTOSTART).name}", "Desktop Entry",
                                "Exec")):
        words = exec_words(on_disk(path), section, key) if on_disk(path).exists() else None
        if words != [center, "serve"]:
            fail(case, f"{path}: {key} is {words}, not {[center, 'serve']}")

    # Once the program is gone (the package removed, its autostart entry kept as a conffile),
    # the desktop does not try to start it.
    autostart = on_disk(f"{autostart_dir}/{Path(AUTOSTART).name}")
    try_exec = key_value(autostart, "Desktop Entry", "TryExec") if autostart.exists() else None
    if try_exec != center:
        fail(case, f"{autostart}: TryExec is {try_exec!r}, not {center!r}")
    if shutil.which("desktop-file-validate") and autostart.exists():
        done = subprocess.run(["desktop-file-validate", str(autostart)], capture_output=True,
                              text=True, timeout=DEADLINE)
        if done.returncode != 0 or done.stdout.strip():
            fail(case, f"desktop-file-validate {autostart}: {done.stdout}{done.stderr}")

    # The documents: the licence in the copyright file, the pages and the README compressed.
    copyright_text = on_disk(f"{prefix}/share/doc/quorvel-notifications/copyright").read_text()
    license_lines = [line.strip() for line in (SOURCE / "LICENSE").read_text().splitlines()[3:]]
    copyright_lines = [line.strip().lstrip(".") for line in copyright_text.splitlines()]
    if not all(line in copyright_lines for line in license_lines):
        fail(case, "the copyright file does not hold the text of LICENSE")
    for compressed, source in ((f"share/man/man1/{page}.gz", f"docs/man/{page}")
                               for page in ("quorvel-notifications.1",
                                            "quorvel-notifications-center.1")):
        if gzip.decompress(on_disk(f"{prefix}/{compressed}").read_bytes()) != \
                (SOURCE / source).read_bytes():
            fail(case, f"{compressed} is not {source}")
    readme = on_disk(f"{prefix}/share/doc/quorvel-notifications/README.md.gz").read_bytes()
    if gzip.decompress(readme) != (SOURCE / "README.md").read_bytes():
        fail(case, "README.md.gz is not README.md")
    if on_disk(f"{prefix}/share/doc/quorvel-notifications/README.md").exists():
        fail(case, "README.md is installed uncompressed as well")
    return root


def run_installed(case, prefix, scratch):
    """The installed agent runs on its own; the bus starts the installed presenter from the
    installed service file; systemd accepts the installed user unit."""
    home = scratch / "home"
    home.mkdir(exist_ok=True)
    done = subprocess.run([f"{prefix}/bin/quorvel-notifications", "status", str(scratch / "in.json"),
                           str(scratch / "result")], env={"HOME": str(home), "PATH": "/nonexistent"},
                          capture_output=True, text=True, timeout=DEADLINE)
    result = (scratch / "result").read_text() if (scratch / "result").exists() else None
    if result != "NOT_REQUESTED":
        fail(case, f"the installed agent reported {result!r}, not NOT_REQUESTED: {done.stderr}")
    # A user of the host has a centre state (for one without, the presenter ends at once).
    done = subprocess.run([f"{prefix}/bin/quorvel-notifications-center", "set-authorization",
                           "authorized"], env={"HOME": str(home), "PATH": "/nonexistent"},
                          capture_output=True, text=True, timeout=DEADLINE)
    if done.returncode != 0:
        fail(case, f"the installed companion command failed: {done.stderr}")

    if shutil.which("dbus-daemon") and shutil.which("dbus-send"):
        activate_presenter(case, prefix, scratch, home)
    else:
        print(f"install tree [{case}]: dbus-daemon or dbus-send missing (Debian: dbus); "
              "the activation of the installed presenter was not tried")
    if shutil.which("systemd-analyze"):
        runtime = scratch / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        done = subprocess.run(["systemd-analyze", "verify", "--user", "--man=no",
                               f"{prefix}/{USER_UNIT}"], capture_output=True, text=True,
                              env={**os.environ, "XDG_RUNTIME_DIR": str(runtime)},
                              timeout=DEADLINE)
        if done.returncode != 0 or done.stderr.strip():
            fail(case, f"systemd-analyze verify: {done.stderr}{done.stdout}")
    else:
        print(f"install tree [{case}]: systemd-analyze missing (Debian: systemd); the user unit "
              "was not verified")


def activate_presenter(case, prefix, scratch, home):
    socket = scratch / "bus"
    config = scratch / "bus.conf"
    services = f"{prefix}/share/dbus-1/services"
    address = f"unix:path={socket}"
    template = (SOURCE / "tests/data/session-bus.conf").read_text()
    config.write_text(template.replace("@ADDRESS@", address)
                      .replace("@SERVICES@", f"<servicedir>{services}</servicedir>"))
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": address}
    log = open(scratch / "bus.out", "wb")
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}"],
                           env=env, stdout=log, stderr=subprocess.STDOUT)
    presenter = None
    try:
        def send(*words):
            return subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", *words],
                                  capture_output=True, text=True, env=env, timeout=DEADLINE)

        end = time.monotonic() + DEADLINE
        while not socket.exists() and time.monotonic() < end:
            time.sleep(0.05)
        # A call to the presenter's name makes the bus start it (sd-bus answers Peer.Ping).
        ping = send(f"--dest={CENTER_NAME}", "/com/tamberlo/quorvel/NotificationCenter",
                    "org.freedesktop.DBus.Peer.Ping")
        if ping.returncode != 0:
            fail(case, f"the bus did not start the installed presenter: {ping.stderr}"
                       f"{(scratch / 'bus.out').read_text()}")
            return
        owner = send("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{CENTER_NAME}")
        presenter = int(owner.stdout.split()[-1])
        exe = os.readlink(f"/proc/{presenter}/exe")
        if exe != f"{prefix}/bin/quorvel-notifications-center":
            fail(case, f"the bus started {exe}, not the installed presenter")
    finally:
        bus.terminate()
        bus.wait(timeout=DEADLINE)
        if presenter is not None:  # it ends with its bus
            end = time.monotonic() + DEADLINE
            while Path(f"/proc/{presenter}").exists() and time.monotonic() < end:
                time.sleep(0.05)
            if Path(f"/proc/{presenter}").exists():
                os.kill(presenter, 9)
                fail(case, "the presenter did not end with its bus")


def main():
    scratch = Path(tempfile.mkdtemp(prefix="quorvel-install-tree."))
    try:
        # prefix, DESTDIR, where the autostart entry goes
        spaced = scratch / "stage with space" / "usr"
        table = [
            ("a prefix with a space", spaced, None, f"{spaced}/etc/xdg/autostart"),
            ("/usr, as the package", "/usr", scratch / "root-usr", "/etc/xdg/autostart"),
            ("/usr/local", "/usr/local", scratch / "root-local", "/usr/local/etc/xdg/autostart"),
            ("/opt/quorvel", "/opt/quorvel", scratch / "root-opt", "/opt/quorvel/etc/xdg/autostart"),
        ]
        for case, prefix, destdir, autostart_dir in table:
            root = check_tree(case, prefix, destdir, autostart_dir)
            if root is not None and destdir is None:
                run_installed(case, prefix, scratch)

        # A prefix the start files cannot name is refused, and nothing is copied.
        refused = scratch / "cost$HOME"
        done, manifest = install(refused)
        if done.returncode == 0 or "cannot carry unchanged" not in " ".join(done.stderr.split()):
            fail("a prefix with $", f"not refused: status {done.returncode}, {done.stderr}")
        if refused.exists():
            fail("a prefix with $", f"written to: {sorted(str(p) for p in refused.rglob('*'))}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        (BUILD / "install_manifest.txt").unlink(missing_ok=True)

    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)
    print(f"install tree: {len(table)} prefixes laid out and used, a prefix with $ refused")


main()
