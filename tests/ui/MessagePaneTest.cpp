// The message pane and what it may open: the attributed text as a document
// with attachment items, links only for http, https and mailto, no resource
// ever loaded; attachments that could run are never opened; the new-mail
// notice without a notification service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTextDocument>
#include <QtTest>

#include "filters/AttributedString.h"
#include "filters/FileWrapper.h"
#include "filters/TextAttachment.h"
#include "foundation/ErrorHandler.h"
#include "support/TestHome.h"
#include "ui/AttachmentOpener.h"
#include "ui/DesktopNotifier.h"
#include "ui/MessageView.h"
#include "ui/UiTestRegistry.h"
#include "ui/UiTestSupport.h"

using namespace mirabox;
using namespace mirabox::ui;

// Works on single views and openers without launching the application. Tests that replace
// process-wide handlers or environment variables put them back at their end.
class MessagePaneTest : public QObject {
  Q_OBJECT
 private slots:
  // The upper-case address shows that the scheme is compared without regard to case. The pane's
  // own attachment scheme counts as not openable here, because activate() deals with it
  // separately.
  void linksOpenOnlyForWebAndMail() {
    struct Case {
      const char* url;
      bool opens;
    } cases[] = {{"http://example.org/", true},     {"https://example.org/a?b", true}, {"mailto:ann@example.org", true},
                 {"file:///etc/passwd", false},     {"javascript:alert(1)", false},    {"ftp://example.org/x", false},
                 {"x-mirabox-attachment:0", false}, {"HTTPS://EXAMPLE.ORG", true}};
    for (const auto& c : cases) QVERIFY2(MessageView::isOpenableLink(QUrl(c.url)) == c.opens, c.url);
  }

  void textBecomesADocumentWithLinksAndAttachmentItemsAndLoadsNothing() {
    MessageView view;
    // The img tag is part of the plain text and must stay text; it must not turn into markup that
    // asks for a picture.
    AttributedString text("See https://example.org/x and <img src=\"http://tracker.example/p.gif\">\n");
    auto wrapper = FileWrapper::regularFileWithContents("data");
    wrapper->setPreferredFilename("report.pdf");
    auto attachment = std::make_shared<TextAttachment>(wrapper);
    text.appendAttributedString(AttributedString::attributedStringWithAttachment(attachment));
    text.appendString("\nend", {});
    view.showText(text);
    QString plain = view.toPlainText();
    // An attachment appears in the text under its preferred file name.
    QVERIFY(plain.contains(QStringLiteral("report.pdf")));
    QVERIFY(plain.contains(QStringLiteral("end")));
    QCOMPARE(view.attachments().size(), size_t(1));
    QString html = view.toHtml();
    QVERIFY(html.contains(QStringLiteral("href=\"https://example.org/x\"")));
    // The number after the scheme is the attachment's index in attachments(), so the first and
    // only one is 0.
    QVERIFY(html.contains(QStringLiteral("href=\"x-mirabox-attachment:0\"")));
    // Resources are never fetched, whatever the document names.
    QVERIFY(!view.loadResource(QTextDocument::ImageResource, QUrl("http://tracker.example/p.gif")).isValid());
    QVERIFY(!view.loadResource(QTextDocument::StyleSheetResource, QUrl("https://example.org/s.css")).isValid());
    std::shared_ptr<TextAttachment> clicked;
    view.setAttachmentHandler([&](const std::shared_ptr<TextAttachment>& a) { clicked = a; });
    view.activate(QUrl("x-mirabox-attachment:0"));
    // Compares pointers: the handler gets the very attachment that was put into the text, not a
    // copy.
    QCOMPARE(clicked, attachment);
    // Index 7 lies past the single attachment, so the lookup must cope with a number out of range.
    view.activate(QUrl("x-mirabox-attachment:7"));  // none such: nothing happens
  }

  void aMailtoLinkGoesToOurOwnComposer() {
    MessageView view;
    QStringList asked;
    view.setMailtoHandler([&](const QUrl& url) { asked << url.toString(); });
    view.activate(QUrl("mailto:ann@example.org?subject=Hi"));
    view.activate(QUrl("javascript:alert(1)"));  // never opened
    // The handler receives the whole address including its query, and exactly once: the javascript
    // link must not reach it either.
    QCOMPARE(asked, QStringList{QStringLiteral("mailto:ann@example.org?subject=Hi")});
  }

  void aLinkTheFiltersFoundIsOneAnchor() {
    // The URL filter's link keeps the parenthesis its path opens itself.
    MessageView view;
    AttributedString text("Read (http://a.org/x_(y)) now\n");
    TextAttributes link;
    link.link = "http://a.org/x_(y)";
    // "Read (" takes positions 0 to 5, so the link starts at 6. The address is 18 characters long
    // with its own closing parenthesis and ends before position 24, the outer parenthesis, which
    // stays outside the link.
    text.addAttributesInRange(link, TextRange{6, 18});
    view.showText(text);
    QVERIFY(view.toHtml().contains(QStringLiteral("href=\"http://a.org/x_(y)\"")));
    QCOMPARE(view.toPlainText(), QStringLiteral("Read (http://a.org/x_(y)) now\n"));
  }

  void attachmentsThatCouldRunAreNeverOpened() {
    std::string home = test::freshDesktopHome(nullptr);
    // freshDesktopHome has already installed a presenter, but with nullptr it isn't handed back;
    // this one replaces it so that the test can set answers and read questions.
    auto alerts = std::make_shared<test::RecordingAlerts>();
    tq::ErrorHandler::mainHandler().setPresenter(alerts);
    std::vector<std::string> opened;
    // Records the addresses instead of opening them, so no program is started by the test.
    AttachmentOpener::setOpener([&](const std::string& url) { opened.push_back(url); });
    // The mode given to open() is reduced by the umask and ignored for an existing file; the chmod
    // after it sets the exact bits that couldRun may look at.
    auto write = [&](const std::string& name, const std::string& contents, mode_t mode) {
      std::string path = home + "/" + name;
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
      (void)!::write(fd, contents.data(), contents.size());
      ::close(fd);
      ::chmod(path.c_str(), mode);
      return path;
    };
    // Each runnable case gives itself away differently: "script" has neither suffix nor execute
    // bit, only its "#!" line, and "tool" has no suffix but an ELF start and mode 0700. The ELF
    // literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    struct Case {
      const char* name;
      const char* contents;
      mode_t mode;
      bool runs;
    } cases[] = {{"letter.txt", "hello\n", 0600, false},
                 {"launcher.desktop", "[Desktop Entry]\nExec=sh\n", 0600, true},
                 {"install.sh", "#!/bin/sh\necho hi\n", 0600, true},
                 {"script", "#!/bin/sh\necho hi\n", 0600, true},
                 {"tool",
                  "\x7f"
                  "ELF",
                  0700, true},
                 {"setup.exe", "MZ", 0600, true}};
    for (const auto& c : cases) {
      std::string path = write(c.name, c.contents, c.mode);
      QVERIFY2(AttachmentOpener::couldRun(path) == c.runs, c.name);
      // Both recorders are emptied for each case, so the sizes below count this case alone.
      opened.clear();
      alerts->questions.clear();
      alerts->answer = 1;  // "Cancel"
      AttachmentOpener::open(path);
      if (!c.runs) {
        QCOMPARE(opened.size(), size_t(1));
        QVERIFY(QString::fromStdString(opened[0]).endsWith(QString::fromUtf8(c.name)));
        QVERIFY(alerts->questions.empty());
        continue;
      }
      // After "Cancel" there was one question and nothing was opened.
      QCOMPARE(alerts->questions.size(), size_t(1));
      QVERIFY(opened.empty());
      alerts->answer = 0;  // "Show in Folder": the folder, never the file
      AttachmentOpener::open(path);
      QCOMPARE(opened.size(), size_t(1));
      // The address must be that of the directory holding the file, here the home itself.
      QCOMPARE(QString::fromStdString(opened[0]), QUrl::fromLocalFile(QString::fromStdString(home)).toString());
    }
    // Opener and presenter are process-wide, and the test classes that follow run in the same
    // program.
    AttachmentOpener::setOpener(nullptr);
    tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
  }

  void noNotificationServiceIsNotAnError() {
    QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mirabox-test-bus");
    // The session bus is connected once per process; without one both say no.
    if (!DesktopNotifier::available()) QVERIFY(!DesktopNotifier::notify("1 new message", "In Active"));
    // qgetenv gives an empty array for an unset variable, so empty is put back as unset.
    if (saved.isEmpty())
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
      qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
  }
};

static mirabox::test::UiTestRegistry::Add<MessagePaneTest> registered;
#include "MessagePaneTest.moc"
