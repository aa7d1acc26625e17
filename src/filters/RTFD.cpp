/*
 * Converts between attributed text and RTFD documents by way of file wrappers. Writing builds a
 * directory wrapper in memory and lets RTFWriter ask for a name per attachment; reading picks the
 * text file out of the directory and gives RTFReader a resolver that turns names back into
 * entries. The path and data functions are thin layers that store or load the wrapper around these
 * two steps.
 */
#include "filters/RTFD.h"

#include <map>

#include "filters/RTFWriter.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {
constexpr const char* kClassName = "RTFD";

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

const char* faultName(RTFError::Kind kind) {
  switch (kind) {
    case RTFError::Kind::NotRTF:
      return "not RTF";
    case RTFError::Kind::UnbalancedGroups:
      return "unbalanced groups";
    case RTFError::Kind::NestingTooDeep:
      return "groups nested too deeply";
    case RTFError::Kind::MalformedEscape:
      return "malformed escape";
  }
  return "fault";
}
}  // namespace

std::shared_ptr<FileWrapper> RTFD::fileWrapperFromRange(const AttributedString& text, TextRange range) {
  auto directory = FileWrapper::directoryWithFileWrappers();
  // The text file joins the directory first, still empty, so it holds its name before attachments
  // arrive. Its contents follow last, because writing the text is what settles the attachment
  // names.
  auto textFile = FileWrapper::regularFileWithContents("", 0644);
  textFile->setPreferredFilename(kTextFileName);
  directory->addFileWrapper(textFile);

  // Remembers the entry name by attachment object, so an attachment that occurs twice in the range
  // is stored once and both placeholders name the same entry.
  std::map<const TextAttachment*, std::string> names;
  auto namer = [&](const std::shared_ptr<TextAttachment>& attachment) -> std::string {
    if (!attachment || !attachment->fileWrapper()) return "";
    auto known = names.find(attachment.get());
    if (known != names.end()) return known->second;
    // A copy is added so that giving it a fallback name does not alter the wrapper the text still
    // uses.
    auto copy = attachment->fileWrapper()->copy();
    if (copy->preferredFilename().empty() && copy->filename().empty()) copy->setPreferredFilename("Attachment");
    // The returned key may differ from the preferred name, so it is the key that goes into the
    // text.
    std::string key = directory->addFileWrapper(copy);
    names.emplace(attachment.get(), key);
    return key;
  };
  textFile->setRegularFileContents(RTFWriter::write(text, range, namer));
  return directory;
}

bool RTFD::readFileWrapper(const FileWrapper& wrapper, AttributedString& text, std::string* error,
                           std::optional<RTFError>* fault) {
  std::string contents;
  RTFReader::AttachmentResolver resolver;
  std::string source = !wrapper.path().empty() ? wrapper.path() : wrapper.filename();
  std::shared_ptr<FileWrapper> textFile;
  if (wrapper.isDirectory()) {
    auto found = wrapper.fileWrappers().find(kTextFileName);
    if (found == wrapper.fileWrappers().end()) found = wrapper.fileWrappers().find(kNeXTmailTextFileName);
    if (found == wrapper.fileWrappers().end() || !found->second->isRegularFile()) {
      setError(error, tq::stringWithFormat("No %s in %s", kTextFileName, source.c_str()));
      return false;
    }
    textFile = found->second;
    const FileWrapper* dir = &wrapper;
    // The resolver borrows the directory by plain pointer and is valid just for this call. It
    // hides the text file, so a document cannot attach its own text.
    resolver = [dir, textFile](const std::string& name) -> std::shared_ptr<FileWrapper> {
      auto entry = dir->fileWrapperNamed(name);
      return entry == textFile ? nullptr : entry;
    };
    if (!textFile->readContents(contents, error)) return false;
  } else {
    // A plain RTF file leaves the resolver empty, and its attachments are read without a file.
    if (!wrapper.readContents(contents, error)) return false;
  }
  RTFReadResult result = RTFReader::read(contents, resolver);
  if (!result.isRTF()) {
    setError(error, tq::stringWithFormat("Not RTF: %s", source.c_str()));
    return false;
  }
  // A fault in the RTF is not a failure: the text gathered is still handed over.
  if (result.error) {
    TQ_LOG_WARNING(kClassName, "RTF text %s read with a fault (%s at byte %llu): %s", source.c_str(),
                   faultName(result.error->kind), static_cast<unsigned long long>(result.error->offset),
                   result.error->message.c_str());
  }
  if (fault) *fault = result.error;
  // Assigned only on success, so the caller's text is unchanged when false is returned.
  text = std::move(result.text);
  return true;
}

bool RTFD::writeToPath(const AttributedString& text, TextRange range, const std::string& path, bool replaceExisting,
                       std::string* error) {
  return fileWrapperFromRange(text, range)->writeToPath(path, replaceExisting, error);
}

bool RTFD::readFromPath(const std::string& path, AttributedString& text, std::string* error) {
  auto wrapper = FileWrapper::fileWrapperWithPath(path, error);
  return wrapper && readFileWrapper(*wrapper, text, error);
}

bool RTFD::dataFromRange(const AttributedString& text, TextRange range, std::string& data, std::string* error) {
  return fileWrapperFromRange(text, range)->serializedRepresentation(data, error);
}

bool RTFD::attributedStringWithData(std::string_view data, AttributedString& text, std::string* error) {
  auto wrapper = FileWrapper::fileWrapperWithSerializedRepresentation(data, error);
  return wrapper && readFileWrapper(*wrapper, text, error);
}

}  // namespace mirabox
