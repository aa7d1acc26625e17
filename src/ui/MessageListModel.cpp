/*
 * Presents a RepositoryViewer's rows to Qt as a table without storing any of them: data fetches
 * the header from the viewer for each cell it is asked about. After the viewer's rows change,
 * reload must therefore be called so that the view asks again. A drag likewise carries no
 * messages, just a reference to the viewer whose selection is meant.
 */
#include "ui/MessageListModel.h"

#include <QApplication>
#include <QFont>
#include <QMimeData>
#include <QPalette>
#include <ctime>

#include "foundation/ByteCountText.h"
#include "message/Header.h"

namespace mirabox::ui {

namespace {
// Each control character becomes its own space and runs are not merged: "a\r\n\tb" turns into a
// and b with three spaces between. Spaces at the ends are trimmed.
QString oneLine(std::string_view s) {
  QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text.trimmed();
}

// Gives the time for today, month, day and time for the rest of this year, and the full date
// otherwise; a message without a date gives an empty cell. Days are local calendar days, so at
// 00:10 a message from 23:50 already shows its month and day.
QString dateText(const Header& h) {
  auto seconds = h.calendarDate();
  if (!seconds) return QString();
  time_t t = static_cast<time_t>(*seconds), now = time(nullptr);
  struct tm tm, today;
  localtime_r(&t, &tm);
  localtime_r(&now, &today);
  char buf[32];
  if (tm.tm_year == today.tm_year && tm.tm_yday == today.tm_yday)
    strftime(buf, sizeof buf, "%H:%M", &tm);
  else if (tm.tm_year == today.tm_year)
    strftime(buf, sizeof buf, "%b %e %H:%M", &tm);
  else
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return QString::fromUtf8(buf);
}
}  // namespace

// Only a reference is kept, so the viewer has to outlive the model.
MessageListModel::MessageListModel(RepositoryViewer& viewer, QObject* parent)
    : QAbstractTableModel(parent), _viewer(viewer) {}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_viewer.rowCount());
}

int MessageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // The viewer can have fewer rows than the view still believes in until the reset, so the row is
  // checked against the viewer itself.
  if (!index.isValid() || static_cast<size_t>(index.row()) >= _viewer.rowCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::FontRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole &&
      role != Qt::TextAlignmentRole)
    return {};
  // Numbers are aligned right, but custom text in the number column goes left. Alignment needs no
  // header and is answered before one is fetched.
  if (role == Qt::TextAlignmentRole)
    return index.column() == kSize || (index.column() == kNumber && !_numberText)
               ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
               : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  ++_asked;
  auto header = const_cast<RepositoryViewer&>(_viewer).headerAtRow(static_cast<size_t>(index.row()));
  const Header& h = *header;
  switch (role) {
    case Qt::FontRole: {
      QFont f = QApplication::font();
      if (!h.isRead()) f.setBold(true);
      if (h.isDeleted()) f.setStrikeOut(true);
      return f;
    }
    case Qt::ForegroundRole:
      if (h.isDeleted()) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
      return {};
    case Qt::ToolTipRole:
      if (index.column() == kSubject) return oneLine(h.decodedStringForKey("Subject:").value_or(""));
      if (index.column() == kFrom) return oneLine(h.decodedStringForKey("From:").value_or(""));
      return {};
    default:
      break;
  }
  switch (index.column()) {
    // An unread message shows the dot, one with attachments a plus, and one that is both shows the
    // dot, a space and the plus.
    case kMark: {
      QString mark;
      if (!h.isRead()) mark += QChar(0x25CF);                          // a dot: unread
      if (h.isMIME() || h.isNeXTmail()) mark += QStringLiteral(" +");  // has attachments
      return mark;
    }
    case kNumber:
      if (_numberText) return _numberText(_viewer.indexAtRow(static_cast<size_t>(index.row())));
      // The number follows the message's index and not its row, so sorting does not renumber:
      // index 11 in row 0 still reads 12. A custom text function gets the index counted from 0.
      return QString::number(static_cast<qulonglong>(_viewer.indexAtRow(static_cast<size_t>(index.row())) + 1));
    case kDate:
      return dateText(h);
    case kFrom:
      return oneLine(h.displayFrom().value_or(""));
    case kSubject:
      return oneLine(h.decodedStringForKey("Subject:").value_or(""));
    case kSize:
      return QString::fromStdString(tq::ByteCountText::stringForBytes(h.size()));
  }
  return {};
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kNumber) return _numberTitle;
  // Looked up by column number, so the order must match the column constants.
  static const char* titles[] = {"", "#", "Date", "From", "Subject", "Size"};
  return section >= 0 && section < kColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList MessageListModel::mimeTypes() const { return {QString::fromUtf8(kMessageIndicesMimeType)}; }

QMimeData* MessageListModel::mimeData(const QModelIndexList&) const {
  // The dragged messages are the viewer's selection; the drop target asks
  // the viewer that started the drag.
  auto* data = new QMimeData;
  data->setData(QString::fromUtf8(kMessageIndicesMimeType),
                QByteArray::number(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(&_viewer))));
  return data;
}

// An empty text function brings back the plain numbers and their right alignment.
void MessageListModel::setNumberColumn(std::function<QString(size_t index)> text, QString title) {
  _numberText = std::move(text);
  _numberTitle = std::move(title);
  emit headerDataChanged(Qt::Horizontal, kNumber, kNumber);
}

// The sender column sorts by "DisplayFrom" because that is the text it shows. The mark column
// gives an empty string, which the caller takes as no sorting.
std::string MessageListModel::sortingMethodForColumn(int column) {
  switch (column) {
    case kNumber:
      return "Number";
    case kDate:
      return "Date";
    case kFrom:
      return "DisplayFrom";
    case kSubject:
      return "Subject";
    case kSize:
      return "Size";
  }
  return {};
}

// With no rows stored here, an empty reset is enough to make the view read everything anew. It
// also clears the view's selection, which MainWindow then restores from the viewer.
void MessageListModel::reload() {
  beginResetModel();
  endResetModel();
}

}  // namespace mirabox::ui
