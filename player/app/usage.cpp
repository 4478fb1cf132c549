/*
 * Writes the player's help to a stream in three pieces: fixed text up to the environment list,
 * whatever PrintEnvironmentChoices adds to that list, then the rest of the list and the window's
 * keys. The order of the calls is the order on the page. Nothing here parses a switch or reads a
 * variable, so a change to either needs a matching edit of this text.
 */
#include "player/app/usage.h"

#include "platform/kernel/program.h"

// `out` stays the caller's: it is neither flushed nor closed here, and a failed write is not
// reported back.
void PrintPlayerUsage(std::FILE* out) {
  // The adjacent literals join into one string. fputs adds no newline and does no formatting, so
  // each line carries its own and a percent sign would print as it stands.
  std::fputs(
      "usage: qmtarvo [INSTALL] [-mc:KB] [-vu:RRGGBB,RRGGBB] [-lv:RRGGBB,RRGGBB]\n"
      "               [-hwb:0|1] [-noi:0|1] [-hvm:N] [-card:DIR]\n"
      "       qmtarvo --help | --version\n"
      "The Tarvo player: the 240 x 320 screen of a handheld device in a window (or\n"
      "offscreen without a display), playing the MP3 and WAV files of its device\n"
      "folder. One copy runs at a time: a second one brings the first to the front.\n"
      "\n"
      "switches (found anywhere on the command line; saved with the settings):\n"
      "  INSTALL            write the install log qm_excpt.txt with its \"Installed\"\n"
      "                     line (no argument at all writes it without that line)\n"
      "  -mc:KB             minimum read-ahead cache in KB\n"
      "  -vu:RRGGBB,RRGGBB  level meter colours: normal, peak\n"
      "  -lv:RRGGBB,RRGGBB  track list colours: text, background\n"
      "  -hwb:1             the device's buttons stay with the player while another\n"
      "                     program is in front\n"
      "  -noi:1             no Start-menu shortcut\n"
      "  -hvm:N             a carried setting, stored as it is\n"
      "  -card:DIR          the host folder DIR is the device's storage card,\n"
      "                     \\Storage Card, read-only (not saved; as QMTARVO_CARD)\n"
      "\n"
      "environment:\n"
      "  QMTARVO_ROOT         the device's folder (default\n"
      "                       $XDG_DATA_HOME/qmtarvo/device)\n"
      "  QMTARVO_CARD         a host folder seen read-only as \\Storage Card\n"
      "  QMTARVO_REGISTRY     the settings file (default\n"
      "                       $XDG_CONFIG_HOME/qmtarvo/registry.reg)\n",
      out);
  // Its output lands inside the open environment list, between QMTARVO_REGISTRY and
  // QMTARVO_OEMINFO, which is why the text is split here.
  PrintEnvironmentChoices(out);
  std::fputs(
      "  QMTARVO_OEMINFO      the device's maker text (\"da 56\": the fifth button is\n"
      "                       key 201)\n"
      "  QMTARVO_POWER_SUPPLY a folder laid out as /sys/class/power_supply, read for\n"
      "                       the battery figures\n"
      "  QMTARVO_AUTOMATION   a socket path: the player takes scripted taps, keys and\n"
      "                       screenshots there (see qmtarvo-ctl)\n"
      "\n"
      "keys in the window: F1-F4 the device's buttons (previous, next, stop,\n"
      "play/pause), F5 display off/on, Left rewind, Right fast forward, Up/Down\n"
      "volume, Enter the action key; the media keys (play/pause, next, previous, stop)\n"
      "act as the transport buttons.\n",
      out);
}
