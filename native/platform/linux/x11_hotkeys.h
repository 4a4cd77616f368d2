// Global key chords on X11: passive grabs on the root window over a
// connection of our own, read from the GLib main loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/ports.h"

typedef struct _XDisplay Display;
typedef struct _GSource GSource;
typedef union _XEvent XEvent;

namespace linux_platform {

class X11Hotkeys : public shell::Hotkeys {
 public:
  // Connects to $DISPLAY (or `display_name`); without a display every
  // registration is refused with the reason.
  explicit X11Hotkeys(const char* display_name = nullptr);
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  shell::Status register_chord(const shell::KeyChord& chord) override;
  void unregister_all() override;

  // Reads what the connection has queued; the main loop's source calls it.
  void dispatch();

 private:
  struct Grab {
    int keycode;
    unsigned modifiers;  // without the lock masks
    std::string text;
  };
  void handle(XEvent& event);
  void ungrab(const Grab& grab);
  Display* display() const { return display_.get(); }

  // Released by the library's own calls, kept out of this header.
  struct CloseDisplay {
    void operator()(Display* display) const;
  };
  struct DetachSource {
    void operator()(GSource* source) const;
  };

  // The source reads the display: it goes first.
  std::unique_ptr<Display, CloseDisplay> display_;
  std::string no_display_;
  std::unique_ptr<GSource, DetachSource> source_;
  bool detectable_repeat_ = false;
  unsigned num_lock_ = 0;
  std::vector<Grab> grabs_;
  Handler handler_;
};

}  // namespace linux_platform
