#include "status_item.h"

#include "ravo/desktop/app_texts.h"

#include <libayatana-appindicator/app-indicator.h>

namespace ravo::desktop::shell {

namespace {

// The indicator's identity on the session bus, and a themed icon every desktop has; the label
// carries the state.
constexpr const char* kIndicatorId = "ravo-tone";
constexpr const char* kIndicatorIcon = "audio-input-microphone";

void runAction(GtkMenuItem*, gpointer data) {
  const auto& action = *static_cast<const std::function<void()>*>(data);
  if (action) action();
}

void addItem(GtkWidget* menu, const char* title, const std::function<void()>& action) {
  GtkWidget* item = gtk_menu_item_new_with_label(title);
  g_signal_connect(item, "activate", G_CALLBACK(runAction), const_cast<std::function<void()>*>(&action));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

StatusItem::~StatusItem() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

void StatusItem::build() {
  indicator_ = app_indicator_new(kIndicatorId, kIndicatorIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  GtkWidget* menu = gtk_menu_new();
  addItem(menu, kShowWindowItem, actions_.showWindow);
  addItem(menu, kStartListeningItem, actions_.startListening);
  addItem(menu, kStopListeningItem, actions_.stopListening);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  addItem(menu, kQuitItem, actions_.quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));

  // No state has arrived yet: the plain title and no tooltip.
  show(states_.display());
}

void StatusItem::listenerState(const std::string& path, const std::string& state) {
  if (states_.update(path, state)) show(states_.display());
}

void StatusItem::show(const StatusDisplay& display) {
  if (indicator_ == nullptr) return;
  // The guide sizes the label's slot for its widest form, so the panel does not jump.
  app_indicator_set_label(indicator_, display.title.c_str(), kStatusTitleActive);
  // AppIndicator has no tooltip of its own; hosts show its title there.
  if (display.tooltip) app_indicator_set_title(indicator_, display.tooltip->c_str());
}

}  // namespace ravo::desktop::shell
