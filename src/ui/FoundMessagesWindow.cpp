#include "ui/FoundMessagesWindow.h"

#include <QHeaderView>
#include <QTableView>

#include "ui/MessageListModel.h"

namespace mirabox::ui {

FoundMessagesWindow::FoundMessagesWindow(WindowServices& app, MessageFinder::Results results)
    : MainWindow(app, /*withSidebar=*/false), _results(std::move(results)) {
  setObjectName("FoundMessagesWindow");
  setSavesFrame(false);
  setActionEnabled("compactMailbox:", false);
  showRepository(_results.repository, _results.repository->title());
  // A copy: the column may be asked for while the window is being taken down.
  listModel()->setNumberColumn(
      [results = _results](size_t index) {
        const auto& composite = results.repository;
        if (index >= composite->numberOfMessages()) return QString();
        auto message = composite->messageAtIndex(index);
        // Its number there now (the mailbox may have renumbered since the find).
        auto source = messageRepository(*message);
        auto where = source ? source->currentIndexOfHeader(*message->header()) : std::nullopt;
        QString name = QString::fromStdString(MessageFinder::sourceNameOf(results, *message));
        return where ? QStringLiteral("%1 %2").arg(name).arg(static_cast<qulonglong>(*where + 1)) : name;
      },
      QStringLiteral("Mailbox"));
  messageList()->horizontalHeader()->resizeSection(MessageListModel::kNumber, 150);
  resize(960, 640);
}

}  // namespace mirabox::ui
