/*
 * Holds the single shared record, constructed when thePlayer() is first called.
 */
#include "player/core/player_state.h"

PlayerState& thePlayer() {
  static PlayerState player;
  return player;
}
