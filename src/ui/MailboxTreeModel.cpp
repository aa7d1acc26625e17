/*
 * Presents the browser's node tree as a two-column item model, name and unread count, and takes
 * message drops on mailboxes. reload() rebuilds the rows and then calls refreshCounts(), which can
 * also run alone to update texts and fonts in place. Rows hold no mailbox pointer, only the path,
 * by which the mailbox is looked up again when needed. A drop is checked, decoded and given to the
 * drop handler with the target's path.
 */
#include "ui/MailboxTreeModel.h"

#include <QApplication>
#include <QMimeData>
#include <QStyle>

#include "ui/MessageListModel.h"

namespace mirabox::ui {

MailboxTreeModel::MailboxTreeModel(MailboxBrowser& browser, QObject* parent)
    : QStandardItemModel(parent), _browser(browser) {
  setColumnCount(2);
  reload();
}

void MailboxTreeModel::reload() {
  // The rows only: the columns (and so the view's widths for them) stay.
  removeRows(0, rowCount());
  if (columnCount() != 2) setColumnCount(2);
  setHorizontalHeaderLabels({QStringLiteral("Mailboxes"), QString()});
  addNodes(invisibleRootItem(), _browser.nodes());
  refreshCounts();
}

// Makes one row per node and calls itself for the children, which hang under the name item in
// column 0, where Qt's tree views look for them.
void MailboxTreeModel::addNodes(QStandardItem* parent, const std::vector<MailboxBrowser::Node>& nodes) {
  QStyle* style = QApplication::style();
  for (const auto& node : nodes) {
    auto* name = new QStandardItem(QString::fromStdString(node.name));
    name->setData(QString::fromStdString(node.path), kPathRole);
    name->setToolTip(QString::fromStdString(node.name));  // whole, where the tree cuts it
    name->setData(node.mailbox != nullptr, kIsMailboxRole);
    name->setEditable(false);
    name->setIcon(style->standardIcon(node.mailbox ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node.mailbox) f |= Qt::ItemIsDropEnabled;
    // setFlags() replaces the whole set, so editing and dragging stay off. Only mailboxes accept
    // drops; other nodes can just be selected.
    name->setFlags(f);
    auto* count = new QStandardItem();
    count->setFlags(f);
    count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The count cell carries the path too, so an index from either column leads to the node.
    // kIsMailboxRole is set on the name alone.
    count->setData(QString::fromStdString(node.path), kPathRole);
    parent->appendRow({name, count});
    if (!node.children.empty()) addNodes(name, node.children);
  }
}

void MailboxTreeModel::refreshCounts() { countInto(invisibleRootItem()); }

void MailboxTreeModel::countInto(QStandardItem* parent) {
  for (int r = 0; r < parent->rowCount(); ++r) {
    QStandardItem* name = parent->child(r, 0);
    QStandardItem* count = parent->child(r, 1);
    if (name->data(kIsMailboxRole).toBool()) {
      size_t unread = 0;
      // A path that no longer leads to a mailbox counts as zero, as does a mailbox the _countable
      // test refuses. Without such a test every mailbox is counted.
      if (auto mailbox = _browser.mailboxAtPath(name->data(kPathRole).toString().toStdString()))
        if (!_countable || _countable(*mailbox)) unread = MailboxBrowser::unreadCount(*mailbox);
      // Zero is shown as an empty cell: 12 unread give a bold "12", none give no text and the
      // normal font.
      QString text = unread ? QString::number(static_cast<qulonglong>(unread)) : QString();
      if (auto mailbox = _browser.mailboxAtPath(name->data(kPathRole).toString().toStdString());
          mailbox && mailbox->status() == 1)
        text = QStringLiteral("\u2026");  // being opened
      if (count->text() != text) count->setText(text);
      // Starting from the application font each time takes the bold away again once the unread
      // count drops to zero.
      QFont f = QApplication::font();
      f.setBold(unread > 0);
      name->setFont(f);
      count->setFont(f);
    }
    // Runs for nodes without a mailbox too, since mailboxes may lie below them.
    countInto(name);
  }
}

QModelIndex MailboxTreeModel::indexOfPath(const std::string& path) const {
  QModelIndexList found =
      match(index(0, 0), kPathRole, QString::fromStdString(path), 1, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? QModelIndex() : found.first();
}

QStringList MailboxTreeModel::mimeTypes() const {
  return {QString::fromUtf8(MessageListModel::kMessageIndicesMimeType)};
}

bool MailboxTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                       const QModelIndex& parent) const {
  // Row and column are ignored, so a drop between rows counts for the parent. Dropped on the count
  // cell, the name cell beside it is asked, as only that one knows whether it is a mailbox. Empty
  // space has no valid parent and is refused.
  return data && data->hasFormat(QString::fromUtf8(MessageListModel::kMessageIndicesMimeType)) && parent.isValid() &&
         parent.siblingAtColumn(0).data(kIsMailboxRole).toBool();
}

bool MailboxTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent) || !_drop) return false;
  bool ok = false;
  // The data holds the source viewer's identity as a decimal number, not the messages themselves.
  // Text that is no number leaves ok false and ends the drop before the handler is called.
  uintptr_t viewer =
      static_cast<uintptr_t>(data->data(QString::fromUtf8(MessageListModel::kMessageIndicesMimeType)).toULongLong(&ok));
  if (!ok) return false;
  _drop(parent.siblingAtColumn(0).data(kPathRole).toString().toStdString(), viewer);
  return false;  // the source marks its own rows; nothing is removed by the view
}

}  // namespace mirabox::ui
