#!/usr/bin/python3
"""The desktop presenter against the notification servers people run, with a person's gestures.

For each server in turn (GNOME Shell 43 headless, KDE Plasma 5.27 under Xvfb, stock dunst under
Xvfb) and each scenario, a fresh desktop session: a private session bus (and for GNOME and KDE a
private system bus with python-dbusmock's logind), a temporary HOME, a stand-in host application
registered as the handler of com.tamberlo.quorvel links (its Exec records the link and the
activation token it was started with), a recording xdg-open in front of the real one, the staged
agent and presenter (QUORVEL_LOG=stderr,debug), and dbus-monitor recording every
org.freedesktop.Notifications call, reply and signal. The person acts through the server's own
input paths: on GNOME a virtual pointer inside the shell (the test extension in gnome-person/), on
KDE mouse clicks through xdotool, on dunst dunstctl, a middle click (xdotool) and dmenu.

Scenarios (each prints PASS or FAIL with its figures):
  a  6 reminders due together: the person dismisses what is shown, one at a time, until nothing
     of ours is shown; passes when all 6 reached the person.
  b  the presenter killed (SIGKILL) with 2 reminders shown, then started again: each is shown
     again exactly once, with a working click, and the old notifications are closed.
  c  a reminder added by a run without a session bus while a presenter runs: shown within 1 s of
     falling due.
  d  a click opens the clicked reminder's link exactly once, a snooze ("In 1 hour") puts its
     reminder off by an hour and opens nothing, and nothing is opened that was not clicked.
  e  (KDE) the server's ActivationToken comes before ActionInvoked, and the agent started for the
     click gets it as XDG_ACTIVATION_TOKEN.
  facts  what the server announces and does, measured with a probe client (no pass or fail).

Usage: real_servers_test.py --stage DIR --work DIR --token TOKEN [--servers gnome,kde,dunst]
                            [--scenarios a,b,c,d,facts]
DIR of --stage holds `cmake --install` with DESTDIR=DIR and the prefix /usr. Every process this
program starts carries QUORVEL_DESKTOPS_RUN=TOKEN in its environment (also what a bus starts), and
all of them are ended on every way out. Run through scripts/desktops-test.sh, which installs the
servers, builds, stages and runs this program as a user that is not root (GNOME Shell refuses
root). Exit status: 0 when every check passed, 1 otherwise.
"""

# What the servers did when this was written (Debian 12: GNOME Shell 43.9, Plasma 5.27.5, dunst
# 1.9.0; the presenter of commit f9b55d2), as this program measured it:
#
# GNOME Shell 43.9 ("gnome-shell GNOME 43.9 1.2"). Capabilities: actions, body, body-markup,
#   icon-static, persistence, sound. org.freedesktop.Notifications belongs to the gjs service
#   org.gnome.Shell.Notifications, which passes each call on to the shell and sends the shell's
#   NotificationClosed and ActionInvoked to the notification's sender alone; the shell itself also
#   broadcasts them. It keeps 3 notifications per application: of 6 reminders due together it
#   closed the 3 oldest with reason 1 at once (8 sent by a probe: 5 closed). Notify with the replaces_id of a notification it holds keeps the id, pops its banner
#   again (after it had gone to the tray) and plays its sound again, also with the hint
#   suppress-sound; with urgency 0 (low) no banner and no sound; without sound-name no sound.
#   Close reasons seen: 1 (the per-application limit), 2 (the person's close button on a banner
#   or in the date menu, and the server itself right after a click or an action), 3
#   (CloseNotification). A killed sender's notifications stay (both still held 3 s and more
#   after SIGKILL; no NotificationClosed), and a click on one opens nothing. Gestures: a click on
#   a banner or on an entry of the date menu's list is the default action; the banner shows its
#   action buttons and its close button only while the pointer is on it; the date menu's entries
#   show a close button on hover and no action buttons. No ActivationToken. While the person is
#   idle a banner stays; once the pointer moves it goes after a few seconds, to the tray.
# KDE Plasma 5.27.5 ("Plasma KDE 5.27.5 1.2"). Capabilities: body, body-hyperlinks, body-markup,
#   body-images, icon-static, actions, persistence, inline-reply, x-kde-urls, x-kde-origin-name,
#   x-kde-display-appname, inhibitions: no sound. Keeps all (8 of 8 from one application), shows
#   as many popups as fit (4 or 5 on 1280x800) and the rest when there is room. Notify with
#   replaces_id: the same id and the same popup window. A click on a popup's text sends
#   ActivationToken (an X11 startup id, "<host>;<time>;<n>;<pid>_TIME<t>") and then
#   ActionInvoked "default", then closes it with reason 3 by itself, and sends reason 3 once more
#   for the presenter's CloseNotification; the popup's buttons ("In 1 hour", "Tomorrow") do the
#   same with their action. The popup's close button: reason 2. A killed sender's popups stay, a
#   click on one sends ActionInvoked that no one acts on.
# dunst 1.9.0, stock configuration ("dunst knopwob 1.9.0 (2022-06-27) 1.2"). Capabilities:
#   actions, body, body-hyperlinks, icon-static, synchronous, private-synchronous,
#   x-canonical-private-synchronous, x-dunst-stack-tag, body-markup: no persistence, no sound.
#   Shows all (8 of 8; notification_limit = 0). Notify with replaces_id: the same id, in place.
#   `dunstctl close` (the top one) and the middle click (do_action, close_current): reason 2; an
#   action chosen in `dunstctl context` (dmenu, a line "#In 1 hour (<summary>) [<id>,snooze-1h]"
#   per action) leaves it shown until the presenter's CloseNotification (reason 3). A killed
#   sender's notifications stay; a click on one sends ActionInvoked that no one acts on.
# Every server: the presenter's debug log has "ignored an answer to call N: no Notify call of
#   this presenter awaits it" once for every answered Notify (sd-bus hands a reply to the
#   connection's filters after its reply callback when that callback returns 0).

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

import dbus  # python3-dbus, which python3-dbusmock depends on

HERE = Path(__file__).resolve().parent
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
PRESENTER_NAME = "com.tamberlo.quorvel.NotificationCenter"
PERSON_INTERFACE = "com.tamberlo.quorvel.TestPerson"
PERSON_PATH = "/com/tamberlo/quorvel/TestPerson"
GNOME_EXTENSION = "person@quorvel.test"
IGNORED_ANSWER = "no Notify call of this presenter awaits it"
START_DEADLINE = 90.0  # a desktop starting on a busy machine
DEADLINE = 20.0  # a notification shown, a click's effect
SCREEN = (1280, 800)


class Failure(Exception):
    """A session that could not be set up or driven: its scenario fails with this message."""


def say(text=""):
    print(text, flush=True)


def read(path):
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return ""


def tail(path, lines=30):
    text = read(path).splitlines()
    return "\n".join(f"    {line}" for line in text[-lines:]) or "    (empty)"


def wait_for(what, condition, deadline=DEADLINE, step=0.1):
    """Polls `condition` until it returns something true; its value, or Failure at the deadline."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"gave up after {deadline:.0f} s waiting for {what}")
        time.sleep(step)


def now_ms():
    return int(time.time() * 1000)


# --- processes -----------------------------------------------------------------------------------

def sweep(token):
    """Ends every process whose environment carries this run's token (what the buses started as
    well as what this program started), first politely, then with SIGKILL."""
    marker = f"QUORVEL_DESKTOPS_RUN={token}".encode()

    def marked():
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                if marker in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                pass
        return found

    for sig, pause in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 1.0)):
        pids = marked()
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        end = time.monotonic() + pause
        while time.monotonic() < end and marked():
            time.sleep(0.1)


class Processes:
    """What a session started, each in a process group of its own, ended in reverse order."""

    def __init__(self):
        self.running = []

    def start(self, name, argv, env, log, **kwargs):
        out = open(log, "ab")
        try:
            process = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        finally:
            out.close()
        process.label = name
        self.running.append(process)
        return process

    @staticmethod
    def end(process, sig=signal.SIGTERM, grace=5.0):
        if process.poll() is None:
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def stop_all(self):
        for process in reversed(self.running):
            self.end(process)
        self.running = []


# --- what dbus-monitor saw -----------------------------------------------------------------------

@dataclass
class Message:
    kind: str  # "signal", "method call", "method return", "error"
    time: float
    sender: str
    destination: str
    serial: int
    reply_serial: int
    member: str
    args: list = field(default_factory=list)


HEADER = re.compile(r"^(signal|method call|method return|error) time=(\S+) sender=(\S+) -> "
                    r"destination=(\(null destination\)|\S+)(.*)$")
ARGUMENT = re.compile(r"^   (uint32|int32|string|byte|boolean|uint64|int64|double) (.*)$")


def parse_monitor(text):
    messages = []
    for line in text.splitlines():
        header = HEADER.match(line)
        if header:
            rest = header.group(5)
            serial = re.search(r"(?<!_)serial=(\d+)", rest)
            reply = re.search(r"reply_serial=(\d+)", rest)
            member = re.search(r"member=(\S+)", rest)
            messages.append(Message(header.group(1), float(header.group(2)), header.group(3),
                                    header.group(4), int(serial.group(1)) if serial else 0,
                                    int(reply.group(1)) if reply else 0,
                                    member.group(1) if member else ""))
            continue
        argument = ARGUMENT.match(line)
        if argument and messages:
            kind, value = argument.groups()
            if kind == "string":
                value = value[1:-1] if value.startswith('"') and value.endswith('"') else value
            elif kind in ("uint32", "int32", "byte", "uint64", "int64"):
                value = int(value.split()[0], 0)
            messages[-1].args.append(value)
    return messages


@dataclass
class NotifyCall:
    time: float
    sender: str
    summary: str
    replaces: int
    id: int = None  # from the reply, None while unanswered or when it failed
    server: str = None  # the connection that answered
    answered: float = None


class Monitor:
    """dbus-monitor on the session bus: the notification interface's calls and signals, and the
    replies (the bus's replies among them) that answer them."""

    def __init__(self, session):
        self.log = session.folder / "dbus-monitor.log"
        session.processes.start(
            "dbus-monitor",
            ["dbus-monitor", "--address", session.address,
             f"type='method_call',interface='{NOTIFICATIONS}'",
             f"type='signal',interface='{NOTIFICATIONS}'", "type='method_return'"],
            session.env, self.log)

    def messages(self):
        return parse_monitor(read(self.log))

    def notify_calls(self, sender=None):
        messages = self.messages()
        replies = {(m.destination, m.reply_serial): m for m in messages
                   if m.kind == "method return"}
        calls = []
        for m in messages:
            if m.kind != "method call" or m.member != "Notify" or m.destination != NOTIFICATIONS:
                continue
            if sender is not None and m.sender != sender:
                continue
            call = NotifyCall(m.time, m.sender, m.args[3] if len(m.args) > 3 else "",
                              m.args[1] if len(m.args) > 1 else 0)
            reply = replies.get((m.sender, m.serial))
            if reply is not None and reply.args:
                call.id, call.server, call.answered = reply.args[0], reply.sender, reply.time
            calls.append(call)
        return calls

    def signals(self, member, sender=None, since=0.0):
        return [m for m in self.messages() if m.kind == "signal" and m.member == member
                and (sender is None or m.sender == sender) and m.time >= since]

    def closes(self, sender=None, since=0.0):
        """{id: [reasons]} of NotificationClosed."""
        found = {}
        for m in self.signals("NotificationClosed", sender, since):
            if len(m.args) >= 2:
                found.setdefault(m.args[0], []).append(m.args[1])
        return found

    def close_calls(self, sender):
        return [m.args[0] for m in self.messages() if m.kind == "method call"
                and m.member == "CloseNotification" and m.sender == sender and m.args]


# --- a desktop session ---------------------------------------------------------------------------

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{type}</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  {services}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def reminder(identifier, title, due_ms, entity):
    return {"id": identifier, "kind": "invoice", "entityId": entity, "businessId": 12,
            "financialYearId": 2027, "title": title, "description": f"Body of {title}",
            "scheduledAt": due_ms}


def link_of(identifier, entity):
    return f"com.tamberlo.quorvel://notification/12/2027/invoice/{entity}/{identifier}"


class Session:
    """One person's desktop session with one notification server, in a folder of its own."""

    def __init__(self, run, desktop, name):
        self.run = run
        self.desktop = desktop
        self.folder = run.work / name
        self.folder.mkdir()
        self.home = self.folder / "home"
        self.runtime = self.folder / "run"
        self.bin = self.folder / "bin"
        for folder in (self.home, self.bin):
            folder.mkdir()
        self.runtime.mkdir(mode=0o700)
        self.address = f"unix:path={self.runtime}/bus"
        self.system_address = f"unix:path={self.folder}/system_bus"
        self.host_record = self.folder / "host.record"
        self.opener_record = self.folder / "xdg-open.record"
        self.processes = Processes()
        self.presenter = None
        self.presenter_name = None
        self.presenter_names = []
        self.presenter_logs = []
        self.bus = None
        self.env = {
            "HOME": str(self.home), "LANG": "C.UTF-8",
            "PATH": f"{self.bin}:{run.stage}/usr/bin:/usr/bin:/bin",
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
            "DBUS_SESSION_BUS_ADDRESS": self.address,
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_address,
            "QUORVEL_DESKTOPS_RUN": run.token,
        }
        self.env.update(desktop.session_env)

    # The host application, as it registers itself: its desktop entry handles the link scheme.
    # Its Exec records each link with the activation token it was started with; the xdg-open in
    # front of the real one records what the agent handed it.
    def register_host(self):
        host = self.bin / "quorvel-host"
        host.write_text("#!/bin/sh\nprintf '%s\\t%s\\t%s\\n' \"$1\" \"${XDG_ACTIVATION_TOKEN-}\" "
                        f"\"${{DESKTOP_STARTUP_ID-}}\" >> {shlex.quote(str(self.host_record))}\n")
        opener = self.bin / "xdg-open"
        opener.write_text("#!/bin/sh\nprintf '%s\\t%s\\t%s\\n' \"$1\" \"${XDG_ACTIVATION_TOKEN-}\" "
                          f"\"${{DESKTOP_STARTUP_ID-}}\" >> {shlex.quote(str(self.opener_record))}\n"
                          "exec /usr/bin/xdg-open \"$@\"\n")
        for script in (host, opener):
            script.chmod(0o755)
        applications = self.home / ".local/share/applications"
        applications.mkdir(parents=True)
        (applications / "com.tamberlo.quorvel.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Quorvel\n"
            f"Exec={host} %u\nIcon=x-office-spreadsheet\n"
            "MimeType=x-scheme-handler/com.tamberlo.quorvel;\nNoDisplay=true\n")
        self.command(["xdg-mime", "default", "com.tamberlo.quorvel.desktop",
                      "x-scheme-handler/com.tamberlo.quorvel"])
        handler = self.command(["xdg-mime", "query", "default",
                                "x-scheme-handler/com.tamberlo.quorvel"]).stdout.strip()
        if handler != "com.tamberlo.quorvel.desktop":
            raise Failure(f"xdg-mime did not register the host: {handler!r}")

    def command(self, argv, env=None, timeout=DEADLINE, check=True):
        done = subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                              timeout=timeout, cwd=self.folder, stdin=subprocess.DEVNULL)
        if check and done.returncode != 0:
            raise Failure(f"{shlex.join(argv)} ended with status {done.returncode}:\n"
                          f"{done.stdout}{done.stderr}")
        return done

    def start_bus(self, kind, address, config_name, services):
        config = self.folder / config_name
        config.write_text(BUS_CONFIG.format(type="session", address=address, services=services))
        self.processes.start(f"{kind} bus", ["dbus-daemon", "--nofork", "--nopidfile",
                                             f"--config-file={config}"],
                             self.env, self.folder / f"{kind}-bus.log")
        path = address.split("=", 1)[1]
        wait_for(f"the {kind} bus", lambda: os.path.exists(path), deadline=DEADLINE)

    def start(self):
        # The services a desktop's bus starts, but the presenter's: this test starts and kills
        # the presenter itself, and an installed package must not start another.
        services = self.folder / "services"
        services.mkdir()
        for service in Path("/usr/share/dbus-1/services").glob("*.service"):
            if not service.name.startswith("com.tamberlo.quorvel."):
                (services / service.name).symlink_to(service)
        # The display first: what the buses start (kglobalaccel, kactivitymanagerd) needs it.
        self.desktop.prepare(self)
        if self.desktop.needs_system_bus:
            self.start_bus("system", self.system_address, "system-bus.conf", "")
            self.processes.start("logind", ["/usr/bin/python3", "-m", "dbusmock", "--system",
                                            "--template", "logind"],
                                 self.env, self.folder / "logind.log")
        self.start_bus("session", self.address, "session-bus.conf",
                       f"<servicedir>{services}</servicedir>")
        self.bus = wait_for("a connection to the session bus", self.connect)
        if self.desktop.needs_system_bus:
            system = dbus.bus.BusConnection(self.system_address)
            wait_for("the stand-in logind", lambda: system.name_has_owner("org.freedesktop.login1"))
        self.monitor = Monitor(self)
        self.register_host()
        self.desktop.start(self)
        self.server = wait_for("a notification server on the bus",
                               lambda: self.owner(NOTIFICATIONS), deadline=START_DEADLINE)

    def connect(self):
        try:
            return dbus.bus.BusConnection(self.address)
        except dbus.exceptions.DBusException:
            return None

    def owner(self, name):
        try:
            return str(self.bus.get_name_owner(name))
        except dbus.exceptions.DBusException:
            return None

    def stop(self):
        if self.bus is not None:
            self.bus.close()
        self.processes.stop_all()
        sweep(self.run.token)

    # --- the host's agent and the presenter ---

    def agent(self, operation, reminders=None, env=None):
        data = self.folder / "input.json"
        data.write_text(json.dumps(reminders if reminders is not None else []))
        out = self.folder / "result"
        out.unlink(missing_ok=True)
        done = self.command(["quorvel-notifications", operation, str(data), str(out)], env=env,
                            check=False)
        result = read(out).strip()
        if result not in ("OK", "GRANTED"):
            raise Failure(f"{operation} answered {result!r} (status {done.returncode}):\n"
                          f"{done.stderr}")
        return result

    def start_presenter(self):
        log = self.folder / f"presenter-{len(self.presenter_logs) + 1}.log"
        self.presenter_logs.append(log)
        self.presenter = self.processes.start(
            "presenter", ["quorvel-notifications-center", "serve"],
            {**self.env, "QUORVEL_LOG": "stderr,debug"}, log)

        def owned():
            if self.presenter.poll() is not None:
                raise Failure(f"the presenter ended with status {self.presenter.returncode}:\n"
                              f"{tail(log)}")
            name = self.owner(PRESENTER_NAME)
            try:
                pid = int(self.bus.call_blocking(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", "s", (PRESENTER_NAME,))) if name else None
            except dbus.exceptions.DBusException:
                pid = None
            return name if pid == self.presenter.pid else None

        self.presenter_name = wait_for("the presenter to own its bus name", owned)
        self.presenter_names.append(self.presenter_name)
        return self.presenter_name

    def kill_presenter(self):
        self.presenter.kill()
        self.presenter.wait()

    def state(self):
        return json.loads(self.command(["quorvel-notifications-center", "show"]).stdout)

    def presenter_log(self):
        return "".join(read(log) for log in self.presenter_logs)

    def records(self, path):
        return [line.split("\t") for line in read(path).splitlines()]

    def shown(self, title, sender=None):
        """The answered Notify calls of the presenter for the reminder with this title (the
        summary may say more after it)."""
        return [c for c in self.monitor.notify_calls(sender or self.presenter_name)
                if c.summary.startswith(title) and c.id is not None]

    def wait_shown(self, summary, sender=None, deadline=DEADLINE):
        return wait_for(f"'{summary}' to be shown", lambda: self.shown(summary, sender),
                        deadline=deadline)[-1]

    def title_of(self, notification_id, server=None):
        """The summary of the latest notification that the server numbered so."""
        titles = [c.summary for c in self.monitor.notify_calls()
                  if c.id == notification_id and (server is None or c.server == server)]
        return titles[-1] if titles else None

    def diagnostics(self):
        parts = [f"  logs of {self.folder.name}:"]
        for log in [*self.desktop.logs(self), *self.presenter_logs]:
            parts.append(f"  --- {log.name}:\n{tail(log, 15)}")
        return "\n".join(parts)


# --- the desktops and the person at each -------------------------------------------------------

class Desktop:
    name = ""
    label = ""
    needs_system_bus = False
    session_env = {}

    def prepare(self, session):
        """What the session needs before its buses start."""

    def start(self, session):
        raise NotImplementedError

    def logs(self, session):
        return sorted(p for p in session.folder.glob("*.log") if p.name != "dbus-monitor.log")

    @staticmethod
    def start_xvfb(session):
        """Xvfb on a display number it picks itself; sets DISPLAY in the session's environment."""
        read_end, write_end = os.pipe()
        try:
            session.processes.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                             f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                                    session.env, session.folder / "xvfb.log",
                                    pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            display = pipe.readline().strip()
        if not display.isdigit():
            raise Failure(f"Xvfb did not start:\n{tail(session.folder / 'xvfb.log')}")
        session.env["DISPLAY"] = f":{display}"

    @staticmethod
    def xdotool(session, *words):
        return session.command(["xdotool", *map(str, words)]).stdout


class GnomeShell(Desktop):
    name = "gnome"
    label = "GNOME Shell 43"
    needs_system_bus = True
    session_env = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland",
                   "XDG_SESSION_DESKTOP": "gnome", "WAYLAND_DISPLAY": "wayland-0"}

    def start(self, session):
        extension = session.home / ".local/share/gnome-shell/extensions" / GNOME_EXTENSION
        extension.mkdir(parents=True)
        for name in ("metadata.json", "extension.js"):
            shutil.copy(HERE / "gnome-person" / name, extension / name)
        session.command(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                         f"['{GNOME_EXTENSION}']"])
        log = session.folder / "gnome-shell.log"
        shell = session.processes.start(
            "gnome-shell", ["gnome-shell", "--headless", "--wayland", "--no-x11",
                            "--virtual-monitor", f"{SCREEN[0]}x{SCREEN[1]}"], session.env, log)

        def ready():
            if shell.poll() is not None:
                raise Failure(f"gnome-shell ended with status {shell.returncode}:\n{tail(log)}")
            try:
                return GnomePerson(session).state() is not None
            except dbus.exceptions.DBusException:
                return False

        wait_for("GNOME Shell and the test person extension", ready, deadline=START_DEADLINE,
                 step=0.5)
        session.person = GnomePerson(session)
        # The shell greets a session like this one with notifications of its own ("Screen Lock
        # disabled"): the person clears them first, as their banner would hold back ours.
        time.sleep(3)
        for _ in range(5):
            if session.person.dismiss_next(lambda _title: True) is None:
                break
            time.sleep(1)


class Plasma(Desktop):
    name = "kde"
    label = "KDE Plasma 5.27"
    needs_system_bus = True
    session_env = {"XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_TYPE": "x11",
                   "XDG_SESSION_DESKTOP": "KDE", "KDE_FULL_SESSION": "true",
                   "KDE_SESSION_VERSION": "5", "QT_QPA_PLATFORM": "xcb"}

    def prepare(self, session):
        self.start_xvfb(session)

    def start(self, session):
        session.processes.start("kwin_x11", ["kwin_x11"], session.env,
                                session.folder / "kwin.log")
        log = session.folder / "plasmashell.log"
        shell = session.processes.start("plasmashell", ["plasmashell"], session.env, log)
        person = KdePerson(session)

        def ready():
            if shell.poll() is not None:
                raise Failure(f"plasmashell ended with status {shell.returncode}:\n{tail(log)}")
            return session.owner(NOTIFICATIONS) and person.panel()

        wait_for("plasmashell's panel and notification server", ready, deadline=START_DEADLINE,
                 step=0.5)
        time.sleep(2)  # the panel settles; popups are placed above it
        session.person = person


class Dunst(Desktop):
    name = "dunst"
    label = "dunst 1.9 (stock)"
    session_env = {"XDG_SESSION_TYPE": "x11"}

    def prepare(self, session):
        self.start_xvfb(session)

    def start(self, session):
        # No dunstrc in XDG_CONFIG_HOME: dunst reads its stock /etc/xdg/dunst/dunstrc.
        session.processes.start("dunst", ["dunst"], session.env, session.folder / "dunst.log")
        session.person = DunstPerson(session)


class GnomePerson:
    """Sees what GNOME Shell shows and acts with a virtual pointer (gnome-person/extension.js)."""

    def __init__(self, session):
        self.session = session
        self.object = session.bus.get_object("org.gnome.Shell", PERSON_PATH)

    def state(self):
        return json.loads(str(self.object.State(dbus_interface=PERSON_INTERFACE)))

    def move(self, point):
        self.object.Move(int(point[0]), int(point[1]), dbus_interface=PERSON_INTERFACE)
        time.sleep(0.15)

    def click(self, point, button=1):
        self.move(point)
        self.object.Click(dbus.UInt32(button), dbus_interface=PERSON_INTERFACE)
        time.sleep(0.3)

    def hover(self, point):
        """Into `point` from outside, so that the shell sees the pointer arrive."""
        self.move((SCREEN[0] // 2, SCREEN[1] - 20))
        self.move(point)
        time.sleep(0.8)
        return self.state()

    def banner(self, title=None):
        banner = self.state()["banner"]
        if banner and banner["state"] == 2 and (title is None or banner["title"] == title):
            return banner
        return None

    def open_tray(self):
        state = self.state()
        if not state["dateMenu"]["open"]:
            self.click(state["clock"])
            state = wait_for("the date menu to open",
                             lambda: (s := self.state())["dateMenu"]["open"] and s)
            time.sleep(0.5)
            state = self.state()
        return state

    def close_tray(self):
        state = self.state()
        if state["dateMenu"]["open"]:
            self.click(state["clock"])
            wait_for("the date menu to close", lambda: not self.state()["dateMenu"]["open"])

    def dismiss_next(self, ours):
        """Dismisses one of ours as a person does: the banner's close button when a banner of ours
        shows, else the close button of one in the date menu's list. The title, or None when
        nothing of ours is shown anywhere."""
        banner = self.banner()
        if banner and ours(banner["title"]):
            state = self.hover(banner["centre"])
            banner = state["banner"]
            if banner and banner["closeButton"]:
                self.click(banner["closeButton"])
                return banner["title"]
        state = self.open_tray()
        messages = [m for m in state["dateMenu"]["messages"] if ours(m["title"])]
        if not messages:
            self.close_tray()
            return None
        title = messages[0]["title"]
        state = self.hover(messages[0]["centre"])
        message = next((m for m in state["dateMenu"]["messages"] if m["title"] == title), None)
        if message is None or not message["closeButton"]:
            raise Failure(f"the close button of '{title}' in the date menu did not show on hover")
        self.click(message["closeButton"])
        time.sleep(0.5)
        self.close_tray()
        return title

    def find(self, title):
        """The banner showing `title` (waiting for it to come), or its entry in the date menu."""
        try:
            return "banner", wait_for(f"the banner of '{title}'", lambda: self.banner(title),
                                      deadline=8)
        except Failure:
            state = self.open_tray()
            for message in state["dateMenu"]["messages"]:
                if message["title"] == title:
                    return "tray", message
            self.close_tray()
            raise Failure(f"'{title}' is neither on a banner nor in the date menu")

    def open(self, title, _before=None):
        """A click on the notification: its banner, or its entry in the date menu."""
        where, seen = self.find(title)
        if where == "banner":
            state = self.hover(seen["centre"])
            box = state["banner"]["box"]
            self.click((box[0] + box[2] // 3, box[1] + 24))  # the title, not a button
        else:
            self.hover(seen["centre"])
            self.click((seen["box"][0] + seen["box"][2] // 3, seen["box"][1] + 24))
            self.close_tray()
        return f"a left click on its {where}"

    def snooze(self, title, _before=None):
        """'In 1 hour' on the banner, whose buttons show once the pointer is on it."""
        where, seen = self.find(title)
        if where != "banner":
            self.close_tray()
            raise Failure(f"'{title}' has no banner, and the date menu offers no actions")
        state = self.hover(seen["centre"])
        buttons = [b for b in (state["banner"] or {}).get("actions", []) if b["visible"]]
        chosen = next((b for b in buttons if b["label"] == "In 1 hour"), None)
        if chosen is None:
            raise Failure(f"the banner of '{title}' shows no 'In 1 hour' on hover: {buttons}")
        self.click(chosen["centre"])
        return f"the banner's 'In 1 hour' button, shown on hover (buttons: " \
               f"{', '.join(b['label'] for b in buttons)})"

    def snapshot(self):
        return None

    def holds(self, notification_id):
        return any(h["id"] == notification_id for h in self.state()["held"])


class KdePerson:
    """Sees plasmashell's notification popups as X windows and clicks them with xdotool. A
    popup's title cannot be read from X: the test tells them apart by when they appeared, and
    learns which notification a gesture reached from the server's signals."""

    def __init__(self, session):
        self.session = session

    def windows(self):
        done = self.session.command(["xdotool", "search", "--onlyvisible", "--class",
                                     "plasmashell"], check=False)
        found = []
        for word in done.stdout.split():
            geometry = self.session.command(["xdotool", "getwindowgeometry", "--shell", word],
                                            check=False).stdout
            values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
            try:
                found.append({"id": int(word), "x": int(values["X"]), "y": int(values["Y"]),
                              "w": int(values["WIDTH"]), "h": int(values["HEIGHT"])})
            except (KeyError, ValueError):
                pass
        return found

    def panel(self):
        return any(w["w"] == SCREEN[0] and w["h"] < 100 for w in self.windows())

    def popups(self):
        """The notification popups on the screen, the top one first."""
        return sorted((w for w in self.windows()
                       if 250 <= w["w"] <= 500 and 40 <= w["h"] <= 400 and w["y"] >= 0),
                      key=lambda w: w["y"])

    def snapshot(self):
        return {w["id"] for w in self.popups()}

    def holds(self, _notification_id):
        return None  # not to be seen from outside plasmashell

    def click(self, x, y, button=1):
        Desktop.xdotool(self.session, "mousemove", x, y)
        time.sleep(0.3)
        Desktop.xdotool(self.session, "click", button)
        time.sleep(0.3)

    def settle(self):
        last = None
        end = time.monotonic() + 10
        while time.monotonic() < end:
            current = [(w["id"], w["y"]) for w in self.popups()]
            if current == last:
                return
            last = current
            time.sleep(1.0)

    def dismiss_next(self, _ours):
        """The close button (top right) of the lowest popup, the oldest."""
        self.settle()
        popups = self.popups()
        if not popups:
            return None
        popup = popups[-1]
        self.click(popup["x"] + popup["w"] - 15, popup["y"] + 15)
        return ""  # which one: from the server's NotificationClosed

    def new_popup(self, before):
        return wait_for("a new notification popup",
                        lambda: [w for w in self.popups() if w["id"] not in before], deadline=8)[0]

    def open(self, _title, before):
        popup = self.new_popup(before)
        self.click(popup["x"] + 100, popup["y"] + 45)
        return "a left click on the popup's text"

    def snooze(self, _title, before):
        popup = self.new_popup(before)
        # The popup's buttons, right-aligned at its foot: "In 1 hour", then "Tomorrow".
        self.click(popup["x"] + popup["w"] - 126, popup["y"] + popup["h"] - 19)
        return "a left click on the popup's 'In 1 hour' button"


class DunstPerson:
    """Stock dunst: dunstctl for what a person does from the keyboard, xdotool for the mouse, and
    dmenu (dunst's context menu) for the actions."""

    def __init__(self, session):
        self.session = session

    def count(self, which):
        return int(self.session.command(["dunstctl", "count", which]).stdout.strip())

    def dismiss_next(self, _ours):
        time.sleep(1.0)
        if self.count("displayed") == 0 and self.count("waiting") == 0:
            return None
        self.session.command(["dunstctl", "close"])  # the top one: as its close_current key
        return ""

    def snapshot(self):
        return None

    def holds(self, _notification_id):
        return None  # dunstctl lists the history, not what is displayed

    def open(self, _title, _before):
        """Stock dunst: the middle click runs the default action (a left click only dismisses).
        The newest is the lowest of the stack."""
        windows = self.session.command(["xdotool", "search", "--onlyvisible", "--class",
                                        "Dunst"], check=False).stdout.split()
        if not windows:
            raise Failure("no dunst window is shown")
        geometry = self.session.command(["xdotool", "getwindowgeometry", "--shell",
                                         windows[0]]).stdout
        values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
        x = int(values["X"]) + int(values["WIDTH"]) // 2
        y = int(values["Y"]) + int(values["HEIGHT"]) - 20
        Desktop.xdotool(self.session, "mousemove", x, y)
        time.sleep(0.3)
        Desktop.xdotool(self.session, "click", 2)
        return "a middle click on the notification"

    def snooze(self, title, _before):
        """dunstctl context opens dmenu with one line per action; the person types the action's
        label and the title, and Enter."""
        menu = self.session.processes.start("dunstctl context", ["dunstctl", "context"],
                                            self.session.env,
                                            self.session.folder / "dunstctl-context.log")
        wait_for("dmenu", lambda: self.session.command(
            ["xdotool", "search", "--onlyvisible", "--class", "dmenu"], check=False).stdout.strip(),
            deadline=8)
        time.sleep(0.5)
        Desktop.xdotool(self.session, "type", "--delay", "20", f"In 1 hour ({title})")
        time.sleep(0.3)
        Desktop.xdotool(self.session, "key", "Return")
        menu.wait(timeout=DEADLINE)
        return "dunstctl context (dmenu): typed 'In 1 hour (<title>)' and Enter"


DESKTOPS = {d.name: d for d in (GnomeShell(), Plasma(), Dunst())}


# --- the scenarios -------------------------------------------------------------------------------

@dataclass
class Result:
    server: str
    scenario: str
    passed: bool
    figures: str
    details: list = field(default_factory=list)


class Run:
    def __init__(self, options):
        self.stage = Path(options.stage).resolve()
        self.work = Path(options.work).resolve()
        self.token = options.token
        self.results = []
        self.facts = {}
        self.notes = {}  # server -> list of observations across the scenarios

    def report(self, server, scenario, passed, figures, details=()):
        result = Result(server, scenario, passed, figures, list(details))
        self.results.append(result)
        say(f"{'PASS' if passed else 'FAIL'} [{server}] {scenario}: {figures}")
        for line in details:
            say(f"      {line}")

    def note(self, server, text):
        self.notes.setdefault(server, []).append(text)

    def session(self, desktop, scenario):
        return Session(self, desktop, f"{desktop.name}-{scenario}")

    def debug_line_fact(self, desktop, session):
        calls = [c for c in session.monitor.notify_calls()
                 if c.sender in session.presenter_names and c.id is not None]
        ignored = session.presenter_log().count(IGNORED_ANSWER)
        if calls:
            self.note(desktop.name, f"debug log: {ignored} \"ignored an answer to call N\" lines "
                                    f"for {len(calls)} answered Notify calls "
                                    f"({session.folder.name})")

    def close_reasons_fact(self, desktop, session, context):
        reasons = {}
        for m in session.monitor.signals("NotificationClosed", session.server):
            if len(m.args) >= 2:
                reasons[m.args[1]] = reasons.get(m.args[1], 0) + 1
        if reasons:
            self.note(desktop.name, f"close reasons from the server in {context}: " +
                      ", ".join(f"{r}×{n}" for r, n in sorted(reasons.items())))


def scenario_together(run, desktop, session):
    """a: 6 reminders due together; the person dismisses what is shown, one at a time."""
    session.agent("request")
    session.start_presenter()
    due = now_ms() + 4000
    titles = [f"a: Reminder {k} of 6" for k in range(1, 7)]
    session.agent("synchronize", [reminder(f"a{k}", t, due, k) for k, t in
                                  enumerate(titles, 1)])
    wait_for("6 Notify calls answered", lambda: len([c for c in session.monitor.notify_calls(
        session.presenter_name) if c.id is not None]) >= 6, deadline=DEADLINE)
    time.sleep(3)
    closed_early = {i: r for i, r in session.monitor.closes(session.server).items()}
    held_after_6 = 6 - sum(1 for reasons in closed_early.values() if 1 in reasons)
    reached, gestures, stuck = [], 0, False
    since = time.time()
    for _ in range(20):
        title = session.person.dismiss_next(lambda t: t.startswith("a: "))
        if title is None:
            # Nothing of ours is shown: wait for more to come, as a person glances again later.
            time.sleep(5)
            title = session.person.dismiss_next(lambda t: t.startswith("a: "))
            if title is None:
                break
        gestures += 1
        try:
            dismissed = wait_for("the server's NotificationClosed with reason 2", lambda: [
                i for i, reasons in session.monitor.closes(session.server, since).items()
                if 2 in reasons], deadline=5)
        except Failure:
            stuck = True
            break
        since = time.time()
        for notification in dismissed:
            # Which reminder: its number in the summary, whatever else the summary says.
            number = re.match(r"a: Reminder (\d) of 6", session.title_of(notification,
                                                                         session.server) or "")
            if number and f"a: Reminder {number.group(1)} of 6" not in reached:
                reached.append(f"a: Reminder {number.group(1)} of 6")
    run.debug_line_fact(desktop, session)
    run.close_reasons_fact(desktop, session, "a")
    expired = sorted(session.title_of(i, session.server) or f"#{i}"
                     for i, reasons in session.monitor.closes(session.server).items()
                     if 1 in reasons)
    details = [f"dismissed, in order: {', '.join(reached) or 'none'}",
               f"closed by the server with reason 1 (expired): {', '.join(expired) or 'none'}",
               f"held by the server 3 s after the 6 arrived: {held_after_6}"]
    if stuck:
        details.append("the last dismissal gesture closed nothing (no reason 2 within 5 s)")
    if desktop.name == "gnome":
        banners = [b["title"] for b in session.person.state()["banners"]]
        details.append(f"banners popped: {len(banners)} ({', '.join(banners)})")
    run.report(desktop.name, "a. 6 due together", len(set(reached)) == 6,
               f"the person reached {len(set(reached))} of 6 by dismissing ({gestures} "
               f"dismissals)", details)


def scenario_restart(run, desktop, session):
    """b: the presenter killed with reminders shown, then started again."""
    session.agent("request")
    first = session.start_presenter()
    due = now_ms() + 3000
    titles = ["b: First", "b: Second"]
    items = [reminder(f"b{k}", t, due + k, k) for k, t in enumerate(titles, 1)]
    session.agent("synchronize", items)
    old = {t: session.wait_shown(t).id for t in titles}
    time.sleep(2)
    killed_at = time.time()
    session.kill_presenter()
    time.sleep(3)
    closed_by_server = session.monitor.closes(session.server, killed_at)
    held = [session.person.holds(i) for i in old.values()]
    run.note(desktop.name, "a killed presenter's notifications, 3 s later: "
             + (f"closed by the server ({len(closed_by_server)} of 2, reasons "
                f"{sorted({r for v in closed_by_server.values() for r in v})})"
                if closed_by_server else "no NotificationClosed")
             + ("" if None in held else f"; the server still holds {held.count(True)} of 2"))
    before = session.person.snapshot()
    restarted_at = time.time()
    second = session.start_presenter()
    time.sleep(10)
    again = {t: len(session.shown(t, second)) for t in titles}
    closed = session.monitor.closes(session.server, killed_at)
    asked = session.monitor.close_calls(second)
    old_closed = [t for t, i in old.items()
                  if i in closed or i in asked or session.person.holds(i) is False]
    run.debug_line_fact(desktop, session)
    details = [f"before: {', '.join(f'{t[3:]} #{i}' for t, i in old.items())} shown by {first}",
               f"after the restart ({second}): Notify per reminder "
               f"{', '.join(f'{t[3:]}×{n}' for t, n in again.items())}",
               f"old notifications closed or gone: {len(old_closed)} of 2 "
               f"(CloseNotification calls of the new presenter: {asked or 'none'})"]
    shown_once = all(n == 1 for n in again.values())
    click_ok = False
    if not shown_once:
        # What the person finds instead: the old notifications, if the server still shows them.
        try:
            gesture = session.person.open("b: Second", set())
            try:
                wait_for("the click to reach the host", lambda: read(session.host_record),
                         deadline=5)
            except Failure:
                pass
            invoked = [m.args[0] for m in session.monitor.signals("ActionInvoked",
                                                                  since=restarted_at)]
            details.append(f"{gesture} on what is left reached "
                           f"{', '.join(f'#{i}' for i in invoked) or 'nothing'}; the host got "
                           f"{[r[0] for r in session.records(session.host_record)] or 'nothing'}")
        except Failure as failure:
            details.append(f"nothing of the old ones to click: {failure}")
    else:
        session.host_record.unlink(missing_ok=True)
        gesture = session.person.open("b: First", before)
        try:
            wait_for("the click to reach the host", lambda: read(session.host_record), deadline=15)
            time.sleep(3)
        except Failure:
            pass
        # From any sender: GNOME Shell itself also announces a click, also on a notification
        # whose sender is gone.
        invoked = [m.args[0] for m in session.monitor.signals("ActionInvoked", since=restarted_at)
                   if len(m.args) > 1 and m.args[1] == "default"]
        clicked = invoked[0] if invoked else None
        title = session.title_of(clicked) if invoked else None
        opened = [r[0] for r in session.records(session.host_record)]
        expected = link_of("b1", 1) if title == "b: First" else link_of("b2", 2)
        click_ok = clicked is not None and clicked not in old.values() and opened == [expected]
        what = ("nothing" if clicked is None else
                f"#{clicked} '{title}', {'of the killed presenter' if clicked in old.values() else 'shown again'}")
        details.append(f"{gesture} reached {what}; the host got {opened or 'nothing'}")
    run.report(desktop.name, "b. presenter restarted", shown_once and len(old_closed) == 2 and
               click_ok,
               f"re-shown once: {'yes' if shown_once else 'no'}, old ones closed: "
               f"{len(old_closed)}/2, click after restart opens: "
               f"{'yes' if click_ok else 'no' if shown_once else 'not shown'}", details)
    return restarted_at


def scenario_without_bus(run, desktop, session):
    """c: a reminder added by a run without a session bus, while a presenter runs."""
    session.agent("request")
    session.start_presenter()
    time.sleep(2)
    without = {k: v for k, v in session.env.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    due = now_ms() + 4000
    title = "c: Added without a bus"
    session.agent("synchronize", [reminder("c1", title, due, 1)], env=without)
    limit = 30.0
    try:
        call = session.wait_shown(title, deadline=limit + 4)
        delay = call.time - due / 1000
        run.report(desktop.name, "c. added without a bus", delay <= 1.0,
                   f"shown {delay:.2f} s after falling due")
    except Failure:
        run.report(desktop.name, "c. added without a bus", False,
                   f"not shown within {limit:.0f} s of falling due")
    run.debug_line_fact(desktop, session)


def scenario_click(run, desktop, session):
    """d (and e on KDE): a click opens once, a snooze opens nothing, nothing else opens."""
    session.agent("request")
    session.start_presenter()
    t0 = now_ms() + 4000
    plan = [("d1", "d: Click me", t0), ("d2", "d: Snooze me", t0 + 5000),
            ("d3", "d: Leave me", t0 + 10000)]
    session.agent("synchronize", [reminder(i, t, due, k) for k, (i, t, due) in
                                  enumerate(plan, 1)])
    details = []
    snapshot = session.person.snapshot()
    click = session.wait_shown("d: Click me")
    time.sleep(1.5)
    gesture = session.person.open("d: Click me", snapshot)
    details.append(f"click: {gesture}")
    snapshot = session.person.snapshot()
    snooze = session.wait_shown("d: Snooze me")
    time.sleep(1.5)
    snoozed_at = time.time()
    gesture = session.person.snooze("d: Snooze me", snapshot)
    details.append(f"snooze: {gesture}")
    leave = session.wait_shown("d: Leave me")
    time.sleep(5)
    invoked = [(m.args[0], m.args[1]) for m in session.monitor.signals("ActionInvoked",
                                                                      session.server)]
    opened = [r[0] for r in session.records(session.host_record)]
    handed = [r[0] for r in session.records(session.opener_record)]
    details.append(f"ActionInvoked: {invoked}; the host got {opened or 'nothing'}; "
                   f"xdg-open got {handed or 'nothing'}")
    wanted = link_of("d1", 1)
    run.report(desktop.name, "d. click opens once", opened == [wanted] and handed == [wanted] and
               (click.id, "default") in invoked,
               f"the clicked reminder's link opened {opened.count(wanted)}×, others opened: "
               f"{len([o for o in opened if o != wanted])}", details)
    state = session.state()
    pending = {p["identifier"]: p for p in state["pending"]}
    put_off = pending.get("quorvel.d2")
    delay = (put_off["fireAt"] / 1000 - snoozed_at) if put_off else None
    snooze_ok = ((snooze.id, "snooze-1h") in invoked and put_off is not None and
                 3500 <= delay <= 3700 and link_of("d2", 2) not in opened)
    run.report(desktop.name, "d. snooze opens nothing", snooze_ok,
               f"put off by {delay:.0f} s" if put_off else "not put off (not pending)",
               [f"'Leave me' (#{leave.id}) left alone: "
                f"{'not opened' if link_of('d3', 3) not in opened else 'OPENED'}"])
    asked = {}
    for m in session.monitor.messages():
        if m.kind == "method call" and m.member == "CloseNotification" and m.args and \
                m.sender == session.presenter_name:
            asked.setdefault(m.args[0], m.time)

    def closed(notification):
        seen = [f"{m.args[1]} {'after' if m.time >= asked.get(notification, 1e12) else 'before'} "
                f"the presenter's CloseNotification"
                for m in session.monitor.signals("NotificationClosed", session.server)
                if m.args[:1] == [notification]]
        return "; ".join(seen) or "none"

    run.note(desktop.name, f"NotificationClosed reasons after the click: {closed(click.id)}; "
                           f"after the snooze: {closed(snooze.id)}; for the one left alone: "
                           f"{closed(leave.id)}; ActivationToken signals: "
                           f"{len(session.monitor.signals('ActivationToken', session.server))}")
    if desktop.name == "kde":
        token_of = {m.args[0]: m for m in session.monitor.signals("ActivationToken",
                                                                  session.server)}
        action = next((m for m in session.monitor.signals("ActionInvoked", session.server)
                       if m.args[:2] == [click.id, "default"]), None)
        token = token_of.get(click.id)
        before = token is not None and action is not None and (token.time, token.serial) < (
            action.time, action.serial)
        got = session.records(session.opener_record)
        agent_token = got[0][1] if got else ""
        startup = got[0][2] if got else ""
        run.report(desktop.name, "e. activation token", before and token is not None and
                   agent_token == token.args[1],
                   f"ActivationToken {'before' if before else 'NOT before'} ActionInvoked; "
                   f"XDG_ACTIVATION_TOKEN of xdg-open: {agent_token or 'unset'}",
                   [f"token sent: {token.args[1] if token else 'none'}; DESKTOP_STARTUP_ID of "
                    f"xdg-open: {startup or 'unset'}; the host got: "
                    f"{session.records(session.host_record)}"])
    run.debug_line_fact(desktop, session)
    run.close_reasons_fact(desktop, session, "d")


def probe_notify(session, summary, replaces=0, hints=None, actions=()):
    base = {"sound-name": dbus.String("alarm-clock-elapsed")}
    if hints is not None:
        base = hints
    return int(session.bus.call_blocking(
        NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, "Notify", "susssasa{sv}i",
        ("QuorvelProbe", dbus.UInt32(replaces), "x-office-spreadsheet", summary, "probe",
         dbus.Array(list(actions), signature="s"), dbus.Dictionary(base, signature="sv"),
         dbus.Int32(0))))


def probe_close(session, notification):
    try:
        session.bus.call_blocking(NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS,
                                  "CloseNotification", "u", (dbus.UInt32(notification),))
    except dbus.exceptions.DBusException:
        pass


def scenario_facts(run, desktop, session):
    """What the server announces and does, with a probe client (no pass or fail)."""
    facts = run.facts.setdefault(desktop.name, {})
    info = session.bus.call_blocking(NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS,
                                     "GetServerInformation", "", ())
    capabilities = [str(c) for c in session.bus.call_blocking(
        NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, "GetCapabilities", "", ())]
    facts["server"] = " ".join(str(v) for v in info)
    facts["capabilities"] = capabilities
    facts["announces"] = {c: c in capabilities
                          for c in ("actions", "persistence", "sound", "body-markup")}
    me = session.bus.get_unique_name()
    person = session.person

    # How many notifications of one application the server keeps: 8 at once.
    ids = [probe_notify(session, f"keep {k}") for k in range(1, 9)]
    time.sleep(3)
    closes = session.monitor.closes(session.server)
    expired = [i for i in ids if 1 in closes.get(i, [])]
    facts["keeps of 8 at once"] = f"{8 - len(expired)} (closed with reason 1: {len(expired)})"
    if desktop.name == "gnome":
        state = person.state()
        facts["banners for 8 at once"] = len([b for b in state["banners"]
                                              if b["title"].startswith("keep ")])
    elif desktop.name == "kde":
        facts["popups on screen for 8 at once"] = len(person.popups())
    else:
        facts["displayed for 8 at once"] = person.count("displayed")
    for i in ids:
        probe_close(session, i)
    time.sleep(2)

    # Notify with replaces_id: the same id? a new banner or popup? a sound again?
    replaced = {}
    variants = [("same hints", None),
                ("suppress-sound", {"sound-name": dbus.String("alarm-clock-elapsed"),
                                    "suppress-sound": dbus.Boolean(True)}),
                ("urgency low", {"sound-name": dbus.String("alarm-clock-elapsed"),
                                 "urgency": dbus.Byte(0)}),
                ("no sound-name", {})]
    for name, hints in variants:
        first = probe_notify(session, f"before {name}")
        time.sleep(1.5)
        if desktop.name == "gnome":
            # A person who is active: the banner goes after its 4 s, the notification stays in
            # the tray.
            end = time.monotonic() + 15
            while person.banner() is not None and time.monotonic() < end:
                person.move((100 + int(time.monotonic() * 37) % 300, 500))
                time.sleep(0.5)
            hidden = person.banner() is None
        before = person.snapshot() if desktop.name == "kde" else None
        shown_before = person.count("displayed") if desktop.name == "dunst" else None
        again = probe_notify(session, f"after {name}", replaces=first, hints=hints)
        time.sleep(2)
        same = "same id" if again == first else f"NEW id ({first} -> {again})"
        if desktop.name == "gnome":
            state = person.state()
            popped = [b for b in state["banners"] if b["title"] == f"after {name}"]
            sounds = [s for s in state["sounds"] if s["title"] == f"after {name}"]
            replaced[name] = (f"{same}; banner {'popped again' if popped else 'not shown'}"
                              f"{'' if hidden else ' (the first banner had not gone)'}; "
                              f"sound {'played again' if sounds else 'not played'}")
        elif desktop.name == "kde":
            new = [w for w in person.popups() if w["id"] not in before]
            replaced[name] = (f"{same}; {'a new popup' if new else 'no new popup (in place)'}, "
                              f"{len(person.popups())} on screen")
        else:
            replaced[name] = (f"{same}; displayed {shown_before} -> {person.count('displayed')}")
        probe_close(session, again)
        time.sleep(1)
    facts["Notify with replaces_id"] = replaced

    if desktop.name == "gnome":
        # Where a person sees the actions: on the banner on hover; in the date menu's list?
        first = probe_notify(session, "actions probe", actions=("default", "Open", "one", "One",
                                                                "two", "Two"))
        banner = wait_for("the probe's banner", lambda: person.banner("actions probe"), deadline=8)
        hovered = person.hover(banner["centre"])["banner"] or {}
        labels = [b["label"] for b in hovered.get("actions", []) if b["visible"]]
        person.move((SCREEN[0] // 2, SCREEN[1] - 20))
        state = person.open_tray()
        listed = [m for m in state["dateMenu"]["messages"] if m["title"] == "actions probe"]
        person.close_tray()
        before = [b["label"] for b in banner["actions"] if b["visible"]]
        facts["actions on a banner"] = f"before hover: {before or 'none'}; on hover: " \
                                       f"{labels or 'none'}"
        facts["actions in the date menu list"] = (f"{listed[0]['actionCount']} buttons"
                                                  if listed else "not listed")
        probe_close(session, first)
        time.sleep(1)
    reasons = {}
    for m in session.monitor.signals("NotificationClosed", session.server):
        if m.destination in (me, "(null destination)") and len(m.args) >= 2:
            reasons[m.args[1]] = reasons.get(m.args[1], 0) + 1
    facts["close reasons seen by the probe"] = ", ".join(f"{r}×{n}"
                                                         for r, n in sorted(reasons.items()))
    say(f"FACTS [{desktop.name}]")
    for key, value in facts.items():
        if isinstance(value, dict):
            say(f"      {key}:")
            for k, v in value.items():
                say(f"        {k}: {v}")
        else:
            say(f"      {key}: {value}")


SCENARIOS = {"a": scenario_together, "b": scenario_restart, "c": scenario_without_bus,
             "d": scenario_click, "facts": scenario_facts}
NAMES = {"a": "a. 6 due together", "b": "b. presenter restarted", "c": "c. added without a bus",
         "d": "d. click opens once", "facts": "facts"}


def run_server(run, desktop, scenarios):
    say(f"\n=== {desktop.label}")
    for scenario in scenarios:
        session = run.session(desktop, scenario)
        try:
            try:
                session.start()
            except Failure as failure:
                run.report(desktop.name, NAMES[scenario], False,
                           f"the desktop did not start: {failure}",
                           session.diagnostics().splitlines())
                for rest in scenarios[scenarios.index(scenario) + 1:]:
                    run.report(desktop.name, NAMES[rest], False,
                               "not run: the desktop did not start (above)")
                return
            SCENARIOS[scenario](run, desktop, session)
        except Failure as failure:
            run.report(desktop.name, NAMES[scenario], False, f"could not run: {failure}",
                       session.diagnostics().splitlines())
        except (dbus.exceptions.DBusException, subprocess.SubprocessError, OSError) as error:
            run.report(desktop.name, NAMES[scenario], False,
                       f"could not run: {type(error).__name__}: {error}",
                       session.diagnostics().splitlines())
        finally:
            session.stop()


def summary(run, servers):
    say("\n=== Results")
    for server in servers:
        for result in (r for r in run.results if r.server == server):
            say(f"{'PASS' if result.passed else 'FAIL'}  {DESKTOPS[server].label:<20} "
                f"{result.scenario}: {result.figures}")
    for server in servers:
        if run.notes.get(server):
            say(f"\n{DESKTOPS[server].label}, seen along the way:")
            for note in run.notes[server]:
                say(f"  - {note}")
    if run.facts:
        say("\n=== Facts (JSON)")
        say(json.dumps(run.facts, indent=1, ensure_ascii=False))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--servers", default="gnome,kde,dunst")
    parser.add_argument("--scenarios", default="a,b,c,d,facts")
    options = parser.parse_args()
    servers = [s for s in options.servers.split(",") if s]
    scenarios = [s for s in options.scenarios.split(",") if s]
    unknown = [s for s in servers if s not in DESKTOPS] + [s for s in scenarios
                                                            if s not in SCENARIOS]
    if unknown:
        parser.error(f"unknown server or scenario: {', '.join(unknown)}")
    if os.geteuid() == 0 and "gnome" in servers:
        parser.error("GNOME Shell does not run as root: run this as another user "
                     "(scripts/desktops-test.sh does)")
    x11 = Path("/tmp/.X11-unix")
    if not x11.is_dir() or (x11.stat().st_mode & 0o1777) != 0o1777:
        parser.error("/tmp/.X11-unix must be a folder with mode 1777 (scripts/desktops-test.sh "
                     "makes it)")

    def ended(signum, _frame):
        raise SystemExit(f"ended by signal {signum}")

    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGHUP, ended)
    run = Run(options)
    try:
        for server in servers:
            run_server(run, DESKTOPS[server], scenarios)
    finally:
        sweep(run.token)
    summary(run, servers)
    failed = [r for r in run.results if not r.passed]
    say(f"\n{len(run.results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
