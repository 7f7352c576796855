// Library controls of the 256 x 192 back-end on the frame thread's handle: image and base
// controls, bad points, K-table collection and the pot-cover (lens-cap) model with its files.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "krm256/dovo256.h"
#include "lvgl.h"
#include "tool/porting_file.h"
#include "ui/common.h"

namespace {

constexpr uint32_t kToastMs = 2000;
constexpr const char *kModelFile = "/oem/dovo256_raw/guogaiModel.raw";
constexpr const char *kResultFile = "/oem/guogai/quguogaiResult.raw";
// 256 x 192 samples of two bytes make 98304 bytes, the size of the model_record buffer; the model
// file is written and read whole at this length.
constexpr int kModelBytes = DOVO256_W * DOVO256_H * 2;

// One row of a lookup table: the caller's setting and the number the library receives for it.
struct Mapping {
    int from, to;
};

// The value sent for an argument, or fallback when the table has none.
int map_value(const Mapping *table, size_t n, int from, int fallback)
{
    // Linear scan in which the first match wins, so the rows need no order and gaps are allowed.
    for (size_t i = 0; i < n; i++)
        if (table[i].from == from)
            return table[i].to;
    return fallback;
}

// Deduces the row count from the array, so adding a row to a table needs no other change.
template <size_t N>
int map_value(const Mapping (&table)[N], int from, int fallback)
{
    return map_value(table, N, from, fallback);
}

constexpr Mapping kRotation[] = {{90, 1}, {180, 2}, {270, 3}};
// Index 1 has no row, so it takes the caller's fallback of 0.
constexpr Mapping kImageCtl1[] = {{2, 8}, {3, 3}, {4, 6}, {5, 2}, {6, 5}};
// Step 5 has no row: dovo256_set_image_ctl3 then sends its fallback 255, which lies between the
// 200 of step 4 and the 300 of step 6.
constexpr Mapping kImageCtl3[] = {{1, 50}, {2, 100}, {3, 150}, {4, 200}, {6, 300},
                                  {7, 350}, {8, 400}, {9, 450}, {10, 500}};
// Step 3 is left to the fallback 70, between 50 for step 2 and 95 for step 4.
constexpr Mapping kImageCtl4[] = {{1, 25}, {2, 50}, {4, 95}, {5, 120}, {6, 145},
                                  {7, 170}, {8, 195}, {9, 220}, {10, 255}};
constexpr Mapping kImageCtl29[] = {{0, 32}, {1, 8},  {2, 16}, {3, 24},  {4, 32}, {5, 48},
                                   {6, 54}, {7, 72}, {8, 98}, {9, 112}, {10, 128}};
constexpr Mapping kPotMode[] = {{0, 0}, {1, 1}, {2, 2}};

// The switchable image controls; 17 is sent even before the library is up.
struct Switch {
    int control;
    bool needs_handle;
};
constexpr Switch kSwitches[] = {{11, true}, {12, true}, {13, true}, {14, true},
                                {16, true}, {17, false}, {18, true}, {19, true}};

// Toasts are LVGL work: library callbacks and workers hand them to the main thread.
void toast_on_main(void *text)
{
    test_title_display(static_cast<const char *>(text), kToastMs, nullptr);
}

// Only the pointer is queued and it is read later, so the text must outlive this call. String
// literals do; a local buffer would not.
void toast(const char *text)
{
    lv_async_call(toast_on_main, const_cast<char *>(text));
}

// The record points into data, so the vector must outlive the record and must not be resized while
// the library uses it. The status starts at 0, and callers treat a negative value after the call
// as failure.
ITA_POT_MODEL model_record(std::vector<int16_t> &data)
{
    data.assign(DOVO256_W * DOVO256_H, 0);
    return ITA_POT_MODEL{DOVO256_W, DOVO256_H, data.data(), 0};
}


} // namespace

// The library takes the address of the value, here the local parameter copy. The handle is passed
// on unchecked, even when it is 0.
int dovo256_image_control(int control, int value)
{
    return ITA_ImageControl(dovo256_handle(), control, &value);
}

// With no handle nothing is sent and the result is 0, so 0 alone does not tell a caller that the
// library was reached.
int dovo256_base_control(int type, int value)
{
    const ITA_HANDLE h = dovo256_handle();
    if (!h)
        return 0;
    return ITA_BaseControl(h, type, &value);
}

int dovo256_set_base_pair(int flag, int value)
{
    const ITA_HANDLE h = dovo256_handle();
    int on = flag != 0;
    ITA_BaseControl(h, 1, &on);
    return ITA_BaseControl(h, 2, &value);
}

int dovo256_base_control_8(ITA_HANDLE handle)
{
    return ITA_BaseControl(handle, 8, nullptr);
}

int dovo256_set_rotation(int degrees)
{
    return dovo256_image_control(5, map_value(kRotation, degrees, 0));
}

int dovo256_set_image_ctl1(int index)
{
    return dovo256_image_control(1, map_value(kImageCtl1, index, 0));
}

// This control takes a float by address, so it cannot go through dovo256_image_control, which
// would convert the value to int and pass an int's address.
int dovo256_set_image_ctl2(float value)
{
    return ITA_ImageControl(dovo256_handle(), 2, &value);
}

int dovo256_set_image_ctl3(int step)
{
    return dovo256_image_control(3, map_value(kImageCtl3, step, 255));
}

int dovo256_set_image_ctl4(int step)
{
    return dovo256_image_control(4, map_value(kImageCtl4, step, 70));
}

// Unknown steps send 32, the same value as steps 0 and 4. Negative library results are folded to
// -1 and the others to 0.
int dovo256_set_image_ctl29(int step)
{
    return dovo256_image_control(29, map_value(kImageCtl29, step, 32)) < 0 ? -1 : 0;
}

int dovo256_switch_control(int control, int flag)
{
    for (const Switch &s : kSwitches) {
        if (s.control != control)
            continue;
        if (s.needs_handle && !dovo256_handle())
            return 0;
        // Just the low byte decides, and only 1 means on: 0x101 switches on, while 2 or 0x100
        // switches off.
        return dovo256_image_control(control, (flag & 0xff) == 1 ? 1 : 0) < 0 ? -1 : 0;
    }
    return -1;
}

int dovo256_debug_dump()
{
    const ITA_HANDLE h = dovo256_handle();
    if (!h)
        return 0;
    const int r = ITA_Debugger(h, 3, nullptr);
    // Negative results become -1, but a non-negative one reaches the caller unchanged.
    return r < 0 ? -1 : r;
}

int dovo256_correct_bad_point(int x, int y)
{
    // The library counts from the opposite corner: the picture is turned by 180 degrees.
    ITA_POINT p{DOVO256_W - x, DOVO256_H - y};
    const ITA_HANDLE h = dovo256_handle();
    // Operations 0 and 1 take the same point, and a failure of the first skips the second.
    // Operation 2 follows only when both succeeded.
    if (ITA_CorrectBadPoints(h, 0, &p) < 0 || ITA_CorrectBadPoints(h, 1, &p) < 0)
        return -1;
    int apply = 1;
    return ITA_CorrectBadPoints(h, 2, &apply) < 0 ? -1 : 0;
}

// Starts a collection that reports back through dovo256_collectk_cb. The user_param travels along
// and tells the callback which run ended: 50 selects a temperature of 50.0, any other value keeps
// 20.0.
int dovo256_set_collectK(int gear, int user_param)
{
    float temp = 20.0f;
    if (user_param == 50) {
        temp = 50.0f;
        printf("%s : gear:%d blackTemp1:%f userParam %d\n", __func__, gear, temp, user_param);
    }
    return ITA_CollectK(dovo256_handle(), gear, dovo256_collectk_cb, temp, user_param) < 0 ? -1 : 0;
}

int dovo256_collectk_cb(int gear, int user_param)
{
    // The 20 degree run only reports. The 50 degree run also saves the table, under gear 2 and not
    // the gear argument. Other user_param values do nothing.
    if (user_param == 20) {
        toast("采集K 20° OK!");
    } else if (user_param == 50) {
        toast("采集K 50° OK!");
        dovo256_save_k(2);
    }
    return 0;
}

int dovo256_save_k(int gear)
{
    return ITA_SaveK(dovo256_handle(), gear) < 0 ? -1 : 0;
}

int dovo256_potcover_collect_switch(int flag)
{
    const bool on = (flag & 0xff) != 0;
    toast(on ? "打开采集锅盖模型开关" : "关闭采集锅盖模型开关");
    const ITA_HANDLE h = dovo256_handle();
    int current = flag;
    // The query comes first, and when it fails the function returns -1 before the setting is
    // touched. The library gets current by address, so the value printed next is what it left
    // there.
    const int r = ITA_PotCoverRestrain(h, 7, &current);
    printf("ITA_POTCOVER_GET ========= flag=%d\n", current);
    if (r < 0)
        return -1;
    int set = flag == 1;
    ITA_PotCoverRestrain(h, 2, &set);
    printf("====ITA_PotCoverRestrain ITA_POTCOVER_SET_CALMODEL flag=%d\n", set);
    return 0;
}

int dovo256_potcover_collect_model()
{
    std::vector<int16_t> data;
    ITA_POT_MODEL model = model_record(data);
    ITA_PotCoverRestrain(dovo256_handle(), 0, &model);
    // The outcome is read from the record, not from the call's return value. Leaving here keeps an
    // earlier model file intact, since the file is opened for writing only further down.
    if (model.status < 0)
        return -1;
    for (int i = 0; i < 5; i++)
        printf("modelData[%d]=%d\n", i, data[static_cast<size_t>(i)]);
    PortingFile f(kModelFile, "wb");
    if (!f || porting_file_write(f.get(), data.data(), kModelBytes) != kModelBytes) {
        printf("open file guoGaiModel.raw failed\n");
        return -1;
    }
    toast("采集锅盖模型数据 OK!");
    return 0;
}

int dovo256_potcover_load_model()
{
    std::vector<int16_t> data;
    ITA_POT_MODEL model = model_record(data);
    {
        PortingFile f(kModelFile, "rb");
        // A short file would hand the library a model with a zeroed tail: refused.
        if (!f || porting_file_read(f.get(), data.data(), kModelBytes) != kModelBytes) {
            printf("open file guoGaiModel.raw failed\n");
            return -1;
        }
    }
    // The file is already closed by the inner scope. The library reads the samples through the
    // record, and data stays alive until this function returns.
    ITA_PotCoverRestrain(dovo256_handle(), 1, &model);
    return model.status < 0 ? -1 : 0;
}

int dovo256_potcover_set_mode(int mode)
{
    const ITA_HANDLE h = dovo256_handle();
    // An unknown mode falls back to 2. The mode is handed over first with operation 4, then
    // operation 6 is sent with 1, and only that second result decides the return value.
    int m = map_value(kPotMode, mode, 2);
    ITA_PotCoverRestrain(h, 4, &m);
    int apply = 1;
    return ITA_PotCoverRestrain(h, 6, &apply) < 0 ? -1 : 0;
}

int dovo256_potcover_save_result(int length, const void *data)
{
    // Opening with "wb" empties the file before the arguments are looked at. A length of 0
    // therefore leaves an empty file and returns 0, while a negative length or null data with a
    // positive length leaves it empty and returns -1.
    PortingFile f(kResultFile, "wb");
    if (!f) {
        printf("open file quguogaiResult.raw failed\n");
        return -1;
    }
    if (length <= 0 || !data)
        return length == 0 ? 0 : -1;
    return porting_file_write(f.get(), data, length) == length ? 0 : -1;
}
