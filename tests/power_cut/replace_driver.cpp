// Runs one place of the program that replaces a stored file, as the program runs it, or the
// start-up reads of the stored files ("start"), in the root named by VR_ROOT. The power-cut test
// runs it under the host's step tracer, ends it at every step and starts it again.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "krm256/dovo256.h"
#include "tool/CDevUpdate.h"
#include "tool/m_ini.h"
#include "tool/m_path.h"
#include "tool/porting_file.h"
#include "ui/common.h"
#include "ui/settings_list.h"
#include "ui/update.h"

namespace {

constexpr const char *kConfig = "/cfg/ini/config.ini";
constexpr const char *kFixedFactory = "/oem/qox_res/ini/config_ranging_fixed.ini";

int start()
{
    // The card's leftovers go at its mount, after its check; here the card is mounted at start.
    int removed = stored_files_leftovers_remove() + card_leftovers_remove();
    loading_logo_res();
    if (loading_ini_res() != 0)
        return 1;
    loading_fixed_ini_res();
    loading_bad_data_res();
    printf("removed %d\n", removed);
    printf("ranging %d %d\n", ini_fixed_int[INI_RANGING_X_FIXED], ini_fixed_int[INI_RANGING_Y_FIXED]);
    return 0;
}

int place(const std::string &name)
{
    if (name == "settings") {
        ini_file_load(kConfig); // as the running program holds it
        ini_int[INI_IMAGE_CONTRAST] = 7;
        ini_int[INI_LANG] = 3;
        write_ini_res_int(INI_IMAGE_CONTRAST);
        write_ini_res_int(INI_LANG);
        return ini_file_save(kConfig) == 0 ? 0 : 1;
    }
    if (name == "fixed") {
        // A ballistic save and a ranging-frame save: the fixed file and its user copy.
        ini_file_load_FIX(kFixedFactory); // as the running program holds it
        ini_fixed_int[INI_BC_A] = 1234;
        ini_fixed_int[INI_RANGING_X_FIXED] = 17;
        ini_fixed_int[INI_RANGING_Y_FIXED] = -9;
        for (int id : {INI_BC_A, INI_RANGING_X_FIXED, INI_RANGING_Y_FIXED})
            write_ini_res_int_FIX(id);
        return ini_file_save_FIX(kFixedFactory) == 0 ? 0 : 1;
    }
    if (name == "reset")
        return factory_config_copy() == 0 ? 0 : 1;
    if (name == "restore") {
        ini_file_load(kConfig); // the running configuration
        m_config_update_thread(nullptr);
        return 0;
    }
    if (name == "backup" || name == "backup-first")
        return config_backup_to_card("SN0001_25mm") == 0 ? 0 : 1;
    if (name == "logo") {
        m_logo_update_thread(nullptr);
        return 0;
    }
    if (name == "factory-logo")
        return loading_logo_res() == 0 ? 0 : 1;
    if (name == "icon") {
        m_laser_icon_update_thread(nullptr);
        return 0;
    }
    if (name == "wifi-driver") {
        m_KO_update_thread(nullptr);
        return 0;
    }
    if (name == "package") {
        char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
        return AppUpdatePro("vr_app", version, model, 1) == 0 ? 0 : 1;
    }
    if (name == "k-values") {
        kfb_record rec{};
        readKFB(&rec);
        for (int i = 0; i < 4; i++)
            rec.value[i] = static_cast<int16_t>(1000 + i);
        return writeKFB(&rec) == 0 ? 0 : 1;
    }
    if (name == "library-file") {
        // A calibration table the image-algorithm library writes through the porting functions.
        std::vector<unsigned char> table(98304, 0x5a);
        PortingFile f("/oem/dovo256_raw/guogaiModel.raw", "wb");
        return f && porting_file_write(f.get(), table.data(), static_cast<int>(table.size())) ==
                        static_cast<int>(table.size())
                   ? 0
                   : 1;
    }
    if (name == "bad-pixels") {
        loading_bad_data_res();
        return set_ini_bad_info(10, 20) == 0 ? 0 : 1;
    }
    if (name == "log-settings")
        return pad_log_conf_take("/oem/qox_res/conf/hslog_wr_txt.conf") == 0 ? 0 : 1;
    if (name == "serial")
        return sync_serial_number() == 0 ? 0 : 1;
    fprintf(stderr, "no place %s\n", name.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    m_path_check_root("replace_driver");
    // The K values live in the working folder.
    if (chdir(m_path("/").c_str()) != 0)
        return 2;
    const std::string what = argv[1];
    return what == "start" ? start() : place(what);
}
