// The setup wizard's window over SetupWizard: one page at a time (the
// outgoing identity and server, one incoming account with "Test
// Connection", further spool files) with Cancel, Back and Next, which is
// "Finish" on the last page. Cancelling asks first (through the alert
// service); "Yes" ends the wizard as cancelled. The connection test runs
// on a worker; a certificate that is not trusted can be pinned for the
// account there.
#pragma once

#include <QDialog>
#include <memory>
#include <thread>

#include "app/SetupWizard.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace mirabox::ui {

class SetupWizardWindow : public QDialog {
 public:
  explicit SetupWizardWindow(HostLoader& loader = HostLoader::defaultLoader(), QWidget* parent = nullptr);
  ~SetupWizardWindow() override;

  SetupWizard& wizard() { return _wizard; }
  // The buttons' actions.
  void next();
  void previous();
  void cancelWizard();
  void testConnection();
  bool testFinished() const { return _testDone; }
  bool finished() const { return _finished; }

  // The fields, for tests.
  QLineEdit* field(const char* name) const;
  QCheckBox* deleteSwitch() const { return _delete; }
  QComboBox* protocolPopup() const { return _protocol; }
  QComboBox* securityPopup() const { return _security; }
  QSpinBox* portField() const { return _port; }
  QPushButton* nextButton() const { return _next; }
  QLabel* testResult() const { return _testResult; }

 protected:
  void reject() override;

 private:
  void take();
  void updateButtons();
  void showResult(const ConnectionTest::Result& result);

  SetupWizard _wizard;
  QStackedWidget* _pages = nullptr;
  QLabel* _heading = nullptr;
  QLineEdit *_fullName = nullptr, *_address = nullptr, *_server = nullptr;
  QLineEdit *_host = nullptr, *_user = nullptr, *_password = nullptr, *_spool = nullptr;
  QComboBox *_protocol = nullptr, *_security = nullptr;
  QSpinBox* _port = nullptr;
  QCheckBox* _delete = nullptr;
  QLabel* _testResult = nullptr;
  QPushButton *_back = nullptr, *_next = nullptr, *_cancel = nullptr, *_test = nullptr;
  std::thread _worker;
  bool _testDone = false;
  bool _finished = false;
  bool _reallyCancel = false;
};

}  // namespace mirabox::ui
