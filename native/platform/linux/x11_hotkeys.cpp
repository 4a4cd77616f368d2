/*
 * Grabs key chords on the root window over an X connection of its own and passes their presses and
 * releases to a handler. Registration turns the key's XKB name into a keycode and the chord's
 * flags into modifier bits, then grabs under an error trap, because X reports a refusal only
 * later. A GLib source on the default main context watches the connection and calls dispatch(),
 * which drains the queue through handle(). Without a display the object still exists, and
 * registering returns the stored reason.
 */
#include "platform/linux/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <cstring>

#include "shell/owned.h"

namespace linux_platform {

namespace {

// X reports errors after the fact; this collects those of one connection
// between a request and the XSync that follows it.
struct ErrorTrap {
  // Xlib has one error handler for the whole process, hence the static state: only one trap may
  // exist at a time. Errors of other connections go on to the previous handler.
  static inline Display* display = nullptr;
  static inline int code = 0;
  static inline XErrorHandler previous = nullptr;

  static int on_error(Display* d, XErrorEvent* e) {
    if (d == display) {
      if (!code) code = e->error_code;
      return 0;
    }
    return previous ? previous(d, e) : 0;
  }
  explicit ErrorTrap(Display* d) {
    display = d;
    code = 0;
    previous = XSetErrorHandler(on_error);
  }
  // The first error since the trap was set, after the server has answered.
  int sync() {
    XSync(display, False);
    return code;
  }
  ~ErrorTrap() {
    // Errors of requests still under way, such as the ungrabs, must arrive before the previous
    // handler is back; Xlib's default one ends the process.
    XSync(display, False);
    XSetErrorHandler(previous);
    display = nullptr;
  }
};

// The modifier bit that carries one of `syms`, or 0.
unsigned mask_of(Display* d, std::initializer_list<KeySym> syms) {
  // The map has eight rows of max_keypermod keycodes, zero marking an unused slot. With four per
  // row, Alt_L in slot 13 belongs to row 3 and gives 1 << 3 = 8, which is Mod1Mask.
  const shell::Owned<XModifierKeymap, XFreeModifiermap> map(XGetModifierMapping(d));
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (!code) continue;
      const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
      for (KeySym s : syms)
        if (sym == s) mask = 1u << mod;
    }
  }
  return mask;
}

// The keycode whose XKB name (or alias) is `name`, or 0.
void free_keyboard(XkbDescPtr xkb) { XkbFreeKeyboard(xkb, 0, True); }

// Names such as "AC01" stand for a key's position, so the result does not depend on the layout.
// They fill up to four bytes without a terminator, hence the bounded comparison. An alias is
// resolved to its real name, which is then looked up among the keycodes.
int keycode_named(Display* d, const std::string& name) {
  const shell::Owned<XkbDescRec, free_keyboard> owned(XkbGetMap(d, 0, XkbUseCoreKbd));
  XkbDescPtr xkb = owned.get();
  if (!xkb) return 0;
  int found = 0;
  if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names) {
    auto same = [&](const char* n) { return std::strncmp(n, name.c_str(), XkbKeyNameLength) == 0 && name.size() <= 4; };
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
      if (same(xkb->names->keys[code].name)) found = code;
    for (int a = 0; a < xkb->names->num_key_aliases && !found; ++a) {
      if (!same(xkb->names->key_aliases[a].alias)) continue;
      const char* real = xkb->names->key_aliases[a].real;
      for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
        if (std::strncmp(xkb->names->keys[code].name, real, XkbKeyNameLength) == 0) found = code;
    }
  }
  return found;
}

// GLib allocates this whole struct and hands it back as a GSource pointer, so `base` must stay the
// first member.
struct XSource {
  GSource base;
  GPollFD fd;
  Display* display;
  X11Hotkeys* owner;
};

gboolean source_prepare(GSource* s, gint* timeout) {
  *timeout = -1;
  // Xlib may already have read events into its own queue, where the socket no longer shows them;
  // polling alone would leave them waiting for the next key.
  return XPending(reinterpret_cast<XSource*>(s)->display) > 0;
}
gboolean source_check(GSource* s) {
  auto* x = reinterpret_cast<XSource*>(s);
  return (x->fd.revents & G_IO_IN) || XPending(x->display) > 0;
}
gboolean source_dispatch(GSource* s, GSourceFunc, gpointer) {
  reinterpret_cast<XSource*>(s)->owner->dispatch();
  return G_SOURCE_CONTINUE;
}
GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

void X11Hotkeys::CloseDisplay::operator()(Display* display) const { XCloseDisplay(display); }

void X11Hotkeys::DetachSource::operator()(GSource* source) const {
  // Destroying detaches the source from its context, and the unref then gives up the reference
  // from g_source_new.
  g_source_destroy(source);
  g_source_unref(source);
}

X11Hotkeys::X11Hotkeys(const char* display_name) : display_(XOpenDisplay(display_name)) {
  if (!display_) {
    const char* name = display_name ? display_name : g_getenv("DISPLAY");
    no_display_ = std::string("no X display to grab keys on (") + (name ? name : "DISPLAY is not set") + ")";
    return;
  }
  // Held keys then repeat as presses alone, without a release between them.
  Display* display = this->display();
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  detectable_repeat_ = supported;
  // Read once, so that a grab and its later ungrab use the same lock combinations.
  num_lock_ = mask_of(display, {XK_Num_Lock});

  GSource* source = g_source_new(&source_funcs, sizeof(XSource));
  auto* x = reinterpret_cast<XSource*>(source);
  x->display = display;
  x->owner = this;
  x->fd.fd = ConnectionNumber(display);
  x->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  // GLib keeps this pointer and writes the poll result through it, so the descriptor lives inside
  // the source itself.
  g_source_add_poll(source, &x->fd);
  g_source_attach(source, nullptr);
  source_.reset(source);
}

X11Hotkeys::~X11Hotkeys() { unregister_all(); }

shell::Result<void> X11Hotkeys::register_chord(const shell::KeyChord& chord) {
  if (!display_) return shell::fail(no_display_);
  const int keycode = keycode_named(display(), chord.key);
  if (!keycode) return shell::fail("the key of " + chord.text + " is not on this keyboard");
  unsigned modifiers = 0;
  if (chord.shift) modifiers |= ShiftMask;
  if (chord.ctrl) modifiers |= ControlMask;
  if (chord.alt) {
    const unsigned alt = mask_of(display(), {XK_Alt_L, XK_Alt_R, XK_Meta_L});
    if (!alt) return shell::fail("this keyboard has no Alt modifier");
    modifiers |= alt;
  }
  if (chord.super) {
    const unsigned super = mask_of(display(), {XK_Super_L, XK_Super_R});
    if (!super) return shell::fail("this keyboard has no Super modifier");
    modifiers |= super;
  }
  Grab grab{keycode, modifiers, chord.text};
  const Window root = DefaultRootWindow(display());
  int error = 0;
  {
    // Ctrl+Shift is 4 | 1 = 5; with Num Lock on bit 16 the masks grabbed are 5, 7, 21 and 23. If
    // one is refused, all four are released while the trap still catches errors, so no chord stays
    // half grabbed.
    ErrorTrap trap(display());
    // The chord fires whatever the state of Caps Lock and Num Lock.
    for (unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_, LockMask | num_lock_})
      XGrabKey(display(), keycode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    error = trap.sync();
    if (error) ungrab(grab);
  }
  if (error == BadAccess) return shell::fail(chord.text + " is already taken by another program");
  if (error) return shell::fail("the X server refused " + chord.text + " (error " + std::to_string(error) + ")");
  grabs_.push_back(std::move(grab));
  return {};
}

void X11Hotkeys::ungrab(const Grab& grab) {
  const Window root = DefaultRootWindow(display());
  for (unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_, LockMask | num_lock_})
    XUngrabKey(display(), grab.keycode, grab.modifiers | locks, root);
}

void X11Hotkeys::unregister_all() {
  if (!display_ || grabs_.empty()) return;
  ErrorTrap trap(display());
  for (const auto& g : grabs_) ungrab(g);
  grabs_.clear();
}

void X11Hotkeys::dispatch() {
  // One wakeup may bring several events, so the queue is emptied. The display is used again after
  // each handler call, so the handler must not destroy this object.
  while (XPending(display()) > 0) {
    XEvent event;
    XNextEvent(display(), &event);
    handle(event);
  }
}

void X11Hotkeys::handle(XEvent& event) {
  if (event.type != KeyPress && event.type != KeyRelease) return;
  const Grab* grab = nullptr;
  for (const auto& g : grabs_)
    if (g.keycode == static_cast<int>(event.xkey.keycode)) grab = &g;
  if (!grab || !handler_) return;
  // Without detectable repeat a held key arrives as release-press pairs with
  // one time stamp: that pair is no release at all.
  if (event.type == KeyRelease && !detectable_repeat_ && XEventsQueued(display(), QueuedAfterReading)) {
    XEvent next;
    // XPeekEvent blocks on an empty queue, which the count checked above rules out.
    XPeekEvent(display(), &next);
    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
      // The press is consumed along with its release. For a press at 1000 and a repeat pair at
      // 1500, the handler hears only the first press, and later the real release.
      XNextEvent(display(), &next);
      return;
    }
  }
  const std::string text = grab->text;  // the handler may unregister
  handler_(text, event.type == KeyPress);
}

}  // namespace linux_platform
