/*
 * Checks how a dialog name is turned into a project section. "help" picks the first numbered
 * `dialog_N_` section marked `help=1`, and only when `dialog_1_` exists. A name listed among the
 * first `opt_customdialogscount` `Main/custom_dialogN` keys picks `dialog_N_`. Any other name
 * falls back to `dialog_` plus the name. `DialogSectionName` returns the section name (empty when
 * none applies), `FindDialogSection` returns the section itself, and `DialogPause` reads a
 * section's flag.
 */
#include "KavLib2/KavClasses/oxKavDialogSections.h"

#include <gtest/gtest.h>

#include "KavLib2/support/ProjectText.h"

TEST(DialogSections, LookupTable) {
  struct Case {
    const char* what;
    std::string project;
    std::u16string name, section;
  } cases[] = {
      {"help: first numbered section with help=1",
       "dialog_1_/title=a\ndialog_2_/help=1\ndialog_3_/help=1", u"help", u"dialog_2_"},
      {"help: section 1 missing", "dialog_2_/help=1\ndialog_3_/help=1", u"help", u""},
      {"help: none marked", "dialog_1_/help=0\ndialog_2_/title=b", u"help", u""},
      {"custom name in custom_dialog2",
       "Main/opt_customdialogscount=3\nMain/custom_dialog1=About\nMain/custom_dialog2=Credits\n"
       "Main/custom_dialog3=Credits\ndialog_2_/title=c\ndialog_3_/title=d",
       u"Credits", u"dialog_2_"},
      {"names compare exactly", "Main/opt_customdialogscount=1\nMain/custom_dialog1=About\ndialog_1_/t=1\ndialog_about/t=1", u"about",
       u"dialog_about"},
      {"a key past the count is not looked at",
       "Main/opt_customdialogscount=1\nMain/custom_dialog1=About\nMain/custom_dialog2=Info\ndialog_2_/t=1\n"
       "dialog_Info/t=1",
       u"Info", u"dialog_Info"},
      {"unknown name", "Main/opt_customdialogscount=0\ndialog_Info/t=1", u"Info", u"dialog_Info"},
      {"missing custom key reads NotFound", "Main/opt_customdialogscount=2\nMain/custom_dialog1=About\ndialog_2_/t=1",
       u"NotFound", u"dialog_2_"},
      {"a huge count ends", "Main/opt_customdialogscount=2147483647\nMain/custom_dialog1=About\ndialog_Info/t=1",
       u"Info", u"dialog_Info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case parses its project text into a fresh ini tree, so the cases share no state.
    TRef<TIniFile> project = projecttext::TProjectText(c.project).Load();
    EXPECT_EQ(DialogSectionName(*project, c.name), c.section);
    TIniSection* section = FindDialogSection(*project, c.name);
    // A section is found exactly when the name resolves to a non-empty section name and that
    // section exists.
    EXPECT_EQ(section != nullptr, !c.section.empty());
  }
  // An asked name whose section is missing gives no dialog.
  TRef<TIniFile> empty = projecttext::TProjectText("Main/opt_customdialogscount=0").Load();
  // The fallback name here would be `dialog_Info`, but no such section exists, so no section is
  // found.
  EXPECT_EQ(FindDialogSection(*empty, u"Info"), nullptr);
}

TEST(DialogSections, DialogPauseDefaultsToTrue) {
  TRef<TIniFile> project = projecttext::TProjectText("dialog_1_/help=1\ndialog_2_/DialogPause=0").Load();
  // `dialog_1_` has no `DialogPause` key, so the default of true holds; `dialog_2_` sets it to 0.
  EXPECT_TRUE(DialogPause(project->FindSection(u"dialog_1_")));
  EXPECT_FALSE(DialogPause(project->FindSection(u"dialog_2_")));
}
