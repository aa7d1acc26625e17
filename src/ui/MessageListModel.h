// The message list as a Qt table model over a RepositoryViewer: one row per
// listed message, columns for the unread and attachment marks, number, date,
// sender, subject and size. Rows are read on demand: a header is asked of the
// repository only when the view paints or asks for that row, so a long
// mailbox costs what its visible rows cost. Clicking a column header sorts
// through the viewer (and so through "MessageSortingMethod").
#pragma once

#include <QAbstractTableModel>
#include <functional>

#include "app/RepositoryViewer.h"

namespace mirabox::ui {

class MessageListModel : public QAbstractTableModel {
 public:
  enum Column { kMark, kNumber, kDate, kFrom, kSubject, kSize, kColumnCount };

  explicit MessageListModel(RepositoryViewer& viewer, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // The text of the number column for a repository index, and its title,
  // instead of the message's number (the found messages show where each
  // one is).
  void setNumberColumn(std::function<QString(size_t index)> text, QString title);

  // The sorting method of a column ("Number", "Date", ...), empty for none.
  static std::string sortingMethodForColumn(int column);
  // The viewer refreshed: every row may have changed.
  void reload();
  // How many headers data() has asked for so far (tests check laziness).
  size_t headersAsked() const { return _asked; }

  static constexpr const char* kMessageIndicesMimeType = "application/x-mirabox-message-indices";

 private:
  RepositoryViewer& _viewer;
  mutable size_t _asked = 0;
  std::function<QString(size_t)> _numberText;
  QString _numberTitle = QStringLiteral("#");
};

}  // namespace mirabox::ui
