// The panel in which one mail account is edited (HostInspector's
// HostSettings): server, user name, password (any length; left empty when
// changing, the stored one is kept), protocol, security, port, CA file,
// pinned certificate and the account's switches, with "Test connection".
// The test runs on a worker, the panel stays live; its result is shown
// under the fields. When the server's certificate is not trusted, the
// panel shows its subject, issuer and SHA-256 fingerprint and asks
// (through the alert service) whether to pin it; pinning fills the
// fingerprint field, which OK then saves.
#pragma once

#include <QDialog>
#include <memory>
#include <thread>

#include "app/HostInspector.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mirabox::ui {

class HostEditDialog : public QDialog {
 public:
  // base: the host being changed (its stored password and other settings
  // serve the test), or null for a new one.
  HostEditDialog(const HostSettings& settings, std::shared_ptr<const HostObject> base, QWidget* parent = nullptr);
  ~HostEditDialog() override;

  HostSettings settings() const;
  void setSettings(const HostSettings& settings);

  // Runs the test on a worker; testFinished() turns true when its result is shown.
  void testConnection();
  bool testRunning() const { return _worker.joinable() && !_testDone; }
  bool testFinished() const { return _testDone; }
  const ConnectionTest::Result& lastResult() const { return _result; }
  QString resultText() const;

  QLineEdit* hostField() const { return _host; }
  QLineEdit* userField() const { return _user; }
  QLineEdit* passwordField() const { return _password; }
  QLineEdit* fingerprintField() const { return _fingerprint; }
  QComboBox* protocolPopup() const { return _protocol; }
  QComboBox* securityPopup() const { return _security; }
  QSpinBox* portField() const { return _port; }
  QCheckBox* apopSwitch() const { return _apop; }
  QCheckBox* deleteSwitch() const { return _delete; }
  QPushButton* testButton() const { return _test; }

 private:
  void protocolChanged();
  void showResult(const ConnectionTest::Result& result);
  void chooseCAFile();

  std::shared_ptr<const HostObject> _base;
  QLineEdit *_host = nullptr, *_user = nullptr, *_password = nullptr, *_caFile = nullptr, *_fingerprint = nullptr;
  QComboBox *_protocol = nullptr, *_security = nullptr;
  QSpinBox* _port = nullptr;
  QCheckBox *_enabled = nullptr, *_delete = nullptr, *_retrieveAll = nullptr, *_apop = nullptr;
  QPushButton* _test = nullptr;
  QLabel* _resultLabel = nullptr;
  std::thread _worker;
  bool _testDone = false;
  ConnectionTest::Result _result;
};

}  // namespace mirabox::ui
