// The log of the fuzz targets: every line is formatted as in the program, then dropped, so long
// runs do not fill the disk with the parsers' complaints.
#include "tool/m_log.h"

void m_log_sink(int, const char *) {}
