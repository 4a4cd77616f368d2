/*
 * Shows a notification through two chained asynchronous calls: GetCapabilities decides between
 * plain and markup text, then Notify sends it and returns an id. A heap-allocated NotifyCall
 * travels through both and reports the result at the end. The ids are kept in shown_, which ties
 * the two signal handlers to this program's own notifications: a click on a known id runs the
 * stored callback, and a closing removes the id.
 */
#include "platform/linux/dbus_notifier.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/bus_names.h"

namespace linux_platform {

namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* IFACE = "org.freedesktop.Notifications";
constexpr int CALL_TIMEOUT_MS = 10000;
constexpr const char* APP_NAME = "Tembrolin";

// Null stands for a failed GetCapabilities call and reads as not supported, so the plain body is
// sent.
bool has_capability(GVariant* caps, const char* wanted) {
  if (!caps) return false;
  g_autoptr(GVariantIter) list = nullptr;
  g_variant_get(caps, "(as)", &list);
  bool found = false;
  const gchar* cap = nullptr;
  while (!found && g_variant_iter_next(list, "&s", &cap)) found = g_strcmp0(cap, wanted) == 0;
  return found;
}

}  // namespace

// One notification on its way: capabilities first, then Notify.
struct NotifyCall {
  DbusNotifier* self;
  shell::NotificationText text;
  std::function<void(shell::Status)> done;

  static void got_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
    // Takes the call back from the raw pointer, so that it is freed on return unless it is
    // released to the next step.
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    g_autoptr(GVariant) caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    const bool markup = has_capability(caps, "body-markup");
    const std::string& body = markup ? call->text.body_markup : call->text.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions come in pairs of key and label. The key \"default\" is the one reported when the
    // notification itself is clicked, and action_invoked waits for it.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    // Id 0 asks for a new notification instead of replacing one, and -1 leaves the display time to
    // the service. The result is a floating reference that the call below takes over, so it is not
    // released here.
    GVariant* args = g_variant_new("(susssasa{sv}i)", APP_NAME, 0u, "", call->text.title.c_str(), body.c_str(),
                                   &actions, nullptr, -1);
    NotifyCall* next = call.release();
    g_dbus_connection_call(G_DBUS_CONNECTION(bus), NAME, PATH, IFACE, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, notified, next);
  }

  static void notified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
      call->done(shell::fail(error ? error->message : "the notification service did not answer"));
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    // From here on, clicks on this id are recognised.
    call->self->shown_.insert(id);
    call->done(shell::Status{});
  }
};

DbusNotifier::DbusNotifier() {
  bus_.reset(session_bus_or_null());
  // With no bus both watch ids stay 0 and the destructor has nothing to unsubscribe.
  if (!bus_) return;
  action_watch_ = g_dbus_connection_signal_subscribe(bus(), NAME, IFACE, "ActionInvoked", PATH, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, action_invoked, this, nullptr);
  closed_watch_ = g_dbus_connection_signal_subscribe(bus(), NAME, IFACE, "NotificationClosed", PATH, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, closed, this, nullptr);
}

DbusNotifier::~DbusNotifier() {
  if (!bus_) return;
  // The subscriptions hold this object as a raw pointer, so they must end before it does.
  g_dbus_connection_signal_unsubscribe(bus(), action_watch_);
  g_dbus_connection_signal_unsubscribe(bus(), closed_watch_);
}

void DbusNotifier::status(std::function<void(int)> answer) {
  const bool there = bus_can_reach(bus(), NAME);
  // 2 means granted and 1 denied; request() counts 2 and above as a yes.
  answer(there ? 2 : 1);
}

void DbusNotifier::request(std::function<void(std::optional<bool>)> answer) {
  // Capturing by reference works only because status() answers before it returns.
  status([&answer](int s) { answer(s >= 2); });
}

// Without a bus, done runs before this returns; otherwise it runs later, from notified.
void DbusNotifier::show(const shell::NotificationText& text, std::function<void(shell::Status)> done) {
  if (!bus_) {
    done(shell::fail("There is no session bus to reach the notification service on."));
    return;
  }
  auto* call = new NotifyCall{this, text, std::move(done)};
  g_dbus_connection_call(bus(), NAME, PATH, IFACE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, NotifyCall::got_capabilities, call);
}

void DbusNotifier::on_click(std::function<void()> clicked) { clicked_ = std::move(clicked); }

void DbusNotifier::action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* params, gpointer data) {
  auto* self = static_cast<DbusNotifier*>(data);
  guint32 id = 0;
  const gchar* action = nullptr;
  // Checked first because g_variant_get needs a format that matches the value's type.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  g_variant_get(params, "(u&s)", &id, &action);
  // The service may also signal notifications of other programs, so an id not in shown_ is
  // ignored.
  if (g_strcmp0(action, "default") != 0 || !self->shown_.count(id)) return;
  if (self->clicked_) self->clicked_();
}

void DbusNotifier::closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
  auto* self = static_cast<DbusNotifier*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  // Erasing an id that was never stored does nothing.
  self->shown_.erase(id);
}

}  // namespace linux_platform
