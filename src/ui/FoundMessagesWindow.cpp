#include "ui/FoundMessagesWindow.h"

#include <QHeaderView>
#include <QTableView>

#include "ui/MessageListModel.h"

namespace mirabox::ui {

FoundMessagesWindow::FoundMessagesWindow(DesktopApplication& app, MessageFinder::Results results)
    : MainWindow(app, /*withSidebar=*/false), _results(std::move(results)) {
  setObjectName("FoundMessagesWindow");
  setSavesFrame(false);
  setActionEnabled("compactMailbox:", false);
  showRepository(_results.repository, _results.repository->title());
  auto composite = _results.repository;
  listModel()->setNumberColumn(
      [this, composite](size_t index) {
        if (index >= composite->numberOfMessages()) return QString();
        auto message = composite->messageAtIndex(index);
        auto where = indexInMessageRepository(*message);
        QString name = QString::fromStdString(MessageFinder::sourceNameOf(_results, *message));
        return where ? QStringLiteral("%1 %2").arg(name).arg(static_cast<qulonglong>(*where + 1)) : name;
      },
      QStringLiteral("Mailbox"));
  messageList()->horizontalHeader()->resizeSection(MessageListModel::kNumber, 150);
  resize(960, 640);
}

}  // namespace mirabox::ui
