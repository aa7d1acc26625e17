// The IMAP4 folder benchmark driver, for bench/run to time opening a
// folder to its full header list beside mutt opening the same folder of the
// same private Dovecot (bench_pop3 serve):
//   bench_imapfolder open HOST PORT   lists alice's INBOX (password
//       wonderland) through an Imap4MessageRepository with the lasting
//       cache under $XDG_CACHE_HOME, reads every header's subject, and
//       prints the number of messages and how many headers came from the
//       server (all of them with an empty cache, only new ones after)
//   bench_imapfolder body HOST PORT FOLDER   opens alice's FOLDER the same
//       way and reads the first message's body on demand (LazyRemoteBody,
//       from the server when the cache does not have it); prints the size
//       of the whole message, how many bodies came from the server and the
//       seconds the read took (the folder being open, as when a window
//       shows the message)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/ErrorHandler.h"
#include "message/Body.h"
#include "message/Header.h"
#include "message/Message.h"
#include "net/NetBuiltins.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/RetrievalBuiltins.h"
#include "store/StoreBuiltins.h"

int main(int argc, char** argv) {
  std::string verb = argc > 1 ? argv[1] : "";
  if (!((argc == 4 && verb == "open") || (argc == 5 && verb == "body"))) {
    fprintf(stderr, "usage: bench_imapfolder open HOST PORT | body HOST PORT FOLDER\n");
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
  auto repository = mirabox::Imap4MessageRepository::repositoryForFolder(host, verb == "body" ? argv[4] : "INBOX");
  if (!repository->load()) {
    fprintf(stderr, "bench_imapfolder: %s\n", repository->error().c_str());
    return 1;
  }
  if (verb == "body") {
    if (repository->numberOfMessages() == 0) {
      fprintf(stderr, "bench_imapfolder: %s is empty\n", argv[4]);
      return 1;
    }
    auto message = repository->messageAtIndex(0);
    auto start = std::chrono::steady_clock::now();
    auto text = message->body()->stringValue();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!text) {
      fprintf(stderr, "bench_imapfolder: %s\n", repository->error().c_str());
      return 1;
    }
    printf("%zu %zu %.4f\n", message->header()->description().size() + text->size(), repository->bodiesDownloaded(),
           took.count());
    return 0;
  }
  size_t subjects = 0;
  for (const auto& header : repository->headers())
    if (header->subject()) ++subjects;
  printf("%zu %zu %zu\n", repository->numberOfMessages(), repository->headersDownloaded(), subjects);
  return 0;
}
