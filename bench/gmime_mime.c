/* The GMime peer of "bench_mime decode": parses every message of an mbox
 * with GMime (the file mapped, contents left in place) and writes the
 * decoded content of every leaf part (enclosed messages descended into) to
 * a null stream; prints "messages leaves bytes".
 * With --dump the decoded bytes go to standard output instead.
 *   gmime_mime FILE [--dump] */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static uint64_t leaves;

static void walk(GMimeObject *object, GMimeStream *sink) {
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart *multipart = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; i++) walk(g_mime_multipart_get_part(multipart, i), sink);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (message && message->mime_part) walk(message->mime_part, sink);
  } else if (GMIME_IS_PART(object)) {
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
    leaves++;
    if (content) g_mime_data_wrapper_write_to_stream(content, sink);
  }
}

int main(int argc, char **argv) {
  int dump = argc == 3 && strcmp(argv[2], "--dump") == 0;
  if (argc != 2 && !dump) {
    fprintf(stderr, "usage: gmime_mime FILE [--dump]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  g_mime_init();
  GMimeStream *stream = g_mime_stream_mmap_new(fd, PROT_READ, MAP_PRIVATE);
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
  GMimeStream *sink = dump ? g_mime_stream_pipe_new(1) : g_mime_stream_null_new();
  uint64_t messages = 0;
  while (!g_mime_parser_eos(parser)) {
    GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
    if (!message) break;
    messages++;
    if (message->mime_part) walk(message->mime_part, sink);
    g_object_unref(message);
  }
  if (!dump)
    printf("%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", messages, leaves, (uint64_t)GMIME_STREAM_NULL(sink)->written);
  g_object_unref(sink);
  g_object_unref(parser);
  g_object_unref(stream);
  g_mime_shutdown();
  return 0;
}
