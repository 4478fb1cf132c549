// The label table and its set-up: initial texts, fonts, places, formats and
// colours of the 65 cells, each measured with its own font.

#include "player/ui/screen_labels.h"

#include "platform/gdi/gdi.h"
#include "platform/kernel/wstr.h"
#include "player/ui/ui_context.h"

namespace {

// How a cell's x is found: a fixed number, or after another label's cell.
enum class Place { Fixed, AfterTab, AfterCaption, CentredOn114 };
// Adjustments of the measured extent.
// Width28 runs the KBps figure up to the status cell at 132, room for four
// digits.
enum class Extent { Measured, PlusThree, MinusTwo, Width168Height2, Width105, Width28 };

// One row of the table. SetUpLabels turns it into the ScreenLabel at index `slot`, so the order of
// rows matters only for cells placed after another cell.
struct LabelDef {
  int slot;
  const WCHAR* text;
  // The count used for measuring and then kept in the label. A row with -1 is measured by its
  // string's length, but its label ends with length -1, DrawTextW's mark for a null-terminated
  // string.
  int32_t fixedLength;  // -1: the string's own length
  int font;
  // Read only for Place::Fixed; the rows placed in another way pass 0.
  int32_t x;
  int32_t y;
  Place place;
  Extent extent;
  uint32_t format;
  COLORREF textColor;
  COLORREF backColor;
  // An index into ui.brushes, as `font` is one into ui.fonts; neither is range-checked.
  int brush;
  uint32_t flags;
};

// COLORREF holds blue in the high byte and red in the low one (0xBBGGRR), so 0xC00000 in the table
// is a dark blue and 0x00FFFF is yellow.
constexpr COLORREF kBlackText = 0x000000;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kHeaderGrey = 0x404040;
constexpr COLORREF kButtonGrey = 0xE0E0E0;

// A plain cell: black on white, centred, measured.
constexpr LabelDef cell(int slot, const WCHAR* text, int font, int32_t x, int32_t y,
                        int32_t fixedLength = -1) {
  // Positional initialisers: their order must follow the fields of LabelDef, so a new field has to
  // be added at the same place in both.
  return {slot, text, fixedLength, font, x, y, Place::Fixed, Extent::Measured, kFormatCentre,
          kBlackText, kWhite, kBrushWhite, 0};
}
// This and the helpers below take the row by value and return a changed copy. Each touches only
// its own fields, so they can be nested in different orders with the same result.
constexpr LabelDef with(LabelDef d, uint32_t format) {
  d.format = format;
  return d;
}
constexpr LabelDef colours(LabelDef d, COLORREF text, COLORREF back, int brush) {
  d.textColor = text;
  d.backColor = back;
  d.brush = brush;
  return d;
}
constexpr LabelDef button(LabelDef d) {
  d.flags |= kLabelButton;
  return d;
}
constexpr LabelDef placed(LabelDef d, Place p) {
  d.place = p;
  return d;
}
constexpr LabelDef sized(LabelDef d, Extent e) {
  d.extent = e;
  return d;
}
constexpr LabelDef idButton(LabelDef d) { return button(colours(d, kBlackText, kButtonGrey, kBrushLight)); }

// The initial text also decides the cell's size, since SetLabelText never measures again: " 999"
// or "99.99" stands for the widest figure expected there. A tab placed AfterTab must come later
// than the slot before it, and kSlotServer later than kSlotNetCaption. Slots 5, 6, 32, 33, 60 and
// 61 have no row and stay cleared.
const LabelDef kLabels[] = {
    button(cell(kSlotTabWindow, u" W ", kFont8, 8, 4, 3)),
    button(placed(cell(kSlotTabStatus, u" STATUS ", kFont8, 0, 4), Place::AfterTab)),
    button(placed(cell(kSlotTabEqualizer, u" EQUALIZER ", kFont8, 0, 4), Place::AfterTab)),
    button(placed(cell(kSlotTabId, u" ID ", kFont8, 0, 4, 4), Place::AfterTab)),
    button(cell(kSlotTabExit, u"EX", kFont8, 218, 4, 2)),
    cell(kSlotElapsedMin, u"00:", kFont12Fixed, 9, 24),
    cell(kSlotElapsedSec, u"00", kFont12Fixed, 37, 24),
    cell(kSlotRemainMin, u"00:", kFont12Fixed, 160, 24),
    cell(kSlotRemainSec, u"00", kFont12Fixed, 189, 24),
    colours(cell(kSlotStatusHeader, u"CPU    BATT   CACHE TI   ST   PLAY", kFont8Bold, 8, 46, 34), kHeaderGrey,
            kWhite, kBrushWhite),
    cell(kSlotCpuLoad, u"100", kFont9, 10, 58),
    cell(kSlotBattery, u"100/100", kFont9, 37, 58),
    cell(kSlotCacheSize, u" 128 K ", kFont9, 90, 58),
    cell(kSlotTi, u" 6 ", kFont9, 130, 58),
    cell(kSlotStereoMode, u" LR ", kFont9, 152, 58),
    cell(kSlotPlayOrder, u" RND ", kFont9, 178, 58),
    cell(kSlotSampleRate, u"48000 Hz", kFont9, 10, 80),
    with(cell(kSlotChannelMode, u"Stereo", kFont9, 70, 80), kFormatRight),
    with(cell(kSlotCoding, u"-IMS ", kFont9, 107, 80), kFormatLeft),
    with(cell(kSlotBitrate, u"320", kFont9, 137, 80), kFormatRight),
    cell(kSlotKbps, u"kbps", kFont9, 161, 80, 4),
    cell(kSlotVbrMark, u"V", kFont9, 190, 80),
    cell(kSlotCrc, u" +", kFont9, 198, 80),
    colours(cell(kSlotMemoryHeader, u"AVAIL  FSIZE  CACHE  WAVE  FN+H", kFont8Bold, 8, 46, 31), kHeaderGrey,
            kWhite, kBrushWhite),
    cell(kSlotMemAvail, u"99.99", kFont9, 10, 58),
    cell(kSlotMemFile, u"99.99", kFont9, 50, 58),
    cell(kSlotMemCache, u"99.99", kFont9, 95, 58),
    cell(kSlotMemWave, u"99.99", kFont9, 138, 58),
    cell(kSlotMemNames, u"0.06", kFont9, 183, 58),
    cell(kSlotIdTitle, u"Quillmoor - Tarvo", kFont9Bold, 50, 32),
    cell(kSlotIdEdition, u"Brio Net Full", kFont9Bold, 10, 78),
    sized(idButton(cell(kSlotPictureButton, u"BM", kFont8, 180, 32)), Extent::PlusThree),
    sized(idButton(cell(kSlotVuButton, u" VU ", kFont8, 180, 54)), Extent::MinusTwo),
    idButton(cell(kSlotMaskButton, u" FS ", kFont8, 180, 76)),
    sized(idButton(cell(kSlotOptionsButton, u"OPT", kFont8, 148, 76, 3)), Extent::MinusTwo),
    sized(idButton(cell(kSlotNetButton, u"NET", kFont8, 116, 76, 3)), Extent::MinusTwo),
    cell(kSlotNetCaption, u"Server", kFont9, 12, 106, 6),
    button(sized(placed(with(cell(kSlotServer, u"no qmtarvon.txt file", kFont9, 0, 106), kFormatLeftClipped),
                        Place::AfterCaption),
                 Extent::Width168Height2)),
    cell(kSlotNetHeader, u"NET   RSIZE  RC  KBps        STATUS", kFont8Bold, 6, 132, 35),
    cell(kSlotNetMode, u" OFF ", kFont9, 2, 144),
    with(cell(kSlotNetChunk, u" 8192", kFont9, 40, 144), kFormatCentreClipped),
    sized(with(cell(kSlotNetKBps, u" 999", kFont9, 104, 144), kFormatCentreClipped), Extent::Width28),
    sized(with(cell(kSlotNetStatus, u" OK ", kFont9, 132, 144), kFormatCentreClipped), Extent::Width105),
    with(cell(kSlotNetRemote, u" WA", kFont9, 76, 144), kFormatCentreClipped),
    cell(kSlotMaskTitle, u"File mask              (example: *zep*.mp3)", kFont9, 6, 30),
    button(colours(cell(kSlotApply, u"APPLY", kFont8, 129, 76, 5), kWhite, 0xC00000, kBrushDarkBlue)),
    button(colours(cell(kSlotCancel, u"CANCEL", kFont8, 180, 76, 6), kBlackText, 0x00FFFF, kBrushYellow)),
    button(colours(cell(kSlotRecurse, u"RECURSE IS OFF", kFont8, 22, 76), kWhite, 0xFF8040, kBrushBlue)),
    placed(cell(kSlotOptionsHeader, u"Load'n'Decode    Initial load", kFont8Bold, 0, 32, 29), Place::CentredOn114),
    cell(kSlotLoadOnOff, u" OFF ", kFont9, 60, 46),
    cell(kSlotLoadSize, u" 128 KB ", kFont9, 136, 46),
    cell(kSlotSleepHeader, u" Sleep   Then ", kFont8Bold, 8, 62),
    cell(kSlotSleepMinutes, u" OFF ", kFont9, 11, 76),
    cell(kSlotSleepAction, u" X-OFF ", kFont9, 48, 76),
    cell(kSlotPlayHeader, u" Play ", kFont8Bold, 100, 62),
    cell(kSlotFileType, u" MP3 ", kFont9, 100, 76),
    button(colours(cell(kSlotOptionsOk, u" OK ", kFont8, 148, 76, 4), kWhite, 0xC00000, kBrushDarkBlue)),
    cell(kSlotSampleBits, u" 16-bit ", kFont9, 140, 80),
    colours(cell(kSlotVuCaption, u"VU", kFont8Bold, 0, 128, 2), 0xC0C0C0, kWhite, kBrushWhite),
};

// Pixels between neighbouring tabs: a tab at x 8 measured 20 wide puts the next one at 8 + 20 + 17
// = 45.
constexpr int32_t kTabGap = 17;

}  // namespace

// Makes one pass over the table, finishing each cell before the next. The font and brush handles
// are copied into the labels, so both sets must exist beforehand, and replacing a font or brush
// later requires another call.
int SetUpLabels() {
  UiArea& ui = uiContext().ui;
  // Clears the slots without a row too, and drops any text set through SetLabelText since an
  // earlier call.
  for (ScreenLabel& l : ui.screenLabels) l = ScreenLabel{};
  for (const LabelDef& d : kLabels) {
    ScreenLabel& l = ui.screenLabels[d.slot];
    l.text = d.text;
    // The measuring call needs a real character count, so -1 is resolved here and put back at the
    // end of the loop.
    l.length = d.fixedLength >= 0 ? d.fixedLength : static_cast<int32_t>(wcslen(d.text));
    l.font = ui.fonts[d.font];
    // Ids run in step with the slots: slot 4 gets 5305.
    l.id = kLabelIdBase + static_cast<uint32_t>(d.slot);
    l.y = d.y;
    l.format = d.format;
    l.textColor = d.textColor;
    l.backColor = d.backColor;
    l.brush = ui.brushes[d.brush];
    l.flags = d.flags;

    // The extent is taken with the font selected in the DC, so the cell's own font has to go in
    // first.
    HGDIOBJ old = SelectObject(ui.windowDC, l.font);
    SIZE extent{0, 0};
    // With a null fit pointer the maximum width of 0 is ignored and the whole string is measured.
    // The extent starts at zero, so it is defined even if the call fails.
    GetTextExtentExPointW(ui.windowDC, l.text, l.length, 0, nullptr, nullptr, &extent);
    // Puts the previous font back, unless the selection failed and there is none to restore.
    if (old != nullptr && old != HGDI_ERROR) SelectObject(ui.windowDC, old);
    l.width = extent.cx;
    l.height = extent.cy;
    // The size is settled before the place, because centring uses this cell's width and later
    // cells start from it.
    switch (d.extent) {
      case Extent::Measured: break;
      case Extent::PlusThree: l.width += 3; break;
      case Extent::MinusTwo: l.width -= 2; break;
      case Extent::Width168Height2:
        l.width = 168;
        l.height += 2;
        break;
      case Extent::Width105: l.width = 105; break;
      case Extent::Width28: l.width = 28; break;
    }

    switch (d.place) {
      case Place::Fixed: l.x = d.x; break;
      case Place::AfterTab: {
        // Relies on the slot before being laid out already in this pass; slot 0 therefore can't
        // use AfterTab.
        const ScreenLabel& prev = ui.screenLabels[d.slot - 1];
        l.x = prev.x + prev.width + kTabGap;
        break;
      }
      case Place::AfterCaption: {
        const ScreenLabel& caption = ui.screenLabels[kSlotNetCaption];
        l.x = caption.x + caption.width + 8;
        break;
      }
      // Half the width is rounded down: widths of 150 and 151 both give x = 114 - 75 = 39.
      case Place::CentredOn114: l.x = 114 - (l.width >> 1); break;
    }
    // From here on the text may be replaced by one of another length. Rows with a fixed count keep
    // it.
    if (d.fixedLength < 0) l.length = -1;
  }
  return 0;
}

// Stores only the pointer: nothing is copied, measured or redrawn, and a slot out of range is
// ignored. A label with a fixed count keeps that count, so a new text for kSlotTabWindow needs at
// least 3 characters.
void SetLabelText(int slot, const WCHAR* text) {
  if (slot < 0 || slot >= kLabelCount) return;
  uiContext().ui.screenLabels[slot].text = text;
}

// Unlike SetLabelText this does not check `slot`, which must be a valid index. It tests geometry
// alone, not kLabelButton or whether the cell is on screen, so the caller must know which view is
// showing. With both edges included, a cell at x 218 and 14 wide takes 218 to 232.
bool LabelHit(int slot, int x, int y) {
  const ScreenLabel& l = uiContext().ui.screenLabels[slot];
  return x >= l.x && x <= l.x + l.width && y >= l.y && y <= l.y + l.height;
}
