/*
 * Sends a one-way D-Bus call to the desktop's notification service, after checking that some
 * program owns the service's name on the session bus.
 */
#include "ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace mirabox::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

bool DesktopNotifier::available() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(kService).value();
}

bool DesktopNotifier::notify(const std::string& summary, const std::string& body) {
  if (!available()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                     kService, QStringLiteral("Notify"));
  // Notify takes its arguments by position and type, so 0u must stay unsigned; it means that no
  // earlier notice is replaced.
  call << QStringLiteral("Mirabox") << 0u << QStringLiteral("mirabox") << QString::fromStdString(summary)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  // True means the call was queued, not that the notice was shown.
  return QDBusConnection::sessionBus().send(call);
}

}  // namespace mirabox::ui
