// LoadSettings and SaveSettings against a scratch registry file: the
// corrections of every value, first run, the list colour rule, the resume
// values and the values changed on save.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/registry.h"
#include "player/core/player_state.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<BYTE>;

// Has to name the same key as kSettingsKey, which stored() opens. The value lines are appended
// straight after its newline.
const char kKeyLine[] = "[HKEY_CURRENT_USER\\Software\\Quillmoor\\tarvo\\v1]\n";

// Characters go out one byte each with no conversion, so the registry file is written as plain
// 8-bit text.
void writeText(const std::string& path, const std::string& text) {
  testsupport::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
  auto b = testsupport::readFile(path);
  return std::string(b.begin(), b.end());
}

// Makes a string of a zero-terminated buffer, so that EXPECT_EQ compares the contents and not two
// pointers.
std::u16string text(const WCHAR* s) { return std::u16string(s); }

// Points the registry at one file in the scratch folder. The helpers write that file as text,
// LoadSettings and SaveSettings work on it, and stored() reads it back through the registry calls.
// SetUp does not write the file, so a test that needs a given content must call writeKey or
// writeText first.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    file = testsupport::scratchDir() + "/registry.reg";
    // The last argument replaces a value that is already set, which also undoes the unreachable
    // path that FailedSaveIsReported leaves in the environment.
    setenv("QMTARVO_REGISTRY", file.c_str(), 1);
  }

  // A fresh state as at process start, on a colour display.
  static std::unique_ptr<PlayerState> freshState(int colorDisplay = 1) {
    // colorDisplay has to be set before LoadSettings runs, because the list colours it chooses
    // depend on it.
    auto p = std::make_unique<PlayerState>();
    p->ui.colorDisplay = colorDisplay;
    return p;
  }

  // A registry file whose settings key holds exactly these value lines.
  void writeKey(const std::string& valueLines) {
    // The whole file is replaced, so nothing from an earlier call or save remains. Callers end
    // each value line with a newline themselves.
    writeText(file, std::string("Windows Registry Editor Version 5.00\n\n") + kKeyLine + valueLines);
  }

  // Each call loads into a new state, so no value can carry over from the row before.
  std::unique_ptr<PlayerState> loadFrom(const std::string& valueLines, int colorDisplay = 1) {
    writeKey(valueLines);
    auto p = freshState(colorDisplay);
    LoadSettings(*p);
    return p;
  }

  // A stored value as the registry answers it; nullopt when absent.
  std::optional<Bytes> stored(const WCHAR* name, DWORD* type = nullptr) {
    // Reading through the registry calls checks the type and the bytes of a value, whatever
    // spelling the file uses for them. A value that does not fit in the 600 bytes fails the query
    // and so looks absent.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, 0, &key) != ERROR_SUCCESS) return std::nullopt;
    BYTE buf[600];
    DWORD t = 0, size = sizeof buf;
    LONG r = RegQueryValueExW(key, name, nullptr, &t, buf, &size);
    // Closed before the result is looked at, so that both ways out release the key.
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return std::nullopt;
    if (type) *type = t;
    return Bytes(buf, buf + size);
  }

  // Gives a DWORD value as a number, and nullopt when it is absent. A wrong type fails the test
  // but still yields the number.
  std::optional<uint32_t> storedNumber(const WCHAR* name) {
    DWORD type = 0;
    auto b = stored(name, &type);
    if (!b) return std::nullopt;
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(b->size(), 4u);
    // EXPECT_EQ lets the function run on, so the size is tested again before four bytes are
    // indexed.
    if (b->size() != 4) return std::nullopt;
    // The lowest byte is stored first: 88 13 00 00 gives 0x1388, which is 5000. The top byte is
    // made unsigned before the shift so that it cannot run into the sign bit of an int.
    return (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) | (static_cast<uint32_t>((*b)[3]) << 24);
  }

  // Must stay the same path as the environment variable, or the helpers and the registry would
  // work on different files.
  std::string file;
};

// Spells integers as a binary value, lowest byte first: {0, 3} becomes
// hex:00,00,00,00,03,00,00,00.
std::string hexIntegers(const std::vector<int32_t>& values) {
  std::string out = "hex:";
  char buf[16];
  for (size_t i = 0; i < values.size(); ++i) {
    // Made unsigned so that a negative number shifts down with zeros and each part prints as two
    // digits: -3 becomes fd,ff,ff,ff.
    auto v = static_cast<uint32_t>(values[i]);
    // The longest piece is a comma and eleven characters, 13 bytes with the zero, so it fits in
    // buf.
    snprintf(buf, sizeof buf, "%s%02x,%02x,%02x,%02x", i ? "," : "", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
             v >> 24);
    out += buf;
  }
  return out;
}

using Field = std::function<int32_t(const PlayerState&)>;

// Turns a member pointer into a reader for the tables. It fits plain fields only; elements of
// array fields need their own lambdas with an index.
Field settingField(std::atomic<int32_t> SettingsArea::*member) {
  return [member](const PlayerState& p) { return (p.settings.*member).load(); };
}

// One line of the correction table: the value line to store, the field to look at after loading,
// and what it must hold.
struct Row {
  std::string what;
  std::string valueLine;  // the stored value's line; "" = the key exists without it
  Field field;
  int32_t expected;
};

// Sixteen integers, the 64 bytes a full EQ value needs. 0, 10 and -3 lie outside the range of 1 to
// 9 and load as 5, while 1, 9, 7 and 2 stay. The row names below give the stored value and not the
// index: "EQ element 9" looks at band 2.
const std::vector<int32_t> kEqStored = {0, 1, 9, 10, -3, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2};

TEST_F(Settings, EveryValueIsCorrectedAsTheTableSays) {
  auto mediaMode = settingField(&SettingsArea::mediaMode);
  auto cache = [](int m) { return Field([m](const PlayerState& p) { return p.settings.cacheSetting[m].load(); }); };
  auto seconds = [](int m) { return Field([m](const PlayerState& p) { return p.settings.bufferSeconds[m].load(); }); };
  auto blocks = [](int m) { return Field([m](const PlayerState& p) { return p.settings.ringBlockCount[m].load(); }); };
  auto eq = [](int i) { return Field([i](const PlayerState& p) { return p.settings.eqBands[i].load(); }); };
  auto gain = [](int i) { return Field([i](const PlayerState& p) { return p.settings.gainSteps[i].load(); }); };
  auto minCache = settingField(&SettingsArea::minCacheKb);
  auto stereo = settingField(&SettingsArea::stereoMode);
  auto play = settingField(&SettingsArea::playMode);
  auto crc = settingField(&SettingsArea::crcCheck);
  auto loudness = settingField(&SettingsArea::loudnessOn);
  auto vu = settingField(&SettingsArea::vuMode);
  auto vuOk = settingField(&SettingsArea::vuOkColor);
  auto vuPeak = settingField(&SettingsArea::vuPeakColor);
  auto chunk = settingField(&SettingsArea::netChunkBytes);
  auto remote = settingField(&SettingsArea::remoteEnabled);
  auto network = settingField(&SettingsArea::networkEnabled);
  auto loadKb = [](int m) { return Field([m](const PlayerState& p) { return p.settings.initialLoadKb[m].load(); }); };

  // The key exists in every row, so "missing" means a single absent value, and its result can
  // differ from a first run: st gives 1 here and 0 there, loudness 0 and not 1, tiwav 1 and not 2.
  // The limits also depend on the mode and the side: a cache of 32 is kept for MP3 but raised to
  // 64 for WAV, and 0cachekb goes up to 96 from 10 but becomes 154112 from 131073.
  const std::vector<Row> rows = {
      {"iwmode 1 kept", "\"iwmode\"=dword:1", mediaMode, 1},
      {"iwmode 2", "\"iwmode\"=dword:2", mediaMode, 0},
      {"iwmode of two bytes", "\"iwmode\"=hex:01,00", mediaMode, 0},
      {"cache 32 kept", "\"cache\"=dword:20", cache(0), 32},
      {"cache 99 kept", "\"cache\"=dword:63", cache(0), 99},
      {"cache 100", "\"cache\"=dword:64", cache(0), 0},
      {"cache 5120 kept", "\"cache\"=dword:1400", cache(0), 5120},
      {"cache 5000", "\"cache\"=dword:1388", cache(0), 0},
      {"cache 16384 kept", "\"cache\"=dword:4000", cache(0), 16384},
      {"cache 17408", "\"cache\"=dword:4400", cache(0), 0},
      {"cache as a string", "\"cache\"=\"32\"", cache(0), 0},
      {"cachewav 32", "\"cachewav\"=dword:20", cache(1), 64},
      {"cachewav 16", "\"cachewav\"=dword:10", cache(1), 64},
      {"cachewav 25 kept", "\"cachewav\"=dword:19", cache(1), 25},
      {"cachewav 100", "\"cachewav\"=dword:64", cache(1), 0},
      {"0cachekb 10", "\"0cachekb\"=dword:a", minCache, 96},
      {"0cachekb 512 kept", "\"0cachekb\"=dword:200", minCache, 512},
      {"0cachekb 131072 kept", "\"0cachekb\"=dword:20000", minCache, 131072},
      {"0cachekb 131073", "\"0cachekb\"=dword:20001", minCache, 154112},
      {"0cachekb missing", "", minCache, 96},
      {"ti 3", "\"ti\"=dword:3", seconds(0), 1},
      {"ti 3 blocks", "\"ti\"=dword:3", blocks(0), 8},
      {"ti 2 blocks", "\"ti\"=dword:2", blocks(0), 16},
      {"ti 4 blocks", "\"ti\"=dword:4", blocks(0), 32},
      {"ti 16", "\"ti\"=dword:10", seconds(0), 16},
      {"ti 16 blocks", "\"ti\"=dword:10", blocks(0), 32},
      {"tiwav 8", "\"tiwav\"=dword:8", seconds(1), 8},
      {"tiwav 8 blocks", "\"tiwav\"=dword:8", blocks(1), 32},
      {"tiwav 0", "\"tiwav\"=dword:0", seconds(1), 1},
      {"tiwav missing", "", seconds(1), 1},
      {"tiwav missing blocks", "", blocks(1), 8},
      {"st missing", "", stereo, 1},
      {"st 7", "\"st\"=dword:7", stereo, 3},
      {"st -1", "\"st\"=dword:ffffffff", stereo, 3},
      {"st 2 kept", "\"st\"=dword:2", stereo, 2},
      {"play 4 kept", "\"play\"=dword:4", play, 4},
      {"play 5", "\"play\"=dword:5", play, 0},
      {"crc 1 kept", "\"crc\"=dword:1", crc, 1},
      {"crc 2", "\"crc\"=dword:2", crc, 0},
      {"loudness missing", "", loudness, 0},
      {"loudness 2", "\"loudness\"=dword:2", loudness, 0},
      {"loudness 1 kept", "\"loudness\"=dword:1", loudness, 1},
      {"EQ element 0", "\"EQ\"=" + hexIntegers(kEqStored), eq(0), 5},
      {"EQ element 1", "\"EQ\"=" + hexIntegers(kEqStored), eq(1), 1},
      {"EQ element 9", "\"EQ\"=" + hexIntegers(kEqStored), eq(2), 9},
      {"EQ element 10", "\"EQ\"=" + hexIntegers(kEqStored), eq(3), 5},
      {"EQ element -3", "\"EQ\"=" + hexIntegers(kEqStored), eq(4), 5},
      {"EQ element 7", "\"EQ\"=" + hexIntegers(kEqStored), eq(5), 7},
      {"EQ last element", "\"EQ\"=" + hexIntegers(kEqStored), eq(15), 2},
      {"EQ of 32 bytes keeps the curve", "\"EQ\"=" + hexIntegers({9, 9, 9, 9, 9, 9, 9, 9}), eq(0), 4},
      {"gain elements", "\"gain\"=" + hexIntegers({0, 3}), gain(0), 5},
      {"gain second element", "\"gain\"=" + hexIntegers({0, 3}), gain(1), 3},
      {"gain of 4 bytes", "\"gain\"=" + hexIntegers({3}), gain(0), 5},
      {"vu missing", "", vu, 0},
      {"vu 3", "\"vu\"=dword:3", vu, 4},
      {"vu 5", "\"vu\"=dword:5", vu, 0},
      {"vu 2 kept", "\"vu\"=dword:2", vu, 2},
      {"vuok 0", "\"vuok\"=dword:0", vuOk, 0xE0E080},
      {"vuok -1", "\"vuok\"=dword:ffffffff", vuOk, 0xE0E080},
      {"vuok kept", "\"vuok\"=dword:123456", vuOk, 0x123456},
      {"vupeak 0", "\"vupeak\"=dword:0", vuPeak, 0x0000FF},
      {"vupeak kept", "\"vupeak\"=dword:ff00", vuPeak, 0xFF00},
      {"frecurse missing", "", settingField(&SettingsArea::recurseOn), 1},
      {"frecurse 0 kept", "\"frecurse\"=dword:0", settingField(&SettingsArea::recurseOn), 0},
      {"lndsizekb missing", "", loadKb(0), 128},
      {"lndsizekbwav missing", "", loadKb(1), 128},
      {"lndsizekb 0 kept", "\"lndsizekb\"=dword:0", loadKb(0), 0},
      {"optbl missing", "", settingField(&SettingsArea::optbl), -1},
      {"optbl kept", "\"optbl\"=dword:7", settingField(&SettingsArea::optbl), 7},
      {"remenable 3", "\"remenable\"=dword:3", remote, 1},
      {"netenable 2", "\"netenable\"=dword:2", network, 0},
      {"netchunk missing", "", chunk, 1024},
      {"netchunk 100", "\"netchunk\"=dword:64", chunk, 1024},
      {"netchunk 256 kept", "\"netchunk\"=dword:100", chunk, 256},
      {"netchunk 131072 kept", "\"netchunk\"=dword:20000", chunk, 131072},
      {"netchunk 200000", "\"netchunk\"=dword:30d40", chunk, 8192},
      {"hybridv missing", "", settingField(&SettingsArea::hybridv), 0},
      {"hybridv kept", "\"hybridv\"=dword:3", settingField(&SettingsArea::hybridv), 3},
      {"noicon missing", "", settingField(&SettingsArea::noIcon), 0},
      {"noicon kept", "\"noicon\"=dword:1", settingField(&SettingsArea::noIcon), 1},
      {"hwbutts kept", "\"hwbutts\"=dword:1", settingField(&SettingsArea::hwButtons), 1},
      {"slth kept", "\"slth\"=dword:2", settingField(&SettingsArea::sleepAction), 2},
      {"lvso kept", "\"lvso\"=dword:3", settingField(&SettingsArea::listSortKey), 3},
  };
  for (const Row& row : rows) {
    // A row without a value line stores an unrelated value, so that the key is there and the load
    // takes the path for a missing value, not the one for a first run.
    auto p = loadFrom(row.valueLine.empty() ? "\"unrelated\"=dword:0\n" : row.valueLine + "\n");
    EXPECT_EQ(row.field(*p), row.expected) << row.what << " (" << row.valueLine << ")";
  }
}

// Loads with no settings key, once for each kind of display, and expects the same defaults both
// times.
TEST_F(Settings, FirstRunWithoutAKey) {
  // A registry that exists but has no settings key is a first run too.
  writeText(file, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"st\"=dword:2\n");
  for (int colorDisplay : {1, 0}) {
    SCOPED_TRACE(colorDisplay ? "colour display" : "grey display");
    auto p = freshState(colorDisplay);
    LoadSettings(*p);
    const SettingsArea& s = p->settings;
    EXPECT_EQ(s.mediaMode, kModeMp3);
    EXPECT_EQ(text(s.fileMask[0]), u"*.mp3");
    EXPECT_EQ(text(s.fileMask[1]), u"*.wav");
    EXPECT_EQ(s.recurseOn, 1);
    EXPECT_EQ(s.minCacheKb, 96);
    EXPECT_EQ(s.bufferSeconds[0], 1);
    EXPECT_EQ(s.ringBlockCount[0], 8);
    // The first run sets seconds and blocks separately: 2 seconds go with 8 blocks here, whereas a
    // stored ti of 2 gives 16 blocks.
    EXPECT_EQ(s.bufferSeconds[1], 2);
    EXPECT_EQ(s.ringBlockCount[1], 8);
    EXPECT_EQ(s.loudnessOn, 1);
    EXPECT_EQ(s.stereoMode, 0);
    EXPECT_EQ(s.playMode, 0);
    EXPECT_EQ(s.vuMode, 0);
    EXPECT_EQ(s.initialLoadKb[0], 128);
    EXPECT_EQ(s.initialLoadKb[1], 128);
    EXPECT_EQ(s.netChunkBytes, 1024);
    // This curve also stays in force when a stored EQ has the wrong size, as the 32-byte row in
    // the table above shows with band 0 at 4.
    const int32_t curve[kEqBandCount] = {4, 5, 5, 6, 6, 6, 6, 6, 6, 5, 5, 4, 4, 4, 4, 4};
    for (int i = 0; i < kEqBandCount; ++i) EXPECT_EQ(s.eqBands[i], curve[i]) << "band " << i;
    EXPECT_EQ(s.gainSteps[0], 5);
    EXPECT_EQ(s.gainSteps[1], 5);
    EXPECT_EQ(s.optbl, -1);
    // The sleep time lives in the control area, not in the settings, but LoadSettings must leave
    // it at -1 as well.
    EXPECT_EQ(p->control.sleepSeconds, -1);
    EXPECT_EQ(s.vuOkColor, 0xE0E080);
    EXPECT_EQ(s.vuPeakColor, 0x0000FF);
    // The colour rule belongs to a stored key: without one the list is
    // green on black.
    EXPECT_EQ(s.listTextColor, 0x00FF00);
    // Holds on the grey display too, although a stored key would give black on white there.
    EXPECT_EQ(s.listBackColor, 0);
    EXPECT_EQ(s.hybridv, 0);
    EXPECT_EQ(s.noIcon, 0);
    EXPECT_EQ(s.hwButtons, 0);
    EXPECT_EQ(s.resumeName[0], 0);
  }
}

TEST_F(Settings, StringsAreReadWithinTheirBuffer) {
  // 259 characters and their zero make 260, the longest string that still loads. One more
  // character, below, is refused whole and not cut short.
  std::string longMask(259, 'a');
  // The backslashes are doubled twice, once for C++ and once for the registry file, so the loaded
  // mask has single ones.
  auto p = loadFrom("\"fmask\"=\"\\\\Storage Card\\\\list.txt\"\n\"fmaskwav\"=\"" + longMask + "\"\n");
  EXPECT_EQ(text(p->settings.fileMask[0]), u"\\Storage Card\\list.txt");
  EXPECT_EQ(text(p->settings.fileMask[1]), std::u16string(259, u'a'));

  // 260 characters do not fit with their zero: the value counts as missing.
  p = loadFrom("\"fmask\"=\"" + longMask + "a\"\n\"fmaskwav\"=dword:1\n");
  EXPECT_EQ(text(p->settings.fileMask[0]), u"*.mp3");
  // This mask was stored as a number, and a value of the wrong type counts as missing just like
  // one that is too long.
  EXPECT_EQ(text(p->settings.fileMask[1]), u"*.wav");

  // A string stored without its zero is taken up to its end.
  p = loadFrom("\"fmask\"=hex(1):2a,00,2e,00,6d,00\n");
  // The bytes are the three characters *.m with no zero after them, so the loader has to end the
  // string itself.
  EXPECT_EQ(text(p->settings.fileMask[0]), u"*.m");
}

// A field that was set before LoadSettings must win over the registry. The test sets eight such
// fields, loads, and then loads the same file again with none of them set.
TEST_F(Settings, CommandLineValuesAreNotReplacedByStoredOnes) {
  // Inside this test the name hides the fixture's stored() method.
  const std::string stored =
      "\"vuok\"=dword:111111\n\"vupeak\"=dword:222222\n\"lvfg\"=dword:333333\n\"lvbg\"=dword:444444\n"
      "\"hybridv\"=dword:5\n\"noicon\"=dword:1\n\"hwbutts\"=dword:1\n\"0cachekb\"=dword:200\n";
  writeKey(stored);
  auto p = freshState();
  SettingsArea& s = p->settings;
  s.vuOkColor = 0x0000AA;
  s.vuPeakColor = 0x0000BB;
  s.listTextColor = 0x0000CC;
  s.listBackColor = 0x0000DD;
  s.hybridv = 2;
  // Zero is a real choice here: the registry holds 1, and the field must still be 0 after the
  // load. The mark for "not set" therefore cannot be 0.
  s.noIcon = 0;
  s.hwButtons = 0;
  s.minCacheKb = 300;
  LoadSettings(*p);
  EXPECT_EQ(s.vuOkColor, 0x0000AA);
  EXPECT_EQ(s.vuPeakColor, 0x0000BB);
  EXPECT_EQ(s.listTextColor, 0x0000CC);
  EXPECT_EQ(s.listBackColor, 0x0000DD);
  EXPECT_EQ(s.hybridv, 2);
  EXPECT_EQ(s.noIcon, 0);
  EXPECT_EQ(s.hwButtons, 0);
  EXPECT_EQ(s.minCacheKb, 300);

  // Without switches the stored values count.
  p = loadFrom(stored);
  // Shows that the stored values are readable, so the first half did not pass merely because
  // nothing was loaded.
  EXPECT_EQ(p->settings.vuOkColor, 0x111111);
  EXPECT_EQ(p->settings.vuPeakColor, 0x222222);
  EXPECT_EQ(p->settings.listTextColor, 0x333333);
  EXPECT_EQ(p->settings.listBackColor, 0x444444);
  EXPECT_EQ(p->settings.hybridv, 5);
  EXPECT_EQ(p->settings.noIcon, 1);
  EXPECT_EQ(p->settings.hwButtons, 1);
  EXPECT_EQ(p->settings.minCacheKb, 512);
}

// On a colour display a missing or -1 text colour becomes green and a missing background black,
// and when both end up equal the pair falls back to green on black. On a grey display the result
// is black on white whatever was stored or preset.
TEST_F(Settings, ListColourRule) {
  struct Case {
    std::string stored;
    int colorDisplay;
    int32_t presetText, presetBack;  // what a "-lv:" switch set, -1 = none
    int32_t text, back;
  };
  // The preset rows show that the rule covers switches as well: 0x808080 for both beats the stored
  // lvfg, but the two are equal and so become green on black.
  const std::vector<Case> cases = {
      {"\"lvfg\"=dword:ff\n\"lvbg\"=dword:ffffff\n", 1, -1, -1, 0xFF, 0xFFFFFF},
      {"\"lvfg\"=dword:123456\n\"lvbg\"=dword:123456\n", 1, -1, -1, 0x00FF00, 0},
      {"\"lvbg\"=dword:ff00\n", 1, -1, -1, 0x00FF00, 0},  // green text on a stored green: equal
      {"\"lvfg\"=dword:ff\n", 1, -1, -1, 0xFF, 0},
      {"\"lvfg\"=dword:ffffffff\n\"lvbg\"=dword:ff\n", 1, -1, -1, 0x00FF00, 0xFF},
      {"\"lvfg\"=dword:ff\n\"lvbg\"=dword:ffffff\n", 0, -1, -1, 0, 0xFFFFFF},
      {"\"lvfg\"=dword:ff00\n\"lvbg\"=dword:0\n", 0, -1, -1, 0, 0xFFFFFF},
      {"\"lvfg\"=dword:ff\n", 1, 0x808080, 0x808080, 0x00FF00, 0},
      {"", 0, 0x808080, 0x0000FF, 0, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    writeKey(c.stored.empty() ? "\"unrelated\"=dword:0\n" : c.stored);
    auto p = freshState(c.colorDisplay);
    // Written in every row, since -1 is also the value that lets the stored colour count.
    p->settings.listTextColor = c.presetText;
    p->settings.listBackColor = c.presetBack;
    LoadSettings(*p);
    EXPECT_EQ(p->settings.listTextColor, c.text) << c.stored << " colorDisplay " << c.colorDisplay;
    EXPECT_EQ(p->settings.listBackColor, c.back) << c.stored << " colorDisplay " << c.colorDisplay;
  }
}

TEST_F(Settings, ResumeValuesNeedTheTrackName) {
  struct Case {
    std::string stored;
    std::u16string name;
    int32_t pos, location;
  };
  // The name decides: contpos 0x1388 loads as 5000 beside a contname and as 0 without one. A name
  // with no contpos gives position 0, and location 0 even though 2 is stored.
  const std::vector<Case> cases = {
      {"\"contname\"=\"\\\\My Music\\\\a.mp3\"\n\"contpos\"=dword:1388\n\"contesf\"=dword:1\n", u"\\My Music\\a.mp3",
       5000, 1},
      {"\"contpos\"=dword:1388\n\"contesf\"=dword:1\n", u"", 0, 0},
      {"\"contname\"=\"a.mp3\"\n\"contesf\"=dword:2\n", u"a.mp3", 0, 0},
      {"\"contname\"=\"a.mp3\"\n\"contpos\"=dword:10\n", u"a.mp3", 16, 0},
  };
  for (const auto& c : cases) {
    auto p = loadFrom(c.stored);
    EXPECT_EQ(text(p->settings.resumeName), c.name) << c.stored;
    EXPECT_EQ(p->settings.resumePos, c.pos) << c.stored;
    EXPECT_EQ(p->settings.resumeLocation, c.location) << c.stored;
  }
}

// In resume order a save first moves a position above 200 back by 200, then writes name, position
// and location. In another order it touches none of the three.
TEST_F(Settings, ResumeValuesAreSavedOnlyInResumeModeAfterTheReduction) {
  struct Case {
    int32_t playMode, resumePos, savedPos;
  };
  // 5000 becomes 4800 and 201 becomes 1, while 200 and 150 stay, so the result never falls below
  // zero.
  for (const Case& c : {Case{4, 5000, 4800}, Case{4, 150, 150}, Case{4, 200, 200}, Case{4, 201, 1}}) {
    // The 7 stored beforehand would still be there if the save failed to write the position.
    writeKey("\"contpos\"=dword:7\n");
    auto p = freshState();
    LoadSettings(*p);
    p->settings.playMode = c.playMode;
    p->settings.resumePos = c.resumePos;
    p->settings.resumeLocation = 2;
    std::u16string name = u"\\Storage Card\\t.mp3";
    std::copy(name.begin(), name.end() + 1, p->settings.resumeName);
    ASSERT_EQ(SaveSettings(*p), ERROR_SUCCESS);
    // The save lowers the field in memory as well, not just the stored copy.
    EXPECT_EQ(p->settings.resumePos, c.savedPos);
    EXPECT_EQ(storedNumber(u"contpos"), static_cast<uint32_t>(c.savedPos)) << c.resumePos;
    EXPECT_EQ(storedNumber(u"contesf"), 2u);
    DWORD type = 0;
    auto bytes = stored(u"contname", &type);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The stored size counts the closing zero: 19 characters make 40 bytes.
    EXPECT_EQ(bytes->size(), (name.size() + 1) * 2);
  }

  // Any other order leaves whatever the registry held.
  writeKey("\"contname\"=\"old.mp3\"\n\"contpos\"=dword:7\n\"contesf\"=dword:1\n");
  auto p = freshState();
  LoadSettings(*p);
  // Name, position and location all differ from what the registry holds, so a write of any of them
  // would show below.
  p->settings.playMode = 0;
  p->settings.resumePos = 5000;
  p->settings.resumeLocation = 2;
  p->settings.resumeName[0] = u'x';
  p->settings.resumeName[1] = 0;
  ASSERT_EQ(SaveSettings(*p), ERROR_SUCCESS);
  EXPECT_EQ(p->settings.resumePos, 5000);
  EXPECT_EQ(storedNumber(u"contpos"), 7u);
  EXPECT_EQ(storedNumber(u"contesf"), 1u);
  // The save writes its other values into the same key, and this line must come through unchanged.
  EXPECT_NE(readText(file).find("\"contname\"=\"old.mp3\"\n"), std::string::npos);
}

// What a save writes can differ from the field, and the field itself may or may not follow. Each
// case sets one field after loading, saves, and checks the stored number and, where given, the
// field.
TEST_F(Settings, ValuesCorrectedOnSave) {
  struct Case {
    std::string what;
    std::function<void(SettingsArea&)> setField;
    const WCHAR* value;
    uint32_t saved;
    Field fieldAfter;  // null when the field keeps what was set
    int32_t expectedAfter;
  };
  // A vu of 3 is written as 4 and a noicon of 2 as 0 while both fields keep their value, but an
  // lvso of 3 turns to 0 in the field too. A load, by contrast, keeps lvso 3. The cache code 77 is
  // written untouched, as correcting it is left to loading.
  const std::vector<Case> cases = {
      {"vu 3", [](SettingsArea& s) { s.vuMode = 3; }, u"vu", 4, settingField(&SettingsArea::vuMode), 3},
      {"vu 7", [](SettingsArea& s) { s.vuMode = 7; }, u"vu", 0, nullptr, 0},
      {"vu 2", [](SettingsArea& s) { s.vuMode = 2; }, u"vu", 2, nullptr, 0},
      {"lvso 3", [](SettingsArea& s) { s.listSortKey = 3; }, u"lvso", 0, settingField(&SettingsArea::listSortKey), 0},
      {"lvso 2", [](SettingsArea& s) { s.listSortKey = 2; }, u"lvso", 2, nullptr, 0},
      {"noicon 2", [](SettingsArea& s) { s.noIcon = 2; }, u"noicon", 0, settingField(&SettingsArea::noIcon), 2},
      {"noicon 1", [](SettingsArea& s) { s.noIcon = 1; }, u"noicon", 1, nullptr, 0},
      {"hwbutts 5", [](SettingsArea& s) { s.hwButtons = 5; }, u"hwbutts", 0, nullptr, 0},
      {"remenable 3", [](SettingsArea& s) { s.remoteEnabled = 3; }, u"remenable", 1, nullptr, 0},
      {"netenable 2", [](SettingsArea& s) { s.networkEnabled = 2; }, u"netenable", 0, nullptr, 0},
      {"cache as is", [](SettingsArea& s) { s.cacheSetting[0] = 77; }, u"cache", 77, nullptr, 0},
  };
  for (const auto& c : cases) {
    // The file is not reset between cases, so each one loads what the last one saved. That does no
    // harm, because the field under test is set after the load.
    auto p = freshState();
    LoadSettings(*p);
    c.setField(p->settings);
    ASSERT_EQ(SaveSettings(*p), ERROR_SUCCESS);
    EXPECT_EQ(storedNumber(c.value), c.saved) << c.what;
    // An empty std::function counts as false, which skips the check for cases with nullptr.
    if (c.fieldAfter) {
      EXPECT_EQ(c.fieldAfter(*p), c.expectedAfter) << c.what;
    }
  }
}

// Saves a full set of settings and loads them into a second state. The values must be ones that
// loading leaves alone, or a correction would look like a failed round trip.
TEST_F(Settings, SavedSettingsLoadBack) {
  auto p = freshState();
  LoadSettings(*p);
  SettingsArea& s = p->settings;
  s.mediaMode = 1;
  s.cacheSetting[0] = 2048;
  s.cacheSetting[1] = 64;
  s.minCacheKb = 512;
  s.bufferSeconds[0] = 4;
  s.bufferSeconds[1] = 16;
  s.stereoMode = 2;
  s.playMode = 3;
  s.crcCheck = 1;
  // Runs from 1 to 9 and then from 1 to 7, so every band is in range and differs from its
  // neighbours, and a shifted curve would be noticed.
  for (int i = 0; i < kEqBandCount; ++i) s.eqBands[i] = 1 + i % 9;
  s.loudnessOn = 0;
  s.gainSteps[0] = 2;
  s.gainSteps[1] = 8;
  s.vuMode = 1;
  s.vuOkColor = 0x010203;
  s.vuPeakColor = 0x040506;
  std::u16string mask = u"\\Storage Card\\m\u00fcsic\\*.mp3";
  std::copy(mask.begin(), mask.end() + 1, s.fileMask[0]);
  s.recurseOn = 0;
  s.loadDecodeOn[0] = 1;
  s.initialLoadKb[0] = 256;
  s.loadDecodeOn[1] = 1;
  s.initialLoadKb[1] = 64;
  s.sleepAction = 3;
  s.optbl = 12;
  s.listSortKey = 2;
  s.hybridv = 4;
  s.remoteEnabled = 1;
  s.networkEnabled = 1;
  s.netChunkBytes = 4096;
  s.listTextColor = 0xFF;
  s.listBackColor = 0xFFFFFF;
  s.noIcon = 1;
  s.hwButtons = 1;
  ASSERT_EQ(SaveSettings(*p), ERROR_SUCCESS);

  DWORD type = 0;
  auto eq = stored(u"EQ", &type);
  ASSERT_TRUE(eq.has_value());
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // Sixteen bands of four bytes each. A load refuses a shorter value, so the size is part of the
  // format.
  EXPECT_EQ(eq->size(), 64u);
  auto gain = stored(u"gain", &type);
  ASSERT_TRUE(gain.has_value());
  // The two gains, 2 and 8, as four-byte integers with the lowest byte first.
  EXPECT_EQ(*gain, (Bytes{2, 0, 0, 0, 8, 0, 0, 0}));

  // A second state, so that whatever is found in it can only have come from the load.
  auto q = freshState();
  LoadSettings(*q);
  const SettingsArea& t = q->settings;
  EXPECT_EQ(t.mediaMode, 1);
  EXPECT_EQ(t.cacheSetting[0], 2048);
  EXPECT_EQ(t.cacheSetting[1], 64);
  EXPECT_EQ(t.minCacheKb, 512);
  EXPECT_EQ(t.bufferSeconds[0], 4);
  // Never set above: the load derives the 32 blocks from the 4 seconds.
  EXPECT_EQ(t.ringBlockCount[0], 32);
  EXPECT_EQ(t.bufferSeconds[1], 16);
  EXPECT_EQ(t.stereoMode, 2);
  EXPECT_EQ(t.playMode, 3);
  EXPECT_EQ(t.crcCheck, 1);
  for (int i = 0; i < kEqBandCount; ++i) EXPECT_EQ(t.eqBands[i], 1 + i % 9);
  EXPECT_EQ(t.loudnessOn, 0);
  EXPECT_EQ(t.gainSteps[0], 2);
  EXPECT_EQ(t.gainSteps[1], 8);
  EXPECT_EQ(t.vuMode, 1);
  EXPECT_EQ(t.vuOkColor, 0x010203);
  EXPECT_EQ(t.vuPeakColor, 0x040506);
  EXPECT_EQ(text(t.fileMask[0]), mask);
  // Not changed in this test either, so the first-run mask is expected back.
  EXPECT_EQ(text(t.fileMask[1]), u"*.wav");
  EXPECT_EQ(t.recurseOn, 0);
  EXPECT_EQ(t.loadDecodeOn[0], 1);
  EXPECT_EQ(t.initialLoadKb[0], 256);
  EXPECT_EQ(t.loadDecodeOn[1], 1);
  EXPECT_EQ(t.initialLoadKb[1], 64);
  EXPECT_EQ(t.sleepAction, 3);
  EXPECT_EQ(t.optbl, 12);
  EXPECT_EQ(t.listSortKey, 2);
  EXPECT_EQ(t.hybridv, 4);
  EXPECT_EQ(t.remoteEnabled, 1);
  EXPECT_EQ(t.networkEnabled, 1);
  EXPECT_EQ(t.netChunkBytes, 4096);
  EXPECT_EQ(t.listTextColor, 0xFF);
  EXPECT_EQ(t.listBackColor, 0xFFFFFF);
  EXPECT_EQ(t.noIcon, 1);
  EXPECT_EQ(t.hwButtons, 1);
  // Resume values were not saved (play mode 3), so none are there.
  EXPECT_EQ(stored(u"contname"), std::nullopt);
}

TEST_F(Settings, FailedSaveIsReported) {
  // The registry file's folder cannot be made: a plain file stands there.
  std::string blocker = testsupport::scratchDir() + "/blocker";
  writeText(blocker, "x");
  std::string unreachable = blocker + "/registry.reg";
  // Replaces the path from SetUp, so the calls below no longer use the fixture's file.
  setenv("QMTARVO_REGISTRY", unreachable.c_str(), 1);
  auto p = freshState();
  // No registry can be read at this path, and the load must still return so that the save can be
  // tried.
  LoadSettings(*p);
  EXPECT_EQ(SaveSettings(*p), ERROR_CANTWRITE);
  // The save must not have replaced the plain file with a folder or written into it.
  EXPECT_EQ(readText(blocker), "x");
}

}  // namespace
