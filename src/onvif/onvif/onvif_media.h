// Media operations on the model.
#pragma once

// The picture behind the snapshot address; 0, -13 (no such profile or no video source
// configuration) or -4 (no picture, or one larger than *len).
int onvif_GetSnapshot(char *buf, int *len, const char *token);
