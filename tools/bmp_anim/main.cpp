#include <cstdio>

#include "bmp_anim.h"
#include "tool/m_path.h"

int main(int argc, char **argv)
{
    // whole lines even when the output is a file: the tool ends only when it is killed
    setvbuf(stdout, nullptr, _IOLBF, 0);
    m_path_check_root("bmp_anim");
    return bmp_anim_main(argc, argv);
}
