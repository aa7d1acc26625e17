// The servers of scripts/demo: a private Dovecot with three sample messages
// for "alice" (password "wonderland") and the SMTP sink, on loopback ports
// chosen now. Prints "pop3 PORT", "imap PORT", "smtp PORT", "cert FILE", "smtpcert FILE" and "mail DIR"
// lines, then runs until its standard input closes; both servers stop with it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "peers/DovecotPeer.h"
#include "peers/SmtpPeer.h"

int main() {
  using namespace mirabox::test;
  std::string why;
  auto dovecot = DovecotPeer::start(DovecotPeer::Options{}, &why);
  if (!dovecot) {
    fprintf(stderr, "demo: Dovecot cannot run here: %s\n", why.c_str());
    return 1;
  }
  const char* letters[] = {
      "From: Carol <carol@example.org>\nTo: alice@example.org\nSubject: Welcome to Mirabox\n"
      "Date: Thu, 31 Dec 2026 09:00:00 +0000\n\nHello Alice,\n\nthis message came from a private Dovecot.\n",
      "From: Dave <dave@example.org>\nTo: alice@example.org\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
      "Date: Thu, 31 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 au lait, anyone?\n",
      "From: Erin <erin@example.org>\nTo: alice@example.org\nSubject: Minutes\n"
      "Date: Thu, 31 Dec 2026 11:00:00 +0000\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain\n\nThe minutes, in plain text.\n--b\nContent-Type: text/html\n\n"
      "<p>The minutes, in <b>HTML</b>.</p>\n--b--\n",
  };
  for (const char* l : letters)
    if (!dovecot->deliver("alice", l, &why)) {
      fprintf(stderr, "demo: %s\n", why.c_str());
      return 1;
    }
  SmtpPeer::Options smtpOptions;
  smtpOptions.user.clear();
  auto smtp = SmtpPeer::start(smtpOptions, &why);
  if (!smtp) {
    fprintf(stderr, "demo: the SMTP sink cannot run here: %s\n", why.c_str());
    return 1;
  }
  printf("pop3 %d\nimap %d\nsmtp %d\ncert %s\nsmtpcert %s\nmail %s\n", dovecot->pop3Port(), dovecot->imapPort(), smtp->plainPort(),
         dovecot->certificateFile().c_str(), smtp->certificateFile().c_str(), smtp->mailDirectory().c_str());
  fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
