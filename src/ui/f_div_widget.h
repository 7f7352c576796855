// Reticle configuration store and drawing control.
#pragma once

// Loads the group record and the current configuration of reticle group `letter` ('A' = 65).
void load_div_group(int letter);
// One value of the current reticle configuration.
int div_ini_get(int index);
