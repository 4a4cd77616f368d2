#include "shell/gtk/window_host.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/native_window.h"
#include "shell/gtk/page_view.h"
#include "shell/owned.h"

namespace gtkshell {

struct WindowHost::Entry {
  WindowHost* host;
  std::string label;
  GtkWindow* window;
  WebKitWebView* view;
  bool resizable;
  bool transparent;
  std::vector<std::string> effects;                  // recorded only: GTK windows have no materials
  std::optional<std::pair<int32_t, int32_t>> outer;  // the last position told of
  bool ignore_cursor = false;
  bool ended = false;  // its web process ended, and its page was not loaded again since
  std::string page_url;
  // Shown in the window in place of the view, which is then held here.
  GtkWidget* notice = nullptr;
  shell::Owned<WebKitWebView, g_object_unref> parked;
  std::function<void()> pressed;
};

struct WindowHost::Shared {
  ViewConfig views;
  gboolean desktop_prefers_dark = FALSE;
};

namespace {

// An empty input shape lets every pointer event fall through to what is below.
void apply_input_shape(GtkWindow* window, bool ignore) {
  if (ignore) {
    const shell::Owned<cairo_region_t, cairo_region_destroy> none(cairo_region_create());
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), none.get());
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nullptr);
  }
}

bool names(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

GdkRGBA to_gdk(const shell::Rgba& c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

shell::WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return shell::WebProcessEnd::exceeded_memory_limit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return shell::WebProcessEnd::terminated_by_api;
    default: return shell::WebProcessEnd::crashed;
  }
}

// The notice fills the window with the theme's background (the window itself
// paints nothing) and centres its text and button.
GtkWidget* notice_widget(const shell::Notice& notice, GtkWidget** button) {
  GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(area), GTK_STYLE_CLASS_BACKGROUND);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(column, TRUE);
  GtkWidget* text = gtk_label_new(notice.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 56);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  *button = gtk_button_new_with_label(notice.button.c_str());
  gtk_widget_set_halign(*button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(column), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), *button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), column, TRUE, TRUE, 0);
  return area;
}

}  // namespace

WindowHost::WindowHost(WebContext& web, const shell::AppContext& ctx, shell::MainThread& main,
                       shell::Launcher& launcher, HostOptions options)
    : shared_(std::make_unique<Shared>()), ctx_(ctx), main_(main), launcher_(launcher),
      related_views_(options.related_views), own_process_(std::move(options.own_process)),
      uncomposited_(std::move(options.uncomposited)) {
  shared_->views = make_view_config(web.get());
  shared_->views.extra_script = std::move(options.extra_script);
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &shared_->desktop_prefers_dark,
               nullptr);
}

WindowHost::~WindowHost() {
  closing_ = true;
  for (auto& [label, entry] : entries_) {
    gtk_widget_destroy(GTK_WIDGET(entry->window));
    release_parked_view(*entry);
  }
  entries_.clear();
}

bool WindowHost::open(const shell::WindowDef& def) {
  if (!bridge_ || entries_.count(def.label)) return false;
  WebKitWebView* related = shared_process_view(def.label);
  PageDeps deps{*bridge_, main_, launcher_, ctx_.own_origin};
  WebKitWebView* view = create_page_view(shared_->views, related, def.label, deps, !names(uncomposited_, def.label));

  const bool transparent = def.transparent || def.transparent_background;
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  GtkWindow* window = create_native_window(def);
  add_page(window, GTK_WIDGET(view), def);

  auto entry = std::make_unique<Entry>(Entry{this, def.label, window, view, def.resizable, transparent, {}});
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowHost::on_destroy), entry.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(&WindowHost::on_configure), entry.get());
  g_signal_connect(window, "map-event", G_CALLBACK(&WindowHost::on_map), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(&WindowHost::on_delete), entry.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&WindowHost::on_web_process_terminated), entry.get());
  entry->page_url = shell::page_url(ctx_, def.page);
  const std::string& url = entry->page_url;
  entries_.emplace(def.label, std::move(entry));

  // Realized but unmapped: the window exists for the desktop, and the page
  // lays out at its real size while hidden.
  gtk_widget_realize(GTK_WIDGET(window));
  webkit_web_view_load_uri(view, url.c_str());
  return true;
}

bool WindowHost::has_own_process(std::string_view label) const { return !related_views_ || names(own_process_, label); }

// A view of the shared web process for `label` to join; none for the first
// one, which starts it, and for a window with a process of its own.
WebKitWebView* WindowHost::shared_process_view(std::string_view label) const {
  if (has_own_process(label)) return nullptr;
  for (const auto& [other, entry] : entries_) {
    if (!has_own_process(other)) return entry->view;
  }
  return nullptr;
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// pointer is good only until the window is destroyed.
WindowHost::Entry* WindowHost::find(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second.get();
}

void WindowHost::on_destroy(GtkWidget*, Entry* entry) {
  WindowHost* host = entry->host;
  if (host->closing_) return;
  release_parked_view(*entry);
  const std::string label = entry->label;
  host->entries_.erase(label);
  if (host->destroyed_) host->destroyed_(label);
}

int WindowHost::on_delete(GtkWidget*, void*, Entry* entry) {
  WindowHost* host = entry->host;
  if (host->closing_ || !host->close_requested_) return FALSE;
  return host->close_requested_(entry->label) ? TRUE : FALSE;
}

// GTK reports moves and resizes alike; only a new position is a move.
int WindowHost::on_configure(GtkWidget* widget, void*, Entry* entry) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || entry->host->closing_ || !entry->host->moved_) return FALSE;
  int x = 0, y = 0;
  gdk_window_get_root_origin(gdk_window, &x, &y);
  const int f = gdk_window_get_scale_factor(gdk_window);
  const std::pair<int32_t, int32_t> outer{x * f, y * f};
  if (entry->outer == outer) return FALSE;
  entry->outer = outer;
  entry->host->moved_(entry->label, outer.first, outer.second);
  return FALSE;
}

GtkWindow* WindowHost::native_window(std::string_view label) const {
  Entry* e = find(label);
  return e ? e->window : nullptr;
}

bool WindowHost::exists(std::string_view label) const { return find(label) != nullptr; }

bool WindowHost::is_visible(std::string_view label) const {
  Entry* e = find(label);
  // This is GTK's own visible flag, so a minimized window still counts as visible.
  return e && gtk_widget_get_visible(GTK_WIDGET(e->window));
}

void WindowHost::show(std::string_view label) {
  if (Entry* e = find(label)) gtk_widget_show(GTK_WIDGET(e->window));
}

void WindowHost::hide(std::string_view label) {
  if (Entry* e = find(label)) gtk_widget_hide(GTK_WIDGET(e->window));
}

void WindowHost::focus(std::string_view label) {
  if (Entry* e = find(label)) present(e->window);
}

void WindowHost::unminimize(std::string_view label) {
  if (Entry* e = find(label)) gtk_window_deiconify(e->window);
}

void WindowHost::close(std::string_view label) {
  // Asks as the title bar's close button would, so a delete-event handler can still refuse; the
  // entry stays until the window is really destroyed.
  if (Entry* e = find(label)) gtk_window_close(e->window);
}

void WindowHost::set_size(std::string_view label, int width, int height) {
  Entry* e = find(label);
  if (!e) return;
  // The fixed size is changed before the resize, so that the old limits do not hold the window
  // back.
  if (!e->resizable) set_fixed_size(e->window, width, height);
  gtk_window_resize(e->window, width, height);
}

// GTK places windows in its own units: physical pixels over the scale factor.
void WindowHost::set_position(std::string_view label, int x, int y) {
  Entry* e = find(label);
  if (!e) return;
  const double f = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
  // Rounds down on both sides of zero: at scale 2, x = -3 gives -2, where a plain cast would give
  // -1. An odd x = 201 gives 100, which on_configure reports as 200.
  gtk_window_move(e->window, static_cast<int>(std::floor(x / f)), static_cast<int>(std::floor(y / f)));
}

void WindowHost::set_ignore_cursor(std::string_view label, bool ignore) {
  Entry* e = find(label);
  if (!e) return;
  // Remembered so that on_map can apply it again after a hide and show.
  e->ignore_cursor = ignore;
  apply_input_shape(e->window, ignore);
}

// The window manager's frame takes the window's input shape only from a
// change it sees while managing the window: set it again on every map.
int WindowHost::on_map(GtkWidget*, void*, Entry* entry) {
  if (entry->ignore_cursor) apply_input_shape(entry->window, true);
  return FALSE;
}

namespace {

gboolean clear_urgency(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

}  // namespace

// X11 keeps the hint until it is cleared: clear it once the user comes to
// the window, as an informational request ends by itself elsewhere.
void WindowHost::request_attention(std::string_view label, bool on) {
  Entry* e = find(label);
  if (!e) return;
  gtk_window_set_urgency_hint(e->window, on);
  // Looks for the handler by its function, so repeated requests connect it only once. It stays
  // connected afterwards and merely clears a hint that may already be off.
  const bool connected = g_signal_handler_find(e->window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                               reinterpret_cast<gpointer>(clear_urgency), nullptr) != 0;
  if (on && !connected) g_signal_connect(e->window, "focus-in-event", G_CALLBACK(clear_urgency), nullptr);
}

// GTK3 has one colour-scheme preference per application, not per window.
void WindowHost::set_theme(std::string_view label, std::optional<std::string> theme) {
  if (!find(label)) return;
  // No theme, or a name other than the two below, brings back the desktop's own preference. The
  // label only has to exist; the change reaches all windows.
  gboolean dark = shared_->desktop_prefers_dark;
  if (theme == "dark") dark = TRUE;
  if (theme == "light") dark = FALSE;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void WindowHost::set_background_color(std::string_view label, std::optional<shell::Rgba> color) {
  Entry* e = find(label);
  if (!e) return;
  // Without a colour the view returns to its default: clear for a transparent window, opaque white
  // for the others.
  GdkRGBA rgba = color ? to_gdk(*color) : (e->transparent ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1});
  webkit_web_view_set_background_color(e->view, &rgba);
}

void WindowHost::set_effects(std::string_view label, const std::vector<std::string>& effects) {
  if (Entry* e = find(label)) e->effects = effects;
}

void WindowHost::start_dragging(std::string_view label) {
  if (Entry* e = find(label)) begin_move_drag(e->window);
}

void WindowHost::deliver(std::string_view label, const std::string& message) {
  Entry* e = find(label);
  if (!e) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // A GVariant string must be UTF-8; the core's JSON text is, this only makes sure.
  g_variant_dict_insert_value(&args, shell::kPageMessageArgument,
                              g_variant_new_take_string(g_utf8_make_valid(message.data(), gssize(message.size()))));
  // WebKit leaves the floating reference alone: unowned here, every message's arguments would stay.
  g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(
      e->view, shell::kPageMessageBody.data(), gssize(shell::kPageMessageBody.size()), arguments, nullptr, nullptr,
      nullptr, nullptr, nullptr);
}

void WindowHost::on_web_process_terminated(void*, int reason, Entry* entry) {
  WindowHost* host = entry->host;
  if (host->closing_) return;
  entry->ended = true;
  if (host->process_ended_)
    host->process_ended_(end_of(static_cast<WebKitWebProcessTerminationReason>(reason)), entry->label);
}

void WindowHost::reload_pages() {
  for (auto& [label, entry] : entries_) {
    put_page_back(*entry);
    if (!entry->ended) continue;
    entry->ended = false;
    webkit_web_view_load_uri(entry->view, entry->page_url.c_str());
  }
}

std::vector<std::string> WindowHost::ended_pages() const {
  std::vector<std::string> labels;
  for (const auto& [label, entry] : entries_) {
    if (entry->ended) labels.push_back(label);
  }
  return labels;
}

void WindowHost::show_notice(std::string_view label, const shell::Notice& notice, std::function<void()> pressed) {
  Entry* e = find(label);
  if (!e) return;
  if (e->notice) {
    gtk_widget_destroy(e->notice);
  } else {
    e->parked.reset(WEBKIT_WEB_VIEW(g_object_ref(e->view)));
    gtk_container_remove(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
  }
  GtkWidget* button = nullptr;
  e->notice = notice_widget(notice, &button);
  e->pressed = std::move(pressed);
  g_signal_connect(button, "clicked", G_CALLBACK(&WindowHost::on_notice_pressed), e);
  gtk_container_add(GTK_CONTAINER(e->window), e->notice);
  gtk_widget_show_all(e->notice);
  gtk_widget_grab_focus(button);
}

// The press takes the button away with its notice: act from the main loop,
// not inside the button's own signal.
void WindowHost::on_notice_pressed(GtkWidget*, Entry* entry) {
  if (entry->pressed) entry->host->main_.post(entry->pressed);
}

void WindowHost::put_page_back(Entry& entry) {
  if (!entry.notice) return;
  gtk_widget_destroy(entry.notice);
  entry.notice = nullptr;
  entry.pressed = nullptr;
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
  entry.parked.reset();
}

void WindowHost::release_parked_view(Entry& entry) {
  if (!entry.notice) return;
  entry.notice = nullptr;
  gtk_widget_destroy(GTK_WIDGET(entry.view));
  entry.parked.reset();
}

std::vector<std::string> WindowHost::labels() const {
  // A copy in label order, so the caller may open or close windows while going through it.
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [label, entry] : entries_) out.push_back(label);
  return out;
}

}  // namespace gtkshell
