/*
 * Turns requests from the session bus into composition windows, and passes requests to an already
 * running program. The scriptable slots all build a CompositionRequest and end in open(), the
 * plain ones by way of composeRequest() and composeMailto() by parsing its URL.
 * handToRunningProgram() is the sending side: it calls composeRequest() on whichever program owns
 * the service name.
 */
#include "ui/MailClientService.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

#include "app/Composer.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "ui/ComposerWindow.h"
#include "ui/DesktopApplication.h"

namespace mirabox::ui {

namespace {
std::string s(const QString& text) { return text.toStdString(); }
}  // namespace

MailClientService::MailClientService(DesktopApplication& app, QObject* parent) : QObject(parent), _app(app) {}

bool MailClientService::registerOn(const QDBusConnection& connection) {
  // The copy refers to the same bus connection; it is needed because registering is not possible
  // through a const reference.
  QDBusConnection bus(connection);
  if (!bus.isConnected()) return false;
  // The object is registered before the name, so a caller that finds the name also finds the
  // object. Only slots marked Q_SCRIPTABLE are exported; open() and registerOn() cannot be called
  // from the bus.
  if (!bus.registerObject(kMailClientPath, this, QDBusConnection::ExportScriptableSlots)) {
    TQ_LOG_WARNING("MailClientService", "The mail client interface could not be made: %s",
                   s(bus.lastError().message()).c_str());
    return false;
  }
  if (!bus.registerService(kMailClientService)) {
    TQ_LOG_WARNING("MailClientService", "Another program has the mail client interface: %s",
                   s(bus.lastError().message()).c_str());
    // Undoes the first step, so that a failed registration leaves nothing exported.
    bus.unregisterObject(kMailClientPath);
    return false;
  }
  return true;
}

void MailClientService::open(const CompositionRequest& request) {
  std::vector<std::string> unreadable;
  auto composer = request.composer(&unreadable);
  // The window opens even when some files could not be read; the alert that names them follows.
  _app.openComposer(composer);
  if (!unreadable.empty())
    tq::ErrorHandler::mainHandler().presenter()->showAlert(
        tq::localized("Attach"),
        tq::localized("These files could not be attached:") + "\n" + tq::join(unreadable, "\n"));
}

void MailClientService::composeMessage(const QString& to, const QString& subject, const QString& body) {
  composeMessageWithCopies(to, subject, QString(), QString(), body);
}

void MailClientService::composeMessageWithCopies(const QString& to, const QString& subject, const QString& cc,
                                                 const QString& bcc, const QString& body) {
  // The order changes here: subject comes second in this slot but fourth in composeRequest(). All
  // are strings, so the compiler would not notice a mix-up.
  composeRequest(to, cc, bcc, subject, body, {});
}

void MailClientService::composeRequest(const QString& to, const QString& cc, const QString& bcc, const QString& subject,
                                       const QString& body, const QStringList& attachments) {
  CompositionRequest request;
  request.to = s(to);
  request.cc = s(cc);
  request.bcc = s(bcc);
  // Recipients and subject are single header lines, so each newline becomes a space: "a\nb" turns
  // into "a b". The body keeps its line breaks.
  for (std::string* field : {&request.to, &request.cc, &request.bcc}) tq::replaceAll(*field, "\n", " ");
  request.subject = s(subject);
  tq::replaceAll(request.subject, "\n", " ");
  request.body = s(body);
  for (const QString& path : attachments) request.attachments.push_back(s(path));
  open(request);
}

bool MailClientService::composeMailto(const QString& url) {
  std::string why;
  auto request = CompositionRequest::withMailtoURL(s(url), &why);
  if (!request) {
    // The reason is only logged; the caller learns of the refusal from the result.
    TQ_LOG_WARNING("MailClientService", "%s", why.c_str());
    return false;
  }
  open(*request);
  return true;
}

bool MailClientService::handToRunningProgram(const CompositionRequest& request, const QDBusConnection& connection) {
  if (!connection.isConnected()) return false;
  auto* names = connection.interface();
  // A query that fails yields the default value false and counts as nobody running.
  if (!names || !names->isServiceRegistered(kMailClientService).value()) return false;
  QDBusInterface running(kMailClientService, kMailClientPath, kMailClientInterface, connection);
  if (!running.isValid()) return false;
  QStringList files;
  for (const auto& f : request.attachments) files << QString::fromStdString(f);
  // The arguments must keep the order and types of the composeRequest() slot, the file list
  // included when empty. The call waits for the answer; an error or a timeout is not a
  // ReplyMessage and gives false.
  QDBusMessage reply =
      running.call("composeRequest", QString::fromStdString(request.to), QString::fromStdString(request.cc),
                   QString::fromStdString(request.bcc), QString::fromStdString(request.subject),
                   QString::fromStdString(request.body), files);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace mirabox::ui

#include "moc_MailClientService.cpp"
