// The IMAP4 folder benchmark driver, for bench/run to time opening a
// folder to its full header list beside mutt opening the same folder of the
// same private Dovecot (bench_pop3 serve):
//   bench_imapfolder open HOST PORT   lists alice's INBOX (password
//       wonderland) through an Imap4MessageRepository with the lasting
//       cache under $XDG_CACHE_HOME, reads every header's subject, and
//       prints the number of messages and how many headers came from the
//       server (all of them with an empty cache, only new ones after)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/ErrorHandler.h"
#include "message/Header.h"
#include "net/NetBuiltins.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/RetrievalBuiltins.h"
#include "store/StoreBuiltins.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "open") {
    fprintf(stderr, "usage: bench_imapfolder open HOST PORT\n");
    return 2;
  }
  tq::NetBuiltins::registerBuiltins();
  mirabox::StoreBuiltins::registerBuiltins();
  mirabox::RetrievalBuiltins::registerBuiltins();
  auto host = std::make_shared<mirabox::HostObject>();
  host->setHost(argv[2]);
  host->setUsername("alice");
  host->setPassword("wonderland");
  host->setProtocol("IMAP4");
  host->setSecurity(mirabox::HostObject::Security::None);
  int port = atoi(argv[3]);
  host->setConfiguredPort(port);
  host->setPort(port);
  auto repository = mirabox::Imap4MessageRepository::repositoryForFolder(host, "INBOX");
  if (!repository->load()) {
    fprintf(stderr, "bench_imapfolder: %s\n", repository->error().c_str());
    return 1;
  }
  size_t subjects = 0;
  for (const auto& header : repository->headers())
    if (header->subject()) ++subjects;
  printf("%zu %zu %zu\n", repository->numberOfMessages(), repository->headersDownloaded(), subjects);
  return 0;
}
