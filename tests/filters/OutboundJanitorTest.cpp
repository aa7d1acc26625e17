// The outbound janitor: the last outgoing filter escapes "From " lines.
#include <gtest/gtest.h>

#include "filters/FilterController.h"
#include "filters/OutboundJanitor.h"
#include "filters/TextView.h"
#include "message/SimpleBody.h"

namespace mirabox {
namespace {

TEST(OutboundJanitor, EscapesTheBodyAndRunsLast) {
  auto message = Message::messageWithString("To: a@localhost\nSubject: s\n\nFrom the start\nFrom\nand From here\n");
  auto body = message->body();
  TextView view;
  OutboundJanitor janitor;
  janitor.filterOutgoingUsingMessageRepresentation(message, view);
  EXPECT_EQ(*message->body()->stringValue(), ">From the start\nFrom\nand From here\n");
  EXPECT_NE(message->body(), body);

  // Nothing to escape: the body stays the same object.
  auto plain = Message::messageWithString("To: a@localhost\n\nFrom\nFromage\n");
  auto same = plain->body();
  janitor.filterOutgoingUsingMessageRepresentation(plain, view);
  EXPECT_EQ(plain->body(), same);

  // In the chain it comes after every built-in filter.
  auto list = FilterController::filterList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back()->className(), "OutboundJanitor");
  EXPECT_EQ(list.back()->priority(), 2147482647);
}

}  // namespace
}  // namespace mirabox
