// The person at a GNOME Shell 43 desk, for tests/platform/linux/desktops/real_servers_test.py.
//
// Exports com.tamberlo.quorvel.TestPerson at /com/tamberlo/quorvel/TestPerson on the shell's own
// session-bus connection (call it on org.gnome.Shell):
//   State() -> s        what the person can see, as JSON: the banner (its title, geometry, close
//                       button and action buttons once it is hovered), the banner queue, the
//                       message tray's sources and notifications, the date menu's notification
//                       list when it is open (with each message's close button and its number of
//                       action buttons), the clock, the org.freedesktop.Notifications ids the shell
//                       holds with their summaries, and what the shell did since it started:
//                       every banner it popped and every sound it played.
//   Move(i x, i y)      moves a virtual pointer to x, y
//   Click(u button)     presses and releases that button of the virtual pointer
// The pointer is a Clutter virtual input device: its events go through the stage as a mouse's
// do, so hovering, expanding a banner and clicking its buttons run the shell's own code paths.
// Nothing here evaluates code sent over the bus (the shell's Eval stays off).

/* exported init */
const { Clutter, Gio, GLib } = imports.gi;
const Main = imports.ui.main;
const MessageTray = imports.ui.messageTray;

const IFACE = `<node>
  <interface name="com.tamberlo.quorvel.TestPerson">
    <method name="State"><arg type="s" direction="out"/></method>
    <method name="Move"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>`;

function centre(actor) {
    const [x, y] = actor.get_transformed_position();
    const [w, h] = actor.get_transformed_size();
    return [Math.round(x + w / 2), Math.round(y + h / 2)];
}

function box(actor) {
    const [x, y] = actor.get_transformed_position();
    const [w, h] = actor.get_transformed_size();
    return [Math.round(x), Math.round(y), Math.round(w), Math.round(h)];
}

// The action buttons a message (banner or list entry) shows: [{label, centre, visible}].
function actionButtons(message) {
    const buttons = [];
    if (!message._actionBin)
        return buttons;
    for (const row of message._actionBin.get_children()) {
        for (const button of row.get_children()) {
            buttons.push({
                label: button.label ?? null,
                centre: centre(button),
                visible: message._actionBin.visible && button.visible && button.mapped,
            });
        }
    }
    return buttons;
}

function closeButton(message) {
    const button = message._closeButton;
    return button && button.reactive && button.opacity > 0 ? centre(button) : null;
}

class Person {
    enable() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        this._banners = [];
        this._sounds = [];

        const tray = Main.messageTray;
        const banners = this._banners;
        this._showNotification = tray._showNotification;
        tray._showNotification = function (...args) {
            const result = Object.getPrototypeOf(this)._showNotification.apply(this, args);
            banners.push({ title: this._notification?.title ?? null, at: Date.now() });
            return result;
        };

        // What Notification.playSound() plays, by its own test: a sound that it has not been
        // told was played, a sound name or file, and the source's policy allowing sounds.
        const sounds = this._sounds;
        const prototype = MessageTray.Notification.prototype;
        this._playSound = prototype.playSound;
        const playSound = this._playSound;
        prototype.playSound = function () {
            if (!this._soundPlayed && this.source.policy.enableSound &&
                (this._soundName || this._soundFile))
                sounds.push({ name: this._soundName, title: this.title, at: Date.now() });
            return playSound.call(this);
        };

        this._impl = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._impl.export(Gio.DBus.session, '/com/tamberlo/quorvel/TestPerson');
    }

    disable() {
        this._impl.unexport();
        delete Main.messageTray._showNotification;
        MessageTray.Notification.prototype.playSound = this._playSound;
        this._pointer = null;
    }

    State() {
        const tray = Main.messageTray;
        let banner = null;
        if (tray._banner && tray._notification) {
            banner = {
                title: tray._notification.title,
                state: tray._notificationState,
                box: box(tray._banner),
                centre: centre(tray._banner),
                hover: tray._banner.hover,
                expanded: tray._banner.expanded,
                closeButton: closeButton(tray._banner),
                actions: actionButtons(tray._banner),
            };
        }
        const dateMenu = Main.panel.statusArea.dateMenu;
        const open = dateMenu.menu.isOpen;
        const list = open
            ? dateMenu._messageList._notificationSection._messages
                .filter(m => m.notification && m.mapped)
                .map(m => ({
                    title: m.notification.title,
                    box: box(m),
                    centre: centre(m),
                    hover: m.hover,
                    closeButton: closeButton(m),
                    actionCount: m._actionBin ? m._actionBin.get_n_children() : 0,
                }))
            : [];
        const fdo = Main.notificationDaemon._fdoNotificationDaemon._notifications;
        return JSON.stringify({
            pointer: global.get_pointer().slice(0, 2),
            held: Object.entries(fdo).map(([id, n]) => ({ id: Number(id), title: n.summary })),
            clock: centre(dateMenu),
            banner,
            queue: tray._notificationQueue.map(n => n.title),
            sources: tray.getSources().map(s => ({
                title: s.title,
                notifications: s.notifications.map(n => ({
                    title: n.title, acknowledged: n.acknowledged, urgency: n.urgency,
                    actions: n.actions.map(a => a.label),
                })),
            })),
            dateMenu: { open, messages: list },
            banners: this._banners,
            sounds: this._sounds,
        });
    }

    Move(x, y) {
        this._pointer.notify_absolute_motion(GLib.get_monotonic_time(), x, y);
    }

    Click(button) {
        this._pointer.notify_button(GLib.get_monotonic_time(), button, Clutter.ButtonState.PRESSED);
        this._pointer.notify_button(GLib.get_monotonic_time(), button, Clutter.ButtonState.RELEASED);
    }
}

function init() {
    return new Person();
}
