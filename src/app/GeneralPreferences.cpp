/*
 * Fills the panel by handing the base class five controls, each pairing a settings key with a
 * label and a kind.
 */
#include "app/GeneralPreferences.h"

namespace mirabox {

GeneralPreferences::GeneralPreferences() {
  add({"DisplayDeletedMessages", "List messages marked deleted", Kind::Switch});
  add({"HideOnAutolaunch", "Hide when launched automatically", Kind::Switch});
  add({"DisplayMailboxesOnStartup", "Show the mailbox browser at start-up", Kind::Switch});
  add({"RichTextFont", "Rich-text font", Kind::Font});
  add({"FixedWidthFont", "Fixed-width font", Kind::FixedFont});
}

}  // namespace mirabox
