// The preferences window over PreferencesController: a pop-up of the
// panels' titles above the current panel, built from its controls (check
// boxes, fields, pop-ups, font fields with a font dialog, and for the
// header fields an ordered list with Add, Remove, Up and Down), and Save
// and Revert. Choosing another panel saves the current one first when it
// was edited. Every widget change goes straight into the panel's values.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/PreferencesController.h"

class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace mirabox::ui {

class PreferencesWindow : public QWidget {
 public:
  explicit PreferencesWindow(QWidget* parent = nullptr);
  ~PreferencesWindow() override;

  PreferencesController& controller() { return *_controller; }
  // Shows the panel with that title (the pop-up follows).
  void showPanel(const std::string& title);
  void showPanelAtIndex(size_t index);
  // Save and Revert, as the buttons do.
  void save();
  void revert();
  // Fills the widgets from the current panel's values.
  void refresh();

  // The widget showing a control of the current panel, for tests.
  QWidget* widgetFor(const std::string& key) const;
  QComboBox* panelPopup() const { return _popup; }
  void setSavedHandler(std::function<void()> handler) { _controller->setSavedHandler(std::move(handler)); }

 private:
  void build();
  void updateEnabled();

  std::unique_ptr<PreferencesController> _controller;
  QComboBox* _popup = nullptr;
  QWidget* _panel = nullptr;
  QVBoxLayout* _panelHolder = nullptr;
  QPushButton *_save = nullptr, *_revert = nullptr;
  std::map<std::string, QWidget*> _widgets;
  bool _filling = false;
};

}  // namespace mirabox::ui
