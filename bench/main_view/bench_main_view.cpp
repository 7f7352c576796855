// One 500 ms tick of the main screen while the picture centre keeps its colour class: the
// automatic shutter count, the clock, storage and recording icons, the USB link, the charger and
// battery inputs. The screen runs over a fresh root made by vr_mkroot beside this program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "display/lv_port.h"
#include "lvgl.h"
#include "lvgl/lvgl_test_display.h"
#include "tool/m_io_poll.h"
#include "ui/common.h"
#include "ui/main_view.h"

namespace fs = std::filesystem;

namespace {

std::string make_root()
{
    char tmpl[] = "/tmp/vr_bench_main_view.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        return "";
    std::string mkroot = fs::read_symlink("/proc/self/exe").parent_path().string() + "/vr_mkroot";
    std::string cmd = mkroot + " " + dir + " >/dev/null";
    if (system(cmd.c_str()) != 0)
        return "";
    setenv("VR_ROOT", dir, 1);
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
    fs::remove_all(root);
}

} // namespace

BENCHMARK(BM_StatusTickCentreUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
