// The address book panel over AddressBookController: the entry field, the
// column browser (personal addresses, system groups, system users), and
// To, Cc, Add, Remove and Add Group. To and Cc send the selected addresses
// to the composition window in front; the other buttons edit the personal
// entries, which are saved at once. One panel for the program; its frame
// is saved under its title.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/AddressBookController.h"

class QColumnView;
class QLineEdit;
class QPushButton;
class QStandardItemModel;

namespace mirabox {
class Composer;
}

namespace mirabox::ui {

class AddressBookWindow : public QWidget {
 public:
  // destination answers the composer in front, or null.
  using Destination = std::function<std::shared_ptr<Composer>()>;
  explicit AddressBookWindow(Destination destination, QWidget* parent = nullptr);
  ~AddressBookWindow() override;

  // Reads the book again and updates the buttons (display).
  void display();
  AddressBookController::Selection selection() const;
  // Selects the names along a path (the last one in its column).
  void selectPath(const std::vector<std::string>& path);

  QLineEdit* field() const { return _field; }
  QColumnView* browser() const { return _browser; }
  QPushButton* button(const char* name) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void rebuild();
  void update();
  void clicked();
  void sendTo(bool cc);
  void act(const std::function<bool(std::string*)>& change);

  Destination _destination;
  std::unique_ptr<AddressBookController> _controller;
  QLineEdit* _field = nullptr;
  QColumnView* _browser = nullptr;
  QStandardItemModel* _model = nullptr;
  QPushButton *_to = nullptr, *_cc = nullptr, *_add = nullptr, *_remove = nullptr, *_addGroup = nullptr;
};

}  // namespace mirabox::ui
