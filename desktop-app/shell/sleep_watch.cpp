/*
 * Turns logind's sleep signal into two plain callbacks. start stores them and asks for the system
 * bus without blocking; busReady passes the connection to connected, which subscribes, and from
 * then on signalled checks the message and prepareForSleep picks the callback. stop undoes
 * whichever stage was reached, and the destructor calls it, because the pending request and the
 * subscription both hold a bare pointer to the object.
 */
#include "sleep_watch.h"

#include <gio/gio.h>

#include <utility>

namespace ravo::desktop::shell {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kPrepareForSleep = "PrepareForSleep";

void busReady(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;  // no system bus, or the watch was stopped (cancelled) meanwhile
  static_cast<SleepWatch*>(data)->connected(bus);
}

void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  // g_variant_get needs a matching type, so a signal of another shape is dropped here.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  static_cast<SleepWatch*>(data)->prepareForSleep(sleeping != FALSE);
}

}  // namespace

void SleepWatch::start(std::function<void()> willSleep, std::function<void()> didWake) {
  // started_ stays true after stop, so a watch runs once in its life.
  if (started_) return;
  started_ = true;
  willSleep_ = std::move(willSleep);
  didWake_ = std::move(didWake);
  connecting_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SYSTEM, connecting_, busReady, this);
}

void SleepWatch::connected(GDBusConnection* bus) {
  bus_ = bus;
  // Filtering on logind's name: only logind itself may put the application to sleep.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kLogindName, kLogindManager, kPrepareForSleep, kLogindPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signalled, this, nullptr);
}

void SleepWatch::prepareForSleep(bool sleeping) {
  const auto& handler = sleeping ? willSleep_ : didWake_;
  if (handler) handler();
}

void SleepWatch::stop() {
  // Once cancelled, a late bus reply finishes with null and busReady leaves this object alone.
  if (connecting_ != nullptr) {
    g_cancellable_cancel(connecting_);
    g_object_unref(connecting_);
    connecting_ = nullptr;
  }
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    g_object_unref(bus_);
    bus_ = nullptr;
  }
}

}  // namespace ravo::desktop::shell
