// Desktop notifications through the freedesktop notification service on
// the session bus (GDBus).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <set>

#include "shell/owned.h"
#include "shell/ports.h"

namespace linux_platform {

class DbusNotifier : public shell::Notifier {
 public:
  // Main thread. Without a session bus every status reads as denied.
  DbusNotifier();
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  // Granted while the service has an owner or the bus can start one.
  void status(std::function<void(int)> answer) override;
  // The desktop asks nobody: the same answer as the status.
  void request(std::function<void(std::optional<bool>)> answer) override;
  void show(const shell::NotificationText& text, std::function<void(shell::Status)> done) override;
  void on_click(std::function<void()> clicked) override;

 private:
  static void action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer self);
  static void closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     gpointer self);
  friend struct NotifyCall;
  GDBusConnection* bus() const { return bus_.get(); }

  shell::Owned<GDBusConnection, g_object_unref> bus_;
  guint action_watch_ = 0;
  guint closed_watch_ = 0;
  // Ids of the notifications shown here; main thread.
  std::set<guint32> shown_;
  std::function<void()> clicked_;
};

}  // namespace linux_platform
