// The Linux window backend: GTK 3 and WebKitGTK 4.1.
//
// The page is served from the custom scheme "ventrel" at host "localhost"; page calls arrive
// through the script message handler "ventrel" (with reply) on the GTK main thread and go to the
// call queue, which answers each through its reply object once it has run (command bodies on the
// queue's command thread). Events and the window's ping reach the page through script evaluated in
// it. What happens when the web process behind the page ends or hangs is PageRecovery's to decide;
// besides WebKit's own word on the web process, the window watches the page with its ping.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/run_log.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/call_queue.h"
#include "shell/page_address.h"
#include "shell/page_files.h"
#include "shell/page_recovery.h"
#include "shell/scripts.h"

namespace ventrel {

namespace {

constexpr char kScheme[] = "ventrel";
constexpr char kHost[] = "localhost";
constexpr char kHandler[] = "ventrel";
constexpr guint kPingSeconds =
    static_cast<guint>(std::chrono::duration_cast<std::chrono::seconds>(PageRecovery::kPingEvery).count());

// The handler is taken once, at injection, so later changes to window.webkit cannot divert calls.
constexpr std::string_view kTransport =
    "((handler) => (settle) => (text) => handler.postMessage(text).then(settle))"
    "(window.webkit.messageHandlers.ventrel)";

// WebKit's address, or "" where it has none.
std::string_view address_of(const char* uri) { return uri ? uri : ""; }

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

class GtkBackend final : public Backend {
 public:
  std::string page_origin() const override { return std::string(kScheme) + "://" + kHost; }

  Status run(const Launch& launch) override;

  GtkBackend() : ui_tasks_([this] { g_idle_add(&GtkBackend::run_ui_tasks, this); }) {}

  void close_window() override {
    if (window_) gtk_window_close(window_);
  }
  void minimize_window() override { gtk_window_iconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  }
  void start_dragging() override;
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions& options) override;
  void message_dialog(const MessageOptions& options) override { show_message(options, GTK_BUTTONS_OK); }
  bool confirm_dialog(const MessageOptions& options) override {
    return show_message(options, GTK_BUTTONS_OK_CANCEL) == GTK_RESPONSE_OK;
  }
  Status open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error->message;
    g_error_free(error);
    return Error{text};
  }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self);
  static gboolean on_watch(gpointer self);
  // How the call queue answers a page call: through its reply object.
  static CallQueue::Reply reply_to(WebKitScriptMessageReply* reply, JSCContext* context);
  static gboolean run_ui_tasks(gpointer self);
  static void follow_colour_scheme(WebKitWebView* view);
  static void on_scheme_setting(WebKitWebView* view, GParamSpec*, GtkSettings*);
  void send_to_page(const std::string& text);
  gint show_message(const MessageOptions& options, GtkButtonsType buttons);
  void load_page();
  // Carries out what a report that the page hangs led to.
  void follow_hang(PageRecovery::Step step);
  void stop_watch();
  // Carries out what the page recovery decided.
  void follow(PageRecovery::Step step);
  void close_window_once_idle();

  const Launch* launch_ = nullptr;
  UiTasks ui_tasks_;
  std::unique_ptr<CallQueue> calls_;
  PageRecovery recovery_;
  guint watch_ = 0;  // the source of the window's ping, every PageRecovery::kPingEvery
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The last primary-button press on the page, which start_dragging continues.
  struct Press {
    bool valid = false;
    gint x_root = 0, y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
  } press_;
};

void GtkBackend::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  GError* error = nullptr;
  if (origin_of(address_of(webkit_uri_scheme_request_get_uri(request))) != backend->page_origin()) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host: %s", webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Result<ServedFile> served = serve_page_file(backend->launch_->config.page_files,
                                              webkit_uri_scheme_request_get_path(request));
  if (!served) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream owns its copy of the bytes; nothing decompressed stays behind after the response.
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, served->body.size());
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // WebKit decides how to treat a module script from the header, not from the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkBackend::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  // A page that sends anything runs its script: it is not hanging (any more).
  backend->recovery_.page_answered(PageRecovery::Clock::now());
  if (!jsc_value_is_string(value) || !backend->calls_) {
    webkit_script_message_reply_return_error_message(reply, "call refused");
    return TRUE;
  }
  // WebKitGTK does not say which frame posted; the call key only ever reaches the top frame of our
  // origin (the script is injected there alone), so a sub-frame's message carries no valid key.
  CallSource source{origin_of(address_of(webkit_web_view_get_uri(backend->view_))), true};
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  if (backend->launch_->bridge.is_pong(message, source)) {
    JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    return TRUE;
  }
  backend->calls_->deliver(message, source, reply_to(reply, jsc_value_get_context(value)));
  return TRUE;
}

CallQueue::Reply GtkBackend::reply_to(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The reply object and the script context stay with the call until the queue answers it; a
  // call dropped unanswered (the window closed) just lets them go.
  struct Pending {
    Pending(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply(webkit_script_message_reply_ref(reply)), context(JSC_CONTEXT(g_object_ref(context))) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto pending = std::make_shared<Pending>(reply, context);
  return [pending](std::optional<std::string> text) {
    if (!text) {
      webkit_script_message_reply_return_error_message(pending->reply, "call refused");
      return;
    }
    JSCValue* result = jsc_value_new_string(pending->context, text->c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  };
}

gboolean GtkBackend::run_ui_tasks(gpointer self) {
  static_cast<GtkBackend*>(self)->ui_tasks_.run_posted();
  return G_SOURCE_REMOVE;
}

void GtkBackend::send_to_page(const std::string& text) {
  if (!view_) return;
  // Handed over as a JSON string literal: the page parses the text itself.
  const std::string script =
      "window.__VENTREL_EVENT__ && window.__VENTREL_EVENT__(" + nlohmann::json(text).dump() + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (!backend->calls_) return FALSE;
  backend->close_window_once_idle();
  return TRUE;
}

void GtkBackend::close_window_once_idle() {
  calls_->close_once_idle([this] {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

void GtkBackend::on_destroy(GtkWidget*, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  backend->stop_watch();
  if (backend->calls_) backend->calls_->window_gone();
  backend->window_ = nullptr;
  backend->view_ = nullptr;
  gtk_main_quit();
}

// The installer's page is one document for the whole run: reloading it, or going back or forward,
// would take a finished installer back to its start.
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Keeps the editing entries (cut, copy, paste in the path field); drops the navigation ones, and
// the whole menu when nothing else is left.
gboolean GtkBackend::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool useful = false;
  for (GList* item = items; item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        if (!webkit_context_menu_item_is_separator(entry)) useful = true;
        break;
    }
  }
  g_list_free(items);
  return useful ? FALSE : TRUE;
}

// The web process ended (it crashed, or the system ended it for its memory), leaving the last
// picture on screen and no page behind it: WebView2's render process exited. One the window ended
// itself, to reload a page that hangs, is already followed.
void GtkBackend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  run_log::note(std::string("window: the web process ended: ") +
                (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit"
                                                                      : "ended by the window"));
  if (!backend->view_ || !backend->calls_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  backend->follow(backend->recovery_.render_process_exited(PageRecovery::Clock::now()));
}

// WebKit says once that the web process stopped answering, and again when it answers; the
// window's ping repeats the report while it stays silent.
void GtkBackend::on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (!backend->view_ || !backend->calls_) return;
  const auto now = PageRecovery::Clock::now();
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    backend->recovery_.page_answered(now);
    return;
  }
  backend->follow_hang(backend->recovery_.unresponsive(now, backend->calls_->command_running()));
}

gboolean GtkBackend::on_watch(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (!backend->view_ || !backend->calls_) return G_SOURCE_CONTINUE;
  const PageRecovery::Watch watch =
      backend->recovery_.watch(PageRecovery::Clock::now(), backend->calls_->command_running());
  if (watch.ping) backend->send_to_page(Bridge::ping_text());
  backend->follow_hang(watch.step);
  return G_SOURCE_CONTINUE;
}

void GtkBackend::follow_hang(PageRecovery::Step step) {
  if (step == PageRecovery::Step::none) return;
  // A web process that hangs would not take the new load, and would stay behind a box that gives
  // up: it is ended first, and a load starts a new one.
  webkit_web_view_terminate_web_process(view_);
  follow(step);
}

void GtkBackend::stop_watch() {
  if (watch_) g_source_remove(std::exchange(watch_, 0));
}

// Without a browser process of its own, the web view knows two of the steps: the others
// (remake_web_view, wait) follow WebView2's browser process only.
void GtkBackend::follow(PageRecovery::Step step) {
  if (step != PageRecovery::Step::reload && step != PageRecovery::Step::give_up) return;
  calls_->page_replaced();
  if (step == PageRecovery::Step::reload) return load_page();
  present_give_up(ui_tasks_, launch_->config.window.title,
                  {[this] { return window_ != nullptr; },
                   [this](const MessageOptions& box) { show_message(box, GTK_BUTTONS_OK); },
                   [this] { close_window_once_idle(); }});
}

void GtkBackend::load_page() {
  const std::string root = page_root(launch_->config.window);
  recovery_.page_loading(root, PageRecovery::Clock::now());
  webkit_web_view_load_uri(view_, root.c_str());
}

gboolean GtkBackend::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) {
    backend->press_ = {true, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

void GtkBackend::start_dragging() {
  // The call arrives after the press. When the button is already up again (a quick click), a move
  // begun now would have no button to end it: the window manager would swallow the next click.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  GdkModifierType buttons = static_cast<GdkModifierType>(0);
  gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window_)), nullptr, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return;
  gint x = press_.x_root, y = press_.y_root;
  guint32 time = press_.time;
  if (!press_.valid) {
    gdk_device_get_position(pointer, nullptr, &x, &y);
    time = GDK_CURRENT_TIME;
  }
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, time);
}

std::optional<std::vector<std::string>> GtkBackend::open_dialog(const OpenDialogOptions& options) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title ? options.title->c_str() : "", window_, action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL,
                                                  options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.default_path) gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());

  std::optional<std::vector<std::string>> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next) {
      chosen->emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

gint GtkBackend::show_message(const MessageOptions& options, GtkButtonsType buttons) {
  GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(options.kind), buttons, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

// Outside the page's rounded frame the view's own background shows, white by default. In the
// dark scheme it takes the frame's dark colour instead (opaque, like the window). The scheme is
// decided as WebKitGTK decides the page's prefers-color-scheme: the application's dark preference,
// else a GTK_THEME ending in a dark variant, else a theme name ending in -dark.
void GtkBackend::follow_colour_scheme(WebKitWebView* view) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(view));
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  auto dark_name = [](const char* name, bool colon_variant) {
    return name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark") ||
                    (colon_variant && g_str_has_suffix(name, ":dark")));
  };
  const char* theme_variable = g_getenv("GTK_THEME");
  const bool dark = prefer_dark || (theme_variable ? dark_name(theme_variable, true) : dark_name(theme_name, false));
  g_free(theme_name);
  const GdkRGBA background = dark ? GdkRGBA{0x1f / 255.0, 0x1f / 255.0, 0x1f / 255.0, 1} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &background);
}

void GtkBackend::on_scheme_setting(WebKitWebView* view, GParamSpec*, GtkSettings*) { follow_colour_scheme(view); }

Status GtkBackend::run(const Launch& launch) {
  launch_ = &launch;
  const AppConfig& config = launch.config;
  const WindowConfig& settings = config.window;
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"GTK could not be initialised (no display?)"};

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  gtk_window_set_position(window_, settings.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(window_, settings.decorations);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_deletable(window_, settings.closable);
  gtk_window_set_accept_focus(window_, settings.focus);
  // Rounded corners need an alpha channel, which only a compositor can show.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
  if (gdk_screen_is_composited(screen)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
  }
  GBytes* icon_bytes = g_bytes_new_static(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);
  g_bytes_unref(icon_bytes);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, &GtkBackend::serve, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string origin = page_origin();
  const std::string allowed = origin + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  const std::string script = page_init_script(launch.bridge.call_key(), origin, kTransport);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr)) {
    return Error{"the page's message handler could not be registered"};
  }
  g_signal_connect(content, "script-message-with-reply-received::ventrel", G_CALLBACK(&GtkBackend::on_message),
                   this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  follow_colour_scheme(view_);
  GtkSettings* gtk_settings = gtk_widget_get_settings(GTK_WIDGET(view_));
  for (const char* signal : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
    // Tied to the view: disconnected when it goes.
    g_signal_connect_object(gtk_settings, signal, G_CALLBACK(&GtkBackend::on_scheme_setting), view_, G_CONNECT_SWAPPED);
  }
  WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_zoom_text_only(web_settings, FALSE);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkBackend::on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(&GtkBackend::on_responsiveness), this);

  calls_ = std::make_unique<CallQueue>(
      launch.bridge, [this](std::function<void()> task) { ui_tasks_.post(std::move(task)); },
      [this](const std::string& text) { send_to_page(text); });

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkBackend::on_destroy), this);
  run_log::note(std::string("window: created, WebKitGTK ") + std::to_string(webkit_get_major_version()) + "." +
                std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                (settings.visible ? "" : ", not shown"));
  load_page();
  watch_ = g_timeout_add_seconds(kPingSeconds, &GtkBackend::on_watch, this);
  if (settings.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_main();
  // Waits for a body that is still running: the process never ends in the middle of one.
  calls_.reset();
  window_ = nullptr;
  view_ = nullptr;
  if (recovery_.given_up()) return Error{gave_up_line()};
  return {};
}

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace ventrel
