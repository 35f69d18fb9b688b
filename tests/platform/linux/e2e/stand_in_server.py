#!/usr/bin/python3
"""A desktop notification server (org.freedesktop.Notifications) for the end-to-end tests, with
the habits of real servers that python-dbusmock's template lacks:

  --keeps N          keeps at most N notifications per sender and closes the oldest as expired
                     (reason 1) when another comes, as GNOME Shell does (it keeps 3)
  --drop-on-leave    takes a sender's notifications away, without a signal, when the sender leaves
                     the bus, as GNOME Shell does
  --activation-token sends ActivationToken before every ActionInvoked, as KDE Plasma does
  --capabilities     what GetCapabilities announces (space-separated)

The test steers it as the person at the desk would, through the interface
com.tamberlo.quorvel.TestServer: Dismiss(id) closes a notification as dismissed (reason 2),
Invoke(id, action) invokes an action, InvokeWrongly(id) sends an ActionInvoked whose arguments are
not the protocol's, Held() lists what is on the desktop, oldest first. Every call and signal is
logged to --log, one JSON object per line with the time.
"""

import argparse
import json
import sys
import time

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
TEST_INTERFACE = 'com.tamberlo.quorvel.TestServer'


class Server(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.options = options
        self.next_id = 1
        # id -> (sender, summary, body), in the order shown
        self.held = {}
        self.log_file = open(options.log, 'a', encoding='utf-8')
        if options.drop_on_leave:
            bus.add_signal_receiver(self.name_owner_changed, 'NameOwnerChanged',
                                    'org.freedesktop.DBus', 'org.freedesktop.DBus',
                                    '/org/freedesktop/DBus')

    def log(self, **entry):
        entry['time'] = time.time()
        self.log_file.write(json.dumps(entry) + '\n')
        self.log_file.flush()

    def name_owner_changed(self, name, old, new):
        if new or not name.startswith(':'):
            return
        gone = [i for i, (sender, _, _) in self.held.items() if sender == name]
        for i in gone:
            del self.held[i]
        if gone:
            self.log(event='dropped', sender=str(name), ids=gone)

    @dbus.service.method(NAME, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return self.options.capabilities.split()

    @dbus.service.method(NAME, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('stand-in', 'quorvel tests', '1.0', '1.2')

    @dbus.service.method(NAME, in_signature='susssasa{sv}i', out_signature='u',
                         sender_keyword='sender')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire,
               sender=None):
        if replaces_id and replaces_id in self.held:
            notification_id = int(replaces_id)
            self.held[notification_id] = (sender, str(summary), str(body))
        else:
            notification_id = self.next_id
            self.next_id += 1
            self.held[notification_id] = (sender, str(summary), str(body))
        self.log(call='Notify', sender=str(sender), id=notification_id,
                 replaces=int(replaces_id), summary=str(summary), body=str(body),
                 actions=[str(a) for a in actions],
                 hints={str(k): (('true' if v else 'false') if isinstance(v, dbus.Boolean)
                                 else str(v))
                        for k, v in hints.items()},
                 expire=int(expire))
        if self.options.keeps:
            mine = [i for i, (s, _, _) in self.held.items() if s == sender]
            while len(mine) > self.options.keeps:
                oldest = mine.pop(0)
                del self.held[oldest]
                # After the reply, as a server sends it once the new one is on the desktop.
                GLib.idle_add(self.closed, oldest, 1)
        return notification_id

    @dbus.service.method(NAME, in_signature='u', out_signature='')
    def CloseNotification(self, notification_id):
        self.log(call='CloseNotification', id=int(notification_id))
        if notification_id in self.held:
            del self.held[notification_id]
            self.closed(notification_id, 3)

    def closed(self, notification_id, reason):
        self.log(signal='NotificationClosed', id=int(notification_id), reason=reason)
        self.NotificationClosed(notification_id, reason)
        return False

    @dbus.service.signal(NAME, signature='uu')
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NAME, signature='us')
    def ActionInvoked(self, notification_id, action):
        pass

    @dbus.service.signal(NAME, signature='us')
    def ActivationToken(self, notification_id, token):
        pass

    @dbus.service.method(TEST_INTERFACE, in_signature='u', out_signature='')
    def Dismiss(self, notification_id):
        if notification_id in self.held:
            del self.held[notification_id]
            self.closed(notification_id, 2)

    @dbus.service.method(TEST_INTERFACE, in_signature='us', out_signature='')
    def Invoke(self, notification_id, action):
        if self.options.activation_token:
            token = f'stand-in-token-{int(notification_id)}'
            self.log(signal='ActivationToken', id=int(notification_id), token=token)
            self.ActivationToken(notification_id, token)
        self.log(signal='ActionInvoked', id=int(notification_id), action=str(action))
        self.ActionInvoked(notification_id, action)

    @dbus.service.method(TEST_INTERFACE, in_signature='u', out_signature='')
    def InvokeWrongly(self, notification_id):
        # ActionInvoked with a third argument: the signal's member name is what a receiver
        # matches on, so it is sent under that name.
        message = dbus.lowlevel.SignalMessage(PATH, NAME, 'ActionInvoked')
        message.append(dbus.UInt32(notification_id), 'default', 'extra', signature='uss')
        self.connection.send_message(message)
        self.log(signal='ActionInvoked', id=int(notification_id), action='default',
                 signature='uss')

    @dbus.service.method(TEST_INTERFACE, in_signature='', out_signature='a(us)')
    def Held(self):
        return [(i, summary) for i, (_, summary, _) in self.held.items()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--log', required=True)
    parser.add_argument('--keeps', type=int, default=0)
    parser.add_argument('--drop-on-leave', action='store_true')
    parser.add_argument('--activation-token', action='store_true')
    parser.add_argument('--capabilities', default='actions body body-markup persistence sound')
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, options)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    print('ready', flush=True)
    loop.run()
    del name, server


if __name__ == '__main__':
    sys.exit(main())
