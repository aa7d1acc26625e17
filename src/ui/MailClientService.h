// The mail client interface on the session bus: other programs (and a
// second start of mirabox with a mailto: URL or --compose) ask the running
// program for a new message with given recipients, subject, text and
// files. Every request only opens a composition window; nothing is ever
// sent without the user. The service is org.mirabox.MailClientInterface
// (a bus name needs a dot), the object /MailClientInterface, the interface
// org.mirabox.MailClientInterface. Without a session bus there is simply
// no service: that is not an error.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include "app/CompositionRequest.h"

namespace mirabox::ui {

class DesktopApplication;

inline constexpr const char* kMailClientService = "org.mirabox.MailClientInterface";
inline constexpr const char* kMailClientPath = "/MailClientInterface";
inline constexpr const char* kMailClientInterface = "org.mirabox.MailClientInterface";

class MailClientService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mirabox.MailClientInterface")

 public:
  explicit MailClientService(DesktopApplication& app, QObject* parent = nullptr);
  // Registers the object and the name on the bus; false (logged, not
  // shown) when there is no bus or another program has the name.
  bool registerOn(const QDBusConnection& connection);

  // Opens a composer for the request (files attached as the window shows
  // them; unreadable ones are reported).
  void open(const CompositionRequest& request);
  // Hands the request to the program that has the service on the bus;
  // false when none answers.
  static bool handToRunningProgram(const CompositionRequest& request,
                                   const QDBusConnection& connection = QDBusConnection::sessionBus());

 public Q_SLOTS:
  // composeMessageTo:subject:body: and composeMessageTo:subject:cc:bcc:body:
  Q_SCRIPTABLE void composeMessage(const QString& to, const QString& subject, const QString& body);
  Q_SCRIPTABLE void composeMessageWithCopies(const QString& to, const QString& subject, const QString& cc,
                                             const QString& bcc, const QString& body);
  // Everything a request can carry, the files to attach included.
  Q_SCRIPTABLE void composeRequest(const QString& to, const QString& cc, const QString& bcc, const QString& subject,
                                   const QString& body, const QStringList& attachments);
  // A mailto: URL as a link gives it.
  Q_SCRIPTABLE bool composeMailto(const QString& url);

 private:
  DesktopApplication& _app;
};

}  // namespace mirabox::ui
