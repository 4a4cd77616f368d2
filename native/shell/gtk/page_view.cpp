#include "shell/gtk/page_view.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace gtkshell {

namespace {

constexpr const char* kHandler = "tembrolin";

// What the signal handlers of one view need. Owned by the view; the
// content manager's handler is cut when the view is destroyed.
struct PageLink {
  std::string label;
  PageDeps deps;
  WebKitWebView* view = nullptr;
};

using ReplyRef = shell::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using JsRef = shell::Owned<JSCContext, g_object_unref>;

// One message reply, answered or released exactly once. Async commands
// answer later on the main thread; whoever drops the last copy of the
// responder may be a worker, so the release goes through the main thread.
class PendingReply {
 public:
  PendingReply(shell::MainThread& main, WebKitScriptMessageReply* reply, JSCContext* js)
      : main_(main), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!reply_) return;
    // An unanswered message (not an invoke) still settles the page's promise.
    if (main_.is_main()) {
      settle(std::move(reply_), std::move(js_), "null");
    } else {
      // A closure must be copyable, so the two cross as plain pointers; one
      // refused once the loop has ended is left to the exiting process.
      main_.post([reply = reply_.release(), js = js_.release()] { settle(ReplyRef(reply), JsRef(js), "null"); });
    }
  }

  // Main thread.
  void answer(const std::string& json) {
    if (reply_) settle(std::move(reply_), std::move(js_), json.c_str());
  }

 private:
  // The reply goes as its JSON text, which the page script parses: a string
  // crosses to the web process far cheaper than an object built from it here.
  static void settle(ReplyRef reply, JsRef js, const char* json) {
    g_autoptr(JSCValue) value = jsc_value_new_string(js.get(), json);
    webkit_script_message_reply_return_value(reply.get(), value);
  }

  shell::MainThread& main_;
  ReplyRef reply_;
  JsRef js_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, PageLink* link) {
  auto pending = std::make_shared<PendingReply>(link->deps.main, reply, jsc_value_get_context(message));
  g_autofree gchar* text = jsc_value_to_string(message);
  const gchar* uri = webkit_web_view_get_uri(link->view);
  link->deps.bridge.receive(link->label, uri ? uri : "", text ? text : "", [pending](const shell::Reply& r) {
    pending->answer(r.wire());
  });
  return TRUE;
}

const char* request_uri(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Navigation actions do not say which frame they target, so a top-level
// document from elsewhere is refused at its response; sub-frames (the
// sandboxed mini-apps) load freely.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          PageLink* link) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      std::string uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      webkit_policy_decision_ignore(decision);
      if (shell::opens_externally(uri)) link->deps.launcher.open_url(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (shell::is_own_origin(link->deps.own_origin, uri ? uri : "")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default: return FALSE;
  }
}

// A refused or failed top-level load keeps the page it left instead of
// showing an error page from elsewhere.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, PageLink* link) {
  return shell::is_own_origin(link->deps.own_origin, failing_uri ? failing_uri : "") ? FALSE : TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, PageLink*) { return nullptr; }

void on_destroy(GtkWidget* widget, PageLink* link) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget));
  if (manager) g_signal_handlers_disconnect_by_data(manager, link);
}

// Features are looked up by name: a WebKit without this one just lacks it.
void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // The compositor redraws only what changed: otherwise each small change
  // recomposites the whole window, which costs much on a software renderer.
  enable_feature(settings, "UseDamagingInformationForCompositing");
  if (env_is("TEMBROLIN_DEVTOOLS", "1")) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  return settings;
}

}  // namespace

ViewConfig make_view_config(WebKitWebContext* context) {
  WebKitSettings* uncomposited = new_settings();
  webkit_settings_set_hardware_acceleration_policy(uncomposited, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  return {context,
          ViewConfig::Settings(new_settings()),
          ViewConfig::Settings(uncomposited),
          ViewConfig::Policies(policies),
          {}};
}

WebKitWebView* create_page_view(const ViewConfig& config, WebKitWebView* related, const std::string& label,
                                const PageDeps& deps, bool composited) {
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  auto* link = new PageLink{label, deps};

  std::string script = deps.bridge.page_script(label);
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  if (!config.extra_script.empty()) {
    g_autoptr(WebKitUserScript) extra =
        webkit_user_script_new(config.extra_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, extra);
  }

  // The detailed signal must name the handler exactly as registered.
  g_signal_connect(manager, "script-message-with-reply-received::tembrolin", G_CALLBACK(on_message), link);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, nullptr);

  WebKitSettings* settings = (composited ? config.settings : config.uncomposited).get();
  WebKitWebsitePolicies* policies = config.policies.get();
  GObject* object =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", manager,
                                      "settings", settings, "website-policies", policies, nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", config.context, "user-content-manager",
                                      manager, "settings", settings, "website-policies", policies, nullptr));
  auto* view = WEBKIT_WEB_VIEW(object);
  link->view = view;
  g_object_set_data_full(object, "tembrolin-page", link, [](gpointer p) { delete static_cast<PageLink*>(p); });
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), link);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), link);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), link);
  g_signal_connect(view, "create", G_CALLBACK(on_create), link);
  return view;
}

}  // namespace gtkshell
