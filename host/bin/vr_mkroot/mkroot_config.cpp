// Factory configuration: the main and fixed-ranging ini files, the string table, the default
// logo and the Wi-Fi interface address that names the access point.
#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mkroot.h"

namespace {

struct IniEntry {
    const char *key;
    const char *value;
};

// Section "setting" as the ini library writes it (names folded to lower case).
constexpr IniEntry kFactorySettings[] = {
    {"ini_palette", "1"}, {"ini_zoom", "1"}, {"ini_brightness", "5"}, {"ini_image_brightness", "5"},
    {"ini_image_contrast", "5"}, {"ini_scene_mode", "1"}, {"ini_shutter", "1"}, {"ini_hostpot", "0"},
    {"ini_pip", "0"}, {"ini_laser_ranging", "1"}, {"ini_imu", "0"}, {"ini_smart_path_switch", "0"},
    {"ini_div_group_cfg_num", "65"}, {"ini_wifi", "0"}, {"ini_lang", "2"}, {"ini_image_dde_mode", "1"},
    {"ini_image_dde_val", "1"}, {"ini_image_denoising", "1"}, {"ini_power_fun", "0"}, {"ini_video_ui", "1"},
    {"ini_simple_view", "0"}, {"ini_auto_poweroff_time", "0"}, {"ini_video_time", "0"},
    {"ini_pip_direction", "1"}, {"ini_date_format", "0"}, {"ini_time_format", "0"},
    {"ini_imu_mode_switch", "1"}, {"ini_div_mode_switch", "1"}, {"ini_scope_mode_switch", "0"},
    {"ini_ranging_mode_switch", "0"}, {"ini_scope_mode_open", "0"}, {"ini_instructions_switch", "0"},
    {"ini_ir_dde_switch", "0"}, {"ini_ir_scene_switch", "0"}, {"ini_ir_shutter_switch", "0"},
    {"ini_ir_hostpot_switch", "0"}, {"ini_focal_size", "1"}, {"ini_new_devices", "0"}, {"ini_lcd_ct", "0"},
    {"ini_laser_units_type", "0"}, {"ini_ranging_x_offset", "0"}, {"ini_ranging_y_offset", "0"},
    {"ini_imu_x_offset", "0"}, {"ini_imu_y_offset", "0"}, {"ini_imu_z_offset", "0"},
    {"ini_wifi_ap_ssid", "OVIS"}, {"ini_wifi_ap_psk", "40718263"}, {"ini_wifi_sta_ssid", ""},
    {"ini_wifi_sta_psk", ""}, {"ini_serial_number", ""},
};

constexpr IniEntry kFactoryFixed[] = {
    {"ini_ranging_x_fixed", "0"}, {"ini_ranging_y_fixed", "0"}, {"ini_bc_sw", "0"}, {"ini_bc_dis", "1"},
    {"ini_bc_drop", "0"}, {"ini_bc_y_now", "0"}, {"ini_bc_a", "0"}, {"ini_bc_b", "0"}, {"ini_bc_c", "0"},
    {"ini_bc_d", "0"}, {"ini_bc_dis_custom", "100"},
};

std::string ini_text(const char *section, const IniEntry *entries, size_t n)
{
    std::string out = "\n[" + std::string(section) + "]\n";
    char line[160];
    for (size_t i = 0; i < n; i++) {
        snprintf(line, sizeof(line), "%-30s = %s\n", entries[i].key, entries[i].value);
        out += line;
    }
    return out + "\n\n";
}

// One row of the string table: Chinese (language 0), English (languages 1 and 2), Russian (3).
struct StringRow {
    int id;
    const char *zh;
    const char *en;
    const char *ru;
};

constexpr StringRow kStrings[] = {
    {0, "伪彩", "Palette", "Палитра"},
    {1, "变焦", "Zoom", "Увеличение"},
    {2, "屏幕亮度", "Display brightness", "Яркость экрана"},
    {3, "图像亮度", "Image brightness", "Яркость изображения"},
    {4, "图像对比度", "Image contrast", "Контраст"},
    {5, "场景模式", "Scene mode", "Режим сцены"},
    {6, "快门", "Shutter", "Затвор"},
    {7, "热点追踪", "Hot spot", "Горячая точка"},
    {8, "画中画", "Picture in picture", "Картинка в картинке"},
    {9, "测距模式", "Ranging mode", "Режим дальномера"},
    {10, "姿态显示", "Tilt display", "Индикатор наклона"},
    {11, "归零配置", "Zeroing profile", "Профиль пристрелки"},
    {12, "分划设置", "Reticle", "Прицельная марка"},
    {13, "语言", "Language", "Язык"},
    {14, "照片", "Photos", "Фото"},
    {15, "视频", "Videos", "Видео"},
    {16, "日期时间", "Date and time", "Дата и время"},
    {17, "坏点校正", "Bad pixels", "Битые пиксели"},
    {18, "通用设置", "General setup", "Общие настройки"},
    {19, "使用说明", "Instructions", "Инструкция"},
    {20, "设备信息", "Information", "Информация"},
    {21, "简洁模式", "Simple view", "Простой вид"},
    {22, "细节增强模式", "Detail mode", "Режим деталей"},
    {23, "细节增强", "Detail enhancement", "Усиление деталей"},
    {24, "降噪", "Denoise", "Шумоподавление"},
    {25, "增强模式", "Enhancement mode", "Режим усиления"},
    {26, "快门模式", "Shutter mode", "Режим затвора"},
    {27, "录像时长", "Video length", "Длина видео"},
    {28, "型号", "Model", "Модель"},
    {29, "分辨率", "Resolution", "Разрешение"},
    {30, "探测器", "Detector", "Детектор"},
    {31, "帧率", "Frame rate", "Частота кадров"},
    {32, "显示屏", "Display", "Дисплей"},
    {33, "电池", "Battery", "Батарея"},
    {34, "硬件版本", "Hardware version", "Версия оборудования"},
    {35, "软件版本", "Software version", "Версия ПО"},
    {36, "机芯版本", "Core version", "Версия ядра"},
    {37, "选择语言", "Select language", "Выбор языка"},
    {40, "English", "English", "English"},
    {42, "Русский", "Русский", "Русский"},
    {44, "存储空间", "Storage", "Память"},
    {45, "已用", "Used", "Занято"},
    {46, "格式化", "Format", "Форматировать"},
    {47, "将删除所有照片和视频", "All photos and videos will be erased", "Все фото и видео будут удалены"},
    {48, "格式化成功", "Format complete", "Форматирование завершено"},
    {49, "格式化失败", "Format failed", "Ошибка форматирования"},
    {50, "确定", "OK", "ОК"},
    {51, "取消", "Cancel", "Отмена"},
    {52, "删除这张照片?", "Delete this photo?", "Удалить это фото?"},
    {53, "删除这段视频?", "Delete this video?", "Удалить это видео?"},
    {54, "确定关机?", "Power off the device?", "Выключить устройство?"},
    {55, "未保存的录像将停止", "A running recording is stopped", "Запись будет остановлена"},
    {56, "无线网络", "Wi-Fi", "Wi-Fi"},
    {57, "无线热点", "Wi-Fi access point", "Точка доступа Wi-Fi"},
    {58, "名称", "SSID", "SSID"},
    {59, "密码", "Password", "Пароль"},
    {60, "修改名称", "Edit SSID", "Изменить SSID"},
    {61, "修改密码", "Edit password", "Изменить пароль"},
    {62, "扫描", "Scan", "Поиск"},
    {63, "连接", "Connect", "Подключить"},
    {64, "状态", "Status", "Статус"},
    {65, "已连接", "Connected", "Подключено"},
    {66, "未连接", "Not connected", "Не подключено"},
    {67, "密码", "password", "пароль"},
    {68, "请先打开无线客户端", "Switch the Wi-Fi station on first", "Сначала включите Wi-Fi клиент"},
    {69, "设置日期时间", "Set date and time", "Установка даты и времени"},
    {70, "年", "Year", "Год"},
    {71, "月", "Month", "Месяц"},
    {72, "日", "Day", "День"},
    {73, "时", "Hour", "Час"},
    {74, "分", "Minute", "Минута"},
    {75, "时制", "Clock", "Формат"},
    {76, "日期格式", "Date format", "Формат даты"},
    {77, "年-月-日", "Year-Month-Day", "Год-Месяц-День"},
    {78, "日-月-年", "Day-Month-Year", "День-Месяц-Год"},
    {79, "月-日-年", "Month-Day-Year", "Месяц-День-Год"},
    {80, "恢复出厂设置", "Factory reset", "Сброс настроек"},
    {81, "所有设置将恢复默认", "All settings return to their defaults", "Все настройки будут сброшены"},
    {82, "正在升级", "Updating", "Обновление"},
    {83, "分划", "Reticle", "Марка"},
    {85, "升级包无效", "No valid update package", "Нет верного пакета обновления"},
    {86, "软件升级", "Software update", "Обновление ПО"},
    {87, "安装此软件?", "Install this software?", "Установить это ПО?"},
    {88, "正在升级, 请稍候", "Updating, please wait", "Обновление, подождите"},
    {89, "请勿关机", "Do not switch off", "Не выключайте"},
    {90, "完成", "Done", "Готово"},
    {91, "系统升级", "System update", "Обновление системы"},
    {92, "升级后设备将重启", "The device restarts after the update", "После обновления устройство перезапустится"},
    {93, "升级成功", "Update complete", "Обновление завершено"},
    {94, "升级失败", "Update failed", "Ошибка обновления"},
    {95, "正在更新开机画面", "Updating the start-up logo", "Обновление заставки"},
    {96, "正在更新伪彩表", "Updating the palette table", "Обновление палитры"},
    {97, "电量低, 即将关机", "Battery low, power off in", "Низкий заряд, выключение через"},
    {98, "白热", "White hot", "Белый горячий"},
    {99, "黑热", "Black hot", "Чёрный горячий"},
    {100, "红热", "Red hot", "Красный горячий"},
    {101, "彩虹", "Rainbow", "Радуга"},
    {102, "铁红", "Iron", "Железо"},
    {103, "冷色", "Cool", "Холодный"},
    {105, "通用设置", "General setup", "Общие настройки"},
    {106, "电源键功能", "Power key", "Кнопка питания"},
    {107, "关机", "Power off", "Выключение"},
    {108, "冻结画面", "Freeze", "Стоп-кадр"},
    {109, "录像带界面", "Interface in video", "Интерфейс в видео"},
    {110, "开", "On", "Вкл"},
    {111, "关", "Off", "Выкл"},
    {112, "自动关机", "Auto power off", "Автовыключение"},
    {113, "关闭", "Never", "Никогда"},
    {114, "录像分段", "Video split", "Разбивка видео"},
    {115, "画中画位置", "PIP position", "Положение PIP"},
    {116, "右上", "Top right", "Справа сверху"},
    {117, "右下", "Bottom right", "Справа снизу"},
    {118, "左下", "Bottom left", "Слева снизу"},
    {119, "左上", "Top left", "Слева сверху"},
    {120, "中上", "Top centre", "Сверху по центру"},
    {121, "中下", "Bottom centre", "Снизу по центру"},
    {122, "标准", "Standard", "Стандарт"},
    {123, "城市", "City", "Город"},
    {124, "丛林", "Jungle", "Лес"},
    {125, "自定义", "Custom", "Свой"},
    {126, "关闭", "Off", "Выкл"},
    {127, "手动", "Manual", "Ручной"},
    {128, "自动", "Automatic", "Авто"},
    {129, "静音", "Silent", "Тихий"},
    {130, "姿态校准", "Tilt sensor calibration", "Калибровка датчика наклона"},
    {131, "正在校正坏点", "Correcting bad pixels", "Коррекция пикселей"},
    {132, "成功", "Success", "Успешно"},
    {133, "失败", "Failed", "Ошибка"},
    {143, "序列号", "Serial number", "Серийный номер"},
    {146, "名称不能为空", "The SSID must not be empty", "SSID не может быть пустым"},
    {147, "密码须为8到16位", "The password needs 8 to 16 characters", "Пароль: от 8 до 16 символов"},
    {148, "名称最多16位", "The SSID has at most 16 characters", "SSID: не более 16 символов"},
    {155, "请先断开USB", "Disconnect USB first", "Отключите USB"},
    {158, "配置", "Profile", "Профиль"},
    {159, "分划配置", "Reticle profile", "Профиль марки"},
    {160, "类型", "Type", "Тип"},
    {161, "颜色", "Colour", "Цвет"},
    {162, "距离", "Distance", "Дистанция"},
    {163, "移动模式", "Move mode", "Перемещение"},
    {164, "是否保存修改?", "Save the changes?", "Сохранить изменения?"},
    {169, "高级设置", "Advanced settings", "Доп. настройки"},
    {171, "无法打开文件", "Cannot open the file", "Не удаётся открыть файл"},
    {174, "请先关闭无线网络和视频输出", "Turn Wi-Fi and video output off to play", "Выключите Wi-Fi и видеовыход"},
    {178, "测距单位", "Range units", "Единицы дальности"},
    {179, "米", "Metres", "Метры"},
    {180, "英尺", "Feet", "Футы"},
    {181, "电量低, 请充电", "Battery low, please charge", "Низкий заряд, зарядите"},
    {182, "无线网络已开启, 请先关闭", "Wi-Fi is on: turn it off first", "Wi-Fi включён: сначала выключите"},
    {183, "单次测距", "Single", "Одиночный"},
    {184, "连续测距", "Scan", "Сканирование"},
    {185, "此升级包不适用于本设备", "The package is for another device", "Пакет для другого устройства"},
    {186, "配置无效:", "Configuration not taken:", "Конфигурация не принята:"},
    {187, "驱动不适用于本设备", "The driver is not for this device", "Драйвер не для этого устройства"},
    {188, "已安装版本", "Installed", "Установлена"},
    {189, "此版本不比已安装的新", "Not newer than the installed one", "Не новее установленной"},
    {190, "升级包版本", "Offered", "Предложена"},
    {191, "文件已损坏", "The file is damaged", "Файл повреждён"},
    {192, "文件不完整", "The file is cut short", "Файл обрезан"},
    {193, "是否格式化存储卡?", "Format the card?", "Форматировать карту?"},
    {194, "无法读取存储卡", "The card cannot be read", "Карта не читается"},
};

constexpr int kStringRows = 195;

std::string string_table_text()
{
    std::vector<const StringRow *> rows(kStringRows, nullptr);
    for (const auto &r : kStrings)
        rows[static_cast<size_t>(r.id)] = &r;
    static const StringRow kSpare = {0, "备用", "Reserved", "Резерв"};
    std::string out = "\xEF\xBB\xBF";
    for (int id = 0; id < kStringRows; id++) {
        const StringRow *r = rows[static_cast<size_t>(id)] ? rows[static_cast<size_t>(id)] : &kSpare;
        out += std::to_string(id) + "\t" + r->zh + "\t" + r->en + "\t" + r->en + "\t" + r->ru + "\n";
    }
    return out;
}

// The boot logo: dark field, a reticle ring and a cross in the device's green-yellow, encoded
// with libjpeg-turbo (looked up at run time: vr_mkroot links nothing else).
std::string logo_jpeg(std::string *error)
{
    constexpr int kW = 240, kH = 96;
    std::vector<unsigned char> rgb(kW * kH * 3);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            unsigned char *p = &rgb[static_cast<size_t>((y * kW + x) * 3)];
            int dx = x - kW / 2, dy = y - kH / 2;
            int d2 = dx * dx + dy * dy;
            bool ring = d2 > 30 * 30 && d2 < 34 * 34;
            bool cross = (std::abs(dx) < 2 && std::abs(dy) < 44) || (std::abs(dy) < 2 && std::abs(dx) < 60);
            bool on = ring || cross;
            p[0] = on ? 0xC6 : 0x02;
            p[1] = on ? 0xCE : 0x0D;
            p[2] = on ? 0x4E : 0x10;
        }
    }
    std::string out;
    tjhandle h = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (h && tjCompress2(h, rgb.data(), kW, 0, kH, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0) == 0)
        out.assign(reinterpret_cast<const char *>(jpeg), size);
    else
        *error = "JPEG compression failed";
    if (jpeg)
        tjFree(jpeg);
    if (h)
        tjDestroy(h);
    return out;
}

void mkroot_config(const MkrootCtx &ctx)
{
    mk_file(ctx, "/oem/qox_res/ini/config.ini",
            ini_text("setting", kFactorySettings, sizeof(kFactorySettings) / sizeof(kFactorySettings[0])));
    mk_file(ctx, "/oem/qox_res/ini/config_ranging_fixed.ini",
            ini_text("settings", kFactoryFixed, sizeof(kFactoryFixed) / sizeof(kFactoryFixed[0])));
    mk_file(ctx, "/oem/qox_res/string/string.txt", string_table_text());
    std::string error;
    std::string logo = logo_jpeg(&error);
    if (logo.empty())
        mk_fail("default logo: " + error);
    else
        mk_file(ctx, "/oem/qox_res/logo/logo_app.jpg", logo);
    // The access point is named after the tail of this address (OVIS_2B3C).
    mk_file(ctx, "/sys/class/net/wlan0/address", "02:1a:2b:00:2b:3c\n");
    mk_file(ctx, "/sys/class/net/wlan0/operstate", "down\n");
}

} // namespace

MKROOT_STEP(20, mkroot_config);
