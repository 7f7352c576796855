// Media operations: profiles, their configurations, and the snapshot picture.
#include "onvif/onvif/onvif_media.h"

#include <stdio.h>

#include "onvif/onvif/onvif.h"

int onvif_GetSnapshot(char *buf, int *len, const char *token)
{
    printf("onvif_GetSnapshot\r\n");
    onvif_profile *p = onvif_find_profile(token);
    if (!p || !p->v_src_cfg)
        return -13;
    // The picture is a file of the working directory, not a device path.
    FILE *fp = fopen("snapshot.jpg", "rb");
    if (!fp)
        return -4;
    int ret = -4;
    if (fseek(fp, 0, SEEK_END) == 0) {
        long size = ftell(fp);
        if (size > 0 && size <= *len && fseek(fp, 0, SEEK_SET) == 0) {
            // A short read would send a partly filled buffer: it fails instead.
            if (fread(buf, 1, (size_t)size, fp) == (size_t)size) {
                *len = (int)size;
                ret = 0;
            }
        }
    }
    fclose(fp);
    return ret;
}
