/*
 * Tests the `TKavDialog` objects that `TSlideProducer::CreateDialog` makes from a show held in
 * memory. Every dialog section built by `Dialog` holds one root container with one picture, so a
 * made dialog has exactly one child. The tests check which name opens which section, or none, and
 * the dialog's starting scale, times and pause flag. They also check its size and scale against
 * the reference output size, that it paints no background, and that its objects and hit tests lie
 * around the output centre in window pixels.
 */
#include "KavLib2/KavClasses/oxKavDialog.h"

#include <gtest/gtest.h>

#include <string>

#include "KavLib2/support/SlideTestSupport.h"

namespace {

using slidetest::SlideTest;

// Builds one dialog section: its header, the caller's keys (each ending in CRLF), then a root
// `Container` holding image P, which shows p.raw at its own size.
std::string Dialog(const std::string& name, const std::string& keys) {
  return "[" + name + "]\r\n" + keys + "object Container:Root\r\nobject P:Image\r\nGUID={P}\r\nImageName=p.raw\r\n"
         "FitMode=None\r\nend\r\nend\r\n";
}

class DialogTest : public SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    // p.raw is a 40 x 20 picture in the memory file system, read by image P of every dialog and
    // slide here.
    Memory()->Files[u"p.raw"] = accessortest::RawPicture(40, 20, 1);
  }
};

TEST_F(DialogTest, LookupTable) {
  // The show head lists About as custom dialog 1 and Credits as custom dialog 2, and holds one
  // empty slide.
  const std::string head =
      "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\nopt_customdialogscount=2\r\n"
      "custom_dialog1=About\r\ncustom_dialog2=Credits\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
      "[Slide1]\r\nobject Container:Root\r\nend\r\n";
  struct Case {
    const char* what;
    std::string sections;
    std::u16string name;
    // `made` tells whether `CreateDialog` returns a dialog; `pause` is the expected `DialogPause`,
    // true wherever the section does not set it.
    bool made, pause;
  } cases[] = {
      {"help with section 1 missing", Dialog("dialog_2_", "help=1\r\n"), u"help", false, true},
      {"help in section 2 behind 1", Dialog("dialog_1_", "") + Dialog("dialog_2_", "help=1\r\nDialogPause=0\r\n"),
       u"help", true, false},
      {"custom_dialog2 opens dialog_2_", Dialog("dialog_2_", ""), u"Credits", true, true},
      {"unknown name opens dialog_ + name", Dialog("dialog_Info", "DialogPause=0\r\n"), u"Info", true, false},
      {"unknown name without its section", Dialog("dialog_1_", ""), u"Info", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRef<TKavSource> source = MakeMemorySource(head + c.sections);
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    TRef<TKavDialog> dialog = producer->CreateDialog(c.name);
    ASSERT_EQ(dialog != nullptr, c.made);
    if (!dialog) continue;
    EXPECT_EQ(dialog->Name, c.name);
    EXPECT_EQ(dialog->DialogPause, c.pause);
    EXPECT_EQ(dialog->GetScale(), 0.0) << "the overlay animates the scale from 0";
    // A dialog is not placed on the show's timeline, so both its times stay 0.
    EXPECT_EQ(dialog->Start, 0.0);
    EXPECT_EQ(dialog->End, 0.0);
    // The one child is the root container holding image P.
    EXPECT_EQ(dialog->ChildCount(), 1);
  }
}

TEST_F(DialogTest, SizeScaleAndDrawWithoutBackground) {
  const std::string show =
      "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
      "[Slide1]\r\nobject Container:Root\r\nend\r\n" + Dialog("dialog_1_", "help=1\r\n");
  TRef<TKavSource> source = MakeMemorySource(show);
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // Output 800 x 600 against a reference size of 400 x 300; if the slide were 800 wide, Width
  // would be 800 x 100 / 400 = 200 and ScaleX 800 x 100 / 200 = 400.
  producer->SetOutputSize(800, 600, false, 400, 300);
  TRef<TKavDialog> dialog = producer->CreateDialog(u"help");
  ASSERT_TRUE(dialog);
  // The slide size in percent of the reference size, scaled back so that percent maps to pixels.
  EXPECT_FLOAT_EQ(dialog->Width, producer->SlideWidth * 100.0f / 400.0f);
  EXPECT_FLOAT_EQ(dialog->Height, producer->SlideHeight * 100.0f / 300.0f);
  // ScaleX times Width over 100 gives back the slide width, so the dialog's percent units map to
  // pixels.
  EXPECT_FLOAT_EQ(dialog->Props->Values[kKavScaleX], producer->SlideWidth * 100.0f / dialog->Width);
  EXPECT_FLOAT_EQ(dialog->Props->Values[kKavScaleY], producer->SlideHeight * 100.0f / dialog->Height);

  TRef<TKavSlide> slide = producer->CreateSlide(0, 0);
  ASSERT_TRUE(slide);
  slide->Update(true, 0);
  // Drawing the slide first shows that this drawer does record background boxes, so an empty list
  // afterwards means something.
  Drawer.DrawItem(slide.get());
  ASSERT_FALSE(Drawer.Boxes.empty()) << "a slide paints its background";
  Drawer.Boxes.clear();
  Drawer.DrawItem(dialog.get());
  EXPECT_TRUE(Drawer.Boxes.empty()) << "a dialog paints no background";
  // The only image drawn is picture P.
  EXPECT_EQ(Drawer.Images.size(), 1u);
}

// The overlay draws and hit-tests dialogs in the window's pixels: a dialog's objects lie around
// the output centre, where a slide's lie around the slide centre (its origin 0, 0).
TEST_F(DialogTest, DialogIsPlacedAroundTheOutputCentre) {
  const std::string show =
      "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
      "[Slide1]\r\nobject Container:Root\r\nobject P:Image\r\nGUID={P}\r\nImageName=p.raw\r\nFitMode=None\r\n"
      "end\r\nend\r\n" + Dialog("dialog_1_", "help=1\r\n");
  TRef<TKavSource> source = MakeMemorySource(show);
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // Three output sizes with the centre each should give. For 1025 x 767 the halves 512.5 and 383.5
  // must come out as 512 and 384.
  const struct {
    int32_t width, height;
    TPoint centre;
  } outputs[] = {{800, 600, {400, 300}}, {1280, 720, {640, 360}}, {1025, 767, {512, 384}}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(std::to_string(output.width) + " x " + std::to_string(output.height));
    // Here the reference size is set equal to the output size.
    producer->SetOutputSize(output.width, output.height, false, float(output.width), float(output.height));
    TRef<TKavDialog> dialog = producer->CreateDialog(u"help");
    TRef<TKavSlide> slide = producer->CreateSlide(0, 0);
    ASSERT_TRUE(dialog && slide);
    dialog->SetScale(100);  // open: the overlay shows it whole
    slide->Update(true, 0);
    EXPECT_EQ(dialog->OutputOrigin.x, output.centre.x);
    EXPECT_EQ(dialog->OutputOrigin.y, output.centre.y);
    ASSERT_EQ(slide->ChildCount(), 1);
    ASSERT_EQ(dialog->ChildCount(), 1);
    // The same picture P sits at the origin on the slide, but at the output centre in the dialog.
    const TPoint3D onSlide = slide->Children[0]->Placement.Origin, onDialog = dialog->Children[0]->Placement.Origin;
    EXPECT_FLOAT_EQ(onSlide.x, 0);
    EXPECT_FLOAT_EQ(onSlide.y, 0);
    EXPECT_FLOAT_EQ(onDialog.x, float(output.centre.x));
    EXPECT_FLOAT_EQ(onDialog.y, float(output.centre.y));
    // Pointer positions in window pixels find the picture at the centre, not at the corner.
    TKavActionInfo action;
    // A click at the window centre hits P; a click at (2, 2), near the corner, hits nothing.
    EXPECT_NE(ProcessMouse(dialog.get(), 0, float(output.centre.x), float(output.centre.y), true, 0, 1, action), nullptr);
    EXPECT_EQ(ProcessMouse(dialog.get(), 0, 2, 2, true, 0, 1, action), nullptr);
  }
}

}  // namespace
