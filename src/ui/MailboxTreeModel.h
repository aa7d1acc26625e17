// The mailbox sidebar as a Qt tree model over a MailboxBrowser: folders and
// mailboxes (Active first), each mailbox with its unread count beside it.
// Messages dragged from a message list onto a mailbox are handed to the drop
// handler, which transfers them.
#pragma once

#include <QStandardItemModel>
#include <functional>

#include "app/MailboxBrowser.h"

namespace mirabox::ui {

class MailboxTreeModel : public QStandardItemModel {
 public:
  static constexpr int kPathRole = Qt::UserRole + 1;
  static constexpr int kIsMailboxRole = Qt::UserRole + 2;
  using DropHandler = std::function<bool(const std::string& path, uintptr_t viewer)>;

  explicit MailboxTreeModel(MailboxBrowser& browser, QObject* parent = nullptr);

  // Rebuilds the items from the browser's tree, counts included.
  void reload();
  // Reads the unread counts again (after a fetch, a read message).
  void refreshCounts();
  QModelIndex indexOfPath(const std::string& path) const;
  void setDropHandler(DropHandler handler) { _drop = std::move(handler); }
  // Which mailboxes may be counted now: reading a count makes and loads the
  // repository, which for a mailbox not yet read is left to a worker.
  void setCountable(std::function<bool(const Mailbox&)> countable) {
    _countable = std::move(countable);
    refreshCounts();
  }

  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  void addNodes(QStandardItem* parent, const std::vector<MailboxBrowser::Node>& nodes);
  void countInto(QStandardItem* parent);

  MailboxBrowser& _browser;
  DropHandler _drop;
  std::function<bool(const Mailbox&)> _countable;
};

}  // namespace mirabox::ui
