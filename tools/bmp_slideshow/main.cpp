#include <cstdio>

#include "bmp_slideshow.h"
#include "tool/m_path.h"

int main(int argc, char **argv)
{
    // whole lines, so that the signal handler's line never lands inside another
    setvbuf(stdout, nullptr, _IOLBF, 0);
    m_path_check_root("bmp_slideshow");
    return bmp_slideshow_main(argc, argv);
}
