// One 500 ms tick of the main screen while the picture centre keeps its colour class: the
// automatic shutter count, the clock, storage and recording icons, the USB link, the charger and
// battery inputs. The screen runs over a fresh root made by vr_mkroot beside this program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "display/lv_port.h"
#include "lvgl.h"
#include "lvgl/lvgl_test_display.h"
#include "support/test_mkroot.h"
#include "support/test_temp.h"
#include "tool/m_io_poll.h"
#include "ui/common.h"
#include "ui/main_view.h"

namespace {

std::string make_root()
{
    // Removed when the benchmark ends, however it ends: the screen's threads may still write
    // their logs into it after the run.
    std::string dir = test_temp_dir("vr_bench_main_view");
    if (dir.empty())
        return "";
    if (test_mkroot(dir) != 0)
        return "";
    setenv("VR_ROOT", dir.c_str(), 1);
    return dir;
}

void BM_StatusTickCentreUnchanged(benchmark::State &state)
{
    std::string root = make_root();
    if (root.empty()) {
        state.SkipWithError("no root");
        return;
    }
    {
        test_display disp(1440, 1080);
        loading_ini_res();
        loading_fixed_ini_res();
        loading_string_res();
        close_app_logo(1);
        main_view_time_handler(nullptr); // the first tick colours the reticle and mounts the storage
        main_view_time_handler(nullptr);
        for (auto _ : state)
            main_view_time_handler(nullptr);
        main_view_close();
        usb_power_monitor_stop();
    }
}

} // namespace

BENCHMARK(BM_StatusTickCentreUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
