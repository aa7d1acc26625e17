/*
 * Builds a form from the control descriptions of the controller's current panel and keeps its
 * widgets and the panel's string values in step. Switching panels throws the form away and builds
 * a new one, with _widgets mapping each control's key to its widget. Data flows two ways:
 * refresh() copies values into the widgets, and a user's edit goes through one lambda in build()
 * into the panel's setValue(). _filling holds back the changes that widgets report while refresh()
 * fills them. The controller must switch before the form is built, since build() asks it for the
 * current panel.
 */
#include "ui/PreferencesWindow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValidator>

#include "foundation/Bundle.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }
using Kind = PreferencePanel::Kind;

// "Courier 12.0" as a Qt font, and back.
QFont qtFont(const std::string& description) {
  tq::TQFont f = tq::TQFont::fromString(description);
  QFont font(q(f.name));
  // A size of zero or less leaves Qt's default size in place.
  if (f.size > 0) font.setPointSizeF(f.size);
  return font;
}
std::string describe(const QFont& font) {
  // pointSizeF() is -1 for a font sized in pixels; such a font is written down as 12 points.
  tq::TQFont f{s(font.family()), font.pointSizeF() > 0 ? font.pointSizeF() : 12.0};
  return f.description();
}

// The ordered list of header fields with its buttons.
class FieldListEditor : public QWidget {
 public:
  // Called after the user's changes. setText() does not trigger it, so filling the list reports no
  // edit.
  std::function<void()> changed;
  QListWidget* list = new QListWidget;
  QLineEdit* entry = new QLineEdit;

  FieldListEditor() {
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setMinimumHeight(150);
    entry->setPlaceholderText(QStringLiteral("Field name, e.g. Reply-To"));
    auto* add = new QPushButton(QStringLiteral("Add"));
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    auto* up = new QPushButton(QStringLiteral("Up"));
    auto* down = new QPushButton(QStringLiteral("Down"));
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {up, down, remove}) side->addWidget(b);
    side->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(entry, 1);
    bottom->addWidget(add);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addLayout(bottom);
    auto note = [this] {
      if (changed) changed();
    };
    connect(add, &QPushButton::clicked, this, [this, note] {
      // The name is stored with exactly one colon: "Reply-To::" ends as "Reply-To:". A name with a
      // space in it is refused, and so is "Reply-To :", because the space is left over once the
      // colon is gone.
      QString name = entry->text().trimmed();
      while (name.endsWith(':')) name.chop(1);
      if (name.isEmpty() || name.contains(' ')) return;
      name += ':';
      // MatchFixedString ignores case, so "reply-to" counts as a duplicate of "Reply-To:". A
      // refused name stays in the entry for correction.
      if (!list->findItems(name, Qt::MatchFixedString).isEmpty()) return;
      list->addItem(name);
      entry->clear();
      note();
    });
    connect(entry, &QLineEdit::returnPressed, add, &QPushButton::click);
    connect(remove, &QPushButton::clicked, this, [this, note] {
      // takeItem() gives up ownership, so the item has to be deleted here. With no current row it
      // returns null, and deleting null does nothing.
      delete list->takeItem(list->currentRow());
      note();
    });
    auto move = [this, note](int by) {
      // Steps past either end are refused. In a list of three, moving row 1 down gives to = 2:
      // taking it out leaves two rows, and inserting at 2 puts it last.
      int row = list->currentRow(), to = row + by;
      if (row < 0 || to < 0 || to >= list->count()) return;
      QListWidgetItem* item = list->takeItem(row);
      list->insertItem(to, item);
      list->setCurrentRow(to);
      note();
    };
    connect(up, &QPushButton::clicked, this, [move] { move(-1); });
    connect(down, &QPushButton::clicked, this, [move] { move(1); });
    // A drag moves rows inside the model without passing through the buttons. Up and Down take and
    // insert instead, which emits no rowsMoved, so they call note() themselves and nothing is
    // reported twice.
    connect(list->model(), &QAbstractItemModel::rowsMoved, this, [note] { note(); });
  }
  // One field per line. Empty lines are dropped, so a stored text with a blank line between two
  // fields comes back from text() without it.
  void setText(const std::string& text) {
    list->clear();
    for (const QString& line : q(text).split('\n', Qt::SkipEmptyParts)) list->addItem(line);
  }
  std::string text() const {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return s(lines.join('\n'));
  }
};

// A colour swatch that opens the colour dialog.
class ColorButton : public QPushButton {
 public:
  // Runs after a colour is picked in the dialog, not on setValue().
  std::function<void()> changed;
  // The colour in the text form that TQColor reads and writes; build() passes it to the panel as
  // it stands.
  std::string value;

  ColorButton() {
    setMinimumWidth(80);
    connect(this, &QPushButton::clicked, this, [this] {
      QColor chosen = QColorDialog::getColor(color(), this, QStringLiteral("Title Colour"));
      // A cancelled dialog returns an invalid colour, and the old value stays.
      if (!chosen.isValid()) return;
      setValue(tq::TQColor{chosen.redF(), chosen.greenF(), chosen.blueF(), chosen.alphaF()}.description());
      if (changed) changed();
    });
  }
  QColor color() const {
    tq::TQColor c = tq::TQColor::fromString(value);
    // An alpha of 0 is shown as fully opaque; positive values pass unchanged.
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha > 0 ? c.alpha : 1));
  }
  void setValue(const std::string& v) {
    value = v;
    QPixmap swatch(40, 14);
    swatch.fill(color());
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
    setText(color().name());
  }
};

// A font field and its font dialog.
class FontField : public QWidget {
 public:
  std::function<void()> changed;
  QLineEdit* field = new QLineEdit;
  bool fixedOnly = false;

  explicit FontField(bool fixed) : fixedOnly(fixed) {
    field->setReadOnly(true);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(choose);
    connect(choose, &QPushButton::clicked, this, [this] {
      bool ok = false;
      QFontDialog::FontDialogOptions options;
      if (fixedOnly) options |= QFontDialog::MonospacedFonts;
      QFont font = QFontDialog::getFont(&ok, qtFont(s(field->text())), this, QStringLiteral("Font"), options);
      if (!ok) return;
      // The field's text is what the changed callback from build() reads, so it has to be set
      // before the call.
      setText(describe(font));
      if (changed) changed();
    });
  }
  void setText(const std::string& description) {
    field->setText(q(description));
    // The description is shown in the font it names.
    field->setFont(qtFont(description));
  }
};
}  // namespace

PreferencesWindow::PreferencesWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), _controller(std::make_unique<PreferencesController>()) {
  setWindowTitle(QStringLiteral("Preferences \u2014 Mirabox"));
  setObjectName(QStringLiteral("Preferences"));
  _popup = new QComboBox;
  // A pop-up index is used as a panel index, so the entries keep the controller's order. They go
  // in before the signal is connected below, because the first addItem() already changes the
  // current index.
  for (const auto& title : _controller->titles()) _popup->addItem(q(tq::localized(title)), q(title));
  _save = new QPushButton(QStringLiteral("Save"));
  _revert = new QPushButton(QStringLiteral("Revert"));
  _save->setDefault(true);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(_popup);
  top->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(_revert);
  bottom->addWidget(_save);
  _panelHolder = new QVBoxLayout;
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(_panelHolder, 1);
  layout->addLayout(bottom);
  connect(_popup, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) showPanelAtIndex(static_cast<size_t>(index));
  });
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  connect(_revert, &QPushButton::clicked, this, [this] { revert(); });
  resize(560, 420);
  // The pop-up already stands at 0, so no signal would open the first panel.
  if (_controller->count()) showPanelAtIndex(0);
}

PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::showPanel(const std::string& title) {
  // An unknown title leaves the window as it is.
  if (auto at = _controller->indexOfTitle(title)) showPanelAtIndex(*at);
}

void PreferencesWindow::showPanelAtIndex(size_t index) {
  if (index >= _controller->count()) return;
  // The _panel test lets the first call through: the controller's current index may already equal
  // the one asked for while no form exists yet.
  if (_panel && index == _controller->currentIndex()) return;
  _controller->switchToIndex(index);
  if (_popup->currentIndex() != static_cast<int>(index)) {
    // Moving the pop-up would otherwise emit currentIndexChanged and call this method again from
    // within itself.
    _popup->blockSignals(true);
    _popup->setCurrentIndex(static_cast<int>(index));
    _popup->blockSignals(false);
  }
  build();
}

void PreferencesWindow::build() {
  if (_panel) {
    _panelHolder->removeWidget(_panel);
    // Deleting the panel deletes its child widgets too, so the pointers in _widgets are dead from
    // here and must be cleared before one is looked up.
    delete _panel;
  }
  _widgets.clear();
  _panel = new QWidget;
  auto* form = new QFormLayout(_panel);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  PreferencePanel& panel = _controller->currentPanel();
  for (const auto& c : panel.controls()) {
    const std::string key = c.key;
    QString label = q(tq::localized(c.label));
    // The key is captured by value because the lambda outlives this loop. Enabling is worked out
    // again after each edit, as isEnabled() may answer differently once a value has changed.
    auto edited = [this, key](const std::string& value) {
      // setChecked() and setCurrentIndex() emit their signals for changes made by code as well;
      // without this test refresh() would write values back as edits.
      if (_filling) return;
      _controller->currentPanel().setValue(key, value);
      updateEnabled();
    };
    switch (c.kind) {
      case Kind::Switch: {
        auto* box = new QCheckBox(label);
        connect(box, &QCheckBox::toggled, this, [edited](bool on) { edited(on ? "YES" : "NO"); });
        form->addRow(QString(), box);
        _widgets[key] = box;
        break;
      }
      case Kind::Text:
      case Kind::PathList: {
        auto* field = new QLineEdit;
        // textEdited fires for typing but not for setText(), unlike textChanged, so filling the
        // field stays silent.
        connect(field, &QLineEdit::textEdited, this, [edited](const QString& t) { edited(s(t)); });
        form->addRow(label + ':', field);
        _widgets[key] = field;
        break;
      }
      case Kind::Number: {
        auto* field = new QLineEdit;
        // The validator keeps out letters and a minus sign. An emptied field is still reported, as
        // an empty string.
        field->setValidator(new QIntValidator(0, 100000, field));
        field->setMaximumWidth(100);
        connect(field, &QLineEdit::textEdited, this, [edited](const QString& t) { edited(s(t)); });
        form->addRow(label + ':', field);
        _widgets[key] = field;
        break;
      }
      case Kind::Font:
      case Kind::FixedFont: {
        auto* font = new FontField(c.kind == Kind::FixedFont);
        // The field owns this callback, so the raw pointer captured here lives as long as the
        // callback does.
        font->changed = [font, edited] { edited(s(font->field->text())); };
        form->addRow(label + ':', font);
        _widgets[key] = font;
        break;
      }
      case Kind::Choice: {
        auto* popup = new QComboBox;
        // Filled before the signal is connected: the first addItem() makes index 0 current, and
        // with _filling false that would be stored as a user's edit. The untranslated choice is
        // kept as item data, and that is what the panel gets.
        for (const auto& choice : c.choices) popup->addItem(q(tq::localized(choice)), q(choice));
        connect(popup, &QComboBox::currentIndexChanged, this,
                [popup, edited](int) { edited(s(popup->currentData().toString())); });
        form->addRow(label + ':', popup);
        _widgets[key] = popup;
        break;
      }
      case Kind::Color: {
        auto* button = new ColorButton;
        button->changed = [button, edited] { edited(button->value); };
        // The stretch keeps the button at its own width. _widgets gets the button and not the row,
        // because refresh() looks for a ColorButton.
        auto* row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch(1);
        form->addRow(label + ':', row);
        _widgets[key] = button;
        break;
      }
      case Kind::FieldList: {
        auto* list = new FieldListEditor;
        list->changed = [list, edited] { edited(list->text()); };
        form->addRow(label + ':', list);
        _widgets[key] = list;
        break;
      }
    }
  }
  _panelHolder->addWidget(_panel);
  refresh();
}

// Answers null for a key outside the current panel, since _widgets is filled anew with each form.
QWidget* PreferencesWindow::widgetFor(const std::string& key) const {
  auto it = _widgets.find(key);
  return it == _widgets.end() ? nullptr : it->second;
}

void PreferencesWindow::refresh() {
  _filling = true;
  PreferencePanel& panel = _controller->currentPanel();
  for (const auto& c : panel.controls()) {
    QWidget* w = widgetFor(c.key);
    std::string v = panel.value(c.key);
    // The widget's class decides how the value is shown. A null from widgetFor() fails every cast
    // and is passed over.
    if (auto* box = dynamic_cast<QCheckBox*>(w)) {
      box->setChecked(panel.boolValue(c.key));
    } else if (auto* field = dynamic_cast<QLineEdit*>(w)) {
      field->setText(q(v));
    } else if (auto* font = dynamic_cast<FontField*>(w)) {
      font->setText(v);
    } else if (auto* popup = dynamic_cast<QComboBox*>(w)) {
      int at = popup->findData(q(v));
      // With three choices and an unlisted stored "X", "X" is appended and shown at index 3; the
      // next refresh finds it there and adds nothing. An empty value that is not on the list shows
      // the first choice, and _filling keeps that from being stored.
      if (at < 0 && !v.empty()) {
        popup->addItem(q(v), q(v));  // a stored value the list does not offer stays as it is
        at = popup->count() - 1;
      }
      popup->setCurrentIndex(std::max(at, 0));
    } else if (auto* color = dynamic_cast<ColorButton*>(w)) {
      color->setValue(v);
    } else if (auto* list = dynamic_cast<FieldListEditor*>(w)) {
      list->setText(v);
    }
  }
  _filling = false;
  updateEnabled();
}

void PreferencesWindow::updateEnabled() {
  PreferencePanel& panel = _controller->currentPanel();
  for (const auto& c : panel.controls())
    if (QWidget* w = widgetFor(c.key)) w->setEnabled(panel.isEnabled(c.key));
}

void PreferencesWindow::save() {
  _controller->save();
  // Filled again from the panel, so the widgets show what it holds after the save.
  refresh();
}

void PreferencesWindow::revert() {
  _controller->revert();
  // The widgets still show the user's edits at this point and do not follow the panel by
  // themselves.
  refresh();
}

}  // namespace mirabox::ui
