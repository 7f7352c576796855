// The player screen.
#pragma once

// Advances the player screen's position display by one decoded frame.
int player_play_tick();
