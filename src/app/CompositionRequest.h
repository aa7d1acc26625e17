// A request from outside to write a message: a mailto: URL (RFC 6068), the
// "--compose" arguments of the desktop program, or a call of the mail
// client interface. It only ever opens a composer filled with what it
// names — recipients, subject, text and files to attach — and never sends.
// Values only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirabox {

class Composer;

struct CompositionRequest {
  std::string to, cc, bcc, subject, body;
  std::vector<std::string> attachments;  // paths, in order

  // "mailto:addr,addr?subject=...&cc=...&bcc=...&body=...&to=...": the
  // scheme in any case, %XX escapes decoded as UTF-8 ("+" stays "+"), a
  // CR LF in the body a line feed, fields of other names (and unsafe ones)
  // ignored. Nothing, with the reason, for text that is no such URL.
  static std::optional<CompositionRequest> withMailtoURL(const std::string& url, std::string* reason = nullptr);
  static bool isMailtoURL(const std::string& text);
  // "[--attach FILE]... [--to ADDR] [--cc ADDR] [--bcc ADDR] [--subject
  // TEXT] [--body-file FILE]" (each of --to, --cc, --bcc and --attach may
  // repeat); nothing, with the reason, for anything else or a body file
  // that cannot be read.
  static std::optional<CompositionRequest> withComposeArguments(const std::vector<std::string>& args,
                                                                std::string* reason = nullptr);

  // A composer holding the request (not edited: nothing was typed yet);
  // files that cannot be read are left out and named in *unreadable.
  std::shared_ptr<Composer> composer(std::vector<std::string>* unreadable = nullptr) const;
};

}  // namespace mirabox
