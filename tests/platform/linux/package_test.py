#!/usr/bin/python3
"""The Debian package as a user gets it.

1. Builds the package with scripts/package.sh, the commands of the README's "Packaging /
   install" (or takes the one named by --deb).
2. Runs lintian on it: any error fails.
3. As root only (else it says so and stops there, passing): installs it with apt, checks what
   it holds (the start files of the desktop presenter name the installed companion command, the
   autostart entry is a conffile in /etc/xdg/autostart, no file outside /usr and /etc), and then
   uses it as a desktop session does, with no presenter started by hand: on a private session bus
   that reads the system's service folders, with python3-dbusmock's notification server and a
   recording xdg-open, the installed agent synchronizes a reminder due a few seconds later; the
   bus starts the presenter from the installed D-Bus service file; the reminder is shown once it
   is due; the server's click opens its link once; "clear" closes it. The example host desktop
   entry (examples/) passes the agent's launcher check and, registered with xdg-mime, receives a
   link from the real xdg-open. A session that ends before a reminder falls due, followed by one
   with a new bus and no autostart: the host's unchanged "synchronize" starts a presenter that
   shows it. The autostart command, for a user who never used the host, ends by itself and
   leaves the home folder as it was.
4. Removes the package with apt (purge) and checks that none of its files is left.

Every wait polls with a generous deadline; none is an assertion about speed. A package that was
already installed is not touched: the test stops before installing and says why.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import dbus  # python3-dbus, which python3-dbusmock depends on

SOURCE = Path(__file__).resolve().parents[3]
PACKAGE = "quorvel-notifications"
AGENT = "/usr/bin/quorvel-notifications"
CENTER = "/usr/bin/quorvel-notifications-center"
SERVICE_FILE = "/usr/share/dbus-1/services/com.tamberlo.quorvel.NotificationCenter.service"
USER_UNIT = "/usr/lib/systemd/user/quorvel-notifications-presenter.service"
AUTOSTART = "/etc/xdg/autostart/quorvel-notifications-presenter.desktop"
PRESENTER_NAME = "com.tamberlo.quorvel.NotificationCenter"
NOTIFICATIONS = "org.freedesktop.Notifications"
DEADLINE = 60.0  # seconds; only to stop a hang, the machine may be busy
APT_DEADLINE = 900.0


class Failure(Exception):
    pass


def say(text):
    print(f"package test: {text}", flush=True)


def run(argv, *, timeout=APT_DEADLINE, check=True, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and done.returncode != 0:
        raise Failure(f"{shlex.join(argv)} ended with status {done.returncode}:\n"
                      f"{done.stdout}{done.stderr}")
    return done


def wait_for(what, condition, deadline=DEADLINE, details=lambda: ""):
    end = time.monotonic() + deadline
    while True:
        if condition():
            return
        if time.monotonic() > end:
            raise Failure(f"gave up after {deadline:.0f} s waiting for {what}\n{details()}")
        time.sleep(0.1)


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path):
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return ""


# --- building and linting ----------------------------------------------------------------------

def build_package():
    say("building the package with scripts/package.sh")
    done = subprocess.run(["bash", str(SOURCE / "scripts/package.sh")], stdout=subprocess.PIPE,
                          text=True, cwd=SOURCE)
    if done.returncode != 0:
        raise Failure(f"scripts/package.sh ended with status {done.returncode}:\n{done.stdout}")
    return Path(done.stdout.strip().splitlines()[-1])


def lint(deb):
    done = run(["lintian", "--fail-on", "error", "--display-info", str(deb)], check=False)
    output = (done.stdout + done.stderr).strip()
    say(f"lintian {deb.name}:\n{output or '(no tags)'}")
    errors = [line for line in output.splitlines() if line.startswith("E: ")]
    check(done.returncode == 0 and not errors,
          f"lintian reports errors (status {done.returncode})")
    # Built with Debian's hardening flags (the "package" preset).
    unhardened = [line for line in output.splitlines() if "hardening-no-" in line]
    check(not unhardened, "lintian finds hardening flags missing:\n" + "\n".join(unhardened))


# --- the installed package ---------------------------------------------------------------------

def dpkg_status():
    """What dpkg knows of the package ("ii 0.1.0", "rc 0.1.0", ...), or None when nothing."""
    done = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}${Version}", PACKAGE], check=False)
    if done.returncode != 0 or done.stdout[:2] in ("un", "pn", ""):
        return None
    return " ".join(done.stdout.split())


def exec_words(path, section, key):
    """The words of `key` in `section` of an ini-style file (D-Bus service file, systemd unit,
    desktop entry), split as those readers split the characters a path may hold."""
    current = None
    for line in read(path).splitlines():
        line = line.strip()
        if line.startswith("["):
            current = line.strip("[]")
        elif current == section and line.startswith(key + "="):
            return shlex.split(line[len(key) + 1:])
    raise Failure(f"{path} has no {key}= in [{section}]:\n{read(path)}")


def check_contents(deb):
    files = [line for line in run(["dpkg", "-L", PACKAGE]).stdout.splitlines()
             if line and not os.path.isdir(line)]
    for expected in (AGENT, CENTER, SERVICE_FILE, USER_UNIT, AUTOSTART,
                     "/usr/share/doc/quorvel-notifications/copyright",
                     "/usr/share/doc/quorvel-notifications/changelog.gz",
                     "/usr/share/doc/quorvel-notifications/README.md.gz",
                     "/usr/share/man/man1/quorvel-notifications.1.gz",
                     "/usr/share/man/man1/quorvel-notifications-center.1.gz"):
        check(expected in files, f"the package does not install {expected}:\n" + "\n".join(files))
    outside = [f for f in files if not (f.startswith("/usr/") or f.startswith("/etc/"))
               or f.startswith("/usr/local/")]
    check(not outside, f"the package installs outside /usr and /etc: {outside}")
    conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", PACKAGE]).stdout
    check(AUTOSTART in conffiles, f"{AUTOSTART} is not a conffile: {conffiles!r}")

    # Each start file names the installed companion command, which is there and executable.
    for path, section, key in ((SERVICE_FILE, "D-BUS Service", "Exec"),
                               (USER_UNIT, "Service", "ExecStart"),
                               (AUTOSTART, "Desktop Entry", "Exec")):
        words = exec_words(path, section, key)
        check(words == [CENTER, "serve"], f"{path}: {key} is {words}, not {[CENTER, 'serve']}")
    check(os.access(CENTER, os.X_OK), f"{CENTER} is not executable")
    # Once the package is removed (the autostart entry, a conffile, stays), the desktop passes the
    # entry over.
    check(exec_words(AUTOSTART, "Desktop Entry", "TryExec") == [CENTER],
          f"{AUTOSTART}: TryExec does not name {CENTER}:\n{read(AUTOSTART)}")
    check(exec_words(SERVICE_FILE, "D-BUS Service", "SystemdService")
          == [os.path.basename(USER_UNIT)], f"{SERVICE_FILE} names another systemd unit")

    # As systemd and the desktop read them: the unit (its program, and the manual page it names)
    # and the autostart entry.
    with tempfile.TemporaryDirectory() as runtime:
        verified = run(["systemd-analyze", "verify", "--user", USER_UNIT], check=False,
                       env={**os.environ, "XDG_RUNTIME_DIR": runtime}, timeout=DEADLINE)
    check(verified.returncode == 0 and not verified.stderr.strip(),
          f"systemd-analyze verify {USER_UNIT}:\n{verified.stdout}{verified.stderr}")
    run(["desktop-file-validate", AUTOSTART], timeout=DEADLINE)

    # The libraries the programs load only when a run needs them are named too: the loader's
    # dependencies, which dpkg-shlibdeps reads, do not show GLib.
    depends = [entry.split()[0] for entry in
               run(["dpkg-deb", "-f", str(deb), "Depends"]).stdout.strip().split(", ")]
    for needed in ("libglib2.0-0", "libsystemd0", "xdg-utils"):
        check(needed in depends, f"the package does not depend on {needed}: {depends}")

    version = run(["dpkg-deb", "-f", str(deb), "Version"]).stdout.strip()
    answer = run([AGENT, "--version"], timeout=DEADLINE).stdout.strip()
    check(answer == f"quorvel-notifications {version}",
          f"the installed agent says {answer!r}; the package is {version}")
    return files


def remove_and_check(files):
    say(f"removing {PACKAGE} with apt-get remove --purge")
    run(["apt-get", "remove", "--purge", "-y", "-q", PACKAGE],
        env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    check(dpkg_status() is None, f"dpkg still knows {PACKAGE} after the purge: {dpkg_status()}")
    # Its files, and the folders of its own.
    left = [f for f in files if os.path.lexists(f) and (not os.path.isdir(f) or "quorvel" in f)]
    check(not left, f"left after the purge: {left}")
    folders = run(["dpkg", "-L", PACKAGE], check=False).stdout  # dpkg forgets a purged package
    check("quorvel" not in folders, f"dpkg still lists files of {PACKAGE}:\n{folders}")


# --- a desktop session on a private bus --------------------------------------------------------

class Session:
    """A private session bus that reads the system's service folders (as a desktop's does), the
    mock notification server, a recording xdg-open and a recording systemctl, in a scratch
    home."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.home = scratch / "home"
        self.bin = scratch / "bin"
        self.runtime = scratch / "runtime"
        self.record = scratch / "xdg-open.record"
        self.server_log = scratch / "notification-server.log"
        self.socket = scratch / "bus"
        self.processes = []
        self.presenter_pid = None
        self.home.mkdir()
        self.bin.mkdir()
        self.runtime.mkdir(mode=0o700)
        self.script("xdg-open", f"printf '%s\\n' \"$*\" >> {shlex.quote(str(self.record))}")
        # No user manager here: the refresh job's units are written, systemctl only recorded.
        self.script("systemctl", f"printf '%s\\n' \"$*\" >> "
                                 f"{shlex.quote(str(scratch / 'systemctl.record'))}")
        self.address = f"unix:path={self.socket}"
        self.env = {
            "HOME": str(self.home), "PATH": f"{self.bin}:/usr/bin:/bin", "LANG": "C.UTF-8",
            "XDG_DATA_DIRS": "/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
            "DBUS_SESSION_BUS_ADDRESS": self.address, "QUORVEL_LOG": "stderr",
            "XDG_RUNTIME_DIR": str(self.runtime),
        }

    def script(self, name, body):
        path = self.bin / name
        path.write_text(f"#!/bin/sh\n{body}\n")
        path.chmod(0o755)

    def start(self):
        config = self.scratch / "session.conf"
        # $XDG_DATA_HOME and each folder of $XDG_DATA_DIRS (/usr/share), as a desktop's bus.
        template = (SOURCE / "tests/data/session-bus.conf").read_text()
        config.write_text(template.replace("@ADDRESS@", self.address)
                          .replace("@SERVICES@", "<standard_session_servicedirs/>"))
        # Services the bus starts inherit its environment: the scratch HOME and PATH.
        self.spawn("bus", ["/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                           f"--config-file={config}"])
        wait_for("the private session bus", self.connect, details=self.logs)
        self.spawn("server", ["/usr/bin/python3", "-m", "dbusmock", "--template",
                              "notification_daemon", "-l", str(self.server_log)])
        wait_for("the mock notification server", lambda: self.owner(NOTIFICATIONS) is not None,
                 details=self.logs)

    def spawn(self, name, argv):
        out = open(self.scratch / f"{name}.out", "wb")
        self.processes.append(subprocess.Popen(argv, env=self.env, stdout=out,
                                               stderr=subprocess.STDOUT, cwd=self.scratch))

    def connect(self):
        try:
            self.bus = dbus.bus.BusConnection(self.address)
            return True
        except dbus.exceptions.DBusException:
            return False

    def owner(self, name):
        try:
            return self.bus.get_name_owner(name)
        except dbus.exceptions.DBusException:
            return None

    def server_calls(self):
        return read(self.server_log)

    def logs(self):
        return "\n".join(f"--- {p.name}:\n{read(p)}" for p in sorted(self.scratch.glob("*.out"))
                         ) + f"\n--- notification server:\n{self.server_calls()}"

    def run(self, argv, **kwargs):
        return run(argv, timeout=DEADLINE, env={**self.env, **kwargs.pop("env", {})},
                   cwd=self.scratch, **kwargs)

    def agent(self, *words):
        out = self.scratch / "result"
        out.unlink(missing_ok=True)
        done = self.run([AGENT, words[0], str(self.scratch / "input.json"), str(out), *words[1:]],
                        check=False)
        return read(out), done.stderr

    def stop(self):
        """Ends what the session started; returns what went wrong, if anything."""
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
            try:
                process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # The presenter ends when its bus goes away.
        if self.presenter_pid is not None:
            try:
                wait_for("the presenter to end with its bus",
                         lambda: not Path(f"/proc/{self.presenter_pid}").exists())
            except Failure as failure:
                os.kill(self.presenter_pid, signal.SIGKILL)
                return str(failure)
        return None


    def start_again(self):
        """A later session of the same user: a new bus and notification server, the same home,
        and nothing started at login."""
        self.processes = []
        self.presenter_pid = None
        self.socket.unlink(missing_ok=True)
        self.server_log = self.scratch / "notification-server-again.log"
        self.start()

    def presenter(self):
        """The process id of the presenter the bus started, once it runs; it must be the installed
        companion command's serve."""
        wait_for("the bus to start the presenter",
                 lambda: self.owner(PRESENTER_NAME) is not None, details=self.logs)
        pid = int(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
                  .GetConnectionUnixProcessID(PRESENTER_NAME, dbus_interface="org.freedesktop.DBus"))
        self.presenter_pid = pid
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
        check(os.readlink(f"/proc/{pid}/exe") == CENTER and
              command == [CENTER.encode(), b"serve"],
              f"the presenter is {command}, not the installed {CENTER} serve")
        return pid


def running_agents():
    """The processes that run the installed agent."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == AGENT:
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def use_the_package(scratch):
    session = Session(scratch)
    try:
        session.start()

        # As the host does: ask for permission, then hand over the reminders. On Linux the local
        # centre answers the request itself.
        result, err = session.agent("request")
        check(result == "GRANTED", f"request answered {result!r}:\n{err}")
        due_ms = int(time.time() * 1000) + 4000
        link = "com.tamberlo.quorvel://notification/12/2027/invoice/7/pkg-1"
        (scratch / "input.json").write_text(json.dumps([{
            "id": "pkg-1", "kind": "invoice", "entityId": 7, "businessId": 12,
            "financialYearId": 2027, "title": "Invoice 7 is due",
            "description": "Shown by the installed package", "scheduledAt": due_ms}]))
        check(session.owner(PRESENTER_NAME) is None, "a presenter runs before synchronize")
        result, err = session.agent("synchronize")
        check(result == "OK", f"synchronize answered {result!r}:\n{err}")

        # The bus started the installed presenter, from the installed service file.
        session.presenter()

        # Shown once it is due.
        wait_for("the reminder to be shown", lambda: " Notify " in session.server_calls(),
                 details=session.logs)
        shown = [line for line in session.server_calls().splitlines() if " Notify " in line]
        check(len(shown) == 1 and '"Invoice 7 is due"' in shown[0],
              f"not shown once with its title:\n{session.server_calls()}")
        shown_ms = round(float(shown[0].split()[0]) * 1000)
        check(shown_ms >= due_ms - 1, f"shown at {shown_ms}, before it was due at {due_ms}")

        # The server's click (the mock numbers its notifications from 1) starts the installed
        # agent, which opens the link once.
        session.bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications").EmitSignal(
            NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(1), "default"],
            dbus_interface="org.freedesktop.DBus.Mock")
        wait_for("the click to open the link and the agent to end",
                 lambda: read(session.record) and not running_agents(), details=session.logs)
        check(read(session.record).splitlines() == [link],
              f"xdg-open was asked for {read(session.record).splitlines()}, not once {link}")
        state = json.loads(session.run([CENTER, "show"]).stdout)
        check(not state.get("responses"), f"a click is left waiting: {state.get('responses')}")

        # "clear" withdraws it, and the presenter closes it on the desktop.
        result, err = session.agent("clear")
        check(result == "OK", f"clear answered {result!r}:\n{err}")
        wait_for("the notification to be closed",
                 lambda: "CloseNotification 1" in session.server_calls(), details=session.logs)

        check_example_host_entry(session)
    finally:
        problem = session.stop()  # raised below only when nothing else failed
    if problem:
        raise Failure(problem)


def check_example_host_entry(session):
    """examples/com.tamberlo.quorvel.desktop with its Exec pointed at a stand-in host: the
    installed agent accepts the host as its launcher (the refresh units name it), and the real
    xdg-open hands a link to the host through the entry's %u once it is the scheme's handler."""
    host = session.scratch / "opt/quorvel/bin/quorvel"
    host.parent.mkdir(parents=True)
    host_record = session.scratch / "host.record"
    host.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> {shlex.quote(str(host_record))}\n")
    host.chmod(0o755)
    run(["desktop-file-validate", str(SOURCE / "examples/com.tamberlo.quorvel.desktop")])
    example = (SOURCE / "examples/com.tamberlo.quorvel.desktop").read_text()
    words = exec_words(SOURCE / "examples/com.tamberlo.quorvel.desktop", "Desktop Entry", "Exec")
    check(words[1:] == ["%u"], f"the example's Exec passes {words[1:]}, not the link alone (%u)")
    applications = session.home / ".local/share/applications"
    applications.mkdir(parents=True)
    (applications / "com.tamberlo.quorvel.desktop").write_text(
        example.replace(f"Exec={words[0]} ", f"Exec={host} ", 1))

    result, err = session.agent("synchronize", str(host))
    check(result == "OK", f"synchronize with the example host answered {result!r}:\n{err}")
    unit = session.home / ".config/systemd/user/com.tamberlo.quorvel.notification-refresh.service"
    check(f'ExecStart="{host}" --refresh-notifications' in read(unit),
          f"the example entry's host was not taken as the launcher:\n{err}\n{read(unit)}")

    session.run(["xdg-mime", "default", "com.tamberlo.quorvel.desktop",
                 "x-scheme-handler/com.tamberlo.quorvel"])
    link = "com.tamberlo.quorvel://notification/5/2026/yearEnd/3/ann%C3%A9e-cl%C3%B4ture"
    # xdg-open looks for a handler only in a graphical session; nothing connects to the display.
    session.run(["/usr/bin/xdg-open", link], env={"DISPLAY": ":0"})
    wait_for("the host to receive the link", lambda: read(host_record))
    check(read(host_record).splitlines() == [link],
          f"the host was started with {read(host_record).splitlines()}, not [{link}]")


def survive_a_session_end(scratch):
    """The person logs out before the reminder falls due (the bus ends, and the presenter with
    it), then logs into a session whose desktop runs no XDG autostart: the host's next
    "synchronize", which changes nothing, starts a presenter over the new bus, and the reminder is
    shown when it is due."""
    scratch.mkdir()
    session = Session(scratch)
    try:
        session.start()
        result, err = session.agent("request")
        check(result == "GRANTED", f"request answered {result!r}:\n{err}")
        due_ms = int(time.time() * 1000) + 20000
        (scratch / "input.json").write_text(json.dumps([{
            "id": "pkg-2", "kind": "invoice", "entityId": 8, "businessId": 12,
            "financialYearId": 2027, "title": "Invoice 8 is due",
            "description": "Shown after a new login", "scheduledAt": due_ms}]))
        result, err = session.agent("synchronize")
        check(result == "OK", f"synchronize answered {result!r}:\n{err}")
        session.presenter()
    finally:
        problem = session.stop()
    if problem:
        raise Failure(problem)
    check(" Notify " not in session.server_calls(), "shown before it was due")

    try:
        session.start_again()
        check(session.owner(PRESENTER_NAME) is None, "a presenter runs in the new session")
        result, err = session.agent("synchronize")
        check(result == "OK", f"the unchanged synchronize answered {result!r}:\n{err}")
        session.presenter()
        wait_for("the reminder to be shown in the new session",
                 lambda: '"Invoice 8 is due"' in session.server_calls(), details=session.logs)
        shown = [line for line in session.server_calls().splitlines() if " Notify " in line]
        check(len(shown) == 1, f"not shown once:\n{session.server_calls()}")
        shown_ms = round(float(shown[0].split()[0]) * 1000)
        check(shown_ms >= due_ms - 1, f"shown at {shown_ms}, before it was due at {due_ms}")
    finally:
        problem = session.stop()
    if problem:
        raise Failure(problem)


def autostart_without_state(scratch):
    """The autostart entry's command, as the desktop runs it at the login of a user who never used
    the host: it ends by itself, and the home folder is as it was."""
    home = scratch / "home"
    (home / ".config").mkdir(parents=True)
    runtime = scratch / "runtime"
    runtime.mkdir(mode=0o700)

    def tree():
        return sorted(str(p.relative_to(scratch)) for p in scratch.rglob("*"))

    before = tree()
    done = run(exec_words(AUTOSTART, "Desktop Entry", "Exec"), timeout=DEADLINE, check=False,
               env={"HOME": str(home), "PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": str(runtime),
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={scratch / 'no-bus'}"})
    check(done.returncode == 0, f"the autostart command ended with status {done.returncode}:\n"
                                f"{done.stderr}")
    check(tree() == before, f"the autostart command changed the home folder: {tree()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deb", type=Path, help="test this package instead of building one")
    options = parser.parse_args()

    deb = options.deb.resolve() if options.deb else build_package()
    say(f"package {deb}")
    lint(deb)

    if os.geteuid() != 0:
        say("SKIPPED installing, using and removing the package: that needs root (apt-get "
            "install); run this test as root on a machine of its own to cover it")
        return
    if dpkg_status() is not None:
        say(f"SKIPPED installing, using and removing the package: dpkg knows {PACKAGE} on this "
            f"machine ({dpkg_status()}), and the test would replace and purge it")
        return

    say(f"installing {deb.name} with apt-get install")
    run(["apt-get", "install", "-y", "-q", "--no-install-recommends", str(deb)],
        env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    files = []
    scratch = Path(tempfile.mkdtemp(prefix="quorvel-package-test."))
    try:
        files = [f for f in run(["dpkg", "-L", PACKAGE]).stdout.splitlines() if f]
        check_contents(deb)
        use_the_package(scratch)
        say("installed, used from a private session bus: shown when due, clicked, cleared")
        survive_a_session_end(scratch / "relogin")
        say("a reminder pending at logout: shown after a login without autostart")
        autostart_without_state(scratch / "new-user")
        say("the autostart command for a user without state: ended at once, made nothing")
    finally:
        if dpkg_status() is not None:
            remove_and_check(files)
        shutil.rmtree(scratch, ignore_errors=True)
    say(f"removed: none of its {len(files)} files and folders is left")


if __name__ == "__main__":
    try:
        main()
    except (Failure, subprocess.TimeoutExpired) as failure:
        # A failure of the removal can follow one of the use: both are told.
        earlier = failure.__context__
        if isinstance(earlier, (Failure, subprocess.TimeoutExpired)):
            print(f"package test: FAILED: {earlier}", file=sys.stderr)
        print(f"package test: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
