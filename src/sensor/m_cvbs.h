// Analogue (CVBS) and USB video output.
#pragma once

int get_cvbs_media_state();
int cvbs_media_uninit();
