/*
 * Builds dialog slides from the project, and draws and scales them. CreateDialog finds the
 * dialog's section, sizes the dialog in percent of the reference size, centres it on the output
 * and loads it without slide timing. It then sets the scale values that map percent units to
 * pixels and runs a first update. SetScale lays the tree out again whenever the overlay changes
 * the scale.
 */
#include "KavLib2/KavClasses/oxKavDialog.h"

#include <cmath>

#include "KavLib2/KavClasses/oxKavDialogSections.h"

TKavDialog::TKavDialog(TKavSlideHost* host, TSlideProducer* producer, int32_t repetition)
    : TKavSlide(host, repetition) {
  Producer = producer;
}

void TKavDialog::Draw(TDeviceDrawer* drawer) {
  for (size_t i = 0; i < Children.size(); ++i) drawer->DrawItem(Children[i]);
  TKavObject::MarkDrawn(false);
}

void TKavDialog::SetScale(float scale) {
  // An unchanged scale skips the re-layout.
  if (scale == Scale) return;
  Scale = scale;
  Transform(true);
}

void TKavDialog::CopyState(TPlacement& placement) {
  TKavSlide::CopyState(placement);
  placement.Origin = {static_cast<float>(OutputOrigin.x), static_cast<float>(OutputOrigin.y), 0};
}

TRef<TKavDialog> TSlideProducer::CreateDialog(const std::u16string& name) {
  if (!Source || !Source->Project) return nullptr;
  TIniSection* section = FindDialogSection(*Source->Project, name);
  if (!section) return nullptr;
  TRef<TKavDialog> dialog = MakeRef<TKavDialog>(Host.get(), this, 0);
  dialog->DialogPause = ::DialogPause(section);
  // The slide size in percent of the reference size.
  const float width = static_cast<float>(SlideWidth) * 100.0f / ReferenceWidth;
  const float height = static_cast<float>(SlideHeight) * 100.0f / ReferenceHeight;
  dialog->SetSize(width, height);
  dialog->OutputOrigin = OutputCentre();
  dialog->Name = name;
  dialog->Scale = 0.0f;
  // Index -1 loads no slide timing: start, end and both transitions stay 0.
  dialog->Load(Source->MainSection, section, 0, 0, -1, Source->TimesSection);
  dialog->Start = dialog->End = dialog->InDuration = dialog->OutDuration = 0;
  // Percent units of the dialog map to pixels of the slide; a dialog without size keeps 100 %.
  auto scale = [](float slide, float own) {
    // For example, slide 1600 over own width 200 gives 800; an own size of 0, or a non-finite
    // result, falls back to 100.
    const float s = slide * 100.0f / own;
    return own > 0 && std::isfinite(s) ? s : 100.0f;
  };
  dialog->Props->SetValue(kKavScaleX, scale(static_cast<float>(SlideWidth), dialog->Width));
  dialog->Props->SetValue(kKavScaleY, scale(static_cast<float>(SlideHeight), dialog->Height));
  dialog->Props->SetValue(kKavOpacity, 100.0f);
  // Updates once so the dialog is laid out before it is returned.
  dialog->Update(true, 0);
  return dialog;
}
