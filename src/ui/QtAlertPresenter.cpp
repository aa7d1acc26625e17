/*
 * Shows alerts and questions as modal Qt message boxes, each holding its caller in exec() until
 * the box is closed.
 */
#include "ui/QtAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace mirabox::ui {

namespace {
QWidget* front() {
  // An open modal dialog is preferred as parent, so that the box belongs to it and not to a window
  // it blocks. With no active window the parent is null.
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void QtAlertPresenter::showAlert(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, q(title), q(text), QMessageBox::Ok, front());
  box.setObjectName("MiraboxAlert");
  box.exec();
}

// Answers 1 for option1, 0 for option2 and -1 for option3. An empty option2 or option3 gets no
// button.
int QtAlertPresenter::runQuestion(const std::string& title, const std::string& message, const std::string& option1,
                                  const std::string& option2, const std::string& option3) {
  QMessageBox box(QMessageBox::Question, q(title), q(message), QMessageBox::NoButton, front());
  box.setObjectName("MiraboxQuestion");
  QPushButton* first = box.addButton(q(option1.empty() ? "OK" : option1), QMessageBox::AcceptRole);
  QPushButton* second = option2.empty() ? nullptr : box.addButton(q(option2), QMessageBox::DestructiveRole);
  QPushButton* third = option3.empty() ? nullptr : box.addButton(q(option3), QMessageBox::RejectRole);
  box.setDefaultButton(first);
  // Escape counts as the third option, or as the first when there is no third.
  box.setEscapeButton(third ? third : first);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (second && clicked == second) return 0;
  if (third && clicked == third) return -1;
  return 1;
}

}  // namespace mirabox::ui
