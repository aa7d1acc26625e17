// The host inspector window over HostInspector: the accounts, one row each
// ("user@host", its protocol and security; a disabled one greyed), the
// "Enabled" switch of the selected one, and Add, Change (also a double
// click), Delete and Test Connection. Adding and changing open a
// HostEditDialog; every change is saved at once (the host list replaced
// atomically) and reported through the alert service when refused. The
// test of the selected account runs on a worker; a certificate that is not
// trusted is shown with its subject, issuer and fingerprint and can be
// pinned for the account.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <thread>

#include "app/HostInspector.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace mirabox::ui {

class HostEditDialog;

class HostInspectorWindow : public QWidget {
 public:
  explicit HostInspectorWindow(HostLoader& loader = HostLoader::defaultLoader(), QWidget* parent = nullptr);
  ~HostInspectorWindow() override;

  HostInspector& inspector() { return _inspector; }
  // Reads the host list again and shows it.
  void reload();
  // Called after every saved change (the desktop rebuilds its sources).
  void setListChangedHandler(std::function<void()> handler) { _inspector.setListChangedHandler(std::move(handler)); }

  // The actions, as the buttons run them. The edit panel is shown modally
  // unless the test has set an editor, which gets the panel to fill in and
  // answers whether it was confirmed.
  void startAdding();
  void changeHost();
  void toggleState(bool enabled);
  void deleteHost();
  void testSelected();
  bool testRunning() const { return _worker.joinable() && !_testDone; }
  bool testFinished() const { return _testDone; }
  using Editor = std::function<bool(HostEditDialog&)>;
  void setEditor(Editor editor) { _editor = std::move(editor); }

  std::optional<size_t> selectedRow() const;
  void selectRow(size_t row);
  QListWidget* list() const { return _list; }
  QCheckBox* enabledSwitch() const { return _enabled; }
  QLabel* statusLabel() const { return _status; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void rebuild(std::optional<size_t> select);
  void setState();
  bool runEditor(HostEditDialog& dialog);
  void report(const std::string& error);
  void showTestResult(size_t row, const std::string& account, const ConnectionTest::Result& result);

  HostInspector _inspector;
  QListWidget* _list = nullptr;
  QCheckBox* _enabled = nullptr;
  QPushButton *_add = nullptr, *_change = nullptr, *_delete = nullptr, *_test = nullptr;
  QLabel* _status = nullptr;
  Editor _editor;
  std::thread _worker;
  bool _testDone = false;
};

}  // namespace mirabox::ui
