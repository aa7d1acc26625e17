/*
 * Decides whether a saved file could run as a program, then opens either the file or, after a
 * question, its folder. couldRun looks at the mode bits, the name and the MIME type in turn, and
 * one hit is enough. Both ways of opening go through the function held by opener(), which
 * setOpener replaces for the whole process.
 */
#include "ui/AttachmentOpener.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QUrl>

#include "foundation/ErrorHandler.h"
#include "foundation/TQString.h"

namespace mirabox::ui {

namespace {
// Returned by reference so that setOpener can assign to the one static function; the default hands
// the URL to the desktop.
std::function<void(const std::string&)>& opener() {
  static std::function<void(const std::string&)> f = [](const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  return f;
}

bool runnableType(const QMimeType& type) {
  static const char* kinds[] = {"application/x-executable",
                                "application/x-sharedlib",
                                "application/x-shellscript",
                                "application/x-desktop",
                                "application/x-ms-dos-executable",
                                "application/x-msdownload",
                                "application/x-pie-executable",
                                "application/x-perl",
                                "text/x-python",
                                "text/x-python3",
                                "application/x-ruby",
                                "application/javascript",
                                "application/x-java-archive",
                                "application/vnd.microsoft.portable-executable",
                                "application/x-msi",
                                "application/x-bat",
                                "application/x-ms-shortcut",
                                "application/vnd.appimage",
                                "application/x-deb",
                                "text/x-script.python"};
  // inherits also matches parent types and aliases, so a type derived from a listed one counts
  // too.
  for (const char* k : kinds)
    if (type.inherits(QString::fromUtf8(k))) return true;
  return false;
}
}  // namespace

bool AttachmentOpener::couldRun(const std::string& path) {
  struct stat st;
  // Any one execute bit counts: 0644 & 0111 is 0, while 0744 & 0111 is 0100. When stat fails, the
  // checks by name and type still follow.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111)) return true;
  QString file = QString::fromStdString(path);
  // Lowered first so that Setup.EXE matches .exe.
  QString lower = file.toLower();
  for (const char* ext :
       {".desktop", ".sh",  ".bash", ".py",       ".pl",  ".rb",  ".js",  ".jar", ".exe", ".bat", ".cmd",
        ".com",     ".msi", ".scr",  ".appimage", ".run", ".bin", ".deb", ".vbs", ".ps1", ".lnk"})
    if (lower.endsWith(QString::fromUtf8(ext))) return true;
  QMimeDatabase db;
  // Name and content are looked up separately, so a shell script saved as notes.txt can still be
  // recognised by its content.
  return runnableType(db.mimeTypeForFile(file, QMimeDatabase::MatchExtension)) ||
         runnableType(db.mimeTypeForFile(file, QMimeDatabase::MatchContent));
}

void AttachmentOpener::open(const std::string& path) {
  if (couldRun(path)) {
    std::string text = "\"" + tq::lastPathComponent(path) +
                       "\" could run a program on this computer. Mirabox will not open it; it can show you the "
                       "folder that holds it instead.";
    int answer = tq::ErrorHandler::mainHandler().presenter()->runQuestion("Open Attachment", text, "Cancel",
                                                                          "Show in Folder", "");
    // Only the answer 0 shows the folder; after any other nothing is opened.
    if (answer == 0)
      opener()(
          QUrl::fromLocalFile(QString::fromStdString(tq::deletingLastPathComponent(path))).toString().toStdString());
    return;
  }
  opener()(QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString());
}

void AttachmentOpener::setOpener(std::function<void(const std::string& url)> f) { opener() = std::move(f); }

}  // namespace mirabox::ui
